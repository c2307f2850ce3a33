// Sign-up, sign-in, the account, its library and presence.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <memory>

#include "friends.h"
#include "http_util.h"
#include "login_throttle.h"
#include "profile_fields.h"
#include "profiles.h"
#include "server.h"
#include "support/unicode.h"

namespace halcyon::store {

namespace {

constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxPassword = 1024;
constexpr std::size_t kMaxPlaying = 200;  // characters
// Password guessing: this many failures per e-mail or address within the
// window, then a wait.
constexpr int kMaxFailedLogins = 10;
// The window is in seconds and is given to LoginThrottle together with kMaxFailedLogins.
constexpr std::int64_t kFailedLoginWindow = 10 * 60;

// A username from the e-mail's local part: lower-case letters, digits and
// "_", padded or cut to fit.
std::string username_base(const std::string& email) {
  std::string base;
  for (unsigned char c : email.substr(0, email.find('@'))) {
    if (std::isalnum(c)) base += static_cast<char>(std::tolower(c));
    else if ((c == '_' || c == '.' || c == '-') && !base.empty() && base.back() != '_') base += '_';
    // The cut at 16 leaves 8 characters for a number appended by unique_username within the
    // 24-character username limit.
    if (base.size() == 16) break;
  }
  while (!base.empty() && base.back() == '_') base.pop_back();
  // A short base gets a prefix: "a@x" becomes "playera", and a local part made only of symbols
  // gives just "player".
  if (base.size() < 3) base = "player" + base;
  return base;
}

std::string unique_username(Db& db, const std::string& base) {
  if (!username_taken(db, base)) return base;
  // The first clash tries base + "2", then "3" and so on, counting up until a name is free.
  for (int n = 2;; ++n) {
    std::string candidate = base + std::to_string(n);
    if (!username_taken(db, candidate)) return candidate;
  }
}

bool email_taken(Db& db, const std::string& email) {
  auto s = db.prepare("SELECT 1 FROM users WHERE email = ?");
  s.bind(email);
  return s.step();
}

std::string ascii_lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The throttle's keys for one sign-in.
std::string email_key(const std::string& email) { return "email " + ascii_lower(email); }
std::string address_key(const Service& s, const httplib::Request& req) { return "address " + s.client_address(req); }

// 429 while any of the keys has failed too often, naming when to try again.
void check_throttle(Service& s, LoginThrottle& throttle, httplib::Response& res,
                    std::initializer_list<std::string> keys) {
  std::int64_t wait = 0;
  // The longest wait among the keys is used, so one throttled key is enough to refuse.
  for (const auto& key : keys) wait = std::max(wait, throttle.wait(key, s.now()).value_or(0));
  if (wait <= 0) return;
  // The message rounds up to whole minutes: a 61-second wait reads "2 minutes", while Retry-After
  // sends 61.
  std::int64_t minutes = (wait + 59) / 60;
  res.set_header("Retry-After", std::to_string(wait));
  throw HttpError{429, "too many failed sign-ins, please try again in " + std::to_string(minutes) +
                           (minutes == 1 ? " minute" : " minutes")};
}

// A wrong owner code counts as a failed sign-in of the address, so the code
// cannot be guessed faster than a password.
void check_owner_code(Service& s, LoginThrottle& throttle, const std::string& address,
                      const std::optional<std::string>& given) {
  // When the service has no owner code, every code given is wrong and counts as a failure.
  if (s.owner_code() && same_secret(*given, *s.owner_code())) return;
  throttle.failed(address, s.now());
  throw HttpError{403, "that owner code is not right"};
}

json session_answer(const std::string& token, const User& u) {
  return json{{"token", token}, {"user", u.public_json()}};
}

void register_account(Service& s, LoginThrottle& throttle, const httplib::Request& req, httplib::Response& res) {
  json body = body_object(req);
  std::string email = trim(required_string(body, "email"));
  std::string password = required_string(body, "password");
  auto owner_code = optional_string(body, "owner_code");
  // A code that trims to nothing is dropped, so an empty field behaves as if no code was sent.
  if (owner_code) owner_code = trim(*owner_code);
  if (owner_code && owner_code->empty()) owner_code.reset();
  auto username = optional_string(body, "username");
  auto display_name = optional_string(body, "display_name");

  if (!valid_email(email)) throw HttpError{400, "please enter a valid e-mail address"};
  // longer_than(password, 7) means at least 8 characters, so exactly 8 passes.
  if (!longer_than(password, kMinPassword - 1))
    throw HttpError{400, "the password must be at least " + std::to_string(kMinPassword) + " characters"};
  if (longer_than(password, kMaxPassword)) throw HttpError{400, "the password is too long"};
  // The username is only checked and kept as sent, while the display name is replaced by its
  // trimmed form.
  if (username) checked_username(*username);
  if (display_name) display_name = checked_display_name(*display_name);
  // The owner code is checked before anything is written. Only the address key is throttled here,
  // since there is no account yet.
  if (owner_code) {
    std::string address = address_key(s, req);
    check_throttle(s, throttle, res, {address});
    check_owner_code(s, throttle, address, owner_code);
  }

  const std::string taken = "an account with this e-mail already exists";
  // This early check skips hashing a password for an e-mail already in use. The transaction checks
  // again, because another sign-up may insert the same e-mail in between.
  if (s.db().with([&](Db& db) { return email_taken(db, email); })) throw HttpError{409, taken};
  std::string hash = s.passwords().hash(password);

  auto [token, user] = s.db().transaction([&](Db& db) {
    if (email_taken(db, email)) throw HttpError{409, taken};
    if (username && username_taken(db, *username)) throw HttpError{409, "that username is taken"};
    // Without a chosen username, one is derived from the e-mail and numbered until it is free. The
    // display name defaults to the username.
    std::string name = username ? *username : unique_username(db, username_base(email));
    db.prepare("INSERT INTO users (email, username, display_name, password_hash, created) VALUES (?, ?, ?, ?, ?)")
        .bind(email, name, display_name.value_or(name), hash, s.now())
        .run();
    std::int64_t id = db.last_insert_id();
    if (owner_code) add_badge(db, id, "ceo");
    return std::pair{create_session(db, id, s.now()), *load_user(db, id)};
  });
  send_json(res, session_answer(token, user));
}

void login(Service& s, LoginThrottle& throttle, const httplib::Request& req, httplib::Response& res) {
  json body = body_object(req);
  std::string email = trim(required_string(body, "email"));
  std::string password = required_string(body, "password");
  auto owner_code = optional_string(body, "owner_code");
  if (owner_code) owner_code = trim(*owner_code);
  // Failures are counted both per e-mail, lower-cased, and per client address. Guessing one
  // account from many addresses, or many accounts from one address, is slowed either way.
  const std::string by_email = email_key(email), by_address = address_key(s, req);
  // The throttle is checked before the database or the password hash is touched.
  check_throttle(s, throttle, res, {by_email, by_address});

  struct Found {
    std::int64_t id;
    std::string hash;
  };
  auto found = s.db().with([&](Db& db) -> std::optional<Found> {
    // The email field may hold either an e-mail or a username, since ?1 binds it to both columns.
    auto q = db.prepare("SELECT id, password_hash FROM users WHERE email = ?1 OR username = ?1");
    q.bind(email);
    if (!q.step()) return std::nullopt;
    return Found{q.int64(0), q.text(1)};
  });
  // verify runs even when no account matched, with no hash passed.
  bool ok = s.passwords().verify(found ? std::optional(found->hash) : std::nullopt, password);
  if (!ok) {
    // An unknown account and a wrong password both count as failures and get the same 401.
    throttle.failed(by_email, s.now());
    throttle.failed(by_address, s.now());
    throw HttpError{401, "wrong e-mail or password"};
  }
  // The owner code is checked only after the password is right. A wrong code throws 403 before any
  // session is created.
  if (owner_code && !owner_code->empty()) check_owner_code(s, throttle, by_address, owner_code);
  // Only the e-mail key is cleared on success, so the address keeps its count of failures.
  throttle.forget(by_email);

  auto [token, user] = s.db().transaction([&](Db& db) {
    if (owner_code && !owner_code->empty()) add_badge(db, found->id, "ceo");
    auto u = load_user(db, found->id);
    // load_user finds nothing if the row is gone since the lookup above, which answers 401 like a
    // wrong password.
    if (!u) throw HttpError{401, "wrong e-mail or password"};
    return std::pair{create_session(db, found->id, s.now()), *u};
  });
  send_json(res, session_answer(token, user));
}

}  // namespace

void add_account_routes(Service& s) {
  auto& http = s.http();
  // The register and login handlers share one throttle through the shared_ptr each lambda copies,
  // so failed owner codes on either route count together.
  auto throttle = std::make_shared<LoginThrottle>(kMaxFailedLogins, kFailedLoginWindow);
  http.Post("/auth/register",
            route([&s, throttle](const auto& req, auto& res) { register_account(s, *throttle, req, res); }));

  http.Post("/auth/login", route([&s, throttle](const auto& req, auto& res) { login(s, *throttle, req, res); }));

  http.Post("/auth/logout", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              // Only the session of the token used is deleted, and the account's other sessions
              // stay.
              std::string hash = token_hash(bearer_token(req));
              // Friends see the player go offline at once.
              s.db().with([&](Db& db) {
                db.prepare("DELETE FROM sessions WHERE token_hash = ?").bind(Blob{hash}).run();
                db.prepare("UPDATE users SET playing = '', seen = 0 WHERE id = ?").bind(u.id).run();
              });
              send_json(res, json{{"ok", true}});
            }));

  http.Get("/me", route([&s](const auto& req, auto& res) {
             User u = s.require_user(req);
             json answer = s.db().with([&](Db& db) {
               json playtime = json::array(), achievements = json::array();
               // Unlike profile_stats, this lists playtime by game without last_played, and it
               // adds the account's e-mail to the profile_user fields.
               auto p = db.prepare("SELECT game, seconds FROM playtime WHERE user_id = ? ORDER BY game");
               p.bind(u.id);
               while (p.step()) playtime.push_back({{"game", p.text(0)}, {"seconds", p.int64(1)}});
               auto a = db.prepare("SELECT game, ach FROM achievements WHERE user_id = ? ORDER BY game, unlocked, ach");
               a.bind(u.id);
               while (a.step()) achievements.push_back({{"game", a.text(0)}, {"ach", a.text(1)}});
               auto counts = social_counts(db, u.id);
               json user = profile_user(db, u);
               user["email"] = u.email;
               return json{{"user", user},
                           {"stats", {{"playtime", playtime}, {"achievements", achievements}}},
                           {"unread", counts.unread},
                           {"requests", counts.requests}};
             });
             send_json(res, answer);
           }));

  http.Get("/owned", route([&s](const auto& req, auto& res) {
             User u = s.require_user(req);
             json owned = s.db().with([&](Db& db) {
               json rows = json::array();
               // Games are sorted by when they were owned, then by id, so games owned in the same
               // second keep a stable order.
               auto q = db.prepare("SELECT game, source, created FROM owned WHERE user_id = ? ORDER BY created, game");
               q.bind(u.id);
               while (q.step()) rows.push_back({{"game", q.text(0)}, {"source", q.text(1)}, {"since", q.int64(2)}});
               return rows;
             });
             send_json(res, json{{"owned", owned}});
           }));

  http.Post("/presence", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              json body = body_object(req);
              // A missing playing field clears the status. The value is trimmed before the length
              // check.
              std::string playing = trim_unicode_space(optional_string(body, "playing").value_or(""));
              if (longer_than(playing, kMaxPlaying) || has_control(playing))
                throw HttpError{400, "playing is not a game name"};
              auto counts = s.db().with([&](Db& db) {
                // Each presence post also stamps seen with the current time. The reply carries the
                // request and unread counts read in the same Db::with.
                db.prepare("UPDATE users SET playing = ?, seen = ? WHERE id = ?").bind(playing, s.now(), u.id).run();
                return social_counts(db, u.id);
              });
              send_json(res, json{{"requests", counts.requests}, {"unread", counts.unread}});
            }));
}

}  // namespace halcyon::store
