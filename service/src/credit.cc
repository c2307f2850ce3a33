/*
 * Keeps Halcyon credit as ledger rows whose sum is the balance. add_credit compares the balance
 * before writing a negative row, so the player gets a 402 that names the amounts. grant_credit
 * checks the amount and the reason before it opens its transaction, looks up the account, and
 * answers with the new balance.
 */
#include "credit.h"

#include <cstdlib>

#include "accounts.h"
#include "http_util.h"

namespace halcyon::store {

std::int64_t credit_balance(Db& db, std::int64_t user_id) {
  // COALESCE turns the NULL sum of an account with no rows into 0.
  auto q = db.prepare("SELECT COALESCE(SUM(cents), 0) FROM credit_ledger WHERE user_id = ?");
  q.bind(user_id);
  q.step();
  return q.int64(0);
}

void add_credit(Db& db, std::int64_t user_id, std::int64_t cents, std::string_view kind, std::string_view ref,
                std::string_view note) {
  // Positive amounts skip the balance check. An amount of 0 reaches the insert and is refused by
  // the table's cents <> 0 check, as a DbError.
  if (cents < 0) {
    std::int64_t balance = credit_balance(db, user_id);
    if (balance + cents < 0)
      throw HttpError{402, "not enough Halcyon credit: you have " + dollars(balance) + " and this needs " +
                               dollars(-cents)};
  }
  db.prepare("INSERT INTO credit_ledger (user_id, cents, kind, ref, note, created) VALUES (?, ?, ?, ?, ?, ?)")
      .bind(user_id, cents, kind, ref, note, unix_now())
      .run();
}

Expected<std::int64_t> grant_credit(Db& db, const std::string& account, std::int64_t cents, const std::string& reason) {
  if (cents < 1 || cents > kMaxCreditGrant)
    return std::unexpected("a grant is 1 to " + std::to_string(kMaxCreditGrant) + " cents");
  std::string why = trim(reason);
  // The reason is trimmed first, then refused when it is empty, longer than 500 bytes, or holds a
  // control character.
  if (why.empty() || why.size() > 500 || has_control(why)) return std::unexpected("a grant needs a one-line reason");
  return db.transaction([&](Db& d) -> Expected<std::int64_t> {
    auto user = find_user(d, account);
    if (!user) return std::unexpected("no account " + account);
    add_credit(d, user->id, cents, "grant", "", why);
    return credit_balance(d, user->id);
  });
}

std::string dollars(std::int64_t cents) {
  std::string sign = cents < 0 ? "-" : "";
  std::int64_t a = std::llabs(cents);
  std::string frac = std::to_string(a % 100);
  // For -1205: sign is "-", a is 1205, the dollars are 12 and frac is "5", padded to "05", giving
  // "-$12.05".
  return sign + "$" + std::to_string(a / 100) + "." + (frac.size() < 2 ? "0" : "") + frac;
}

}  // namespace halcyon::store
