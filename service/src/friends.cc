#include "friends.h"

#include <algorithm>

namespace halcyon::store {

namespace {

bool has_request(Db& db, std::int64_t from, std::int64_t to) {
  auto q = db.prepare("SELECT 1 FROM friend_requests WHERE from_id = ? AND to_id = ?");
  q.bind(from, to);
  return q.step();
}

void befriend(Db& db, std::int64_t a, std::int64_t b, std::int64_t now) {
  db.prepare("DELETE FROM friend_requests WHERE (from_id = ?1 AND to_id = ?2) OR (from_id = ?2 AND to_id = ?1)")
      .bind(a, b)
      .run();
  db.prepare("INSERT OR IGNORE INTO friendships (user_a, user_b, since) VALUES (?, ?, ?)")
      .bind(std::min(a, b), std::max(a, b), now)
      .run();
}

}  // namespace

bool are_friends(Db& db, std::int64_t a, std::int64_t b) {
  if (a == b) return false;
  auto q = db.prepare("SELECT 1 FROM friendships WHERE user_a = ? AND user_b = ?");
  q.bind(std::min(a, b), std::max(a, b));
  return q.step();
}

std::string relation(Db& db, std::int64_t viewer, std::int64_t other) {
  if (viewer == other) return "self";
  if (are_friends(db, viewer, other)) return "friend";
  if (has_request(db, viewer, other)) return "requested";
  if (has_request(db, other, viewer)) return "incoming";
  return "none";
}

std::string request_friendship(Db& db, std::int64_t from, std::int64_t to, std::int64_t now) {
  if (are_friends(db, from, to)) return "friend";
  if (has_request(db, to, from)) {
    befriend(db, from, to, now);
    return "friend";
  }
  db.prepare("INSERT OR IGNORE INTO friend_requests (from_id, to_id, created) VALUES (?, ?, ?)").bind(from, to, now).run();
  return "requested";
}

bool answer_request(Db& db, std::int64_t to, std::int64_t from, bool accept, std::int64_t now) {
  if (!has_request(db, from, to)) return false;
  if (accept) befriend(db, from, to, now);
  else db.prepare("DELETE FROM friend_requests WHERE from_id = ? AND to_id = ?").bind(from, to).run();
  return true;
}

void end_friendship(Db& db, std::int64_t a, std::int64_t b) {
  db.prepare("DELETE FROM friendships WHERE user_a = ? AND user_b = ?").bind(std::min(a, b), std::max(a, b)).run();
  db.prepare("DELETE FROM friend_requests WHERE (from_id = ?1 AND to_id = ?2) OR (from_id = ?2 AND to_id = ?1)")
      .bind(a, b)
      .run();
}

SocialCounts social_counts(Db& db, std::int64_t user_id) {
  SocialCounts c;
  // Messages from former friends cannot be read any more, so they do not count.
  auto unread = db.prepare(
      "SELECT COUNT(*) FROM messages m JOIN friendships f "
      "ON f.user_a = min(m.sender, m.recipient) AND f.user_b = max(m.sender, m.recipient) "
      "WHERE m.recipient = ? AND m.read = 0");
  unread.bind(user_id);
  unread.step();
  c.unread = unread.int64(0);
  auto requests = db.prepare("SELECT COUNT(*) FROM friend_requests WHERE to_id = ?");
  requests.bind(user_id);
  requests.step();
  c.requests = requests.int64(0);
  return c;
}

Presence presence(const std::string& playing, std::int64_t seen, std::int64_t now) {
  if (seen == 0 || now - seen > kOnlineSeconds) return {"offline", ""};
  if (!playing.empty()) return {"playing", playing};
  return {"online", ""};
}

}  // namespace halcyon::store
