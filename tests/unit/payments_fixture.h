#pragma once
// A running store service with the test payment provider, paid games, and
// helpers that play the provider's pages and read credit and ownership.
#include <algorithm>
#include <regex>

#include "credit.h"
#include "store_fixture.h"
#include "test_provider.h"

namespace halcyon::store {

// Paid games: the owner's pre-order, a developer's game with its own split,
// one at the catalog's split whose title is markup, one priced in another
// currency; and a free one.
inline json payments_catalog() {
  auto game = [](const char* id, const char* title, const char* amount, const char* currency = "USD") {
    return json{{"id", id}, {"title", title}, {"price", {{"amount", amount}, {"currency", currency}}}, {"exe", "Game.exe"},
                {"download", std::string("https://store.halcyon.games/download/") + id}};
  };
  json ember = game("ember", "Ember", "10.00");
  ember["store_pct"] = 20;
  ember["developer_account"] = "emberworks";
  json marked = game("marked", "<b onmouseover=\"x()\">Mark</b> & 'co'", "4.99");
  marked["developer_account"] = "markco";
  json euro = game("euro", "Euro", "5.00", "EUR");
  euro["developer_account"] = "markco";
  json skylark = game("skylark", "Skylark", "9.99");
  skylark["status"] = "preorder";
  skylark["developer_account"] = "Quillstone";
  return json{{"version", 1},
              {"publisher_default", "Quillstone"},
              {"owner_account", "Quillstone"},
              {"revenue", {{"store_pct", 15}, {"note", "split"}}},
              {"games", json::array({skylark, ember, marked,
                                     euro, game("demo", "Demo", "0")})}};
}

struct Page {
  int status = 0;
  std::string body;
  std::string form;  // the form's secret
};

class PaymentsTest : public StoreTest {
 protected:
  json catalog() const override { return payments_catalog(); }
  Options options() override { return payment_options({true, true, true}); }
  Options payment_options(TestPayments methods) {
    Options o = StoreTest::options();
    o.test_payments = methods;
    return o;
  }

  // The test provider's page at `url` (on this service).
  Page page(const std::string& url) {
    auto path = url.substr(url.find(kTestProviderPath));
    auto a = call("GET", path);
    std::smatch m;
    std::string form = std::regex_search(a.body, m, std::regex(R"(name="form" value="([0-9a-f]+)\")")) ? m[1].str() : "";
    return {a.status, a.body, form};
  }
  // Sends the page's form with `fields` (its secret added unless given).
  Answer submit(const std::string& url, std::string fields, httplib::Headers headers = {}) {
    auto path = url.substr(url.find(kTestProviderPath));
    if (fields.find("form=") == std::string::npos) fields += "&form=" + page(url).form;
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Post(path, headers, fields, "application/x-www-form-urlencoded");
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }
  void give_credit(const std::string& account, std::int64_t cents) {
    auto b = grant_credit(service_->db(), account, cents, "test credit");
    ASSERT_TRUE(b) << b.error();
  }
  std::int64_t balance(const std::string& token) {
    return call("GET", "/credit", "", token).doc().value("balance", std::int64_t{-1});
  }
  std::vector<std::string> owned(const std::string& token) {
    std::vector<std::string> games;
    json doc = call("GET", "/owned", "", token).doc();
    for (const auto& row : doc["owned"]) games.push_back(row["game"]);
    // Listed by the second each was bought in, which a slow run can cross.
    std::ranges::sort(games);
    return games;
  }
  std::int64_t count(const std::string& sql) {
    return service_->db().with([&](Db& db) {
      auto q = db.prepare(sql);
      q.step();
      return q.int64(0);
    });
  }
  std::string next_email() { return "player" + std::to_string(++accounts_) + "@example.org"; }
  std::int64_t user_id(const std::string& account) {
    return service_->db().with([&](Db& db) { return find_user(db, account)->id; });
  }
  void befriend(const std::string& a, const std::string& b) {
    std::int64_t x = user_id(a), y = user_id(b);
    service_->db().with([&](Db& db) {
      db.prepare("INSERT INTO friendships (user_a, user_b, since) VALUES (?, ?, ?)")
          .bind(std::min(x, y), std::max(x, y), unix_now())
          .run();
    });
  }
  void badge(const std::string& account, const char* name) {
    service_->db().with([&](Db& db) { add_badge(db, find_user(db, account)->id, name); });
  }
  int accounts_ = 0;
};

}  // namespace halcyon::store
