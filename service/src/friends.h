#pragma once
#include <cstdint>
#include <string>

#include "db.h"

namespace halcyon::store {

// Friendships are mutual: one row per pair, the smaller id first. A request
// waits in friend_requests until the other side answers it or asks back.
// Everything here runs inside a Db::with/transaction.

bool are_friends(Db& db, std::int64_t a, std::int64_t b);

// How `other` stands to `viewer`: "self", "friend", "requested" (the viewer
// asked), "incoming" (the other asked) or "none".
std::string relation(Db& db, std::int64_t viewer, std::int64_t other);

// `from` asks `to` (never the same account). A request to someone who had
// asked already makes both friends; asking again changes nothing. Answers
// "friend" or "requested".
std::string request_friendship(Db& db, std::int64_t from, std::int64_t to, std::int64_t now);
// `to` answers the request of `from`; false when there is no such request.
bool answer_request(Db& db, std::int64_t to, std::int64_t from, bool accept, std::int64_t now);
// Ends the friendship and withdraws any request between the two.
void end_friendship(Db& db, std::int64_t a, std::int64_t b);

// What waits for the account: unread messages from its friends and friend
// requests to answer.
struct SocialCounts {
  std::int64_t unread = 0;
  std::int64_t requests = 0;
};
SocialCounts social_counts(Db& db, std::int64_t user_id);

// An account counts as online while its last presence report is this recent.
inline constexpr std::int64_t kOnlineSeconds = 90;

struct Presence {
  std::string status;       // "playing", "online" or "offline"
  std::string now_playing;  // while playing: a game id, or a title from the player's PC
};
Presence presence(const std::string& playing, std::int64_t seen, std::int64_t now);

}  // namespace halcyon::store
