#pragma once
#include <cstdint>
#include <string>

#include "db.h"

namespace halcyon::store {

// What an account may do with its copy of a game. Inside a Db::with or
// transaction; `now` in seconds since 1970.

// The account bought its copy (new or used): only such a copy may be sold
// or lent, not one granted by hand.
bool bought_copy(Db& db, std::int64_t user_id, const std::string& game);
// Its copy is lent to someone until a later time.
bool lent_out(Db& db, std::int64_t user_id, const std::string& game, std::int64_t now);
// Someone's copy is lent to it until a later time.
bool borrowing(Db& db, std::int64_t user_id, const std::string& game, std::int64_t now);
// Its copy is up for sale.
bool listed(Db& db, std::int64_t user_id, const std::string& game);

// The account may download and play the game: it borrows it, or owns it
// and has not lent it out.
bool may_play(Db& db, std::int64_t user_id, const std::string& game, std::int64_t now);

// 409 unless the account's copy is bought and neither lent nor listed: the
// copy it may sell or lend.
void require_free_copy(Db& db, std::int64_t user_id, const std::string& game, std::int64_t now);

}  // namespace halcyon::store
