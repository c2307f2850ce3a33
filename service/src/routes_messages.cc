// Chat between friends.
#include <algorithm>
#include <memory>

#include "friends.h"
#include "http_util.h"
#include "rate_limit.h"
#include "server.h"
#include "support/unicode.h"

namespace halcyon::store {

namespace {

constexpr std::size_t kMaxMessage = 1000;  // characters
// A conversation keeps its newest messages; a chat shows at most these.
constexpr int kKeptPerConversation = 500;
// A person types a few messages in a row; a script sending more waits.
constexpr int kMessageBurst = 20;
constexpr auto kMessageInterval = std::chrono::seconds(1);

// The friend a chat path names; 404 for no such player, 403 for anyone who
// is not a friend.
User chat_partner(Db& db, const User& me, const std::string& name) {
  // The player is looked up first, so an unknown name answers 404 before the friendship check can
  // answer 403.
  auto other = find_by_username(db, name);
  if (!other) throw HttpError{404, "there is no player with that username"};
  if (!are_friends(db, me.id, other->id)) throw HttpError{403, "you can only chat with your friends"};
  return *other;
}

// A missing after means 0, which asks for the newest kept messages; text that parse_count rejects
// is a 400.
std::int64_t after_param(const httplib::Request& req) {
  if (!req.has_param("after")) return 0;
  auto v = parse_count(req.get_param_value("after"));
  if (!v) throw HttpError{400, "after must be a message id"};
  return *v;
}

// Emptiness is judged on the trimmed text, but the untrimmed text is what is measured, checked for
// control characters and stored.
std::string checked_body(const json& body) {
  std::string text = required_string(body, "body");
  if (trim_unicode_space(text).empty()) throw HttpError{400, "a message cannot be empty"};
  if (longer_than(text, kMaxMessage))
    throw HttpError{400, "a message has at most " + std::to_string(kMaxMessage) + " characters"};
  if (has_control(text, true)) throw HttpError{400, "the message holds characters that cannot be shown"};
  return text;
}

// The two players in either direction: ?1 and ?2 are bound once and used in both halves, which is
// why later parameters in the same statement start at ?3.
constexpr const char* kBetween = "((sender = ?1 AND recipient = ?2) OR (sender = ?2 AND recipient = ?1))";

}  // namespace

void add_message_routes(Service& s) {
  // The messages after an id, oldest first; those from the friend are read
  // from now on.
  s.http().Get(R"(/messages/([^/]+))", route([&s](const auto& req, auto& res) {
                 User me = s.require_user(req);
                 std::string name = req.matches[1];
                 std::int64_t after = after_param(req);
                 // Reading the rows and marking them read share one transaction.
                 json messages = s.db().transaction([&](Db& db) {
                   User other = chat_partner(db, me, name);
                   // DESC with LIMIT picks the newest rows after the given id; e.g. after=100 with
                   // ids 101 to 130 gives 130 down to 101, turned to oldest first below.
                   auto q = db.prepare(std::string("SELECT id, sender, body, created FROM messages WHERE ") + kBetween +
                                       " AND id > ?3 ORDER BY id DESC LIMIT ?4");
                   q.bind(me.id, other.id, after, kKeptPerConversation);
                   json rows = json::array();
                   while (q.step()) {
                     bool mine = q.int64(1) == me.id;
                     rows.push_back({{"id", q.int64(0)},
                                     {"sender", mine ? me.username : other.username},
                                     {"body", q.text(2)},
                                     {"mine", mine},
                                     {"created", q.int64(3)}});
                   }
                   std::reverse(rows.begin(), rows.end());
                   // Marks every unread message from the friend as read, including any the LIMIT
                   // left out.
                   db.prepare("UPDATE messages SET read = 1 WHERE sender = ? AND recipient = ? AND read = 0")
                       .bind(other.id, me.id)
                       .run();
                   return rows;
                 });
                 send_json(res, json{{"messages", messages}});
               }));

  // Made once when the route is added; the handler holds its own shared_ptr copy, so every post
  // shares one limiter keyed by user id.
  auto limiter = std::make_shared<RateLimiter>(kMessageBurst, kMessageInterval);
  s.http().Post(R"(/messages/([^/]+))", route([&s, limiter](const auto& req, auto& res) {
                  User me = s.require_user(req);
                  // The limit is checked before the body is read or the friend looked up; a
                  // returned wait fills Retry-After with its count.
                  if (auto wait = limiter->take("user " + std::to_string(me.id))) {
                    res.set_header("Retry-After", std::to_string(wait->count()));
                    throw HttpError{429, "you are sending messages too quickly, please wait a moment"};
                  }
                  std::string name = req.matches[1];
                  std::string text = checked_body(body_object(req));
                  // Taken once, stored as the row's created time and sent back to the sender.
                  std::int64_t now = s.now();
                  std::int64_t id = s.db().transaction([&](Db& db) {
                    User other = chat_partner(db, me, name);
                    db.prepare("INSERT INTO messages (sender, recipient, body, created) VALUES (?, ?, ?, ?)")
                        .bind(me.id, other.id, text, now)
                        .run();
                    std::int64_t added = db.last_insert_id();
                    // Beyond what a chat shows, the oldest go.
                    db.prepare(std::string("DELETE FROM messages WHERE ") + kBetween +
                               " AND id <= (SELECT id FROM messages WHERE " + kBetween +
                               " ORDER BY id DESC LIMIT 1 OFFSET ?3)")
                        .bind(me.id, other.id, kKeptPerConversation)
                        .run();
                    return added;
                  });
                  send_json(res, json{{"id", id}, {"created", now}});
                }));
}

}  // namespace halcyon::store
