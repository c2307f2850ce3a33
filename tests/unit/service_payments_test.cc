// Payments through the test provider, credit, and the market of used copies.
#include <functional>
#include <thread>

#include "credit.h"
#include "payments_fixture.h"

namespace halcyon::store {
namespace {

// Each case restarts the service with one set of test payment methods and checks that only those
// flows open.
TEST_F(PaymentsTest, ConfigNamesTheMethodsTheOptionsOpen) {
  struct Case {
    TestPayments methods;
    json config;
  };
  // The flags are card, paypal and hosted, in that order; each maps to its own config key, and the
  // paypal one adds a client id.
  const Case cases[] = {
      {{}, {{"stripe", false}, {"xsolla", false}}},
      {{true, false, false}, {{"stripe", true}, {"xsolla", false}}},
      {{false, true, false}, {{"stripe", false}, {"xsolla", false}, {"paypal_client_id", "test-provider"}}},
      {{false, false, true}, {{"stripe", false}, {"xsolla", true}}},
  };
  for (const auto& c : cases) {
    // The service is restarted so each case sees only its own options.
    stop();
    start(payment_options(c.methods));
    EXPECT_EQ(call("GET", "/config").doc(), c.config);
    // A new account each round, so nothing saved earlier can change the results.
    std::string t = sign_up(next_email());
    // A closed method starts nothing.
    EXPECT_EQ(post("/card/checkout", {{"game", "ember"}}, t).status, c.methods.card ? 200 : 503);
    EXPECT_EQ(post("/orders", {{"game", "ember"}}, t).status, c.methods.paypal ? 200 : 503);
    EXPECT_EQ(post("/xsolla/token", {{"game", "ember"}}, t).status, c.methods.hosted ? 200 : 503);
    // Linking a wallet depends on the paypal option, like /orders.
    EXPECT_EQ(call("POST", "/wallet/link", "", t).status, c.methods.paypal ? 200 : 503);
    // Reading saved methods works whichever methods are open.
    EXPECT_EQ(call("GET", "/card", "", t).doc(), json({{"saved", false}}));
    EXPECT_EQ(call("GET", "/wallet", "", t).doc(), json({{"linked", false}}));
  }
  // Credit needs no provider.
  std::string email = next_email();
  std::string t = sign_up(email);
  // Credit is granted by the account's email here.
  give_credit(email, 1000);
  EXPECT_EQ(post("/credit/buy", {{"game", "ember"}}, t).status, 200);
}

// Every flow of every method, decided on the provider's page: the status the
// page polls and what it left on the account.
TEST_F(PaymentsTest, EachProviderFlowEndsAsItsPageDecides) {
  // One row per flow and outcome; the flows use different key names for the page URL and the id,
  // and different poll paths.
  struct Case {
    const char* start;       // POST path
    bool game;               // sends {"game": "ember"}
    const char* url_key;     // the provider page in the answer
    const char* id_key;      // the id to poll
    const char* poll;        // the status path before the id
    const char* poll_end;    // and after it
    bool poll_signed_in;
    std::string fields;      // the form as the player sends it
    std::string status;
    bool owns;
    json card;
    json paypal;
  };
  // The expected shapes of GET /card and GET /wallet.
  const json no_card = {{"saved", false}}, no_paypal = {{"linked", false}};
  const json visa = {{"saved", true}, {"brand", "visa"}, {"last4", "4242"}};
  const json master = {{"saved", true}, {"brand", "mastercard"}, {"last4", "4444"}};
  const json linked = {{"linked", true}, {"email", "me@example.com"}};
  // Only the rows with owns set end in a sale (four: card pay with and without save, order pay,
  // hosted pay), which the count after the loop checks.
  const Case cases[] = {
      {"/card/checkout", true, "url", "id", "/card/checkout/", "", true, "action=pay&card=4242&save=1", "paid", true, visa, no_paypal},
      {"/card/checkout", true, "url", "id", "/card/checkout/", "", true, "action=pay&card=4242", "paid", true, no_card, no_paypal},
      {"/card/checkout", true, "url", "id", "/card/checkout/", "", true, "action=pay&card=0341&save=1", "failed", false, no_card, no_paypal},
      {"/card/checkout", true, "url", "id", "/card/checkout/", "", true, "action=decline&card=4242", "failed", false, no_card, no_paypal},
      {"/card/checkout", true, "url", "id", "/card/checkout/", "", true, "action=cancel", "cancelled", false, no_card, no_paypal},
      {"/card/add", false, "url", "id", "/card/checkout/", "", true, "action=save&card=4444", "saved", false, master, no_paypal},
      {"/card/add", false, "url", "id", "/card/checkout/", "", true, "action=decline&card=4444", "failed", false, no_card, no_paypal},
      {"/card/add", false, "url", "id", "/card/checkout/", "", true, "action=cancel", "cancelled", false, no_card, no_paypal},
      {"/orders", true, "approve", "id", "/orders/", "/status", true, "action=pay&email=me%40example.com", "paid", true, no_card, no_paypal},
      {"/orders", true, "approve", "id", "/orders/", "/status", true, "action=decline", "failed", false, no_card, no_paypal},
      {"/orders", true, "approve", "id", "/orders/", "/status", true, "action=cancel", "cancelled", false, no_card, no_paypal},
      {"/wallet/link", false, "approve", "id", "/wallet/link/", "", true, "action=link&email=+me%40example.com&funding=pays", "linked", false, no_card, linked},
      {"/wallet/link", false, "approve", "id", "/wallet/link/", "", true, "action=decline", "failed", false, no_card, no_paypal},
      {"/wallet/link", false, "approve", "id", "/wallet/link/", "", true, "action=cancel", "cancelled", false, no_card, no_paypal},
      {"/xsolla/token", true, "url", "order", "/xsolla/order/", "", false, "action=pay", "paid", true, no_card, no_paypal},
      {"/xsolla/token", true, "url", "order", "/xsolla/order/", "", false, "action=decline", "failed", false, no_card, no_paypal},
      {"/xsolla/token", true, "url", "order", "/xsolla/order/", "", false, "action=cancel", "cancelled", false, no_card, no_paypal},
  };
  // Each row gets a fresh account, so what the row left on the account is read in isolation.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.fields);
    std::string t = sign_up(next_email());
    auto started = c.game ? post(c.start, {{"game", "ember"}}, t) : call("POST", c.start, "", t);
    ASSERT_EQ(started.status, 200) << started.body;
    // The keys differ by flow: "url" or "approve" for the page, "id" or "order" to poll.
    std::string url = started.doc()[c.url_key], id = started.doc()[c.id_key];
    // The provider page is served by this same service, under kTestProviderPath on its own port.
    EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(port_) + kTestProviderPath, 0), 0u) << url;
    // Ids are 32 characters long.
    EXPECT_EQ(id.size(), 32u);
    std::string poll = c.poll + id + c.poll_end;
    // The hosted flow is polled signed out; the others need the account's token.
    EXPECT_EQ(call("GET", poll, "", c.poll_signed_in ? t : "").doc()["status"], "pending");

    // The page answers a decision with a 303 redirect.
    auto sent = submit(url, c.fields);
    EXPECT_EQ(sent.status, 303) << sent.body;
    // However often it is polled, it ends once.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call("GET", poll, "", c.poll_signed_in ? t : "").doc()["status"], c.status);
    EXPECT_EQ(owned(t), c.owns ? std::vector<std::string>{"ember"} : std::vector<std::string>{});
    EXPECT_EQ(call("GET", "/card", "", t).doc(), c.card);
    EXPECT_EQ(call("GET", "/wallet", "", t).doc(), c.paypal);
    // No flow leaves credit behind.
    EXPECT_EQ(balance(t), 0);
    // The page now shows the outcome and takes no second decision.
    auto after = page(url);
    EXPECT_EQ(after.status, 200);
    EXPECT_TRUE(after.form.empty());
    // A second decision is refused with 409, even with a form field sent.
    EXPECT_EQ(submit(url, "action=pay&card=4242&form=x").status, 409);
  }
  // Four rows bought ember, and each made one sale.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 4);
}

// Covers one-click payment with a saved card or linked wallet, the fallback to the card window,
// and removing both.
TEST_F(PaymentsTest, SavedMethodsPayInOneClickOrAskForTheCardWindow) {
  // Saving goes through the same provider page as checkout, with action=save.
  auto save_card = [&](const std::string& t, const char* number) {
    auto add = call("POST", "/card/add", "", t);
    ASSERT_EQ(submit(add.doc()["url"], std::string("action=save&card=") + number).status, 303);
  };
  auto link_paypal = [&](const std::string& t, const char* funding) {
    auto link = call("POST", "/wallet/link", "", t);
    ASSERT_EQ(submit(link.doc()["approve"], std::string("action=link&email=a%40b.c&funding=") + funding).status, 303);
  };

  std::string t = sign_up(next_email());
  // With nothing saved, both one-click paths refuse with 400, and the card error says "no card".
  auto none = post("/card/pay", {{"game", "ember"}}, t);
  EXPECT_EQ(none.status, 400);
  EXPECT_NE(none.error().find("no card"), std::string::npos);
  EXPECT_EQ(post("/orders/saved", {{"game", "ember"}}, t).status, 400);

  // The card saved last is the one used; later saves replace it.
  save_card(t, "4242");
  auto paid = post("/card/pay", {{"game", "ember"}}, t);
  EXPECT_EQ(paid.status, 200) << paid.body;
  // A card that needs no confirmation pays at once, so the answer has no needs_checkout flag.
  EXPECT_FALSE(paid.doc().contains("needs_checkout"));
  EXPECT_EQ(owned(t), std::vector<std::string>{"ember"});
  auto again = post("/card/pay", {{"game", "ember"}}, t);
  // One-click payment keeps the ownership check, with a fixed error text.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), "you already own this game");

  // A card that wants each payment confirmed continues in the card window.
  save_card(t, "3155");
  auto confirm = post("/card/pay", {{"game", "skylark"}}, t);
  // The 3155 card answers 200 with needs_checkout and buys nothing until the window is completed.
  EXPECT_EQ(confirm.status, 200);
  EXPECT_EQ(confirm.doc()["needs_checkout"], true);
  EXPECT_EQ(owned(t), std::vector<std::string>{"ember"});
  auto window = post("/card/checkout", {{"game", "skylark"}}, t);
  ASSERT_EQ(submit(window.doc()["url"], "action=pay&card=3155").status, 303);
  // After the window is paid, polling the checkout shows "paid" and skylark is owned.
  EXPECT_EQ(call("GET", "/card/checkout/" + window.doc()["id"].get<std::string>(), "", t).doc()["status"], "paid");
  EXPECT_EQ(owned(t), (std::vector<std::string>{"ember", "skylark"}));

  save_card(t, "0341");
  auto declined = post("/card/pay", {{"game", "marked"}}, t);
  // A declined saved card is 402, not 400.
  EXPECT_EQ(declined.status, 402);
  EXPECT_NE(declined.error().find("declined"), std::string::npos);

  link_paypal(t, "declines");
  EXPECT_EQ(call("GET", "/wallet", "", t).doc(), json({{"linked", true}, {"email", "a@b.c"}}));
  // The wallet's funding mode decides: "declines" is 402, and relinking with "pays" buys marked.
  EXPECT_EQ(post("/orders/saved", {{"game", "marked"}}, t).status, 402);
  link_paypal(t, "pays");
  EXPECT_EQ(post("/orders/saved", {{"game", "marked"}}, t).status, 200);
  EXPECT_EQ(owned(t), (std::vector<std::string>{"ember", "marked", "skylark"}));

  // Removed methods are gone; removing twice is no error.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("POST", "/card/remove", "", t).status, 200);
    EXPECT_EQ(call("POST", "/wallet/unlink", "", t).status, 200);
  }
  EXPECT_EQ(call("GET", "/card", "", t).doc(), json({{"saved", false}}));
  EXPECT_EQ(call("GET", "/wallet", "", t).doc(), json({{"linked", false}}));
  // With the card removed, one-click payment is back to 400.
  EXPECT_EQ(post("/card/pay", {{"game", "euro"}}, t).status, 400);
  // The sales are ember, skylark and marked; the two failed saved payments are the declined card
  // and the declining wallet.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE kind LIKE 'saved_%' AND status = 'failed'"), 2);
}

// Twenty polls race to complete one order the provider already marked paid; only one sale and one
// ownership result.
TEST_F(PaymentsTest, APaidOrderCompletesOnceHoweverManyPollsRace) {
  std::string t = sign_up(next_email());
  auto order = post("/orders", {{"game", "ember"}}, t);
  std::string id = order.doc()["id"], approve = order.doc()["approve"];
  // The provider knows the order is paid but has not told the service: the
  // polls find out, all at once.
  std::string ref = approve.substr(approve.rfind('/') + 1);
  service_->db().with([&](Db& db) {
    db.prepare("UPDATE test_provider_sessions SET status = 'paid' WHERE ref = ?").bind(ref).run();
  });
  std::vector<std::thread> polls;
  // One slot per thread, so the threads write without sharing a slot.
  std::vector<std::string> seen(20);
  for (int i = 0; i < 20; ++i)
    polls.emplace_back([&, i] { seen[i] = call("GET", "/orders/" + id + "/status", "", t).doc()["status"]; });
  for (auto& p : polls) p.join();
  for (const auto& s : seen) EXPECT_EQ(s, "paid");
  // However many polls saw "paid", the sale is recorded once and no duplicate becomes credit.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
  EXPECT_EQ(owned(t), std::vector<std::string>{"ember"});
  EXPECT_EQ(balance(t), 0);
}

// Two windows are opened before either is paid, so neither start is refused for ownership.
TEST_F(PaymentsTest, PayingTwiceThroughTwoWindowsGivesTheSecondBackAsCredit) {
  std::string t = sign_up(next_email());
  auto first = post("/card/checkout", {{"game", "ember"}}, t);
  auto second = post("/orders", {{"game", "ember"}}, t);
  ASSERT_EQ(submit(first.doc()["url"], "action=pay&card=4242").status, 303);
  ASSERT_EQ(submit(second.doc()["approve"], "action=pay&email=a%40b.c").status, 303);
  // The second payment is found paid when polled, but ember is owned already.
  EXPECT_EQ(call("GET", "/orders/" + second.doc()["id"].get<std::string>() + "/status", "", t).doc()["status"], "paid");
  EXPECT_EQ(owned(t), std::vector<std::string>{"ember"});
  // ember's price of 1000 cents comes back as credit instead of a second copy.
  EXPECT_EQ(balance(t), 1000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
  // A new purchase of an owned game does not start at all.
  EXPECT_EQ(post("/xsolla/token", {{"game", "ember"}}, t).status, 409);
}

// Reads back the sales rows to check each sale's gross, method and split under a payment fee.
TEST_F(PaymentsTest, EachSaleRecordsItsGrossCurrencyAndSplit) {
  // The provider keeps 2.9 % and 30 cents of each payment, from the store's share.
  Options o = options();
  // The fee is basis points plus fixed cents: 290 and 30 here.
  o.payment_fee = {290, 30};
  stop();
  start(o);
  std::string t = sign_up(next_email());
  // next_email gave this account the player1 address; 1999 cents pays ember (1000) and skylark
  // (999) exactly.
  give_credit("player1@example.org", 1999);
  ASSERT_EQ(post("/credit/buy", {{"game", "ember"}}, t).status, 200);
  ASSERT_EQ(post("/credit/buy", {{"game", "skylark"}}, t).status, 200);  // a pre-order sells too
  auto card = post("/card/checkout", {{"game", "marked"}}, t);
  ASSERT_EQ(submit(card.doc()["url"], "action=pay&card=4242").status, 303);
  // The columns are read in order into a json array per row, in the same order as the expectations
  // below.
  auto rows = service_->db().with([](Db& db) {
    std::vector<json> out;
    auto q = db.prepare(
        "SELECT game, developer, method, gross_cents, currency, store_pct, store_cents, fee_cents, dev_cents FROM sales "
        "ORDER BY id");
    while (q.step())
      out.push_back({q.text(0), q.text(1), q.text(2), q.int64(3), q.text(4), q.int64(5), q.int64(6), q.int64(7),
                     q.int64(8)});
    return out;
  });
  ASSERT_EQ(rows.size(), 3u);
  // The game's own split; credit costs no payment fee.
  EXPECT_EQ(rows[0], json({"ember", "emberworks", "credit", 1000, "USD", 20, 200, 0, 800}));
  // The owner's own game: all of it is the store's.
  EXPECT_EQ(rows[1], json({"skylark", "Quillstone", "credit", 999, "USD", 100, 999, 0, 0}));
  // The catalog's split, rounded to the cent; the fee is 14.47 + 30 cents.
  EXPECT_EQ(rows[2], json({"marked", "markco", "card", 499, "USD", 15, 75, 44, 424}));
  // Both credit purchases used all the credit, and the card sale adds none.
  EXPECT_EQ(balance(t), 0);
}

// Everything outside reach of the player's own page is refused, and what the
// pages show is text.
TEST_F(PaymentsTest, PaymentPagesAndRequestsRefuseWhatIsNotTheirs) {
  // A second account checks that one account's payment cannot be read or completed by another.
  std::string t = sign_up(next_email());
  std::string other = sign_up(next_email());
  auto card = post("/card/checkout", {{"game", "marked"}}, t);
  std::string url = card.doc()["url"], id = card.doc()["id"];

  auto shown = page(url);
  EXPECT_EQ(shown.status, 200);
  // The page's form token is 32 characters.
  EXPECT_EQ(shown.form.size(), 32u);
  // The developer name holds markup and quotes; the page shows it escaped, and the raw tag must
  // not appear.
  EXPECT_NE(shown.body.find("&lt;b onmouseover=&quot;x()&quot;&gt;Mark&lt;/b&gt; &amp; &#39;co&#39;"), std::string::npos);
  EXPECT_EQ(shown.body.find("<b onmouseover"), std::string::npos);
  // The page is fetched directly by path so its response headers can be read.
  auto head = call("GET", url.substr(url.find(kTestProviderPath)));
  EXPECT_NE(std::string(httplib::detail::get_header_value(head.headers, "Content-Security-Policy", 0, ""))
                .find("default-src 'none'"),
            std::string::npos);
  EXPECT_STREQ(httplib::detail::get_header_value(head.headers, "Referrer-Policy", 0, ""), "no-referrer");

  // Forged or foreign submissions change nothing.
  EXPECT_EQ(submit(url, "action=pay&card=4242&form=" + std::string(32, '0')).status, 403);
  auto fresh = post("/card/checkout", {{"game", "euro"}}, t);
  std::string fresh_url = fresh.doc()["url"];
  // A submit with a foreign Origin header is refused.
  EXPECT_EQ(submit(fresh_url, "action=pay&card=4242", {{"Origin", "https://evil.example"}}).status, 403);
  // An unknown card number, or an action that does not fit a checkout session (save, link), is a
  // 400 and leaves the session pending.
  EXPECT_EQ(submit(fresh_url, "action=pay&card=9999").status, 400);
  EXPECT_EQ(submit(fresh_url, "action=save&card=4242").status, 400);
  EXPECT_EQ(submit(fresh_url, "action=link").status, 400);
  EXPECT_EQ(call("GET", "/card/checkout/" + fresh.doc()["id"].get<std::string>(), "", t).doc()["status"], "pending");
  // An unknown session id, and an encoded path that leaves the provider path, are both 404.
  EXPECT_EQ(page(std::string(kTestProviderPath) + std::string(32, 'a')).status, 404);
  EXPECT_EQ(call("GET", std::string(kTestProviderPath) + "..%2Fstore.db").status, 404);

  // A payment is polled only by its account and only at its own kind's path.
  EXPECT_EQ(call("GET", "/card/checkout/" + id, "", other).status, 404);
  EXPECT_EQ(call("GET", "/orders/" + id + "/status", "", t).status, 404);
  EXPECT_EQ(call("GET", "/xsolla/order/" + id).status, 404);
  EXPECT_EQ(call("GET", "/card/checkout/" + std::string(32, 'f'), "", t).status, 404);
  EXPECT_EQ(call("GET", "/card/checkout/" + id).status, 401);

  struct Case {
    const char* path;
    std::string body;
    bool signed_in;
    int status;
  };
  // Each row is a raw body, so malformed JSON and wrongly typed fields reach the service as sent.
  const Case cases[] = {
      {"/card/checkout", R"({"game":"ember"})", false, 401},
      {"/card/checkout", R"({"game":"demo"})", true, 400},         // free: nothing to buy
      {"/card/checkout", R"({"game":"no-such-game"})", true, 404},
      {"/card/checkout", R"({"game":"BAD ID"})", true, 400},
      {"/card/checkout", R"({"price":1})", true, 400},
      {"/orders", R"({"game":7})", true, 400},
      {"/xsolla/token", "{", true, 400},
      {"/xsolla/token", R"({"game":"ember"})", false, 401},
      {"/credit/buy", R"({"game":"euro"})", true, 400},            // credit is in dollars
      {"/credit/buy", R"({"game":"ember"})", true, 402},
      {"/credit/buy", R"({"game":"demo"})", true, 400},
      {"/card/pay", R"({"game":"ember"})", false, 401},
      {"/credit/cashout", R"({"email":"me@example.org"})", false, 401},
      {"/market/list", R"({"game":"ember","price":5})", false, 401},
      {"/market/1/buy", "", false, 401},
  };
  for (const auto& c : cases) {
    auto a = call("POST", c.path, c.body, c.signed_in ? t : "");
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.body << " -> " << a.body;
    EXPECT_FALSE(a.error().empty()) << c.path;
  }
  // The refused attempts left the first page usable: it still pays and gives marked to t only.
  EXPECT_EQ(submit(url, "action=pay&card=4242").status, 303);
  EXPECT_EQ(owned(t), std::vector<std::string>{"marked"});
  EXPECT_EQ(owned(other), std::vector<std::string>{});
}

// Ten open card sessions per account are allowed, the eleventh is 429, and the limit is per
// account.
TEST_F(PaymentsTest, OpenSessionsPerAccountAreCapped) {
  std::string t = sign_up(next_email());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(call("POST", "/card/add", "", t).status, 200) << i;
  auto capped = call("POST", "/card/add", "", t);
  EXPECT_EQ(capped.status, 429);
  EXPECT_FALSE(capped.error().empty());
  EXPECT_EQ(call("POST", "/card/add", "", sign_up(next_email())).status, 200);
}

TEST_F(PaymentsTest, CreditBuysAGameOnlyWhenItCoversThePrice) {
  std::string t = sign_up(next_email());
  // skylark costs 999, so 998 is one cent short; the 402's error names the balance, $9.98.
  give_credit("player1@example.org", 998);
  auto short_by_one = post("/credit/buy", {{"game", "skylark"}}, t);
  EXPECT_EQ(short_by_one.status, 402);
  EXPECT_NE(short_by_one.error().find("$9.98"), std::string::npos) << short_by_one.error();
  give_credit("player1@example.org", 1);
  EXPECT_EQ(post("/credit/buy", {{"game", "skylark"}}, t).status, 200);
  EXPECT_EQ(balance(t), 0);
  // The fee field is 0.1, the same 10 percent resale cut that makes a 700-cent sale pay the seller
  // 630 in the market race test.
  EXPECT_EQ(call("GET", "/credit", "", t).doc(), json({{"balance", 0}, {"listings", json::array()}, {"fee", 0.1}}));
  EXPECT_EQ(owned(t), std::vector<std::string>{"skylark"});
}

// With 1000 cents, ember (1000) or marked (499) can be bought, but never both.
TEST_F(PaymentsTest, TwentyConcurrentCreditPurchasesWithCreditForOneBuyOne) {
  std::string t = sign_up(next_email());
  give_credit("player1@example.org", 1000);
  std::vector<std::thread> buyers;
  std::vector<int> status(20);
  // Two games, each fully covered alone.
  for (int i = 0; i < 20; ++i)
    buyers.emplace_back([&, i] { status[i] = post("/credit/buy", {{"game", i % 2 ? "ember" : "marked"}}, t).status; });
  for (auto& b : buyers) b.join();
  EXPECT_EQ(std::ranges::count(status, 200), 1);
  // Losers see 402 when the remaining credit is short, or 409 when they repeat the game that was
  // bought.
  EXPECT_EQ(std::ranges::count(status, 200) + std::ranges::count(status, 402) + std::ranges::count(status, 409), 20);
  EXPECT_EQ(owned(t).size(), 1u);
  // If marked won, 1000 - 499 = 501 cents remain.
  EXPECT_EQ(balance(t), owned(t)[0] == "ember" ? 0 : 501);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);
}

// Listing prices must fall between a quarter of the game's price and all of it, in whole cents,
// for a bought copy.
TEST_F(PaymentsTest, AListingIsABoughtCopyAtAQuarterToAllOfThePrice) {
  std::string t = sign_up(next_email());
  give_credit("player1@example.org", 1000);
  ASSERT_EQ(post("/credit/buy", {{"game", "ember"}}, t).status, 200);  // 10.00: 2.50 to 10.00
  std::string granted = sign_up(next_email());
  grant("player2@example.org", "ember");

  struct Case {
    json body;
    int status;
  };
  // 7.005 has a fraction of a cent and "7" is text: both are refused like the out-of-range prices.
  const Case cases[] = {
      {{{"game", "ember"}, {"price", 2.49}}, 400},
      {{{"game", "ember"}, {"price", 10.01}}, 400},
      {{{"game", "ember"}, {"price", 0}}, 400},
      {{{"game", "ember"}, {"price", -5}}, 400},
      {{{"game", "ember"}, {"price", 7.005}}, 400},
      {{{"game", "ember"}, {"price", "7"}}, 400},
      {{{"game", "ember"}}, 400},
      {{{"game", "marked"}, {"price", 3}}, 409},  // not owned
      {{{"game", "demo"}, {"price", 1}}, 400},    // free
      {{{"game", "nope"}, {"price", 1}}, 404},
      {{{"game", "ember"}, {"price", 2.5}}, 200},
      {{{"game", "ember"}, {"price", 10}}, 409},  // already listed
  };
  for (const auto& c : cases) {
    auto a = post("/market/list", c.body, t);
    EXPECT_EQ(a.status, c.status) << c.body.dump() << " -> " << a.body;
  }
  // A hand-granted copy cannot be listed even at a valid price, and the error says why.
  auto top = post("/market/list", {{"game", "ember"}, {"price", 10}}, granted);
  EXPECT_EQ(top.status, 409);  // granted by hand, not bought
  EXPECT_NE(top.error().find("bought"), std::string::npos);

  json mine = call("GET", "/credit", "", t).doc()["listings"];
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["game"], "ember");
  EXPECT_EQ(mine[0]["price_cents"], 250);
  std::int64_t id = mine[0]["id"];
  auto market = call("GET", "/market?game=ember").doc();
  // The public market shows the listing with the seller's username only.
  EXPECT_EQ(market, json({{"listings", {{{"id", id}, {"price_cents", 250}, {"username", "player1"}}}}}));
  EXPECT_EQ(call("GET", "/market?game=BAD%20ID").status, 400);
  EXPECT_EQ(call("GET", "/market?game=marked").doc(), json({{"listings", json::array()}}));

  // Only the seller takes it back; then the copy is free to list again at the top.
  EXPECT_EQ(call("POST", "/market/" + std::to_string(id) + "/cancel", "", granted).status, 404);
  EXPECT_EQ(call("POST", "/market/" + std::to_string(id) + "/cancel", "", t).status, 200);
  EXPECT_EQ(call("POST", "/market/" + std::to_string(id) + "/cancel", "", t).status, 409);
  EXPECT_EQ(call("GET", "/market?game=ember").doc()["listings"], json::array());
  // After cancelling, the same copy can be listed again at the top price, 10.00.
  EXPECT_EQ(post("/market/list", {{"game", "ember"}, {"price", 10}}, t).status, 200);
  EXPECT_EQ(call("POST", "/market/99999/buy", "", granted).status, 404);
}

// Twenty buyers with enough credit race for one 7.00 listing; exactly one gets it, and the credit
// adds up afterwards.
TEST_F(PaymentsTest, TwentyBuyersRaceForOneListingAndExactlyOneGetsIt) {
  std::string seller = sign_up("seller@example.org");
  give_credit("seller@example.org", 1000);
  ASSERT_EQ(post("/credit/buy", {{"game", "ember"}}, seller).status, 200);
  auto listed = post("/market/list", {{"game", "ember"}, {"price", 7}}, seller);
  ASSERT_EQ(listed.status, 200);
  std::string id = std::to_string(listed.doc()["id"].get<std::int64_t>());
  // A seller cannot buy their own listing.
  EXPECT_EQ(call("POST", "/market/" + id + "/buy", "", seller).status, 409);  // one's own copy

  std::vector<std::string> buyers;
  for (int i = 0; i < 20; ++i) {
    buyers.push_back(sign_up(next_email()));
    // give_credit needs an address, built from the player<N> pattern next_email follows, with
    // accounts_ as the newest N.
    give_credit("player" + std::to_string(accounts_) + "@example.org", 800);
  }
  std::vector<int> status(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] { status[i] = call("POST", "/market/" + id + "/buy", "", buyers[i]).status; });
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::ranges::count(status, 200), 1);
  EXPECT_EQ(std::ranges::count(status, 409), 19);

  auto winner = std::ranges::find(status, 200) - status.begin();
  std::int64_t total = balance(seller);
  for (int i = 0; i < 20; ++i) {
    total += balance(buyers[i]);
    EXPECT_EQ(owned(buyers[i]), i == winner ? std::vector<std::string>{"ember"} : std::vector<std::string>{});
    // The winner paid 700 of 800 cents and keeps 100; everyone else keeps all 800.
    EXPECT_EQ(balance(buyers[i]), i == winner ? 100 : 800);
  }
  // The seller gets floor(7.00 x 0.9); the store keeps the rest of the price.
  EXPECT_EQ(balance(seller), 630);
  EXPECT_EQ(owned(seller), std::vector<std::string>{});
  // Credit in: 1000 + 16000; out: the seller's 1000-cent purchase and the store's 70-cent cut;
  // 15930 in all, equal to the ledger's sum.
  EXPECT_EQ(total, 1000 + 20 * 800 - 1000 - 70);
  EXPECT_EQ(total, count("SELECT SUM(cents) FROM credit_ledger"));
  EXPECT_EQ(call("GET", "/market?game=ember").doc()["listings"], json::array());
  EXPECT_EQ(call("GET", "/credit", "", seller).doc()["listings"], json::array());
  // The bought copy is the buyer's to sell on.
  EXPECT_EQ(post("/market/list", {{"game", "ember"}, {"price", 9.5}}, buyers[winner]).status, 200);
}

// A cash-out must be at least 1000 cents and at most the balance; without cents it takes the whole
// balance.
TEST_F(PaymentsTest, CashOutIsFromTenDollarsToTheBalance) {
  std::string t = sign_up(next_email());
  give_credit("player1@example.org", 999);
  struct Case {
    json body;
    int status;
    std::int64_t cents;  // paid out
  };
  // With 999 cents, neither the whole balance nor 1000 explicit cents reaches the minimum that is
  // also covered.
  const Case cases[] = {
      {{{"email", "me@example.org"}}, 400, 0},  // $9.99 in all
      {{{"email", "not an email"}}, 400, 0},
      {{{"email", "me@example.org"}, {"cents", 1000}}, 400, 0},
  };
  for (const auto& c : cases) {
    auto a = post("/credit/cashout", c.body, t);
    EXPECT_EQ(a.status, c.status) << c.body.dump() << " -> " << a.body;
    EXPECT_FALSE(a.error().empty());
  }
  give_credit("player1@example.org", 1501);  // $25.00
  const Case more[] = {
      {{{"email", "me@example.org"}, {"cents", 999}}, 400, 0},
      {{{"email", "me@example.org"}, {"cents", 2501}}, 400, 0},
      {{{"email", "me@example.org"}, {"cents", -1000}}, 400, 0},
      {{{"email", " me@example.org "}, {"cents", 1000}}, 200, 1000},
      {{{"email", "me@example.org"}}, 200, 1500},
      {{{"email", "me@example.org"}}, 400, 0},  // nothing left
  };
  for (const auto& c : more) {
    auto a = post("/credit/cashout", c.body, t);
    EXPECT_EQ(a.status, c.status) << c.body.dump() << " -> " << a.body;
    if (c.status == 200) {
      EXPECT_EQ(a.doc(), json({{"cents", c.cents}}));
    }
  }
  EXPECT_EQ(balance(t), 0);
  // Both cash-outs are recorded as not yet paid, 2500 cents in all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cashouts WHERE email = 'me@example.org' AND paid IS NULL"), 2);
  EXPECT_EQ(count("SELECT SUM(cents) FROM cashouts"), 2500);
}

// The database itself must refuse edits, deletions, entries that make a balance negative and zero
// entries, whatever the service does.
TEST_F(PaymentsTest, TheLedgerIsAppendOnlyAndNeverBelowZero) {
  sign_up("ada@example.org");
  give_credit("ada@example.org", 500);
  for (const char* sql : {"UPDATE credit_ledger SET cents = 5000", "DELETE FROM credit_ledger",
                          "INSERT INTO credit_ledger (user_id, cents, kind, created) VALUES (1, -501, 'x', 0)",
                          "INSERT INTO credit_ledger (user_id, cents, kind, created) VALUES (1, 0, 'x', 0)"}) {
    // Each statement must throw DbError; the -501 insert would take Ada's 500 below zero.
    EXPECT_THROW(service_->db().with([&](Db& db) { db.exec(sql); }), DbError) << sql;
  }
  EXPECT_EQ(count("SELECT SUM(cents) FROM credit_ledger"), 500);

  // The owner's grant tool checks what it is given.
  EXPECT_FALSE(grant_credit(service_->db(), "nobody@example.org", 100, "promo"));
  EXPECT_FALSE(grant_credit(service_->db(), "ada@example.org", 0, "promo"));
  EXPECT_FALSE(grant_credit(service_->db(), "ada@example.org", -100, "promo"));
  EXPECT_FALSE(grant_credit(service_->db(), "ada@example.org", kMaxCreditGrant + 1, "promo"));
  EXPECT_FALSE(grant_credit(service_->db(), "ada@example.org", 100, "  "));
  // A username is accepted as well as an email, and the result is the new balance, 500 + 100.
  EXPECT_EQ(grant_credit(service_->db(), "ada", 100, "refund of order 12").value_or(0), 600);
}

// A double click, a reloaded provider page or a second tab: whatever is sent
// twice at once takes the money once.
TEST_F(PaymentsTest, DoubleSubmitsTakeTheMoneyOnce) {
  std::string t = sign_up(next_email());
  auto add = call("POST", "/card/add", "", t);
  ASSERT_EQ(submit(add.doc()["url"], "action=save&card=4242").status, 303);
  // Runs fn on n threads at once and returns each status at its thread's index.
  auto all_at_once = [](int n, const std::function<int()>& fn) {
    std::vector<int> status(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { status[i] = fn(); });
    for (auto& th : threads) th.join();
    return status;
  };

  // Ten one-click payments for one game: one takes the money, nine are 409, and one saved_card
  // payment row exists.
  auto one_click = all_at_once(10, [&] { return post("/card/pay", {{"game", "ember"}}, t).status; });
  EXPECT_EQ(std::ranges::count(one_click, 200), 1);
  EXPECT_EQ(std::ranges::count(one_click, 409), 9);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payments WHERE kind = 'saved_card'"), 1);

  auto order = post("/orders", {{"game", "marked"}}, t);
  std::string approve = order.doc()["approve"];
  // Every submit reuses the page's one valid form token, so only the race decides which one wins.
  std::string form = page(approve).form;
  auto pages = all_at_once(10, [&] { return submit(approve, "action=pay&email=a%40b.c&form=" + form).status; });
  EXPECT_EQ(std::ranges::count(pages, 303), 1);
  EXPECT_EQ(std::ranges::count(pages, 409), 9);

  give_credit("player1@example.org", 1500);
  // With 1500 cents, one cash-out takes the whole balance, and the other nine find nothing left.
  auto cashouts = all_at_once(10, [&] { return post("/credit/cashout", {{"email", "me@example.org"}}, t).status; });
  EXPECT_EQ(std::ranges::count(cashouts, 200), 1);
  EXPECT_EQ(std::ranges::count(cashouts, 400), 9);

  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 2);
  EXPECT_EQ(owned(t), (std::vector<std::string>{"ember", "marked"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM cashouts"), 1);
  EXPECT_EQ(balance(t), 0);
}

// Credit for one thing, spent on a game and cashed out at the same moment:
// one of them happens, never both, and the ledger never dips below zero.
TEST_F(PaymentsTest, CashOutRacingAPurchaseSpendsTheCreditOnce) {
  for (int round = 0; round < 5; ++round) {
    std::string email = next_email();
    std::string t = sign_up(email);
    give_credit(email, 1000);
    std::vector<int> buys(10), cashouts(10);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
      threads.emplace_back([&, i] { buys[i] = post("/credit/buy", {{"game", "ember"}}, t).status; });
      threads.emplace_back([&, i] { cashouts[i] = post("/credit/cashout", {{"email", email}}, t).status; });
    }
    for (auto& th : threads) th.join();
    auto bought = std::ranges::count(buys, 200), cashed = std::ranges::count(cashouts, 200);
    // Buying and cashing out both use the full 1000, so exactly one of the twenty requests
    // succeeds.
    EXPECT_EQ(bought + cashed, 1) << "round " << round;
    EXPECT_EQ(balance(t), 0);
    EXPECT_EQ(owned(t).size(), static_cast<std::size_t>(bought));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales") + count("SELECT COUNT(*) FROM cashouts"), 5);
  // No account's ledger sums below zero, and all credit was spent or cashed out, so the total is
  // zero.
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT user_id FROM credit_ledger GROUP BY user_id HAVING SUM(cents) < 0)"), 0);
  EXPECT_EQ(count("SELECT SUM(cents) FROM credit_ledger"), 0);
}

// Checks the command-line parsing of the payment, resale fee, payment fee and contributor share
// options.
TEST(StorePaymentOptions, CommandLine) {
  // --test-payments takes a comma list of card, paypal and hosted; --resale-fee takes an integer
  // percent.
  auto o = parse_options({"--data", "d", "--catalog", "c", "--test-payments", "card,hosted", "--resale-fee", "0"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->test_payments.card);
  EXPECT_FALSE(o->test_payments.paypal);
  EXPECT_TRUE(o->test_payments.hosted);
  EXPECT_EQ(o->resale_fee_pct, 0);
  auto all = parse_options({"--data", "d", "--catalog", "c", "--test-payments", "all"});
  EXPECT_TRUE(all->test_payments.card && all->test_payments.paypal && all->test_payments.hosted);
  // Without --resale-fee the cut is 10 percent.
  EXPECT_EQ(all->resale_fee_pct, 10);
  auto none = parse_options({"--data", "d", "--catalog", "c"});
  EXPECT_FALSE(none->test_payments.any());
  // An empty list, an empty item or an unknown name makes parsing fail.
  for (const char* bad : {"", "card,", "stripe", "card,,paypal"})
    EXPECT_FALSE(parse_options({"--data", "d", "--catalog", "c", "--test-payments", bad})) << bad;
  // -1, 91, text and fractions are refused.
  for (const char* bad : {"-1", "91", "x", "10.5"})
    EXPECT_FALSE(parse_options({"--data", "d", "--catalog", "c", "--resale-fee", bad})) << bad;

  struct Fee {
    const char* text;
    std::int64_t basis_points, cents;
  };
  // A percent with at most two decimals becomes basis points (2.9 is 290), with an optional +cents
  // part.
  for (const Fee& f : {Fee{"2.9+30", 290, 30}, Fee{"0", 0, 0}, Fee{"3", 300, 0}, Fee{"1.25+0", 125, 0}, Fee{"100", 10000, 0}}) {
    auto fee = parse_options({"--data", "d", "--catalog", "c", "--payment-fee", f.text});
    ASSERT_TRUE(fee) << f.text << ": " << fee.error();
    EXPECT_EQ(fee->payment_fee.basis_points, f.basis_points) << f.text;
    EXPECT_EQ(fee->payment_fee.cents, f.cents) << f.text;
  }
  // Three decimals, a missing part, over 100 percent, a comma decimal, a negative or second +cents
  // part, and exponents are all refused.
  for (const char* bad : {"", "+30", "2.9+", "2.999", "101", "-1", "2,9", "2.9+-1", "2.9+30+1", "2.+30", "1e2"})
    EXPECT_FALSE(parse_options({"--data", "d", "--catalog", "c", "--payment-fee", bad})) << bad;
  // 499 cents at 290 basis points is 14.471, plus 30 is 44.47, giving 44.
  EXPECT_EQ((PaymentFee{290, 30}.of(499)), 44);
  // A fixed part larger than the payment is capped at the payment.
  EXPECT_EQ((PaymentFee{0, 30}.of(20)), 20);  // never more than the payment
  // The contributor share is 0 unless given, and accepts an integer percent from 0 to 100.
  EXPECT_EQ(none->contributor_share_pct, 0);
  EXPECT_EQ(parse_options({"--data", "d", "--catalog", "c", "--contributor-share", "12"})->contributor_share_pct, 12);
  for (const char* bad : {"-1", "101", "x", "2.5"})
    EXPECT_FALSE(parse_options({"--data", "d", "--catalog", "c", "--contributor-share", bad})) << bad;
}

}  // namespace
}  // namespace halcyon::store
