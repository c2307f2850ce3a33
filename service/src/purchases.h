#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db.h"
#include "support/json.h"

namespace halcyon::store {

// A paid catalog game as it sells: its price and the split of a sale.
struct GamePrice {
  std::string game;
  std::string title;
  std::int64_t cents = 0;
  std::string currency;
  std::string developer;  // account name that earns from it
  int store_pct = 0;      // the store's share of each sale, in per cent
};

// Used when the catalog names no split.
inline constexpr int kDefaultStorePct = 15;
// The store's share of each sale as the catalog's `revenue` gives it.
int catalog_store_pct(const json& catalog);
// A currency code: three capital letters ("USD").
bool valid_currency(const std::string& c);
// Account names match in any letter case.
bool same_name(std::string_view a, std::string_view b);

// A catalog amount ("9.99", "0", or a number) in cents; nothing when it is
// not a non-negative amount with at most two decimals.
std::optional<std::int64_t> amount_cents(const json& amount);
// Dollars as a JSON number (7, 6.3) in cents; nothing unless it is a
// positive amount with at most two decimals.
std::optional<std::int64_t> dollars_to_cents(const json& dollars);

// The game as the catalog sells it: 404 for a game the catalog does not
// list, 400 for a free one (it needs no purchase), 503 when its price
// cannot be read. Prices come only from here, never from a request. The
// developer is the game's `developer_account` (else the catalog's default
// publisher); the store's share is the game's own `store_pct`, else the
// catalog's, and all of a game the store's owner published.
GamePrice paid_game(const json& catalog, const std::string& game);

// 409 with a clear text when the account owns the game already. Inside a
// Db::with or transaction.
void refuse_if_owned(Db& db, std::int64_t user_id, const std::string& game);

// Inside a transaction: the account gets the game and the sale is recorded
// with its split. An account that owns the game already (it paid twice,
// through two windows) gets the amount back as credit instead, when the
// price is in the credit's currency. `method` is how it was paid ("card",
// "paypal", "hosted", "credit").
void complete_purchase(Db& db, std::int64_t user_id, const GamePrice& price, const std::string& method,
                       const std::string& payment_id, std::int64_t fee_cents);

}  // namespace halcyon::store
