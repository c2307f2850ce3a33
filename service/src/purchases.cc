/*
 * Turns catalog JSON into prices in cents and into a sale's revenue split, and records completed
 * purchases. paid_game reads a game's price, currency, developer and store share, and throws an
 * HTTP error when any of them cannot be used. complete_purchase takes that GamePrice inside the
 * caller's transaction. It either grants the game and writes a sales row, or, for an account that
 * owns the game already, handles the second payment. Amounts come from integers, floats or decimal
 * strings, and kMaxCents bounds them so products with percentages stay far within 64 bits.
 */
#include "purchases.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>

#include "accounts.h"
#include "catalog.h"
#include "credit.h"
#include "http_util.h"

namespace halcyon::store {

namespace {

// No catalog price or listing comes near this; it keeps sums far from
// overflow.
constexpr std::int64_t kMaxCents = 100'000'000;

// A missing key, a non-integer (1.5 or "15") or a value outside 0 to 100 all give nothing, so
// callers fall back to a default.
std::optional<int> percent_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<std::int64_t>();
  if (v < 0 || v > 100) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

bool valid_currency(const std::string& c) {
  return c.size() == 3 && std::ranges::all_of(c, [](unsigned char ch) { return ch >= 'A' && ch <= 'Z'; });
}

std::optional<std::int64_t> amount_cents(const json& amount) {
  // An integer counts as whole units: 12 gives 1200 cents. The bound is checked before
  // multiplying, so v * 100 cannot overflow.
  if (amount.is_number_unsigned() || amount.is_number_integer()) {
    auto v = amount.get<std::int64_t>();
    if (v < 0 || v > kMaxCents / 100) return std::nullopt;
    return v * 100;
  }
  if (amount.is_number_float()) {
    // A float is scaled and rounded, and it is accepted only when it lies within a millionth of a
    // whole cent. 9.99 gives 999, while 9.995 lands near 999.5 and is refused.
    double d = amount.get<double>() * 100;
    if (!std::isfinite(d) || d < 0 || d > static_cast<double>(kMaxCents)) return std::nullopt;
    auto c = std::llround(d);
    if (std::fabs(d - static_cast<double>(c)) > 1e-6) return std::nullopt;
    return c;
  }
  if (!amount.is_string()) return std::nullopt;
  const std::string text = amount.get<std::string>();
  std::int64_t whole = 0, frac = 0;
  std::size_t i = 0, digits = 0;
  // The whole part is bounded at every digit, so a long run of digits stops before it can
  // overflow.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    whole = whole * 10 + (text[i] - '0');
    if (whole > kMaxCents / 100) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != '.') return std::nullopt;
    std::size_t decimals = 0;
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++decimals)
      if (decimals < 2) frac = frac * 10 + (text[i] - '0');
    // Trailing text, a bare "5." or three decimals all fail. "9.5" gives frac 5, which becomes 50,
    // so the result is 950.
    if (i != text.size() || decimals == 0 || decimals > 2) return std::nullopt;
    if (decimals == 1) frac *= 10;
  }
  // The whole part alone may reach 1000000, so the sum is bounded again: "1000000.01" is refused
  // here.
  if (whole * 100 + frac > kMaxCents) return std::nullopt;
  return whole * 100 + frac;
}

std::optional<std::int64_t> dollars_to_cents(const json& dollars) {
  // Strings are refused here even though amount_cents accepts them. Zero is refused after parsing.
  if (!dollars.is_number()) return std::nullopt;
  auto c = amount_cents(dollars);
  if (!c || *c == 0) return std::nullopt;
  return c;
}

int catalog_store_pct(const json& catalog) {
  auto revenue = catalog.find("revenue");
  if (revenue == catalog.end() || !revenue->is_object()) return kDefaultStorePct;
  // A missing or out-of-range revenue.store_pct falls back to kDefaultStorePct.
  return percent_field(*revenue, "store_pct").value_or(kDefaultStorePct);
}

bool same_name(std::string_view a, std::string_view b) {
  // ranges::equal also compares lengths: "Ann" and "ANN" match, but "Ann" and "Anne" do not.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

GamePrice paid_game(const json& catalog, const std::string& game) {
  // An invalid id is never looked up and gets the same 404 as an unknown game.
  const json* g = valid_game_id(game) ? Catalog::find_game(catalog, game) : nullptr;
  if (!g) throw HttpError{404, "no such game"};
  GamePrice p;
  p.game = game;
  p.title = string_field(*g, "title");
  if (p.title.empty()) p.title = game;
  // A price that is missing or not an object, or an amount that cannot be read, leads to the 503
  // below.
  const json* price = g->contains("price") && (*g)["price"].is_object() ? &(*g)["price"] : nullptr;
  auto cents = price && price->contains("amount") ? amount_cents((*price)["amount"]) : std::nullopt;
  if (!cents) throw HttpError{503, "this game cannot be bought right now"};
  if (*cents == 0) throw HttpError{400, "this game is free: it needs no purchase"};
  p.cents = *cents;
  p.currency = string_field(*price, "currency");
  if (!valid_currency(p.currency)) throw HttpError{503, "this game cannot be bought right now"};
  p.developer = string_field(*g, "developer_account");
  // The developer falls back from the game's own account to the catalog's default publisher, then
  // to the owner account.
  if (p.developer.empty()) p.developer = string_field(catalog, "publisher_default");
  std::string owner = string_field(catalog, "owner_account");
  if (p.developer.empty()) p.developer = owner;
  // The owner's own games are the store's: nothing is owed to a developer.
  if (!owner.empty() && same_name(p.developer, owner)) p.store_pct = 100;
  else p.store_pct = percent_field(*g, "store_pct").value_or(catalog_store_pct(catalog));
  return p;
}

void refuse_if_owned(Db& db, std::int64_t user_id, const std::string& game) {
  if (owns_game(db, user_id, game)) throw HttpError{409, "you already own this game"};
}

void complete_purchase(Db& db, std::int64_t user_id, const GamePrice& price, const std::string& method,
                       const std::string& payment_id, std::int64_t fee_cents) {
  // Ownership is checked again here, inside the transaction, which catches a payment that
  // completes after another payment for the same game.
  if (owns_game(db, user_id, price.game)) {
    // Paid twice: the money is not kept for nothing.
    if (price.currency == kCreditCurrency)
      add_credit(db, user_id, price.cents, "refund", payment_id, "paid twice for " + price.game);
    else
      std::cerr << "halcyon-store: payment " << payment_id << " paid twice for " << price.game
                << ": refund it with the provider\n";
    return;
  }
  record_ownership(db, user_id, price.game, "purchase");
  // The store's share, rounded to the nearest cent; the developer gets the rest.
  std::int64_t store = (price.cents * price.store_pct + 50) / 100;
  // fee_cents is stored as given and is not subtracted from dev_cents.
  db.prepare(
        "INSERT INTO sales (game, developer, buyer_id, method, payment_id, gross_cents, currency, store_pct, "
        "store_cents, fee_cents, dev_cents, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(price.game, price.developer, user_id, method, payment_id, price.cents, price.currency, price.store_pct,
            store, fee_cents, price.cents - store, unix_now())
      .run();
}

}  // namespace halcyon::store
