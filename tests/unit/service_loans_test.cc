// Lending a bought copy to a friend: who may lend what to whom, and who
// plays the game while the loan lasts.
#include "payments_fixture.h"

namespace halcyon::store {
namespace {

// Fixture that adds four accounts to the payments fixture: Ada buys two games with credit, and the
// friendships and Dee's own copy give each refusal case its setup.
class LoansTest : public PaymentsTest {
 protected:
  // Ada bought ember and marked; Bob is her friend, Cyd is not; Dee is her
  // friend and owns ember already.
  void SetUp() override {
    // Runs the base fixture's setup before any account is made here.
    PaymentsTest::SetUp();
    ada_ = sign_up("ada@example.org", {{"username", "ada"}, {"display_name", "Ada L."}});
    bob_ = sign_up("bob@example.org", {{"username", "bob"}, {"display_name", "Bob"}});
    // The username is "cyd", and the tests always name this account by it (lend_body, befriend),
    // not by the member's spelling.
    cy_ = sign_up("cy@example.org", {{"username", "cyd"}});
    dee_ = sign_up("dee@example.org", {{"username", "dee"}});
    // 1499 cents covers the two purchases exactly: ember costs 1000 and marked 499 in the sales
    // test, so Ada's credit ends at zero.
    give_credit("ada", 1499);
    ASSERT_EQ(post("/credit/buy", {{"game", "ember"}}, ada_).status, 200);
    ASSERT_EQ(post("/credit/buy", {{"game", "marked"}}, ada_).status, 200);
    befriend("ada", "bob");
    befriend("ada", "dee");
    befriend("bob", "cyd");
    // Dee's hand-granted copy of ember is what makes lending ember to her a 409.
    grant("dee@example.org", "ember");
  }
  Answer lend(const std::string& token, const json& body) { return post("/loans", body, token); }
  // The friend is sent as a numeric account id, and days stays a json value so cases can pass 0,
  // 2.5 or "7" unchanged.
  json lend_body(const char* game, const std::string& to, json days = 7) {
    return {{"game", game}, {"friend", user_id(to)}, {"days", days}};
  }
  // Returns only the HTTP status, which is enough to tell who may play a copy.
  int download(const std::string& token, const char* game) {
    return call("GET", std::string("/download/") + game, "", token).status;
  }
  std::string ada_, bob_, cy_, dee_;
};

// Refused requests come first, then the two day bounds that are accepted.
TEST_F(LoansTest, OnlyAFreeBoughtCopyGoesToAFriendForOneToFourteenDays) {
  // Listing marked and hand-granting skylark create the "up for sale" and "granted by hand" cases
  // below.
  ASSERT_EQ(post("/market/list", {{"game", "marked"}, {"price", 3}}, ada_).status, 200);
  grant("ada@example.org", "skylark");
  struct Case {
    const char* what;
    std::string token;
    json body;
    int status;
  };
  // The status shows which check refused: 401 when signed out, 403 for who the friend is, 400 for
  // the body's shape, 404 for an unknown game, 409 for the state of the copy.
  const Case cases[] = {
      {"signed out", "", lend_body("ember", "bob"), 401},
      {"not a friend", ada_, lend_body("ember", "cyd"), 403},
      {"oneself", ada_, lend_body("ember", "ada"), 403},
      {"no such account", ada_, {{"game", "ember"}, {"friend", 99999}, {"days", 7}}, 403},
      {"no friend named", ada_, {{"game", "ember"}, {"days", 7}}, 400},
      {"a friend named by name", ada_, {{"game", "ember"}, {"friend", "bob"}, {"days", 7}}, 400},
      {"no days", ada_, {{"game", "ember"}, {"friend", user_id("bob")}}, 400},
      {"0 days", ada_, lend_body("ember", "bob", 0), 400},
      {"15 days", ada_, lend_body("ember", "bob", 15), 400},
      {"half a day", ada_, lend_body("ember", "bob", 2.5), 400},
      {"days as text", ada_, lend_body("ember", "bob", "7"), 400},
      {"a free game", ada_, lend_body("demo", "bob"), 400},
      {"no such game", ada_, lend_body("nope", "bob"), 404},
      {"a game not owned", ada_, lend_body("euro", "bob"), 409},
      {"a copy granted by hand", ada_, lend_body("skylark", "bob"), 409},
      {"a copy up for sale", ada_, lend_body("marked", "bob"), 409},
      {"to a friend who owns it", ada_, lend_body("ember", "dee"), 409},
  };
  // Each refusal must also carry an error message, not only a status.
  for (const auto& c : cases) {
    auto a = lend(c.token, c.body);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    EXPECT_FALSE(a.error().empty()) << c.what;
  }
  // None of the refused requests may leave a loan row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM loans"), 0);

  // The bounds 1 and 14 are both accepted; each loan is returned before the next round because
  // lending the same copy again is 409.
  for (int days : {1, 14}) {
    auto ok = lend(ada_, lend_body("ember", "bob", days));
    ASSERT_EQ(ok.status, 200) << ok.body;
    // ends is in Unix seconds: for 14 days it is now + 1209600, with 5 seconds of slack for the
    // request's own time.
    EXPECT_NEAR(ok.doc()["ends"].get<double>(), static_cast<double>(unix_now() + days * 86400), 5);
    EXPECT_EQ(lend(ada_, lend_body("ember", "bob")).status, 409);  // lent already
    // Returning the loan frees ember for the next round.
    EXPECT_EQ(call("POST", "/loans/" + std::to_string(ok.doc()["id"].get<std::int64_t>()) + "/return", "", ada_).status,
              200);
  }
}

// Tracks who may play, list and lend the copy through a returned loan, one the lender ends, and
// one that expires.
TEST_F(LoansTest, TheBorrowerPlaysUntilEitherSideEndsItOrItsTimeIsUp) {
  // Before any loan, Bob has no right to ember.
  EXPECT_EQ(download(bob_, "ember"), 403);
  auto loan = lend(ada_, lend_body("ember", "bob", 3));
  ASSERT_EQ(loan.status, 200) << loan.body;
  std::string id = std::to_string(loan.doc()["id"].get<std::int64_t>());
  // Kept so the listings below can be compared as whole documents.
  std::int64_t ends = loan.doc()["ends"];

  // The lender sees the loan under "lent" with the borrower's names; the borrower sees the same id
  // and end under "borrowed" with the lender's names.
  EXPECT_EQ(call("GET", "/loans", "", ada_).doc(),
            json({{"lent", {{{"id", std::stoll(id)}, {"game", "ember"}, {"ends", ends}, {"username", "bob"},
                             {"display_name", "Bob"}}}},
                  {"borrowed", json::array()}}));
  EXPECT_EQ(call("GET", "/loans", "", bob_).doc(),
            json({{"lent", json::array()},
                  {"borrowed", {{{"id", std::stoll(id)}, {"game", "ember"}, {"ends", ends}, {"username", "ada"},
                                 {"display_name", "Ada L."}}}}}));
  // An account with no part in the loan sees two empty lists, and a signed-out request is refused.
  EXPECT_EQ(call("GET", "/loans", "", cy_).doc(), json({{"lent", json::array()}, {"borrowed", json::array()}}));
  EXPECT_EQ(call("GET", "/loans").status, 401);

  // The copy is with Bob: he plays it, Ada does not, and neither sells it.
  EXPECT_EQ(download(bob_, "ember"), 200);
  EXPECT_EQ(download(ada_, "ember"), 403);
  // Listing a lent copy is refused for the lender too, not only for the borrower.
  EXPECT_EQ(post("/market/list", {{"game", "ember"}, {"price", 5}}, ada_).status, 409);
  EXPECT_EQ(post("/market/list", {{"game", "ember"}, {"price", 5}}, bob_).status, 409);
  // A borrower cannot pass the copy on.
  EXPECT_EQ(lend(bob_, lend_body("ember", "cyd")).status, 409);  // not lent on
  // Only the two of them end it.
  EXPECT_EQ(call("POST", "/loans/" + id + "/return", "", cy_).status, 404);
  EXPECT_EQ(call("POST", "/loans/99999/return", "", ada_).status, 404);
  EXPECT_EQ(call("POST", "/loans/" + id + "/return", "", bob_).status, 200);
  // Once Bob has returned the loan, a second return by either side is a 409.
  EXPECT_EQ(call("POST", "/loans/" + id + "/return", "", ada_).status, 409);
  EXPECT_EQ(download(bob_, "ember"), 403);
  EXPECT_EQ(download(ada_, "ember"), 200);
  EXPECT_EQ(call("GET", "/loans", "", bob_).doc()["borrowed"], json::array());

  // The lender ends one too; and one whose time is up ends by itself.
  auto again = lend(ada_, lend_body("ember", "bob", 14));
  // The 14-day loan is ended by Ada, the lender.
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(call("POST", "/loans/" + std::to_string(again.doc()["id"].get<std::int64_t>()) + "/return", "", ada_).status,
            200);
  auto timed = lend(ada_, lend_body("ember", "bob", 1));
  ASSERT_EQ(timed.status, 200);
  // A loan whose end has passed drops out of both lists without any return call.
  later(86400 + 1);  // past the one day it was lent for
  EXPECT_EQ(call("GET", "/loans", "", bob_).doc()["borrowed"], json::array());
  EXPECT_EQ(call("GET", "/loans", "", ada_).doc()["lent"], json::array());
  EXPECT_EQ(download(bob_, "ember"), 403);
  EXPECT_EQ(download(ada_, "ember"), 200);
  // Returning an expired loan is a 409, the same as one already returned.
  EXPECT_EQ(call("POST", "/loans/" + std::to_string(timed.doc()["id"].get<std::int64_t>()) + "/return", "", bob_).status,
            409);
  // After expiry the copy is Ada's again, free to list.
  EXPECT_EQ(post("/market/list", {{"game", "ember"}, {"price", 5}}, ada_).status, 200);
}

// Covers a borrower buying the game, and a lend racing a market listing of the same copy.
TEST_F(LoansTest, ABorrowerMayBuyTheGameAndAListedCopyIsNotLent) {
  ASSERT_EQ(lend(ada_, lend_body("ember", "bob")).status, 200);
  give_credit("bob", 1000);
  // Buying while borrowing succeeds, and Bob can still download.
  EXPECT_EQ(post("/credit/buy", {{"game", "ember"}}, bob_).status, 200);
  EXPECT_EQ(download(bob_, "ember"), 200);
  // Two requests for one copy at once: lent or listed, not both.
  ASSERT_EQ(call("POST", "/loans/" + std::to_string(count("SELECT id FROM loans")) + "/return", "", ada_).status, 200);
  // Written by the two threads, one slot each, so no lock is needed.
  std::vector<int> status(2);
  std::thread a([&] { status[0] = lend(ada_, lend_body("marked", "bob")).status; });
  std::thread b([&] { status[1] = post("/market/list", {{"game", "marked"}, {"price", 4}}, ada_).status; });
  a.join();
  b.join();
  // Whichever request wins, the other must see the copy taken: exactly one 200 and one 409.
  EXPECT_EQ(std::ranges::count(status, 200), 1);
  EXPECT_EQ(std::ranges::count(status, 409), 1);
}

}  // namespace
}  // namespace halcyon::store
