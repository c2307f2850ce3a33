// Developers' earnings from the recorded sales, contributors' share of the
// store's revenue, and the payouts the owner records.
#include <cstddef>
#include <map>

#include "http_util.h"
#include "purchases.h"
#include "server.h"
#include "support/unicode.h"

namespace halcyon::store {

namespace {

constexpr std::size_t kMaxNote = 200;  // characters
constexpr int kPayoutsShown = 200;

// Sales with their developer named as the account is (the catalog may write
// the name in another letter case), and the store's part after the fee.
constexpr const char* kSales =
    "WITH s AS (SELECT COALESCE((SELECT u.username FROM users u WHERE u.username = sales.developer), "
    "sales.developer) AS developer, game, currency, gross_cents, dev_cents, store_cents - fee_cents AS store "
    "FROM sales) ";

// A row of sums grouped by `key` and currency, in the columns key,
// currency, count, gross, developer's share, store's share.
json sums(const Stmt& q, const char* key) {
  return json{{key, q.text(0)},      {"currency", q.text(1)}, {"sales", q.int64(2)},
              {"gross", q.int64(3)}, {"dev", q.int64(4)},     {"store", q.int64(5)}};
}

// The earnings answer: of every developer for the store scope, else of
// `developer`'s games.
json earnings(Db& db, const std::optional<std::string>& developer) {
  const std::string where = developer ? " WHERE developer = ?1 COLLATE NOCASE" : "";
  auto bind = [&](Stmt& q) {
    if (developer) q.bind(*developer);
  };
  json totals = json::array(), paid = json::array(), games = json::array(), payouts = json::array();
  auto t = db.prepare(std::string(kSales) +
                      "SELECT developer, currency, COUNT(*), SUM(gross_cents), SUM(dev_cents), SUM(store) FROM s" +
                      where + " GROUP BY developer, currency ORDER BY developer COLLATE NOCASE, currency");
  bind(t);
  while (t.step()) totals.push_back(sums(t, "developer"));
  auto g = db.prepare(std::string(kSales) +
                      "SELECT game, currency, COUNT(*), SUM(gross_cents), SUM(dev_cents), SUM(store) FROM s" + where +
                      " GROUP BY game, currency ORDER BY SUM(gross_cents) DESC, game, currency");
  bind(g);
  while (g.step()) games.push_back(sums(g, "game"));
  auto p = db.prepare("SELECT developer, currency, SUM(cents) FROM payouts" + where +
                      " GROUP BY developer, currency ORDER BY developer, currency");
  bind(p);
  while (p.step()) paid.push_back({{"developer", p.text(0)}, {"currency", p.text(1)}, {"paid", p.int64(2)}});
  auto r = db.prepare("SELECT created, developer, cents, currency, note FROM payouts" + where +
                      " ORDER BY created DESC, id DESC LIMIT " + std::to_string(kPayoutsShown));
  bind(r);
  while (r.step())
    payouts.push_back({{"created", r.int64(0)},
                       {"developer", r.text(1)},
                       {"cents", r.int64(2)},
                       {"currency", r.text(3)},
                       {"note", r.text(4)}});
  return json{{"totals", totals}, {"paid", paid}, {"games", games}, {"payouts", payouts}};
}

// A contributor's share of what the store keeps of all sales, after fees
// and the developers' shares, per currency.
json contributor_share(Db& db, const User& u, int pct) {
  std::map<std::string, std::int64_t> net, paid;
  auto n = db.prepare("SELECT currency, SUM(store_cents - fee_cents) FROM sales GROUP BY currency");
  while (n.step()) net[n.text(0)] = n.int64(1);
  auto p = db.prepare("SELECT currency, SUM(cents) FROM payouts WHERE developer = ? GROUP BY currency");
  p.bind(u.username);
  while (p.step()) paid[p.text(0)] = p.int64(1);
  for (const auto& [currency, _] : paid) net.try_emplace(currency, 0);
  json totals = json::array();
  for (const auto& [currency, cents] : net) {
    std::int64_t share = cents > 0 ? cents * pct / 100 : 0;
    totals.push_back({{"currency", currency}, {"net", cents}, {"share", share}, {"paid", paid[currency]}});
  }
  return json{{"pct", pct}, {"totals", totals}};
}

// Whom a payout may go to: an account with the developer or contributor
// badge, or one the recorded sales or the catalog name as a developer.
std::optional<std::string> payee(Db& db, const json& catalog, const std::string& name) {
  auto q = db.prepare("SELECT id, username FROM users WHERE username = ?");
  q.bind(name);
  if (!q.step()) return std::nullopt;
  std::int64_t id = q.int64(0);
  std::string username = q.text(1);
  auto b = db.prepare("SELECT 1 FROM badges WHERE user_id = ? AND badge IN ('developer', 'contributor')");
  b.bind(id);
  if (b.step()) return username;
  auto s = db.prepare("SELECT 1 FROM sales WHERE developer = ? COLLATE NOCASE LIMIT 1");
  s.bind(username);
  if (s.step()) return username;
  for (const auto& g : catalog.value("games", json::array()))
    if (g.is_object() && g.contains("developer_account") && g["developer_account"].is_string() &&
        same_name(g["developer_account"].get<std::string>(), username))
      return username;
  return std::nullopt;
}

}  // namespace

void add_earnings_routes(Service& s) {
  auto& http = s.http();

  // Developers (and the owner) see their own games' sales; the owner alone
  // the whole store; contributors their share.
  http.Get("/dev/earnings", route([&s](const auto& req, auto& res) {
             User u = s.require_user(req);
             bool developer = u.ceo() || u.has_badge("developer");
             bool contributor = u.has_badge("contributor");
             if (!developer && !contributor) throw HttpError{403, "earnings are for developers and contributors"};
             std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "developer";
             if (scope != "store" && scope != "developer") throw HttpError{400, "scope is store or developer"};
             if (scope == "store" && !u.ceo()) throw HttpError{403, "only the store's owner sees the whole store"};
             auto catalog = s.catalog().get();
             json answer = s.db().with([&](Db& db) {
               json a = earnings(db, scope == "store" ? std::nullopt : std::optional(u.username));
               a["scope"] = scope;
               a["store_pct"] = catalog_store_pct(*catalog);
               if (contributor) a["contributor"] = contributor_share(db, u, s.options().contributor_share_pct);
               return a;
             });
             send_json(res, answer);
           }));

  // The owner records money sent to a developer; the amount is the text the
  // owner typed, read strictly.
  http.Post("/admin/payout", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              if (!u.ceo()) throw HttpError{403, "only the store's owner records payouts"};
              json body = body_object(req);
              std::string name = trim(required_string(body, "developer"));
              auto amount = body.find("amount");
              auto cents = amount != body.end() && amount->is_string() ? amount_cents(*amount)
                                                                       : std::nullopt;
              if (!cents || *cents <= 0)
                throw HttpError{400, "the amount must be a positive amount with at most two decimals, such as 120.50"};
              std::string currency = required_string(body, "currency");
              if (!valid_currency(currency)) throw HttpError{400, "the currency must be a code such as USD"};
              std::string note = trim(optional_string(body, "note").value_or(""));
              if (has_control(note) || first_scalars(note, kMaxNote) != note)
                throw HttpError{400, "the note is too long or holds control characters"};
              auto catalog = s.catalog().get();
              std::int64_t id = s.db().transaction([&](Db& db) {
                auto developer = payee(db, *catalog, name);
                if (!developer) throw HttpError{404, "there is no developer with that username"};
                db.prepare(
                      "INSERT INTO payouts (developer, cents, currency, note, recorded_by, created) "
                      "VALUES (?, ?, ?, ?, ?, ?)")
                    .bind(*developer, *cents, currency, note, u.id, unix_now())
                    .run();
                return db.last_insert_id();
              });
              send_json(res, json{{"id", id}, {"cents", *cents}});
            }));
}

}  // namespace halcyon::store
