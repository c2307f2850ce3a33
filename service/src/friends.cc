#include "friends.h"

#include <algorithm>

namespace halcyon::store {

bool are_friends(Db& db, std::int64_t a, std::int64_t b) {
  if (a == b) return false;
  auto q = db.prepare("SELECT 1 FROM friendships WHERE user_a = ? AND user_b = ?");
  q.bind(std::min(a, b), std::max(a, b));
  return q.step();
}

}  // namespace halcyon::store
