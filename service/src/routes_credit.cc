// Halcyon credit and the market of used copies: buying games with credit,
// cashing it out, and selling a bought copy to another player for credit.
#include "copies.h"
#include "credit.h"
#include "http_util.h"
#include "purchases.h"
#include "server.h"

namespace halcyon::store {

namespace {

// Cashing out starts here: smaller amounts cost more to send than they are worth.
constexpr std::int64_t kMinCashout = 1000;
// What one game's market shows.
constexpr int kMaxListingsShown = 50;

// A game sold for credit: its catalog price must be in the credit's currency.
GamePrice credit_price(Service& s, const std::string& game) {
  // Only prices in the credit's currency pass; a game priced in any other currency gets 400 even
  // if it exists.
  GamePrice p = paid_game(*s.catalog().get(), game);
  if (p.currency != kCreditCurrency) throw HttpError{400, "this game cannot be bought with Halcyon credit"};
  return p;
}

// The fee is sent as a fraction: resale_fee_pct 10 becomes 0.1. Listings are the caller's still
// open ones, oldest first.
json wallet(Service& s, std::int64_t user_id) {
  return s.db().with([&](Db& db) {
    json listings = json::array();
    auto q = db.prepare(
        "SELECT id, game, price_cents FROM listings WHERE seller_id = ? AND status = 'open' ORDER BY created, id");
    q.bind(user_id);
    while (q.step()) listings.push_back({{"id", q.int64(0)}, {"game", q.text(1)}, {"price_cents", q.int64(2)}});
    return json{{"balance", credit_balance(db, user_id)},
                {"listings", listings},
                {"fee", s.options().resale_fee_pct / 100.0}};
  });
}

// One row of listings; status is 'open', 'sold' or 'cancelled' in this file's queries.
struct Listing {
  std::int64_t seller_id;
  std::string game;
  std::int64_t price_cents;
  std::string status;
};

// Missing ids give 404 and closed listings 409; buy and cancel both call this inside their
// transactions, so the status they test is the one their update changes.
Listing open_listing(Db& db, std::int64_t id) {
  auto q = db.prepare("SELECT seller_id, game, price_cents, status FROM listings WHERE id = ?");
  q.bind(id);
  if (!q.step()) throw HttpError{404, "no such listing"};
  Listing l{q.int64(0), q.text(1), q.int64(2), q.text(3)};
  if (l.status != "open") throw HttpError{409, "this copy is no longer for sale"};
  return l;
}

void buy_listing(Service& s, const User& u, std::int64_t id) {
  const int fee_pct = s.options().resale_fee_pct;
  // One transaction: the copy and the credit move together or not at all,
  // and of buyers racing for one copy exactly one gets it.
  s.db().transaction([&](Db& db) {
    Listing l = open_listing(db, id);
    if (l.seller_id == u.id) throw HttpError{409, "this is your own copy"};
    refuse_if_owned(db, u.id, l.game);
    // The seller must still hold a bought copy when the sale runs; otherwise the purchase is
    // refused with 409 and nothing is written.
    if (!bought_copy(db, l.seller_id, l.game)) throw HttpError{409, "this copy is no longer for sale"};
    std::string ref = "listing:" + std::to_string(id);
    // Every check above runs before any write, so a refusal leaves balances and ownership
    // untouched.
    add_credit(db, u.id, -l.price_cents, "used_purchase", ref, l.game);
    // Integer division rounds the seller's part down: 750 cents at a 10 % fee gives 750*90/100 =
    // 675, and 1 cent gives 90/100 = 0, in which case no resale entry is written.
    std::int64_t seller_cents = l.price_cents * (100 - fee_pct) / 100;
    if (seller_cents > 0) add_credit(db, l.seller_id, seller_cents, "resale", ref, l.game);
    // Ownership moves rather than copies: the seller's row goes and the buyer gets one marked
    // "used".
    db.prepare("DELETE FROM owned WHERE user_id = ? AND game = ?").bind(l.seller_id, l.game).run();
    record_ownership(db, u.id, l.game, "used");
    db.prepare("UPDATE listings SET status = 'sold', buyer_id = ?, seller_cents = ?, closed = ? WHERE id = ?")
        .bind(u.id, seller_cents, unix_now(), id)
        .run();
  });
}

}  // namespace

void add_credit_routes(Service& s) {
  auto& http = s.http();

  http.Get("/credit", route([&s](const auto& req, auto& res) { send_json(res, wallet(s, s.require_user(req).id)); }));

  // The debit comes first so that last_insert_id, read right after add_credit, names the row that
  // call inserted last; that id becomes the purchase's reference.
  http.Post("/credit/buy", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              GamePrice price = credit_price(s, game_field(body_object(req)));
              s.db().transaction([&](Db& db) {
                refuse_if_owned(db, u.id, price.game);
                add_credit(db, u.id, -price.cents, "purchase", price.game);
                complete_purchase(db, u.id, price, "credit", "credit:" + std::to_string(db.last_insert_id()), 0);
              });
              send_json(res, json{{"ok", true}});
            }));

  // Recorded for the owner to send; the credit leaves the account at once.
  http.Post("/credit/cashout", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              json body = body_object(req);
              std::string email = trim(required_string(body, "email"));
              if (!valid_email(email)) throw HttpError{400, "please enter the e-mail address of your PayPal account"};
              std::optional<std::int64_t> asked;
              if (body.contains("cents")) asked = required_count(body, "cents", INT64_MAX / 2);
              // The balance is read and debited in one transaction, so a purchase running
              // alongside cannot spend the same credit.
              std::int64_t cents = s.db().transaction([&](Db& db) {
                std::int64_t balance = credit_balance(db, u.id);
                std::int64_t amount = asked.value_or(balance);
                // With 800 cents and no cents given, amount is 800, below kMinCashout of 1000, so
                // the reply names both sums; asking 1200 of a 900 balance fails at the next check.
                if (amount < kMinCashout)
                  throw HttpError{400, "cashing out starts at " + dollars(kMinCashout) + "; you have " +
                                           dollars(balance)};
                if (amount > balance)
                  throw HttpError{400, "you can cash out at most your balance, " + dollars(balance)};
                // The cashout row is inserted first so its id can serve as the ledger reference
                // below.
                db.prepare("INSERT INTO cashouts (user_id, cents, currency, email, created) VALUES (?, ?, ?, ?, ?)")
                    .bind(u.id, amount, kCreditCurrency, email, unix_now())
                    .run();
                add_credit(db, u.id, -amount, "cashout", "cashout:" + std::to_string(db.last_insert_id()));
                return amount;
              });
              send_json(res, json{{"cents", cents}});
            }));

  // No login is needed; the cheapest listings come first, then the oldest, at most
  // kMaxListingsShown.
  http.Get("/market", route([&s](const auto& req, auto& res) {
             std::string game = req.get_param_value("game");
             if (!valid_game_id(game)) throw HttpError{400, "game is not a catalog game id"};
             json listings = s.db().with([&](Db& db) {
               json rows = json::array();
               auto q = db.prepare(
                   "SELECT l.id, l.price_cents, u.username FROM listings l JOIN users u ON u.id = l.seller_id "
                   "WHERE l.game = ? AND l.status = 'open' ORDER BY l.price_cents, l.created, l.id LIMIT ?");
               q.bind(game, kMaxListingsShown);
               while (q.step()) rows.push_back({{"id", q.int64(0)}, {"price_cents", q.int64(1)}, {"username", q.text(2)}});
               return rows;
             });
             send_json(res, json{{"listings", listings}});
           }));

  // A bought copy, neither lent nor listed, for 25 % to 100 % of the
  // catalog price.
  http.Post("/market/list", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              json body = body_object(req);
              GamePrice price = credit_price(s, game_field(body));
              auto it = body.find("price");
              auto cents = it == body.end() ? std::nullopt : dollars_to_cents(*it);
              if (!cents) throw HttpError{400, "the price must be an amount in dollars, such as 7.50"};
              // A quarter of the price rounded up: 999 cents gives (999+3)/4 = 250, not 249.
              std::int64_t lowest = (price.cents + 3) / 4;
              if (*cents < lowest || *cents > price.cents)
                throw HttpError{400, "the price must be between " + dollars(lowest) + " and " + dollars(price.cents)};
              std::int64_t id = s.db().transaction([&](Db& db) {
                require_free_copy(db, u.id, price.game, s.now());
                db.prepare("INSERT INTO listings (seller_id, game, price_cents, status, created) VALUES (?, ?, ?, 'open', ?)")
                    .bind(u.id, price.game, *cents, unix_now())
                    .run();
                return db.last_insert_id();
              });
              send_json(res, json{{"id", id}, {"price_cents", *cents}});
            }));

  // The route accepts 1 to 18 digits, which always fits in int64.
  http.Post(R"(/market/(\d{1,18})/cancel)", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              std::int64_t id = row_id_param(req, "no such listing");
              s.db().transaction([&](Db& db) {
                Listing l = open_listing(db, id);
                // Another player's listing answers like a missing one; a closed listing already
                // failed with 409 inside open_listing, whoever owns it.
                if (l.seller_id != u.id) throw HttpError{404, "no such listing"};
                db.prepare("UPDATE listings SET status = 'cancelled', closed = ? WHERE id = ?").bind(unix_now(), id).run();
              });
              send_json(res, json{{"ok", true}});
            }));

  http.Post(R"(/market/(\d{1,18})/buy)", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              buy_listing(s, u, row_id_param(req, "no such listing"));
              send_json(res, json{{"ok", true}});
            }));
}

}  // namespace halcyon::store
