/*
 * Decides what an account may do with its copy of a game, from the owned, loans and listings
 * tables. Each check prepares one SELECT 1 and reports whether any row matches. may_play and
 * require_free_copy combine these checks into the rule for playing and the rule for selling or
 * lending.
 */
#include "copies.h"

#include "accounts.h"
#include "http_util.h"

namespace halcyon::store {

namespace {

bool exists(Db& db, const char* sql, std::int64_t user_id, const std::string& game) {
  auto q = db.prepare(sql);
  q.bind(user_id, game);
  // step returns true as soon as one row matches.
  return q.step();
}

bool exists_until(Db& db, const char* sql, std::int64_t user_id, const std::string& game, std::int64_t now) {
  auto q = db.prepare(sql);
  q.bind(user_id, game, now);
  return q.step();
}

}  // namespace

bool bought_copy(Db& db, std::int64_t user_id, const std::string& game) {
  return exists(db, "SELECT 1 FROM owned WHERE user_id = ? AND game = ? AND source IN ('purchase', 'used')", user_id,
                game);
}

bool lent_out(Db& db, std::int64_t user_id, const std::string& game, std::int64_t now) {
  // A loan counts only while it is not returned and ends is later than now. At ends equal to now
  // it is over.
  return exists_until(db, "SELECT 1 FROM loans WHERE lender_id = ? AND game = ? AND returned IS NULL AND ends > ?",
                      user_id, game, now);
}

bool borrowing(Db& db, std::int64_t user_id, const std::string& game, std::int64_t now) {
  return exists_until(db, "SELECT 1 FROM loans WHERE borrower_id = ? AND game = ? AND returned IS NULL AND ends > ?",
                      user_id, game, now);
}

bool listed(Db& db, std::int64_t user_id, const std::string& game) {
  return exists(db, "SELECT 1 FROM listings WHERE seller_id = ? AND game = ? AND status = 'open'", user_id, game);
}

bool may_play(Db& db, std::int64_t user_id, const std::string& game, std::int64_t now) {
  // A borrower may play without owning the game, while an owner whose copy is lent out may not.
  if (borrowing(db, user_id, game, now)) return true;
  return owns_game(db, user_id, game) && !lent_out(db, user_id, game, now);
}

void require_free_copy(Db& db, std::int64_t user_id, const std::string& game, std::int64_t now) {
  // The checks run in order (bought, then lent, then listed), and the first one that fails gives
  // its 409 text.
  if (!bought_copy(db, user_id, game)) throw HttpError{409, "only a copy you bought can be sold or lent"};
  if (lent_out(db, user_id, game, now)) throw HttpError{409, "this copy is lent to a friend right now"};
  if (listed(db, user_id, game)) throw HttpError{409, "this copy is up for sale: stop selling it first"};
}

}  // namespace halcyon::store
