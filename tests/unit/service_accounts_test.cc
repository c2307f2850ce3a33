// Accounts: what registration refuses, the sign-in slow-down and how sessions end.
#include "store_fixture.h"

namespace halcyon::store {
namespace {

// Each case breaks one rule of a registration body. Both the status and a phrase of the error text
// must match, and afterwards the users table must still hold only the account made first.
TEST_F(StoreTest, RegistrationRefusesEachBadFieldWithItsOwnReason) {
  // Ada exists before the cases so the 409 cases have something to collide with. They write her
  // e-mail and username in other letter cases, so the expected conflict shows both are compared
  // without regard to case.
  sign_up("ada@example.org", {{"username", "ada"}});
  struct Case {
    json body;
    int status;
    // Looked for with find, so the phrase may sit anywhere in the message. An answer with no error
    // text fails, because a non-empty phrase is never found in an empty string.
    const char* error;  // a part of the error text
  };
  // One valid password for the e-mail cases, so each of them can fail only on its e-mail.
  const std::string pw = "correct horse";
  // The cases pin these bounds: a 65-character part before the @ is refused, and so is a domain
  // with a 250-character label. A password under 8 characters or of 1025 bytes is refused, as is a
  // username outside 3 to 24 characters or holding a space. A display name of only blanks counts
  // as empty, and "search" is answered as taken though no account here uses it.
  const Case cases[] = {
      {{{"email", "no-at-sign.example.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "two@at@example.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "@example.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "nobody@"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "nodot@localhost"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "dots..twice@example.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", ".lead@example.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "trail.@example.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "in side@example.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "quote\"d@example.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "x@exa_mple.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "x@-example.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "x@example..org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "x@example.org."}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", std::string(65, 'a') + "@example.org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "x@" + std::string(250, 'a') + ".org"}, {"password", pw}}, 400, "valid e-mail"},
      {{{"email", "short@example.org"}, {"password", "1234567"}}, 400, "at least 8 characters"},
      // Seven characters in fourteen bytes are still seven.
      {{{"email", "short@example.org"}, {"password", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}}, 400,
       "at least 8 characters"},
      {{{"email", "long@example.org"}, {"password", std::string(1025, 'p')}}, 400, "too long"},
      {{{"email", "ADA@Example.ORG"}, {"password", pw}}, 409, "already exists"},
      {{{"email", "u@example.org"}, {"password", pw}, {"username", "ADA"}}, 409, "username is taken"},
      {{{"email", "u@example.org"}, {"password", pw}, {"username", "search"}}, 409, "username is taken"},
      {{{"email", "u@example.org"}, {"password", pw}, {"username", "no spaces"}}, 400, "3 to 24 characters"},
      {{{"email", "u@example.org"}, {"password", pw}, {"username", "ab"}}, 400, "3 to 24 characters"},
      {{{"email", "u@example.org"}, {"password", pw}, {"username", std::string(25, 'a')}}, 400, "3 to 24 characters"},
      {{{"email", "u@example.org"}, {"password", pw}, {"display_name", " \t "}}, 400, "1 to 32 characters"},
      {{{"email", "u@example.org"}, {"password", pw}, {"display_name", std::string(33, 'd')}}, 400,
       "1 to 32 characters"},
      {{{"email", "u@example.org"}, {"password", pw}, {"owner_code", "guess"}}, 403, "owner code"},
  };
  for (const auto& c : cases) {
    auto a = post("/auth/register", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.dump() << " -> " << a.body;
    EXPECT_NE(a.error().find(c.error), std::string::npos) << c.body.dump() << " -> " << a.body;
  }
  // None of them made an account.
  EXPECT_EQ(service_->db().with([](Db& db) {
    // Counts every user row; 1 means only Ada, so no refused body left an account behind.
    auto q = db.prepare("SELECT COUNT(*) FROM users");
    q.step();
    return q.int64(0);
  }),
            1);

  // What the rules let through.
  const json accepted[] = {
      {{"email", "o'neil+tag@mail.example.org"}, {"password", "12345678"}},
      {{"email", "x@example.org"}, {"password", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}},
      {{"email", "j.doe-2@sub-domain.example.co.uk"}, {"password", pw}, {"username", "J.Doe-2_x"}},
      // 32 characters in 64 bytes.
      {{"email", "wide@example.org"}, {"password", pw}, {"display_name", repeat("\u00c9", 32)}},
  };
  // These sit just inside the bounds above: an apostrophe and a plus before the @, a password of
  // exactly 8 characters in 16 bytes, dots, hyphens and an underscore in a username, and a display
  // name of 32 characters in 64 bytes. Lengths are therefore counted in characters.
  for (const auto& body : accepted) {
    auto a = post("/auth/register", body);
    EXPECT_EQ(a.status, 200) << body.dump() << " -> " << a.body;
  }
}

// Ten failures from one e-mail, or from one address, slow that key for ten minutes counted from
// its oldest failure. A success clears the e-mail's count, and failed owner codes at registration
// count against the address.
TEST_F(StoreTest, RepeatedFailedSignInsAreSlowedPerEmailAndPerAddress) {
  stop();
  Options o = options();
  // With loopback trusted as a front, the service takes the client's address from X-Forwarded-For;
  // the next test shows the header is ignored otherwise.
  o.trusted_proxies = {"127.0.0.1"};
  start(o);
  sign_up("ada@example.org");
  sign_up("bob@example.org");
  // The front appends the address it saw; what the client wrote before it
  // does not count.
  auto login = [&](const std::string& email, const std::string& password, const std::string& address) {
    return call("POST", "/auth/login", json{{"email", email}, {"password", password}}.dump(), "",
                {{"X-Forwarded-For", "203.0.113.250, " + address}});
  };

  // Ten wrong passwords for one e-mail, each from another address.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login("ada@example.org", "wrong", "198.51.100." + std::to_string(i)).status, 401);
  // The eleventh try has the right password, a fresh address and the e-mail in capitals, and is
  // still refused. The count is kept per e-mail regardless of case, and it blocks even a correct
  // password.
  auto slowed = login("ADA@example.org", "correct horse", "198.51.100.99");
  EXPECT_EQ(slowed.status, 429);
  EXPECT_EQ(slowed.error(), "too many failed sign-ins, please try again in 10 minutes");
  // Ten minutes in seconds: 10 × 60 = 600.
  EXPECT_EQ(slowed.headers.find("Retry-After")->second, "600");
  // Another account signs in from the same addresses.
  EXPECT_EQ(login("bob@example.org", "correct horse", "198.51.100.1").status, 200);

  // Ten failures from one address, over many e-mails, slow that address.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login("n" + std::to_string(i) + "@example.org", "x", "192.0.2.7").status, 401);
  // The e-mails n0 to n9 have no accounts, yet their failures count against 192.0.2.7. That
  // address now refuses Bob's right password, while a neighbouring address still lets him in.
  EXPECT_EQ(login("bob@example.org", "correct horse", "192.0.2.7").status, 429);
  EXPECT_EQ(login("bob@example.org", "correct horse", "192.0.2.8").status, 200);

  // The wait counts from the oldest failure.
  later(9 * 60);
  // Nine of the ten minutes have passed since the oldest failure, so one minute is left and the
  // message uses the singular. A further 60 seconds frees both the e-mail and the address.
  auto still = login("ada@example.org", "correct horse", "198.51.100.99");
  EXPECT_EQ(still.status, 429);
  EXPECT_EQ(still.error(), "too many failed sign-ins, please try again in 1 minute");
  later(60);
  EXPECT_EQ(login("ada@example.org", "correct horse", "198.51.100.99").status, 200);
  EXPECT_EQ(login("bob@example.org", "correct horse", "192.0.2.7").status, 200);

  // A success clears the e-mail's count.
  for (int i = 0; i < 9; ++i) login("ada@example.org", "wrong", "198.51.100.50");
  EXPECT_EQ(login("ada@example.org", "correct horse", "198.51.100.51").status, 200);
  EXPECT_EQ(login("ada@example.org", "wrong", "198.51.100.52").status, 401);
  // Nine failures stay under the limit. Had the success not reset the count, the one failure after
  // it would make ten and this sign-in would be answered 429.
  EXPECT_EQ(login("ada@example.org", "correct horse", "198.51.100.53").status, 200);

  // Guessing the owner code counts against the address too.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(call("POST", "/auth/register",
                   json{{"email", "boss" + std::to_string(i) + "@example.org"}, {"password", "correct horse"},
                        {"owner_code", "guess" + std::to_string(i)}}
                       .dump(),
                   "", {{"X-Forwarded-For", "192.0.2.66"}})
                  .status,
              403);
  auto guessed = call("POST", "/auth/register",
                      json{{"email", "boss@example.org"}, {"password", "correct horse"}, {"owner_code", kOwnerCode}}.dump(),
                      "", {{"X-Forwarded-For", "192.0.2.66"}});
  EXPECT_EQ(guessed.status, 429);
  EXPECT_NE(guessed.error().find("try again in"), std::string::npos);
}

// No front is trusted here, so the ten failures from different forwarded addresses all land on the
// connecting address. Ada's right password from yet another forwarded address is therefore
// refused, even though the failed e-mail has no account.
TEST_F(StoreTest, WithoutATrustedFrontTheForwardedAddressIsIgnored) {
  sign_up("ada@example.org");
  for (int i = 0; i < 10; ++i)
    call("POST", "/auth/login", R"({"email":"n@example.org","password":"x"})", "",
         {{"X-Forwarded-For", "198.51.100." + std::to_string(i)}});
  auto a = call("POST", "/auth/login", R"({"email":"ada@example.org","password":"correct horse"})", "",
                {{"X-Forwarded-For", "198.51.100.200"}});
  EXPECT_EQ(a.status, 429);
}

// Ada holds two sessions: t, used every 29 days, and other, never used after sign-in.
TEST_F(StoreTest, SessionsEndAfterThirtyDaysUnusedAndOnSignOut) {
  std::string t = sign_up("ada@example.org");
  std::string other = post("/auth/login", {{"email", "ada@example.org"}, {"password", "correct horse"}}).doc()["token"];
  const std::int64_t day = 24 * 3600;
  // Each use moves the end.
  later(29 * day);
  EXPECT_EQ(call("GET", "/me", "", t).status, 200);
  later(29 * day);
  EXPECT_EQ(call("GET", "/owned", "", t).status, 200);
  // This is thirty days and a second after t's last use at day 58, and 88 days after other's
  // sign-in, so both are ended on every route tried.
  later(30 * day + 1);
  for (const auto& [token, path] : {std::pair{t, "/me"}, std::pair{t, "/friends"}, std::pair{other, "/me"}}) {
    auto ended = call("GET", path, "", token);
    EXPECT_EQ(ended.status, 401) << path;
    EXPECT_NE(ended.error().find("sign in"), std::string::npos) << ended.body;
  }
  // Ended sessions are gone from the database, not only refused.
  EXPECT_EQ(service_->db().with([](Db& db) {
    auto q = db.prepare("SELECT COUNT(*) FROM sessions");
    q.step();
    return q.int64(0);
  }),
            0);

  std::string fresh = post("/auth/login", {{"email", "ada@example.org"}, {"password", "correct horse"}}).doc()["token"];
  EXPECT_EQ(call("GET", "/me", "", fresh).status, 200);
  EXPECT_EQ(post("/auth/logout", json::object(), fresh).status, 200);
  auto out = call("GET", "/me", "", fresh);
  EXPECT_EQ(out.status, 401);
  EXPECT_NE(out.error().find("sign in"), std::string::npos);
  // The second sign-out is 401 because the session no longer exists.
  EXPECT_EQ(post("/auth/logout", json::object(), fresh).status, 401);
}

}  // namespace
}  // namespace halcyon::store
