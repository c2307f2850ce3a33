#pragma once
#include <cstdint>
#include <string>

#include "db.h"

namespace halcyon::store {

// Friendships are mutual: one row per pair, the smaller id first. A request
// waits in friend_requests until the other side answers it or asks back.

// Inside a Db::with/transaction.
bool are_friends(Db& db, std::int64_t a, std::int64_t b);

}  // namespace halcyon::store
