#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.h"
#include "options.h"

namespace halcyon::store {

// The badges an account can have.
inline constexpr std::array<std::string_view, 4> kBadges = {"ceo", "developer", "contributor", "founder"};

struct User {
  std::int64_t id = 0;
  std::string email;
  std::string username;
  std::string display_name;
  std::string avatar;
  std::vector<std::string> badges;

  bool has_badge(std::string_view badge) const;
  bool ceo() const;
  // The account as the page reads it: username, display_name, avatar, badges.
  json public_json() const;
};

// Argon2id in libsodium's self-describing string form.
Expected<std::string> hash_password(const std::string& password, PasswordCost cost);
bool verify_password(const std::string& hash, const std::string& password);

// A fresh session token (64 hex digits) and the hash that is all the
// database keeps of it.
std::string new_token();
std::string token_hash(const std::string& token);

// Compares without leaking how much of the code matched.
bool same_secret(const std::string& a, const std::string& b);

// A session ends after this long without a request.
inline constexpr std::int64_t kSessionIdleSeconds = 30LL * 24 * 3600;

// Inside a Db::with/transaction.
std::optional<User> load_user(Db& db, std::int64_t id);
// The account of a session in use at `now` (seconds since 1970), which counts
// as a use; an ended session is deleted.
std::optional<User> user_for_token(Db& db, const std::string& token, std::int64_t now);
std::optional<User> find_user(Db& db, const std::string& email_or_username);
// By username alone, in any letter case: what other players may look up.
std::optional<User> find_by_username(Db& db, const std::string& username);
// Taken by an account, or a word a path of the service uses ("search").
bool username_taken(Db& db, const std::string& name);
// Also clears the sessions that have ended.
std::string create_session(Db& db, std::int64_t user_id, std::int64_t now);
// Signs the account out everywhere (and so offline); answers how many
// sessions ended.
std::int64_t end_sessions(Db& db, std::int64_t user_id);
void add_badge(Db& db, std::int64_t user_id, const std::string& badge);

// Ownership of catalog games. `source` says how the account got the game
// ("purchase", "grant", ...).
void record_ownership(Db& db, std::int64_t user_id, const std::string& game, const std::string& source);
bool owns_game(Db& db, std::int64_t user_id, const std::string& game);

}  // namespace halcyon::store
