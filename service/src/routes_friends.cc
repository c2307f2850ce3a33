// Friends, friend requests, finding players and their profiles.
#include "friends.h"
#include "http_util.h"
#include "profiles.h"
#include "server.h"
#include "support/unicode.h"

namespace halcyon::store {

namespace {

constexpr std::size_t kMinSearch = 2;   // characters
constexpr std::size_t kMaxSearch = 64;  // characters
constexpr int kSearchResults = 20;

// The other player a request names by `username`; 404 when there is none.
User named_player(Db& db, const std::string& username) {
  auto u = find_by_username(db, username);
  if (!u) throw HttpError{404, "there is no player with that username"};
  return *u;
}

// Reads three consecutive columns from first_column: username, display name, avatar; each query
// must select them in that order.
json person_row(const Stmt& q, int first_column) {
  return json{{"username", q.text(first_column)},
              {"display_name", q.text(first_column + 1)},
              {"avatar", q.text(first_column + 2)}};
}

json friends_answer(Db& db, std::int64_t me, std::int64_t now) {
  json friends = json::array(), incoming = json::array(), outgoing = json::array();
  // A friendship row may store the caller as user_a or user_b, so the CASE joins the other side;
  // the subquery counts that friend's unread messages to the caller.
  auto f = db.prepare(
      "SELECT u.id, u.username, u.display_name, u.avatar, u.playing, u.seen, "
      "  (SELECT COUNT(*) FROM messages m WHERE m.sender = u.id AND m.recipient = ?1 AND m.read = 0) "
      "FROM friendships f JOIN users u ON u.id = CASE WHEN f.user_a = ?1 THEN f.user_b ELSE f.user_a END "
      "WHERE f.user_a = ?1 OR f.user_b = ?1 "
      "ORDER BY unicode_lower(u.display_name), u.username");
  f.bind(me);
  while (f.step()) {
    // Status and current game come from the stored playing text and the last seen time, judged
    // against now.
    Presence p = presence(f.text(4), f.int64(5), now);
    json row = {{"id", f.int64(0)}};
    row.update(person_row(f, 1));
    row["status"] = p.status;
    row["now_playing"] = p.now_playing;
    row["unread"] = f.int64(6);
    friends.push_back(std::move(row));
  }
  // Incoming are requests sent to the caller, outgoing those the caller sent, oldest first in
  // both.
  auto in = db.prepare(
      "SELECT u.username, u.display_name, u.avatar FROM friend_requests r JOIN users u ON u.id = r.from_id "
      "WHERE r.to_id = ? ORDER BY r.created, u.username");
  in.bind(me);
  while (in.step()) incoming.push_back(person_row(in, 0));
  auto out = db.prepare(
      "SELECT u.username, u.display_name, u.avatar FROM friend_requests r JOIN users u ON u.id = r.to_id "
      "WHERE r.from_id = ? ORDER BY r.created, u.username");
  out.bind(me);
  while (out.step()) outgoing.push_back(person_row(out, 0));
  return json{{"friends", friends}, {"incoming", incoming}, {"outgoing", outgoing}};
}

// `text` for LIKE, its wildcards taken literally (ESCAPE '\').
std::string like_literal(const std::string& text) {
  // Prefixes %, _ and the escape character itself with a backslash: "a_b%" becomes "a\_b\%", so
  // they match only themselves.
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

json search(Db& db, std::int64_t me, const std::string& query) {
  // Both sides go through unicode_lower, so matching ignores letter case beyond ASCII.
  std::string q = unicode_lower(query);
  std::string anywhere = "%" + like_literal(q) + "%", prefix = like_literal(q) + "%";
  // Exact usernames first, then names that start with the text.
  auto s = db.prepare(
      "SELECT username, display_name, avatar FROM users "
      "WHERE id <> ?1 AND (unicode_lower(username) LIKE ?2 ESCAPE '\\' OR unicode_lower(display_name) LIKE ?2 ESCAPE '\\') "
      "ORDER BY unicode_lower(username) = ?3 DESC, "
      "  (unicode_lower(username) LIKE ?4 ESCAPE '\\' OR unicode_lower(display_name) LIKE ?4 ESCAPE '\\') DESC, "
      "  unicode_lower(display_name), username "
      "LIMIT ?5");
  // ?1 leaves the caller out, ?2 finds the text anywhere, ?3 puts an exact username first and ?4
  // names starting with the text next; searching "ann" gives "ann", then "anna", then "joanne".
  s.bind(me, anywhere, q, prefix, kSearchResults);
  json users = json::array();
  while (s.step()) users.push_back(person_row(s, 0));
  return users;
}

// Only JSON true or false passes; the string "true" or the number 1 gives 400.
bool required_bool(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_boolean()) throw HttpError{400, std::string(key) + " must be true or false"};
  return it->get<bool>();
}

}  // namespace

void add_friend_routes(Service& s) {
  auto& http = s.http();

  http.Get("/friends", route([&s](const auto& req, auto& res) {
             User u = s.require_user(req);
             send_json(res, s.db().with([&](Db& db) { return friends_answer(db, u.id, s.now()); }));
           }));

  http.Post("/friends/request", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              std::string name = required_string(body_object(req), "username");
              // The status string request_friendship returns is sent back unchanged; a request to
              // oneself fails before it is called.
              std::string status = s.db().transaction([&](Db& db) {
                User other = named_player(db, name);
                if (other.id == u.id) throw HttpError{400, "you cannot send a friend request to yourself"};
                return request_friendship(db, u.id, other.id, s.now());
              });
              send_json(res, json{{"status", status}});
            }));

  http.Post("/friends/respond", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              json body = body_object(req);
              std::string name = required_string(body, "username");
              bool accept = required_bool(body, "accept");
              s.db().transaction([&](Db& db) {
                User other = named_player(db, name);
                // False from answer_request, meaning no pending request from that player, becomes
                // 404.
                if (!answer_request(db, u.id, other.id, accept, s.now()))
                  throw HttpError{404, "there is no friend request from that player"};
              });
              send_json(res, json{{"ok", true}});
            }));

  // Also withdraws a request either way; removing someone who is no friend
  // changes nothing.
  http.Post("/friends/remove", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              std::string name = required_string(body_object(req), "username");
              // An unknown username still fails with 404 through named_player; only an existing
              // non-friend passes without change.
              s.db().transaction([&](Db& db) { end_friendship(db, u.id, named_player(db, name).id); });
              send_json(res, json{{"ok", true}});
            }));

  // Registered before /users/NAME, which would take "search" as a name.
  http.Get("/users/search", route([&s](const auto& req, auto& res) {
             User u = s.require_user(req);
             // Spaces are trimmed before counting, so "  a " has one character and is refused.
             std::string q = trim_unicode_space(req.get_param_value("q"));
             // Longer than kMinSearch - 1 means at least kMinSearch characters.
             if (!longer_than(q, kMinSearch - 1)) throw HttpError{400, "type at least 2 letters"};
             if (longer_than(q, kMaxSearch)) throw HttpError{400, "the search text is too long"};
             send_json(res, json{{"users", s.db().with([&](Db& db) { return search(db, u.id, q); })}});
           }));

  // Anyone may look at a profile; the relation is seen from the caller.
  http.Get(R"(/users/([^/]+))", route([&s](const auto& req, auto& res) {
             auto viewer = s.optional_user(req);
             // The raw path segment is looked up as it stands; "search" itself never reaches this
             // route because the search route was registered first.
             std::string name = req.matches[1];
             json answer = s.db().with([&](Db& db) {
               auto other = find_by_username(db, name);
               if (!other) throw HttpError{404, "there is no player with that username"};
               json user = profile_user(db, *other);
               // A caller who is not logged in always sees the relation "none".
               user["relation"] = viewer ? relation(db, viewer->id, other->id) : "none";
               auto q = db.prepare("SELECT playing, seen FROM users WHERE id = ?");
               q.bind(other->id);
               q.step();
               Presence p = presence(q.text(0), q.int64(1), s.now());
               user["status"] = p.status;
               user["now_playing"] = p.now_playing;
               return json{{"user", user}, {"stats", profile_stats(db, other->id)}};
             });
             send_json(res, answer);
           }));
}

}  // namespace halcyon::store
