#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "db.h"
#include "support/json.h"

namespace halcyon::store {

// Halcyon credit is kept in this currency, in cents.
inline constexpr const char* kCreditCurrency = "USD";
// The largest single grant the tool records, $1,000,000.
inline constexpr std::int64_t kMaxCreditGrant = 100'000'000;

// Inside a Db::with or transaction.
std::int64_t credit_balance(Db& db, std::int64_t user_id);
// Adds one ledger row. A negative amount beyond the balance is refused with
// 402 and a text naming the balance; nothing is written then.
void add_credit(Db& db, std::int64_t user_id, std::int64_t cents, std::string_view kind, std::string_view ref,
                std::string_view note = {});

// A grant of credit by the store's owner (a refund, a promotion), in its
// own transaction: the new balance, or what is wrong (an unknown account, an
// amount outside 1 to kMaxCreditGrant cents, no reason).
Expected<std::int64_t> grant_credit(Db& db, const std::string& account, std::int64_t cents, const std::string& reason);

// "$12.34": the way a player reads an amount of credit.
std::string dollars(std::int64_t cents);

}  // namespace halcyon::store
