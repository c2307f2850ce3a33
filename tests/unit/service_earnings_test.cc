// Developers' earnings from the recorded sales, the owner's whole-store view,
// contributors' share and the payouts the owner records.
#include "payments_fixture.h"

namespace halcyon::store {
namespace {

// Sets a card fee and a contributor share, then records in SetUp the five sales whose amounts
// every test in this file checks against.
class EarningsTest : public PaymentsTest {
 protected:
  Options options() override {
    Options o = PaymentsTest::options();
    // A 1000-cent card payment costs 29 + 30 = 59. A 999-cent one costs 28.97 + 30, shown as 59,
    // and 500 euro cents cost 14.5 + 30, shown as 45.
    o.payment_fee = {290, 30};  // 2.9 % and 30 cents of each payment
    o.contributor_share_pct = 10;
    return o;
  }
  // The owner, two developers, a contributor and a player; sales of ember
  // (card and credit), marked (credit) and the owner's skylark (card).
  void SetUp() override {
    PaymentsTest::SetUp();
    owner_ = sign_up("owner@example.org", {{"username", "quillstone"}, {"owner_code", kOwnerCode}});
    ember_ = sign_up("ember@example.org", {{"username", "emberworks"}});
    badge("emberworks", "developer");
    mark_ = sign_up("mark@example.org", {{"username", "markco"}});
    badge("markco", "developer");
    carol_ = sign_up("carol@example.org", {{"username", "carol"}});
    badge("carol", "contributor");
    player_ = sign_up("player@example.org", {{"username", "player"}});
    std::string buyer = sign_up("buyer@example.org", {{"username", "buyer"}});
    give_credit("buyer", 1499);
    // The developer and store parts in these notes split the price, and the card fee then comes
    // out of the store's part only. That is why ember's store total is 200 + 200 − 59 = 341, while
    // credit sales carry no fee.
    pay_by_card(player_, "ember");                                          // 1000: fee 59, store 200, dev 800
    ASSERT_EQ(post("/credit/buy", {{"game", "ember"}}, buyer).status, 200);  // 1000: store 200, dev 800
    ASSERT_EQ(post("/credit/buy", {{"game", "marked"}}, buyer).status, 200);  // 499: store 75, dev 424
    pay_by_card(player_, "skylark");                                        // 999: fee 59, store 999
    pay_by_card(player_, "euro");                                           // 5.00 EUR: fee 45, store 75, dev 425
  }
  void pay_by_card(const std::string& token, const char* game) {
    auto card = post("/card/checkout", {{"game", game}}, token);
    // A paid card form answers with a 303 redirect; anything else stops the test here.
    ASSERT_EQ(submit(card.doc()["url"], "action=pay&card=4242").status, 303);
  }
  json earnings(const std::string& token, const std::string& query = "") {
    auto a = call("GET", "/dev/earnings" + query, "", token);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.doc();
  }
  Answer payout(const std::string& token, const json& body) { return post("/admin/payout", body, token); }
  std::string owner_, ember_, mark_, carol_, player_;
};

// A developer sees only rows for their own games, empty lists when they have no sales, and no
// contributor section without that badge.
TEST_F(EarningsTest, ADeveloperSeesTheirOwnGamesAfterTheSplit) {
  json e = earnings(ember_);
  EXPECT_EQ(e["scope"], "developer");
  EXPECT_EQ(e["store_pct"], 15);
  EXPECT_EQ(e["totals"], json::parse(R"([{"developer":"emberworks","currency":"USD","sales":2,"gross":2000,
                                           "dev":1600,"store":341}])"));
  EXPECT_EQ(e["games"], json::parse(R"([{"game":"ember","currency":"USD","sales":2,"gross":2000,"dev":1600,
                                          "store":341}])"));
  EXPECT_EQ(e["paid"], json::array());
  EXPECT_EQ(e["payouts"], json::array());
  EXPECT_FALSE(e.contains("contributor"));

  // A developer without sales sees nothing, not an error.
  std::string fresh = sign_up("fresh@example.org", {{"username", "fresh"}});
  badge("fresh", "developer");
  json none = earnings(fresh);
  EXPECT_EQ(none["totals"], json::array());
  EXPECT_EQ(none["games"], json::array());

  // The catalog writes the owner's name in capitals; the owner's own games
  // are the store's.
  json mine = earnings(owner_);
  EXPECT_EQ(mine["scope"], "developer");
  EXPECT_EQ(mine["totals"], json::parse(R"([{"developer":"quillstone","currency":"USD","sales":1,"gross":999,
                                              "dev":0,"store":940}])"));
}

TEST_F(EarningsTest, TheOwnerSeesTheWholeStoreAndOthersDoNot) {
  json all = earnings(owner_, "?scope=store");
  EXPECT_EQ(all["scope"], "store");
  // Rows come ordered by developer, then currency. Markco's euro row shows the store's 75 less the
  // 45 fee, which gives 30.
  EXPECT_EQ(all["totals"], json::parse(R"([
      {"developer":"emberworks","currency":"USD","sales":2,"gross":2000,"dev":1600,"store":341},
      {"developer":"markco","currency":"EUR","sales":1,"gross":500,"dev":425,"store":30},
      {"developer":"markco","currency":"USD","sales":1,"gross":499,"dev":424,"store":75},
      {"developer":"quillstone","currency":"USD","sales":1,"gross":999,"dev":0,"store":940}])"));
  EXPECT_EQ(all["games"].size(), 4u);
  EXPECT_EQ(all["games"][0]["game"], "ember");

  struct Case {
    std::string token, query;
    int status;
  };
  const Case cases[] = {
      {"", "", 401},
      {player_, "", 403},           // no badge
      {ember_, "?scope=store", 403},  // a developer, not the owner
      {carol_, "?scope=store", 403},
      {owner_, "?scope=everything", 400},
  };
  for (const auto& c : cases) {
    auto a = call("GET", "/dev/earnings" + c.query, "", c.token);
    EXPECT_EQ(a.status, c.status) << c.query << " " << a.body;
    EXPECT_FALSE(a.error().empty());
  }
}

TEST_F(EarningsTest, AContributorGetsTheirShareOfTheStoresRevenue) {
  json e = earnings(carol_);
  ASSERT_TRUE(e.contains("contributor"));
  // USD: 341 + 75 + 940 kept after fees; EUR: 30.
  EXPECT_EQ(e["contributor"], json::parse(R"({"pct":10,"totals":[
      {"currency":"EUR","net":30,"share":3,"paid":0},
      {"currency":"USD","net":1356,"share":135,"paid":0}]})"));
  // The share is 10 % of the store's net, rounded down: 1356 gives 135 and 30 gives 3. Paying 1.35
  // USD records 135 cents, which shows as paid in totals index 1, the USD row after EUR.
  ASSERT_EQ(payout(owner_, {{"developer", "carol"}, {"amount", "1.35"}, {"currency", "USD"}, {"note", ""}}).status, 200);
  EXPECT_EQ(earnings(carol_)["contributor"]["totals"][1]["paid"], 135);
}

TEST_F(EarningsTest, PayoutsAreRecordedByTheOwnerForADeveloperOnly) {
  struct Case {
    const char* what;
    std::string token;
    json body;
    int status;
  };
  // Every case varies one field of a body that otherwise names emberworks, USD and note PP-1.
  auto body = [](json developer, json amount, json currency = "USD") {
    return json{{"developer", developer}, {"amount", amount}, {"note", "PP-1"}, {"currency", currency}};
  };
  // Amounts must be text of digits, above zero, below 1000000.01, with at most two places after a
  // point. A player without a badge gets 404 like an unknown name. The currency must be three
  // capitals, and the note a single line of at most 200 characters.
  const Case cases[] = {
      {"signed out", "", body("emberworks", "10"), 401},
      {"a developer", ember_, body("emberworks", "10"), 403},
      {"a contributor", carol_, body("emberworks", "10"), 403},
      {"zero", owner_, body("emberworks", "0"), 400},
      {"zero cents", owner_, body("emberworks", "0.00"), 400},
      {"negative", owner_, body("emberworks", "-5"), 400},
      {"three places", owner_, body("emberworks", "1.234"), 400},
      {"many places", owner_, body("emberworks", "1.99999999999999999999999999"), 400},
      {"exponent", owner_, body("emberworks", "1e3"), 400},
      {"a bare point", owner_, body("emberworks", "12."), 400},
      {"no whole part", owner_, body("emberworks", ".5"), 400},
      {"a comma", owner_, body("emberworks", "12,50"), 400},
      {"blanks", owner_, body("emberworks", " 12"), 400},
      {"a sign", owner_, body("emberworks", "+12"), 400},
      {"words", owner_, body("emberworks", "ten"), 400},
      {"empty", owner_, body("emberworks", ""), 400},
      {"a number, not text", owner_, body("emberworks", 12.5), 400},
      {"too much", owner_, body("emberworks", "1000000.01"), 400},
      {"no amount", owner_, {{"developer", "emberworks"}, {"currency", "USD"}}, 400},
      {"unknown developer", owner_, body("nobody", "10"), 404},
      {"a player, not a developer", owner_, body("player", "10"), 404},
      {"no developer", owner_, {{"amount", "10"}, {"currency", "USD"}}, 400},
      {"lower-case currency", owner_, body("emberworks", "10", "usd"), 400},
      {"no currency", owner_, {{"developer", "emberworks"}, {"amount", "10"}}, 400},
      {"a long currency", owner_, body("emberworks", "10", "USDX"), 400},
      {"a note with a line end", owner_,
       {{"developer", "emberworks"}, {"amount", "10"}, {"currency", "USD"}, {"note", "a\nb"}}, 400},
      {"a long note", owner_,
       {{"developer", "emberworks"}, {"amount", "10"}, {"currency", "USD"}, {"note", std::string(201, 'x')}}, 400},
  };
  for (const auto& c : cases) {
    auto a = payout(c.token, c.body);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    EXPECT_FALSE(a.error().empty()) << c.what;
  }
  // A refused payout leaves no row behind, not even a partial one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM payouts"), 0);

  // The developer named in any letter case; amounts as typed.
  auto paid = payout(owner_, body(" EmberWorks ", "12.5"));
  ASSERT_EQ(paid.status, 200) << paid.body;
  EXPECT_EQ(paid.doc()["cents"], 1250);
  ASSERT_EQ(payout(owner_, body("emberworks", "007.05")).status, 200);
  ASSERT_EQ(payout(owner_, body("markco", "3", "EUR")).status, 200);

  json mine = earnings(ember_);
  // 1250 + 705 = 1955 cents paid to emberworks; markco's euro payout is not in Ember's view.
  EXPECT_EQ(mine["paid"], json::parse(R"([{"developer":"emberworks","currency":"USD","paid":1955}])"));
  ASSERT_EQ(mine["payouts"].size(), 2u);
  EXPECT_EQ(mine["payouts"][0]["developer"], "emberworks");
  EXPECT_EQ(mine["payouts"][0]["note"], "PP-1");
  // created is a Unix time in seconds, within five of the test's clock.
  EXPECT_NEAR(mine["payouts"][0]["created"].get<double>(), static_cast<double>(unix_now()), 5);
  json all = earnings(owner_, "?scope=store");
  EXPECT_EQ(all["paid"], json::parse(R"([{"developer":"emberworks","currency":"USD","paid":1955},
                                         {"developer":"markco","currency":"EUR","paid":300}])"));
  EXPECT_EQ(all["payouts"].size(), 3u);
  // markco sees only its own payout, one of the three recorded.
  EXPECT_EQ(earnings(mark_)["payouts"].size(), 1u);
}

}  // namespace
}  // namespace halcyon::store
