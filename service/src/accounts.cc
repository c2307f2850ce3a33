/*
 * Account storage and sign-in for the store service. Passwords are kept as libsodium Argon2id
 * strings, and session tokens go to the client while the database keeps only their generic hash,
 * which user_for_token looks up. The user lookups share kUserColumns and read_user, which also
 * loads the account's badges. Sessions follow an idle limit: reading one refreshes last_used at
 * most once a minute, and an idle session is deleted when read, or when any new session is
 * created.
 */
#include "accounts.h"

#include <algorithm>
#include <array>
#include <strings.h>

#include <sodium.h>

#include "http_util.h"
#include "private_files.h"

namespace halcyon::store {

// Exact, case-sensitive match against the loaded badges.
bool User::has_badge(std::string_view badge) const { return std::ranges::find(badges, badge) != badges.end(); }

bool User::ceo() const { return has_badge("ceo"); }

json User::public_json() const {
  return json{{"username", username}, {"display_name", display_name}, {"avatar", avatar}, {"badges", badges}};
}

Expected<std::string> hash_password(const std::string& password, PasswordCost cost) {
  // crypto_pwhash_str writes a NUL-terminated string into this buffer, so building the result from
  // data() stops at the terminator.
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str(out.data(), password.data(), password.size(), cost.ops, cost.mem) != 0)
    return std::unexpected("out of memory while hashing the password");
  return std::string(out.data());
}

bool verify_password(const std::string& hash, const std::string& password) {
  // The hash string carries its own algorithm and cost, so hashes made at another cost still
  // verify.
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}


std::string new_token() { return random_hex(32); }

// Returns the raw binary digest of crypto_generichash_BYTES bytes, unkeyed and not hex, which the
// session queries bind as a blob.
std::string token_hash(const std::string& token) {
  std::array<unsigned char, crypto_generichash_BYTES> h{};
  crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

bool same_secret(const std::string& a, const std::string& b) {
  // Hashing first makes the comparison independent of both lengths.
  std::string ha = token_hash(a), hb = token_hash(b);
  // Both digests have the same fixed size, so ha.size() is valid for both buffers.
  return sodium_memcmp(ha.data(), hb.data(), ha.size()) == 0;
}

namespace {

// The trailing space lets callers append a WHERE clause, and read_user reads the columns by
// position in exactly this order.
constexpr const char* kUserColumns = "SELECT id, email, username, display_name, avatar FROM users ";

User read_user(Db& db, Stmt& s) {
  // Badges come from a second query, in the order their rows were inserted.
  User u{s.int64(0), s.text(1), s.text(2), s.text(3), s.text(4), {}};
  auto b = db.prepare("SELECT badge FROM badges WHERE user_id = ? ORDER BY rowid");
  b.bind(u.id);
  while (b.step()) u.badges.push_back(b.text(0));
  return u;
}

}  // namespace

std::optional<User> load_user(Db& db, std::int64_t id) {
  auto s = db.prepare(std::string(kUserColumns) + "WHERE id = ?");
  s.bind(id);
  if (!s.step()) return std::nullopt;
  return read_user(db, s);
}

std::optional<User> user_for_token(Db& db, const std::string& token, std::int64_t now) {
  if (token.empty()) return std::nullopt;
  std::string hash = token_hash(token);
  auto s = db.prepare("SELECT user_id, last_used FROM sessions WHERE token_hash = ?");
  s.bind(Blob{hash});
  if (!s.step()) return std::nullopt;
  std::int64_t user_id = s.int64(0), last_used = s.int64(1);
  // Past the idle limit the row is removed, so the same token fails on every later call too.
  if (now - last_used > kSessionIdleSeconds) {
    db.prepare("DELETE FROM sessions WHERE token_hash = ?").bind(Blob{hash}).run();
    return std::nullopt;
  }
  // A write per minute of use at most, not one per request.
  if (now - last_used >= 60)
    db.prepare("UPDATE sessions SET last_used = ? WHERE token_hash = ?").bind(now, Blob{hash}).run();
  return load_user(db, user_id);
}

std::optional<User> find_user(Db& db, const std::string& email_or_username) {
  // ?1 binds the one parameter to both conditions.
  auto s = db.prepare(std::string(kUserColumns) + "WHERE email = ?1 OR username = ?1");
  s.bind(email_or_username);
  if (!s.step()) return std::nullopt;
  return read_user(db, s);
}

std::optional<User> find_by_username(Db& db, const std::string& username) {
  auto s = db.prepare(std::string(kUserColumns) + "WHERE username = ?");
  s.bind(username);
  if (!s.step()) return std::nullopt;
  return read_user(db, s);
}

bool username_taken(Db& db, const std::string& name) {
  // /users/search would hide the profile of a player called "search".
  if (name.size() == 6 && strncasecmp(name.c_str(), "search", 6) == 0) return true;
  auto s = db.prepare("SELECT 1 FROM users WHERE username = ?");
  s.bind(name);
  return s.step();
}

std::string create_session(Db& db, std::int64_t user_id, std::int64_t now) {
  // Clears every session past the idle limit before adding the new one.
  db.prepare("DELETE FROM sessions WHERE last_used < ?").bind(now - kSessionIdleSeconds).run();
  std::string token = new_token();
  // Only the hash is stored, so the plain token returned below cannot be read back from the
  // database.
  db.prepare("INSERT INTO sessions (token_hash, user_id, created, last_used) VALUES (?, ?, ?, ?)")
      .bind(Blob{token_hash(token)}, user_id, now, now)
      .run();
  return token;
}

std::int64_t end_sessions(Db& db, std::int64_t user_id) {
  db.prepare("DELETE FROM sessions WHERE user_id = ?").bind(user_id).run();
  // Read right after the DELETE, before the UPDATE replaces the change count.
  std::int64_t ended = db.changes();
  // Clearing playing and seen shows the account as offline.
  db.prepare("UPDATE users SET playing = '', seen = 0 WHERE id = ?").bind(user_id).run();
  return ended;
}

void add_badge(Db& db, std::int64_t user_id, const std::string& badge) {
  // INSERT OR IGNORE skips a row that breaks a constraint instead of failing.
  db.prepare("INSERT OR IGNORE INTO badges (user_id, badge) VALUES (?, ?)").bind(user_id, badge).run();
}

void record_ownership(Db& db, std::int64_t user_id, const std::string& game, const std::string& source) {
  // A conflicting row is skipped as above; the created time is taken now, not from the caller.
  db.prepare("INSERT OR IGNORE INTO owned (user_id, game, source, created) VALUES (?, ?, ?, ?)")
      .bind(user_id, game, source, unix_now())
      .run();
}

bool owns_game(Db& db, std::int64_t user_id, const std::string& game) {
  auto s = db.prepare("SELECT 1 FROM owned WHERE user_id = ? AND game = ?");
  s.bind(user_id, game);
  return s.step();
}

}  // namespace halcyon::store
