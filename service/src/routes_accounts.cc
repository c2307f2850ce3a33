// Sign-up, sign-in, the account, its library and presence.
#include <algorithm>
#include <cctype>

#include "http_util.h"
#include "server.h"

namespace halcyon::store {

namespace {

constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxPassword = 1024;
constexpr std::size_t kMaxDisplayName = 64;
constexpr std::size_t kMaxPlaying = 200;

bool valid_username(const std::string& u) {
  return u.size() >= 3 && u.size() <= 20 &&
         std::ranges::all_of(u, [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// A username from the e-mail's local part: lower-case letters, digits and
// "_", padded or cut to fit.
std::string username_base(const std::string& email) {
  std::string base;
  for (unsigned char c : email.substr(0, email.find('@'))) {
    if (std::isalnum(c)) base += static_cast<char>(std::tolower(c));
    else if ((c == '_' || c == '.' || c == '-') && !base.empty() && base.back() != '_') base += '_';
    if (base.size() == 16) break;
  }
  while (!base.empty() && base.back() == '_') base.pop_back();
  if (base.size() < 3) base = "player" + base;
  return base;
}

bool username_taken(Db& db, const std::string& name) {
  auto s = db.prepare("SELECT 1 FROM users WHERE username = ?");
  s.bind(name);
  return s.step();
}

std::string unique_username(Db& db, const std::string& base) {
  if (!username_taken(db, base)) return base;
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

// Friends and messages are not kept yet, so nothing can be pending.
struct SocialCounts {
  std::int64_t unread = 0;
  std::int64_t requests = 0;
};
SocialCounts social_counts(Db&, std::int64_t) { return {}; }

void check_owner_code(const Service& s, const std::optional<std::string>& given) {
  if (!s.owner_code() || !same_secret(*given, *s.owner_code())) throw HttpError{403, "that owner code is not right"};
}

json session_answer(const std::string& token, const User& u) {
  return json{{"token", token}, {"user", u.public_json()}};
}

void register_account(Service& s, const httplib::Request& req, httplib::Response& res) {
  json body = body_object(req);
  std::string email = trim(required_string(body, "email"));
  std::string password = required_string(body, "password");
  auto owner_code = optional_string(body, "owner_code");
  if (owner_code) owner_code = trim(*owner_code);
  if (owner_code && owner_code->empty()) owner_code.reset();
  auto username = optional_string(body, "username");
  auto display_name = optional_string(body, "display_name");
  if (display_name) display_name = trim(*display_name);

  if (!valid_email(email)) throw HttpError{400, "please enter a valid e-mail address"};
  if (password.size() < kMinPassword)
    throw HttpError{400, "the password must be at least " + std::to_string(kMinPassword) + " characters"};
  if (password.size() > kMaxPassword) throw HttpError{400, "the password is too long"};
  if (username && !valid_username(*username))
    throw HttpError{400, "a username has 3 to 20 letters, digits or underscores"};
  if (display_name && (display_name->empty() || display_name->size() > kMaxDisplayName || has_control(*display_name)))
    throw HttpError{400, "a display name has 1 to " + std::to_string(kMaxDisplayName) + " characters"};
  if (owner_code) check_owner_code(s, owner_code);

  const std::string taken = "an account with this e-mail already exists";
  if (s.db().with([&](Db& db) { return email_taken(db, email); })) throw HttpError{409, taken};
  std::string hash = s.passwords().hash(password);

  auto [token, user] = s.db().transaction([&](Db& db) {
    if (email_taken(db, email)) throw HttpError{409, taken};
    if (username && username_taken(db, *username)) throw HttpError{409, "that username is taken"};
    std::string name = username ? *username : unique_username(db, username_base(email));
    db.prepare("INSERT INTO users (email, username, display_name, password_hash, created) VALUES (?, ?, ?, ?, ?)")
        .bind(email, name, display_name.value_or(name), hash, unix_now())
        .run();
    std::int64_t id = db.last_insert_id();
    if (owner_code) add_badge(db, id, "ceo");
    return std::pair{create_session(db, id), *load_user(db, id)};
  });
  send_json(res, session_answer(token, user));
}

void login(Service& s, const httplib::Request& req, httplib::Response& res) {
  json body = body_object(req);
  std::string email = trim(required_string(body, "email"));
  std::string password = required_string(body, "password");
  auto owner_code = optional_string(body, "owner_code");
  if (owner_code) owner_code = trim(*owner_code);

  struct Found {
    std::int64_t id;
    std::string hash;
  };
  auto found = s.db().with([&](Db& db) -> std::optional<Found> {
    auto q = db.prepare("SELECT id, password_hash FROM users WHERE email = ?1 OR username = ?1");
    q.bind(email);
    if (!q.step()) return std::nullopt;
    return Found{q.int64(0), q.text(1)};
  });
  bool ok = s.passwords().verify(found ? std::optional(found->hash) : std::nullopt, password);
  if (!ok) throw HttpError{401, "wrong e-mail or password"};
  if (owner_code && !owner_code->empty()) check_owner_code(s, owner_code);

  auto [token, user] = s.db().transaction([&](Db& db) {
    if (owner_code && !owner_code->empty()) add_badge(db, found->id, "ceo");
    auto u = load_user(db, found->id);
    if (!u) throw HttpError{401, "wrong e-mail or password"};
    return std::pair{create_session(db, found->id), *u};
  });
  send_json(res, session_answer(token, user));
}

}  // namespace

void add_account_routes(Service& s) {
  auto& http = s.http();
  http.Post("/auth/register", route([&s](const auto& req, auto& res) { register_account(s, req, res); }));

  http.Post("/auth/login", route([&s](const auto& req, auto& res) { login(s, req, res); }));

  http.Post("/auth/logout", route([&s](const auto& req, auto& res) {
              s.require_user(req);
              std::string hash = token_hash(bearer_token(req));
              s.db().with([&](Db& db) { db.prepare("DELETE FROM sessions WHERE token_hash = ?").bind(Blob{hash}).run(); });
              send_json(res, json{{"ok", true}});
            }));

  http.Get("/me", route([&s](const auto& req, auto& res) {
             User u = s.require_user(req);
             json answer = s.db().with([&](Db& db) {
               json playtime = json::array(), achievements = json::array();
               auto p = db.prepare("SELECT game, seconds FROM playtime WHERE user_id = ? ORDER BY game");
               p.bind(u.id);
               while (p.step()) playtime.push_back({{"game", p.text(0)}, {"seconds", p.int64(1)}});
               auto a = db.prepare("SELECT game, ach FROM achievements WHERE user_id = ? ORDER BY game, unlocked, ach");
               a.bind(u.id);
               while (a.step()) achievements.push_back({{"game", a.text(0)}, {"ach", a.text(1)}});
               auto counts = social_counts(db, u.id);
               json user = u.public_json();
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
              std::string playing = optional_string(body, "playing").value_or("");
              if (playing.size() > kMaxPlaying || has_control(playing)) throw HttpError{400, "playing is not a game name"};
              auto counts = s.db().with([&](Db& db) {
                db.prepare("UPDATE users SET playing = ?, seen = ? WHERE id = ?").bind(playing, unix_now(), u.id).run();
                return social_counts(db, u.id);
              });
              send_json(res, json{{"requests", counts.requests}, {"unread", counts.unread}});
            }));
}

}  // namespace halcyon::store
