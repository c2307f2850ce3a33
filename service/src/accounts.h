#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "options.h"

namespace halcyon::store {

struct User {
  std::int64_t id = 0;
  std::string email;
  std::string username;
  std::string display_name;
  std::string avatar;
  std::vector<std::string> badges;

  bool ceo() const;
  // The account as the page reads it: username, display_name, avatar, badges.
  json public_json() const;
};

// Argon2id in libsodium's self-describing string form.
Expected<std::string> hash_password(const std::string& password, PasswordCost cost);
bool verify_password(const std::string& hash, const std::string& password);

// `bytes` random bytes from the system's generator, as hex digits.
std::string random_hex(std::size_t bytes);

// A fresh session token (64 hex digits) and the hash that is all the
// database keeps of it.
std::string new_token();
std::string token_hash(const std::string& token);

// Compares without leaking how much of the code matched.
bool same_secret(const std::string& a, const std::string& b);

// Inside a Db::with/transaction.
std::optional<User> load_user(Db& db, std::int64_t id);
std::optional<User> user_for_token(Db& db, const std::string& token);
std::optional<User> find_user(Db& db, const std::string& email_or_username);
std::string create_session(Db& db, std::int64_t user_id);
void add_badge(Db& db, std::int64_t user_id, const std::string& badge);

// Ownership of catalog games. `source` says how the account got the game
// ("purchase", "grant", ...).
void record_ownership(Db& db, std::int64_t user_id, const std::string& game, const std::string& source);
bool owns_game(Db& db, std::int64_t user_id, const std::string& game);

}  // namespace halcyon::store
