#pragma once
#include <cstdint>

#include "accounts.h"
#include "db.h"
#include "support/json.h"

namespace halcyon::store {

// Inside a Db::with/transaction.

// The account as its profile shows it: public_json with `bio`, `accent`,
// `background`, `showcase` (achievement keys, game id ":" achievement id) and
// `created` (seconds since 1970).
json profile_user(Db& db, const User& u);

// What a profile shows of the account's games: `owned` (game ids),
// `playtime` (rows of `game`, `seconds`, `last_played` in seconds since
// 1970), `achievements` (rows of `game`, `ach`) and `friends` (a count).
json profile_stats(Db& db, std::int64_t user_id);

}  // namespace halcyon::store
