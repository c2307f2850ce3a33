/*
 * Drives the store service end to end through the StoreTest fixture, which runs it on a local port
 * over the temporary directory dir_ and answers each post or call with an Answer holding status,
 * body, headers, the parsed doc() and error(). The tests cover accounts and sessions, stats, input
 * checks, the catalog and zip downloads, cloud saves, CORS, discovery counts, the gog list, signed
 * launcher releases, the waiting list with its rate limiter, schema migration and command-line
 * options. A test that needs other settings calls stop(), edits a copy of options() and calls
 * start(o), or subclasses the fixture and starts it in SetUp. Some checks read or change the
 * database directly through service_->db().with(...), which runs the callback on a Db and returns
 * its result.
 */
#include <sodium.h>
#include <zip.h>

#include <map>
#include <thread>

#include "http_util.h"
#include "rate_limit.h"
#include "store_fixture.h"

namespace halcyon::store {
namespace {

TEST_F(StoreTest, RegisterLoginLogoutAndTheTokenIsRefusedAfterwards) {
  auto reg = post("/auth/register", {{"email", "Ada@Example.org"}, {"password", "correct horse"}});
  ASSERT_EQ(reg.status, 200) << reg.body;
  EXPECT_EQ(reg.doc()["user"], json({{"username", "ada"}, {"display_name", "ada"}, {"avatar", ""}, {"badges", json::array()}}));
  std::string first = reg.doc()["token"];
  // A token is 64 characters; a later login must produce a different one, so each sign-in is its
  // own session.
  EXPECT_EQ(first.size(), 64u);

  // E-mails are one account whatever their case.
  auto again = post("/auth/register", {{"email", "ada@example.org"}, {"password", "another one"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.error().find("already exists"), std::string::npos);

  auto wrong = post("/auth/login", {{"email", "ada@example.org"}, {"password", "incorrect"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.error(), "wrong e-mail or password");
  auto nobody = post("/auth/login", {{"email", "nobody@example.org"}, {"password", "correct horse"}});
  EXPECT_EQ(nobody.status, 401);
  // A wrong password and an unknown e-mail must give the same 401 text, so the answer does not
  // tell whether an account exists.
  EXPECT_EQ(nobody.error(), wrong.error());

  // Spaces around the e-mail are trimmed at login.
  auto login = post("/auth/login", {{"email", " ada@example.org "}, {"password", "correct horse"}});
  ASSERT_EQ(login.status, 200) << login.body;
  std::string second = login.doc()["token"];
  EXPECT_NE(second, first);
  EXPECT_EQ(login.doc()["user"]["username"], "ada");

  EXPECT_EQ(call("GET", "/me", "", first).status, 200);
  // Logout ends only the session whose token it was given; every signed-in route then answers 401
  // with a sign-in hint for that token.
  EXPECT_EQ(post("/auth/logout", json::object(), first).status, 200);
  for (const auto& path : {"/me", "/owned", "/loans"}) {
    auto after = call("GET", path, "", first);
    EXPECT_EQ(after.status, 401) << path;
    EXPECT_NE(after.error().find("sign in"), std::string::npos) << after.body;
  }
  // The other session lives on.
  EXPECT_EQ(call("GET", "/me", "", second).status, 200);
  // Only hashes of tokens are stored.
  EXPECT_EQ(read_file(dir_ / "data" / "store.db").find(second), std::string::npos);
}

// Covers no Authorization header, an empty bearer, another scheme, and a well-formed 64-character
// bearer that matches no session; every protected GET and the presence POST must say 401 with a
// sign-in hint.
TEST_F(StoreTest, MissingOrMalformedTokensAskToSignIn) {
  for (const auto& auth : {std::string(), std::string("Bearer "), std::string("Basic abc"),
                           std::string("Bearer 0000000000000000000000000000000000000000000000000000000000000000")}) {
    httplib::Headers h;
    // An empty string stands for sending no header at all, not an empty one.
    if (!auth.empty()) h.emplace("Authorization", auth);
    for (const auto& path : {"/me", "/owned", "/loans", "/cloud/skylark"}) {
      auto a = call("GET", path, "", "", h);
      EXPECT_EQ(a.status, 401) << path << " " << auth;
      EXPECT_NE(a.error().find("sign in"), std::string::npos) << a.body;
    }
    auto p = call("POST", "/presence", R"({"playing":""})", "", h);
    EXPECT_EQ(p.status, 401);
    EXPECT_NE(p.error().find("sign in"), std::string::npos);
  }
}

TEST_F(StoreTest, OwnerCodeMakesACeoAccountAndAWrongOneMakesNone) {
  // A wrong owner code refuses the whole registration with 403, so the login that follows finds no
  // account and answers 401.
  auto wrong = post("/auth/register", {{"email", "boss@example.org"}, {"password", "correct horse"}, {"owner_code", "guess"}});
  EXPECT_EQ(wrong.status, 403);
  EXPECT_FALSE(wrong.error().empty());
  EXPECT_EQ(post("/auth/login", {{"email", "boss@example.org"}, {"password", "correct horse"}}).status, 401);

  // A leading space before the real code is still accepted, so the code is trimmed before it is
  // compared.
  auto ceo = post("/auth/register",
                  {{"email", "boss@example.org"}, {"password", "correct horse"}, {"owner_code", std::string(" ") + kOwnerCode}});
  ASSERT_EQ(ceo.status, 200) << ceo.body;
  EXPECT_EQ(ceo.doc()["user"]["badges"], json::array({"ceo"}));
  EXPECT_EQ(call("GET", "/me", "", ceo.doc()["token"]).doc()["user"]["badges"], json::array({"ceo"}));

  // An empty code is no code; an existing account becomes CEO at sign-in.
  sign_up("staff@example.org", {{"owner_code", ""}});
  // sign_up sent owner_code as "", which counts as no code: the account has no badges.
  auto plain = post("/auth/login", {{"email", "staff@example.org"}, {"password", "correct horse"}});
  EXPECT_EQ(plain.doc()["user"]["badges"], json::array());
  // At sign-in a wrong code is refused with 403 even when the password is right; the right code
  // adds the ceo badge to an existing account.
  EXPECT_EQ(post("/auth/login", {{"email", "staff@example.org"}, {"password", "correct horse"}, {"owner_code", "x"}}).status, 403);
  auto promoted = post("/auth/login", {{"email", "staff@example.org"}, {"password", "correct horse"}, {"owner_code", kOwnerCode}});
  EXPECT_EQ(promoted.doc()["user"]["badges"], json::array({"ceo"}));
}

TEST_F(StoreTest, WithoutAConfiguredCodeNoOwnerCodeWorks) {
  stop();
  Options o = options();
  // With owner_code_file cleared there is nothing to compare against, so even kOwnerCode is
  // refused.
  o.owner_code_file.reset();
  start(o);
  auto a = post("/auth/register", {{"email", "boss@example.org"}, {"password", "correct horse"}, {"owner_code", kOwnerCode}});
  EXPECT_EQ(a.status, 403);
}

TEST_F(StoreTest, UsernamesAreUniqueAndQuotesAndSqlAreKeptAsText) {
  const std::string evil = "Robert'); DROP TABLE users;--";
  // The display name holds quotes and SQL text and must come back byte for byte; the username
  // derived from this e-mail is "obrien".
  std::string t1 = sign_up("o'brien+--@example.org", {{"display_name", evil}});
  std::string t2 = sign_up("obrien@example.net");
  auto me1 = call("GET", "/me", "", t1).doc();
  auto me2 = call("GET", "/me", "", t2).doc();
  EXPECT_EQ(me1["user"]["display_name"], evil);
  EXPECT_EQ(me1["user"]["email"], "o'brien+--@example.org");
  EXPECT_EQ(me1["user"]["username"], "obrien");
  // A second e-mail that derives the same username gets "obrien2", so derived names are made
  // unique.
  EXPECT_EQ(me2["user"]["username"], "obrien2");
  EXPECT_EQ(post("/auth/login", {{"email", "o'brien+--@example.org"}, {"password", "correct horse"}}).status, 200);
  // SQL-looking credentials are only an unknown e-mail, so the login answers 401.
  EXPECT_EQ(post("/auth/login", {{"email", "' OR '1'='1"}, {"password", "' OR '1'='1"}}).status, 401);

  // An explicit username "OBrien" collides with the existing "obrien" whatever the case, and the
  // request is refused with 409.
  auto taken = post("/auth/register", {{"email", "x@example.org"}, {"password", "correct horse"}, {"username", "OBrien"}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.error(), "that username is taken");

  // Free text goes in as text.
  EXPECT_EQ(post("/presence", {{"playing", "Bobby'); DELETE FROM sessions;--"}}, t1).status, 200);
  // The achievement id with SQL text is stored as one value and reads back unchanged in the stats.
  EXPECT_EQ(post("/achievements", {{"game", "skylark"}, {"unlocked", {"a'; DROP TABLE achievements;--"}}}, t1).status, 200);
  EXPECT_EQ(call("GET", "/me", "", t1).doc()["stats"]["achievements"],
            json::array({{{"game", "skylark"}, {"ach", "a'; DROP TABLE achievements;--"}}}));
  // The second account still works, so no table was touched by the text above.
  EXPECT_EQ(call("GET", "/me", "", t2).status, 200);
}

TEST_F(StoreTest, MeOwnedLoansPresenceAndConfigShapes) {
  std::string t = sign_up("ada@example.org");
  auto me = call("GET", "/me", "", t).doc();
  // A fresh account has empty playtime and achievement lists and zero unread messages and
  // requests.
  EXPECT_EQ(me["stats"], json({{"playtime", json::array()}, {"achievements", json::array()}}));
  EXPECT_EQ(me["unread"], 0);
  EXPECT_EQ(me["requests"], 0);
  EXPECT_EQ(call("GET", "/owned", "", t).doc(), json({{"owned", json::array()}}));
  EXPECT_EQ(call("GET", "/loans", "", t).doc(), json({{"lent", json::array()}, {"borrowed", json::array()}}));

  auto presence = post("/presence", {{"playing", "skylark"}}, t);
  ASSERT_EQ(presence.status, 200);
  // A presence report answers with the caller's counts of pending requests and unread messages.
  EXPECT_EQ(presence.doc(), json({{"requests", 0}, {"unread", 0}}));
  // An empty playing string is accepted.
  EXPECT_EQ(post("/presence", {{"playing", ""}}, t).status, 200);

  // grant gives ownership straight away, without a purchase, and /owned then lists that game.
  grant("ada@example.org", "skylark");
  auto owned = call("GET", "/owned", "", t).doc()["owned"];
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(owned[0]["game"], "skylark");

  // /config needs no token; with nothing configured both flags are false and no client id key is
  // sent.
  auto config = call("GET", "/config");
  EXPECT_EQ(config.status, 200);
  EXPECT_EQ(config.doc()["stripe"], false);
  EXPECT_EQ(config.doc()["xsolla"], false);
  EXPECT_FALSE(config.doc().contains("paypal_client_id"));
}

TEST_F(StoreTest, PlaytimeAddsUpAndAchievementsOnlyGrow) {
  std::string t = sign_up("ada@example.org");
  // Reports add up per game: skylark gets 60 + 45 = 105 seconds and luanti gets 86400, the largest
  // single report allowed.
  EXPECT_EQ(post("/playtime", {{"game", "skylark"}, {"seconds", 60}}, t).status, 200);
  EXPECT_EQ(post("/playtime", {{"game", "skylark"}, {"seconds", 45}}, t).status, 200);
  EXPECT_EQ(post("/playtime", {{"game", "luanti"}, {"seconds", 86400}}, t).status, 200);
  EXPECT_EQ(post("/achievements", {{"game", "skylark"}, {"unlocked", {"first_flight", "gilded"}}}, t).status, 200);
  // Unlocked ids form a set: "gilded" sent again adds no second row.
  EXPECT_EQ(post("/achievements", {{"game", "skylark"}, {"unlocked", {"gilded"}}}, t).status, 200);
  // An empty unlocked list is accepted and records nothing.
  EXPECT_EQ(post("/achievements", {{"game", "luanti"}, {"unlocked", json::array()}}, t).status, 200);
  // An id the game does not define refuses the whole report.
  auto bad = post("/achievements", {{"game", "luanti"}, {"unlocked", {"first_launch", "first_flight"}}}, t);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "the game has no achievement with that id");

  auto stats = call("GET", "/me", "", t).doc()["stats"];
  EXPECT_EQ(stats["playtime"],
            json::array({{{"game", "luanti"}, {"seconds", 86400}}, {{"game", "skylark"}, {"seconds", 105}}}));
  EXPECT_EQ(stats["achievements"], json::array({{{"game", "skylark"}, {"ach", "first_flight"}},
                                                {{"game", "skylark"}, {"ach", "gilded"}}}));

  // Each report sets when the game was last played.
  auto last_played = [&](const std::string& game) {
    // The query does not filter by user; that works because only one account has played so far. A
    // missing row gives -1, which fails both bounds below.
    return service_->db().with([&](Db& db) {
      auto q = db.prepare("SELECT last_played FROM playtime WHERE game = ?");
      q.bind(game);
      return q.step() ? q.int64(0) : -1;
    });
  };
  // last_played must fall between a minute ago and now, so it was set from the clock when the
  // report arrived.
  std::int64_t now = unix_now();
  EXPECT_GE(last_played("skylark"), now - 60);
  EXPECT_LE(last_played("skylark"), now);

  // Another account sees none of it.
  std::string other = sign_up("bob@example.org");
  EXPECT_EQ(call("GET", "/me", "", other).doc()["stats"]["playtime"], json::array());
}

// One row per kind of bad input; each must answer its status with an error text.
TEST_F(StoreTest, BadInputAnswersAnErrorText) {
  // Each row gives method, path, body, whether to send the token, and the status to expect.
  std::string t = sign_up("ada@example.org");
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    bool signed_in;
    int status;
  };
  // A 70 KiB password makes the body too large, so the login must answer 413 rather than 400 or
  // 401.
  const std::string big(70 * 1024, ' ');
  const Case cases[] = {
      {"POST", "/auth/register", "{not json", false, 400},
      {"POST", "/auth/register", "[1,2]", false, 400},
      {"POST", "/auth/register", R"({"password":"correct horse"})", false, 400},
      {"POST", "/auth/register", R"({"email":"a@b.c"})", false, 400},
      {"POST", "/auth/register", R"({"email":5,"password":"correct horse"})", false, 400},
      {"POST", "/auth/register", R"({"email":"no-at-sign","password":"correct horse"})", false, 400},
      {"POST", "/auth/register", R"({"email":"short@b.c","password":"short"})", false, 400},
      {"POST", "/auth/register", R"({"email":"u@b.c","password":"correct horse","username":"a b"})", false, 400},
      {"POST", "/auth/register", R"({"email":"u@b.c","password":"correct horse","display_name":"   "})", false, 400},
      {"POST", "/auth/login", "", false, 400},
      {"POST", "/auth/login", R"({"email":"ada@example.org"})", false, 400},
      {"POST", "/auth/login", R"({"email":"ada@example.org","password":null})", false, 400},
      {"POST", "/auth/login", "{\"email\":\"a\",\"password\":\"" + big + "\"}", false, 413},
      {"POST", "/presence", "{", true, 400},
      {"POST", "/presence", R"({"playing":7})", true, 400},
      {"POST", "/achievements", R"({"unlocked":[]})", true, 400},
      {"POST", "/achievements", R"({"game":"skylark"})", true, 400},
      {"POST", "/achievements", R"({"game":"skylark","unlocked":"first"})", true, 400},
      {"POST", "/achievements", R"({"game":"skylark","unlocked":[1]})", true, 400},
      {"POST", "/achievements", R"({"game":"x'; --","unlocked":[]})", true, 400},
      {"POST", "/achievements", R"({"game":"skylark","unlocked":["first_launch"]})", true, 400},
      {"POST", "/achievements", R"({"game":"skylark-demo","unlocked":["first_flight"]})", true, 400},
      {"POST", "/achievements", R"({"game":"pc-0123456789ab","unlocked":[]})", true, 400},
      {"POST", "/playtime", R"({"game":"skylark"})", true, 400},
      {"POST", "/playtime", R"({"game":"skylark","seconds":-5})", true, 400},
      {"POST", "/playtime", R"({"game":"skylark","seconds":0})", true, 400},
      {"POST", "/playtime", R"({"game":"skylark","seconds":86401})", true, 400},
      {"POST", "/playtime", R"({"game":"pc-0123456789ab","seconds":60})", true, 400},
      {"POST", "/playtime", R"({"game":"skylark","seconds":60})", false, 401},
      {"POST", "/achievements", R"({"game":"skylark","unlocked":[]})", false, 401},
      {"POST", "/playtime", R"({"game":"skylark","seconds":1.5})", true, 400},
      {"POST", "/playtime", R"({"game":"skylark","seconds":"60"})", true, 400},
      {"POST", "/playtime", R"({"game":"skylark","seconds":99999999999999999999})", true, 400},
      {"PUT", "/cloud/skylark", "data", true, 400},  // no X-Save-Time
      {"GET", "/no/such/path", "", false, 404},
      {"POST", "/me/nothing", "{}", true, 404},
      {"GET", "/download/no-such-game", "", false, 404},
      {"GET", "/download/luanti", "", false, 404},  // downloaded from its project, not here
      {"GET", "/download/..%2Fstore.db", "", false, 404},
      {"GET", "/cloud/BAD%20ID", "", true, 404},
  };
  for (const auto& c : cases) {
    // signed_in picks between the account's token and no token; the 401 rows send valid bodies to
    // show that the token is checked.
    auto a = call(c.method, c.path, c.body, c.signed_in ? t : "");
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 80) << " -> " << a.body;
    // Every failure must carry an error text, not only a status.
    EXPECT_FALSE(a.error().empty()) << c.method << " " << c.path << " -> " << a.body;
  }
  // Nothing above created an account or changed one.
  EXPECT_EQ(call("GET", "/me", "", t).doc()["stats"]["playtime"], json::array());
  EXPECT_EQ(post("/auth/login", {{"email", "u@b.c"}, {"password", "correct horse"}}).status, 401);
}

TEST_F(StoreTest, CatalogRewritesOnlyTheStoresOwnDownloads) {
  auto a = call("GET", "/catalog.json");
  ASSERT_EQ(a.status, 200);
  json doc = a.doc();
  // Downloads the store serves itself are rewritten to point at this service, built from the port
  // it listens on.
  std::string base = "http://127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(doc["games"][0]["download"], base + "/download/skylark");
  EXPECT_EQ(doc["games"][1]["download"], base + "/download/skylark-demo");
  // The third game's download is left exactly as the fixture catalog wrote it.
  EXPECT_EQ(doc["games"][2]["download"], fixture_catalog()["games"][2]["download"]);
  // Everything else is handed over as written, in order.
  EXPECT_EQ(doc["games"][0]["cover"], "https://store.halcyon.games/img/skylark.png");
  // Comparing whole dumps checks every other field and the order of the games.
  json expected = fixture_catalog();
  expected["games"][0]["download"] = doc["games"][0]["download"];
  expected["games"][1]["download"] = doc["games"][1]["download"];
  EXPECT_EQ(doc.dump(), expected.dump());

  // A catalog without a games list makes the running service answer 503, so the file is read again
  // after it changes.
  write_file(dir_ / "catalog.json", "{\"no games\": true}");
  auto broken = call("GET", "/catalog.json");
  EXPECT_EQ(broken.status, 503);
  EXPECT_FALSE(broken.error().empty());
}

// The unpacked archive as name -> (unix mode, content).
std::map<std::string, std::pair<unsigned, std::string>> unzip(const std::string& bytes) {
  // Entries are keyed by their name in the archive, so the tests can look up a path and check its
  // mode and bytes.
  std::map<std::string, std::pair<unsigned, std::string>> out;
  zip_error_t err;
  // With freep set to 0 libzip does not own the buffer, so bytes must outlive the archive; it
  // does, since the archive is closed before returning.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  // When the open fails the caller still owns the source and must free it; after a successful open
  // zip_close releases it.
  if (!za) {
    zip_source_free(src);
    ADD_FAILURE() << "not a zip";
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    std::string name = zip_get_name(za, idx, 0);
    zip_uint8_t os = 0;
    zip_uint32_t attr = 0;
    // On archives made on a Unix system the upper 16 bits of the external attributes hold the file
    // mode; entries from other systems are given 0.
    zip_file_get_external_attributes(za, idx, 0, &os, &attr);
    zip_stat_t st;
    zip_stat_index(za, idx, 0, &st);
    std::string data(st.size, '\0');
    // Zero-size entries, such as directories, are not opened.
    if (st.size > 0) {
      zip_file_t* f = zip_fopen_index(za, idx, 0);
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    out[name] = {os == ZIP_OPSYS_UNIX ? (attr >> 16) : 0u, data};
  }
  zip_close(za);
  return out;
}

TEST_F(StoreTest, DownloadsNeedOwnershipExceptForFreeGames) {
  auto demo = call("GET", "/download/skylark-demo");
  ASSERT_EQ(demo.status, 200) << demo.body;
  auto entries = unzip(demo.body);
  // The free demo has three entries: its top directory, the bin directory and the program.
  ASSERT_EQ(entries.size(), 3u);
  // In st_mode terms 0100755 is a regular file with rwxr-xr-x and 040755 below is a directory with
  // the same permissions.
  EXPECT_EQ(entries["skylark-demo/bin/Skylark Demo.exe"].first, 0100755u);
  EXPECT_EQ(entries["skylark-demo/bin/Skylark Demo.exe"].second, kStandin);
  EXPECT_EQ(entries["skylark-demo/"].first, 040755u);
  EXPECT_TRUE(entries.contains("skylark-demo/bin/"));

  // A paid game asks to sign in first (401), then answers 403 to an account that does not own it.
  auto anonymous = call("GET", "/download/skylark");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_NE(anonymous.error().find("sign in"), std::string::npos);

  std::string player = sign_up("ada@example.org");
  EXPECT_EQ(call("GET", "/download/skylark", "", player).status, 403);
  EXPECT_EQ(call("GET", "/download/skylark-demo", "", player).status, 200);

  grant("ada@example.org", "skylark");
  auto owned = call("GET", "/download/skylark", "", player);
  ASSERT_EQ(owned.status, 200);
  EXPECT_EQ(unzip(owned.body)["skylark/Skylark.exe"].second, kStandin);

  // The ceo badge can download without owning the game.
  std::string ceo = sign_up("boss@example.org", {{"owner_code", kOwnerCode}});
  EXPECT_EQ(call("GET", "/download/skylark", "", ceo).status, 200);

  // A new stand-in build replaces the cached archive.
  write_file(dir_ / "standin", "#!/bin/sh\necho newer build\n");
  // The clock is pushed 5 s forward so the new file's modification time clearly differs from that
  // of the build the cached archive was made from.
  std::filesystem::last_write_time(dir_ / "standin",
                                   std::filesystem::last_write_time(dir_ / "standin") + std::chrono::seconds(5));
  EXPECT_EQ(unzip(call("GET", "/download/skylark", "", ceo).body)["skylark/Skylark.exe"].second,
            "#!/bin/sh\necho newer build\n");
}

TEST_F(StoreTest, DownloadWithoutAStandinIsUnavailable) {
  stop();
  Options o = options();
  // Without the standin option even the free demo cannot be packed, so the answer is 503.
  o.standin.reset();
  start(o);
  auto a = call("GET", "/download/skylark-demo");
  EXPECT_EQ(a.status, 503);
  EXPECT_FALSE(a.error().empty());
}

TEST_F(StoreTest, AProgramGivenForOneGameIsPackedForItAlone) {
  stop();
  write_file(dir_ / "Game.exe", "MZ a Windows build");
  Options o = options();
  o.standin.reset();
  // A program named for skylark-demo is packed under that game's usual program path.
  o.programs["skylark-demo"] = dir_ / "Game.exe";
  start(o);
  auto demo = call("GET", "/download/skylark-demo");
  ASSERT_EQ(demo.status, 200) << demo.body;
  EXPECT_EQ(unzip(demo.body)["skylark-demo/bin/Skylark Demo.exe"].second, "MZ a Windows build");
  // Other games still need the stand-in, and ownership comes first.
  std::string ceo = sign_up("boss@example.org", {{"owner_code", kOwnerCode}});
  // Sign-in and ownership are checked before the build is, so the anonymous request is 401 and
  // only the ceo sees 503.
  EXPECT_EQ(call("GET", "/download/skylark").status, 401);
  EXPECT_EQ(call("GET", "/download/skylark", "", ceo).status, 503);
}

TEST_F(StoreTest, CloudSaveRoundTripPerAccount) {
  std::string ada = sign_up("ada@example.org");
  std::string bob = sign_up("bob@example.org");
  // No save yet reads as updated 0, and the data route answers 404 with an error text.
  EXPECT_EQ(call("GET", "/cloud/skylark", "", ada).doc(), json({{"updated", 0}}));
  auto none = call("GET", "/cloud/skylark/data", "", ada);
  EXPECT_EQ(none.status, 404);
  EXPECT_FALSE(none.error().empty());

  // The explicit length keeps the bytes after the embedded zero, so the round trip checks binary
  // data.
  std::string archive("PK\x03\x04 save bytes \0 with a zero", 30);
  // The X-Save-Time header becomes the updated value that the metadata route reports.
  auto put = call("PUT", "/cloud/skylark", archive, ada, {{"X-Save-Time", "1734567890123"}});
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(call("GET", "/cloud/skylark", "", ada).doc(), json({{"updated", 1734567890123LL}}));
  auto data = call("GET", "/cloud/skylark/data", "", ada);
  EXPECT_EQ(data.status, 200);
  EXPECT_EQ(data.body, archive);

  // An older upload still replaces it: the launcher decides what is newer.
  ASSERT_EQ(call("PUT", "/cloud/skylark", "second", ada, {{"X-Save-Time", "150"}}).status, 200);
  EXPECT_EQ(call("GET", "/cloud/skylark", "", ada).doc()["updated"], 150);
  EXPECT_EQ(call("GET", "/cloud/skylark/data", "", ada).body, "second");

  // Saves are kept per account and per game: bob and skylark-demo both read as empty.
  EXPECT_EQ(call("GET", "/cloud/skylark", "", bob).doc()["updated"], 0);
  EXPECT_EQ(call("GET", "/cloud/skylark/data", "", bob).status, 404);
  EXPECT_EQ(call("GET", "/cloud/skylark-demo", "", ada).doc()["updated"], 0);

  // Empty, negative, trailing-letter and overflowing times are all 400, and the stored save stays
  // at 150.
  for (const char* bad : {"", "-1", "12abc", "99999999999999999999"})
    EXPECT_EQ(call("PUT", "/cloud/skylark", "x", ada, {{"X-Save-Time", bad}}).status, 400) << bad;
  EXPECT_EQ(call("GET", "/cloud/skylark", "", ada).doc()["updated"], 150);
}

TEST_F(StoreTest, CloudSaveSizeLimitIsTwentyMillionBytes) {
  std::string t = sign_up("ada@example.org");
  // Exactly 20,000,000 bytes are accepted; one byte more is 413 and the earlier save with updated
  // 1 is kept.
  std::string body(20'000'000, 'z');
  EXPECT_EQ(call("PUT", "/cloud/skylark", body, t, {{"X-Save-Time", "1"}}).status, 200);
  body.push_back('z');
  auto over = call("PUT", "/cloud/skylark", body, t, {{"X-Save-Time", "2"}});
  EXPECT_EQ(over.status, 413);
  EXPECT_FALSE(over.error().empty());
  EXPECT_EQ(call("GET", "/cloud/skylark", "", t).doc()["updated"], 1);
}

TEST_F(StoreTest, CorsAnswersOnlyThePageOrigin) {
  // A preflight from the page origin asks for GET with the Authorization and Content-Type headers.
  auto pre = call("OPTIONS", "/me", "", "",
                  {{"Origin", "halcyon://app"},
                   {"Access-Control-Request-Method", "GET"},
                   {"Access-Control-Request-Headers", "authorization, content-type"}});
  // Any status below 300 is accepted for the preflight.
  EXPECT_LT(pre.status, 300);
  auto header = [](const Answer& a, const char* name) {
    auto it = a.headers.find(name);
    return it == a.headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header(pre, "Access-Control-Allow-Origin"), "halcyon://app");
  EXPECT_NE(header(pre, "Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
  EXPECT_NE(header(pre, "Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
  EXPECT_NE(header(pre, "Access-Control-Allow-Methods").find("POST"), std::string::npos);

  EXPECT_EQ(header(call("GET", "/catalog.json", "", "", {{"Origin", "halcyon://app"}}), "Access-Control-Allow-Origin"),
            "halcyon://app");
  // Failures carry it too, so the page can read their error text.
  EXPECT_EQ(header(call("GET", "/me", "", "", {{"Origin", "halcyon://app"}}), "Access-Control-Allow-Origin"),
            "halcyon://app");
  EXPECT_EQ(header(call("GET", "/nowhere", "", "", {{"Origin", "halcyon://app"}}), "Access-Control-Allow-Origin"),
            "halcyon://app");

  // A foreign origin gets no Allow-Origin header, neither on a preflight nor on a plain GET.
  auto foreign = call("OPTIONS", "/me", "", "", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(header(foreign, "Access-Control-Allow-Origin"), "");
  EXPECT_EQ(header(call("GET", "/catalog.json", "", "", {{"Origin", "https://evil.example"}}),
                   "Access-Control-Allow-Origin"),
            "");
}

TEST_F(StoreTest, AccountsAndSessionsSurviveARestart) {
  std::string t = sign_up("ada@example.org");
  ASSERT_EQ(post("/playtime", {{"game", "skylark"}, {"seconds", 30}}, t).status, 200);
  stop();
  start();
  // The token from before the restart still signs in, and the playtime written before it is read
  // back.
  auto me = call("GET", "/me", "", t);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.doc()["stats"]["playtime"][0]["seconds"], 30);
}

// Each list as {game: counts...}, for comparing without caring about order.
std::map<std::string, json> by_game(const json& list) {
  // Turns each row into game -> the row without "game"; a game that appears twice keeps its later
  // row.
  std::map<std::string, json> out;
  for (const auto& row : list) {
    json counts = row;
    counts.erase("game");
    out[row["game"].get<std::string>()] = counts;
  }
  return out;
}

TEST_F(StoreTest, DiscoverCountsPlayersOwnersRecentPlayAndPlayersLikeTheCaller) {
  // With no accounts every list is empty, and the endpoint needs no token.
  auto empty = call("GET", "/discover");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.doc(), json({{"popular", json::array()}, {"trending", json::array()}, {"owned", json::array()},
                               {"also", json::array()}}));

  std::string ada = sign_up("ada@example.org");
  std::string bob = sign_up("bob@example.org");
  std::string cy = sign_up("cy@example.org");
  std::string dee = sign_up("dee@example.org");
  // Each play report must succeed, or the counts below would not be set.
  auto play = [&](const std::string& t, const char* game, int seconds) {
    ASSERT_EQ(post("/playtime", {{"game", game}, {"seconds", seconds}}, t).status, 200);
  };
  play(ada, "skylark", 3600);
  play(ada, "luanti", 60);
  play(bob, "skylark", 600);
  play(bob, "openra", 100);
  play(cy, "luanti", 30);
  play(cy, "xonotic", 50);
  play(dee, "skylark", 10);
  play(dee, "luanti", 10);
  play(dee, "teeworlds", 10);
  play(dee, "xonotic", 10);
  // A report of nothing is refused, so it is no play.
  EXPECT_EQ(post("/playtime", {{"game", "skylark-demo"}, {"seconds", 0}}, dee).status, 400);
  grant("ada@example.org", "xonotic");
  grant("bob@example.org", "skylark");
  grant("cy@example.org", "skylark");
  // Bob last played over a week ago.
  service_->db().with([&](Db& db) {
    db.prepare("UPDATE playtime SET last_played = ? WHERE user_id = (SELECT id FROM users WHERE email = ?)")
        .bind(unix_now() - 8 * 24 * 3600, "bob@example.org")
        .run();
  });

  auto d = call("GET", "/discover").doc();
  // Popular sums all play: skylark has ada, bob and dee with 3600 + 600 + 10 = 4210 s; luanti has
  // ada, cy and dee with 60 + 30 + 10 = 100 s; xonotic has cy and dee with 50 + 10 = 60 s.
  EXPECT_EQ(by_game(d["popular"]), (std::map<std::string, json>{
                                       {"skylark", {{"players", 3}, {"seconds", 4210}}},
                                       {"luanti", {{"players", 3}, {"seconds", 100}}},
                                       {"xonotic", {{"players", 2}, {"seconds", 60}}},
                                       {"openra", {{"players", 1}, {"seconds", 100}}},
                                       {"teeworlds", {{"players", 1}, {"seconds", 10}}},
                                   }));
  // skylark and luanti both have three players; skylark comes first on more seconds.
  EXPECT_EQ(d["popular"][0]["game"], "skylark");  // most players, then most time
  // Trending leaves out bob's backdated play: skylark drops to ada and dee (2) and openra, played
  // only by bob, is gone.
  EXPECT_EQ(by_game(d["trending"]), (std::map<std::string, json>{
                                        {"skylark", {{"players", 2}}},
                                        {"luanti", {{"players", 3}}},
                                        {"xonotic", {{"players", 2}}},
                                        {"teeworlds", {{"players", 1}}},
                                    }));
  // Owned counts granted games: skylark for bob and cy, xonotic for ada.
  EXPECT_EQ(by_game(d["owned"]),
            (std::map<std::string, json>{{"skylark", {{"n", 2}}}, {"xonotic", {{"n", 1}}}}));
  // A guest has no games of their own, so "also" is empty.
  EXPECT_EQ(d["also"], json::array());

  // Ada shares skylark with bob and dee, luanti with cy and dee: dee weighs 2.
  // Her own games, played (skylark, luanti) or owned (xonotic), are left out.
  auto mine = call("GET", "/discover", "", ada).doc();
  // bob adds openra with weight 1 and dee adds teeworlds with weight 2; cy's xonotic is left out
  // because ada owns it. Higher weight comes first.
  EXPECT_EQ(mine["also"], json::array({{{"game", "teeworlds"}, {"n", 2}}, {{"game", "openra"}, {"n", 1}}}));
  // Signing in changes only "also"; popular is the same as the guest's.
  EXPECT_EQ(mine["popular"], d["popular"]);
  // A token that is no longer valid is a guest, not a failure.
  auto stale = call("GET", "/discover", "", std::string(64, 'a'));
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.doc()["also"], json::array());
}

// Writes a gog.json with kept, refused and partly cleaned entries, then restarts the service
// reading it.
class GogTest : public StoreTest {
 protected:
  void SetUp() override {
    json games = json::array();
    // The gog id is 1000 + n, so entry(2) gets "1002"; the file's own "id" is not used. Each entry
    // also carries a price, a two-line description and size_mb.
    auto entry = [](int n, const std::string& title, const std::string& developer, json tags, int rank) {
      return json{{"id", "ignored"},
                  {"title", title},
                  {"developer", developer},
                  {"tags", std::move(tags)},
                  {"price", {{"amount", "9.99"}, {"currency", "USD"}}},
                  {"gog", {{"id", std::to_string(1000 + n)}, {"url", "https://www.gog.com/en/game/g" + std::to_string(n)}, {"rank", rank}}},
                  {"description", "Line one.\nLine two."},
                  {"size_mb", 1200}};
    };
    games.push_back(entry(1, "Hollow Knight", "Team Cherry", {"Metroidvania", "Platformer"}, 5));
    games.push_back(entry(2, "Celeste", "Maddy Makes Games", {"PLATFORMER"}, 2));
    games.push_back(entry(3, "Heroes", "Nival", {"Strategy"}, 999));
    // Twenty-five roguelikes with rank 999 match only by search; rank 999 is what this fixture
    // uses for unranked.
    for (int n = 10; n < 35; ++n) games.push_back(entry(n, "Roguelike " + std::to_string(n), "Many", {"Roguelike"}, 999));
    // games[3] is Roguelike 10, after the first three entries above.
    games[3]["discount"] = "-10%";  // Roguelike 10: unranked but on sale
    // Not entries: no GOG id, a product id that is not a number, no title, a
    // script address instead of a page, the same product twice.
    games.push_back(json{{"title", "No id"}, {"price", {{"amount", "1"}}}, {"gog", {{"url", "https://www.gog.com/x"}}}});
    // Each refused entry breaks one rule: a non-numeric id, an empty title, a javascript url.
    auto bad_id = entry(4, "Bad", "x", json::array(), 1);
    bad_id["gog"]["id"] = "12a";
    games.push_back(bad_id);
    auto untitled = entry(5, "", "x", json::array(), 1);
    games.push_back(untitled);
    auto script = entry(6, "Script", "x", json::array(), 1);
    script["gog"]["url"] = "javascript:alert(1)";
    games.push_back(script);
    // entry(1) repeats gog id 1001, so the first Hollow Knight is kept and this one is dropped.
    games.push_back(entry(1, "Hollow Knight again", "x", json::array(), 1));
    // Kept, with its unusable fields left out.
    auto odd = entry(7, "Odd Fields", "Oddity", {"Puzzle", 7}, 3);
    odd["cover"] = "javascript:alert(1)";
    odd["screenshots"] = {"https://images.test/a.jpg", "data:text/html,<b>", 5};
    odd["rating"] = 9;
    odd["reviews"] = -3;
    odd["release_date"] = "soon";
    games.push_back(odd);
    write_file(dir_ / "gog.json", json{{"games", games}}.dump());
    write_file(dir_ / "catalog.json", fixture_catalog().dump());
    Options o = options();
    // No owner code is configured for these tests.
    o.owner_code_file.reset();
    o.gog_file = dir_ / "gog.json";
    start(o);
  }
};

TEST_F(GogTest, ListSearchAndDetails) {
  auto list = call("GET", "/gog");
  ASSERT_EQ(list.status, 200);
  // The shop window: ranked or on sale.
  auto games = list.doc()["games"];
  std::vector<std::string> listed;
  for (const auto& g : games) listed.push_back(g["title"]);
  // The list holds the ranked entries and the discounted Roguelike 10, in file order; Heroes and
  // the other roguelikes are left out.
  EXPECT_EQ(listed, (std::vector<std::string>{"Hollow Knight", "Celeste", "Roguelike 10", "Odd Fields"}));
  // A listed id is "gog-" followed by the gog id.
  EXPECT_EQ(games[0]["id"], "gog-1001");
  EXPECT_EQ(games[0]["gog"], json({{"id", "1001"}, {"url", "https://www.gog.com/en/game/g1"}, {"rank", 5}}));
  // List rows leave out description and size_mb; /gog/<id> returns them.
  EXPECT_FALSE(games[0].contains("description"));  // details come one game at a time
  EXPECT_FALSE(games[0].contains("size_mb"));
  const json& odd = games.back();
  EXPECT_EQ(odd["title"], "Odd Fields");
  // Only string tags are kept, and only the https screenshot.
  EXPECT_EQ(odd["tags"], json::array({"Puzzle"}));
  EXPECT_EQ(odd["screenshots"], json::array({"https://images.test/a.jpg"}));
  for (const char* key : {"cover", "rating", "reviews", "release_date"}) EXPECT_FALSE(odd.contains(key)) << key;

  auto titles = [&](const std::string& q) {
    std::vector<std::string> out;
    auto a = call("GET", "/gog?q=" + q);
    EXPECT_EQ(a.status, 200) << q;
    const json doc = a.doc();
    for (const auto& g : doc["games"]) out.push_back(g["title"]);
    return out;
  };
  // Title, developer and tags, without case; bestsellers first.
  EXPECT_EQ(titles("platformer"), (std::vector<std::string>{"Celeste", "Hollow Knight"}));
  EXPECT_EQ(titles("HOLLOW"), (std::vector<std::string>{"Hollow Knight"}));
  // Developer names are searched too; the %20 decodes to a space.
  EXPECT_EQ(titles("team%20cherry"), (std::vector<std::string>{"Hollow Knight"}));
  EXPECT_EQ(titles("nothing%20like%20it"), (std::vector<std::string>{}));
  // An empty query lists nothing rather than everything.
  EXPECT_EQ(titles(""), (std::vector<std::string>{}));
  // All 25 roguelikes match but only 20 are returned.
  EXPECT_EQ(titles("roguelike").size(), 20u);  // 25 match
  // A query of 201 characters is refused with 400.
  EXPECT_EQ(call("GET", "/gog?q=" + std::string(201, 'x')).status, 400);

  // Details take the bare numeric gog id, not the "gog-" form used in the list.
  auto one = call("GET", "/gog/1002");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.doc()["title"], "Celeste");
  EXPECT_EQ(one.doc()["description"], "Line one.\nLine two.");
  EXPECT_EQ(one.doc()["size_mb"], 1200);
  // Unknown, non-numeric, empty and prefixed ids all answer 404 with an error text.
  for (const char* path : {"/gog/999999", "/gog/abc", "/gog/", "/gog/gog-1002"}) {
    auto missing = call("GET", path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_FALSE(missing.error().empty()) << path;
  }
}

TEST_F(StoreTest, WithoutAGogFileTheListIsEmpty) {
  // Without a gog file the list and the search are empty, and no details are found.
  EXPECT_EQ(call("GET", "/gog").doc(), json({{"games", json::array()}}));
  EXPECT_EQ(call("GET", "/gog?q=witcher").doc(), json({{"games", json::array()}}));
  EXPECT_EQ(call("GET", "/gog/1207664663").status, 404);
}

TEST(StoreGog, TheShippedSampleIsWholeAndVaried) {
  auto doc = parse_json(read_file(HALCYON_GOG_SAMPLE));
  ASSERT_TRUE(doc && doc->contains("games"));
  std::size_t discounted = 0, unranked = 0, multiline = 0;
  std::map<std::string, int> titles;
  for (const auto& raw : (*doc)["games"]) {
    // Every sample entry must survive clean_gog_entry and keep all the listed fields.
    auto g = clean_gog_entry(raw);
    ASSERT_TRUE(g) << raw.dump();
    for (const char* key : {"developer", "publisher", "tagline", "cover", "rating", "reviews", "release_date",
                            "description", "size_mb"})
      EXPECT_TRUE(g->contains(key)) << (*g)["title"] << " " << key;
    EXPECT_FALSE((*g)["tags"].empty());
    // Counts entries with both a discount and a base_price, unranked ones (rank 999) and
    // descriptions spanning several lines.
    discounted += g->contains("discount") && g->contains("base_price");
    unranked += (*g)["gog"]["rank"] == 999;
    multiline += (*g)["description"].get<std::string>().find('\n') != std::string::npos;
    ++titles[(*g)["title"].get<std::string>()];
  }
  EXPECT_GE((*doc)["games"].size(), 30u);
  EXPECT_GT(discounted, 0u);
  EXPECT_GT(unranked, 0u);
  EXPECT_GT(multiline, 0u);
  // At least one title appears twice; both are kept, since every entry cleaned above.
  EXPECT_TRUE(std::ranges::any_of(titles, [](const auto& t) { return t.second == 2; }));
  // skipped starts at 99 so the check below proves open_gog_file writes it.
  std::size_t skipped = 99;
  auto source = open_gog_file(HALCYON_GOG_SAMPLE, &skipped);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(skipped, 0u);
  // Some entries are only found by searching.
  EXPECT_LT((*source)->list().size(), (*doc)["games"].size());
  // search takes the query and a result cap; "thief" must find something.
  EXPECT_FALSE((*source)->search("thief", 20).empty());
}

TEST(StoreDb, MigratesToTheNewestVersionAndRefusesAFutureOne) {
  TempDir dir;
  {
    auto db = Db::open(dir / "s.db");
    ASSERT_TRUE(db) << db.error();
    // A new database is created at the newest schema version and in WAL journal mode.
    EXPECT_EQ((*db)->with([](Db& d) { return d.schema_version(); }), Db::latest_schema_version());
    EXPECT_EQ((*db)->with([](Db& d) {
      auto s = d.prepare("PRAGMA journal_mode");
      s.step();
      return s.text(0);
    }),
              "wal");
  }
  {
    // Opening again at the newest version succeeds; setting user_version to 999 then marks the
    // file as newer than this code.
    auto again = Db::open(dir / "s.db");
    ASSERT_TRUE(again) << again.error();
    (*again)->with([](Db& d) { d.exec("PRAGMA user_version = 999"); });
  }
  auto future = Db::open(dir / "s.db");
  // The open fails, and its error text says the file is newer.
  ASSERT_FALSE(future);
  EXPECT_NE(future.error().find("newer"), std::string::npos);
}

class ReleaseTest : public StoreTest {
 protected:
  void SetUp() override {
    write_file(dir_ / "catalog.json", fixture_catalog().dump());
    // Creates a new signing key file; its public key in hex is kept to check signatures.
    auto key = SigningKey::generate(dir_ / "release.key");
    ASSERT_TRUE(key) << key.error();
    public_hex_ = key->public_hex();
    // The installer is "MZ" followed by 3000 filler bytes, written with a release.json naming its
    // version and file.
    installer_ = std::string("MZ") + std::string(3000, '\x90');
    write_file(dir_ / "releases" / "Halcyon_Setup_0.3.0.exe", installer_);
    write_file(dir_ / "releases" / "release.json", R"({"version":"0.3.0","file":"Halcyon_Setup_0.3.0.exe"})");
    // A file outside the releases directory, for the path checks at the end of the test.
    write_file(dir_ / "secret.txt", "not for download");
    Options o = options();
    o.releases_dir = dir_ / "releases";
    o.signing_key = dir_ / "release.key";
    // The trailing slash in public_url still yields a single slash before "releases" in
    // launcher.json.
    o.public_url = "http://downloads.test:8787/";
    o.owner_code_file.reset();
    start(o);
  }
  std::string public_hex_;
  std::string installer_;
};

TEST_F(ReleaseTest, LauncherReleaseIsServedWithAVerifiableSignature) {
  auto a = call("GET", "/launcher.json");
  ASSERT_EQ(a.status, 200) << a.body;
  // launcher.json gives the version and a url built from public_url and the release file name.
  EXPECT_EQ(a.doc(), json({{"version", "0.3.0"}, {"url", "http://downloads.test:8787/releases/Halcyon_Setup_0.3.0.exe"}}));

  auto file = call("GET", "/releases/Halcyon_Setup_0.3.0.exe");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, installer_);
  auto sig = call("GET", "/releases/Halcyon_Setup_0.3.0.exe.sig");
  ASSERT_EQ(sig.status, 200);
  // The .sig file is a detached signature, exactly crypto_sign_BYTES long.
  ASSERT_EQ(sig.body.size(), crypto_sign_BYTES);

  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  // sodium_hex2bin returns 0 when it decodes the whole public key.
  ASSERT_EQ(sodium_hex2bin(pk, sizeof pk, public_hex_.data(), public_hex_.size(), nullptr, nullptr, nullptr), 0);
  auto verify = [&](const std::string& message) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.body.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk) == 0;
  };
  EXPECT_TRUE(verify(installer_));
  // A signature over the installer must fail for the installer with one more byte.
  EXPECT_FALSE(verify(installer_ + "x"));

  // The key file loads back to the same key.
  auto loaded = SigningKey::load(dir_ / "release.key");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->public_hex(), public_hex_);
  // generate refuses a path that already has a key.
  EXPECT_FALSE(SigningKey::generate(dir_ / "release.key"));  // never over an existing key
  struct stat st {};
  ::stat((dir_ / "release.key").c_str(), &st);
  // The key file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Encoded parent paths, hidden files and missing files or signatures all answer 404.
  for (const char* path : {"/releases/..%2Fsecret.txt", "/releases/.hidden", "/releases/missing.exe",
                           "/releases/missing.exe.sig", "/releases/%2E%2E"})
    EXPECT_EQ(call("GET", path).status, 404) << path;
}

TEST_F(StoreTest, NoReleasePublishedAnswers404) {
  // Without a releases directory there is nothing to announce, so the answer is 404 with an error
  // text.
  auto a = call("GET", "/launcher.json");
  EXPECT_EQ(a.status, 404);
  EXPECT_FALSE(a.error().empty());
}

// ---- the developers' waiting list

// Rows of the waiting list, oldest first.
std::vector<std::pair<std::string, std::string>> waiting_list(Service& s) {
  // Reads the rows in id order, so entries appear in the order they were stored.
  return s.db().with([](Db& db) {
    std::vector<std::pair<std::string, std::string>> rows;
    auto q = db.prepare("SELECT email, game FROM waiting_list ORDER BY id");
    while (q.step()) rows.emplace_back(q.text(0), q.text(1));
    return rows;
  });
}

TEST_F(StoreTest, NotifyRefusesAnythingButAWellFormedEmailAndAShortGameName) {
  const std::string too_long(201, 'x');
  // Each body breaks one rule: no e-mail, a non-string e-mail, zero or two at signs, a space or
  // tab in the e-mail, a non-string game, a line break in the game, or a game of 201 characters.
  const std::string cases[] = {
      R"({"game":"Night Harbour"})",
      R"({"email":7})",
      R"({"email":"no-at-sign"})",
      R"({"email":"two@at@signs.test"})",
      R"({"email":"a blank@studio.test"})",
      R"({"email":"tab\t@studio.test"})",
      R"({"email":"dev@studio.test","game":5})",
      R"({"email":"dev@studio.test","game":"line\nbreak"})",
      R"({"email":"dev@studio.test","game":")" + too_long + R"("})",
  };
  for (const auto& body : cases) {
    auto a = call("POST", "/notify", body);
    EXPECT_EQ(a.status, 400) << body << " -> " << a.body;
    EXPECT_FALSE(a.error().empty()) << body;
  }
  // No refused request stored anything.
  EXPECT_TRUE(waiting_list(*service_).empty());
}

TEST_F(StoreTest, NotifyKeepsOneEntryPerEmailAndGame) {
  // 200 characters, 400 bytes: the limit counts characters.
  std::string longest;
  // 200 two-byte UTF-8 characters, 400 bytes, still within the 200-character limit.
  for (int i = 0; i < 200; ++i) longest += "\xC3\xA9";
  const json sent[] = {
      {{"email", "Dev@Studio.test"}, {"game", "Night Harbour"}},
      {{"email", " dev@studio.test "}, {"game", "night harbour  "}},  // the same entry
      {{"email", "dev@studio.test"}, {"game", "Robert'); DROP TABLE waiting_list;--"}},
      {{"email", "dev@studio.test"}},
      {{"email", "dev@studio.test"}, {"game", nullptr}},  // the same entry as no name
      {{"email", "other@studio.test"}, {"game", "Night Harbour"}},
      {{"email", "other@studio.test"}, {"game", longest}},
  };
  for (const auto& body : sent) {
    auto a = post("/notify", body);
    EXPECT_EQ(a.status, 200) << body.dump() << " -> " << a.body;
  }
  using Row = std::pair<std::string, std::string>;
  // Duplicates are matched after trimming and without case, and the first spelling is the one
  // kept; a missing game and a null game are both stored as "".
  EXPECT_EQ(waiting_list(*service_), (std::vector<Row>{{"Dev@Studio.test", "Night Harbour"},
                                                       {"dev@studio.test", "Robert'); DROP TABLE waiting_list;--"},
                                                       {"dev@studio.test", ""},
                                                       {"other@studio.test", "Night Harbour"},
                                                       {"other@studio.test", longest}}));
}

TEST_F(StoreTest, NotifySlowsAFloodFromOneAddress) {
  int accepted = 0;
  Answer refused;
  // The loop stops at the first refusal, since a default Answer has status 0.
  for (int i = 0; i < 30 && refused.status == 0; ++i) {
    auto a = post("/notify", {{"email", "bot" + std::to_string(i) + "@spam.test"}});
    if (a.status == 200) ++accepted;
    else refused = a;
  }
  // Ten sign-ups from one address pass, and the eleventh is refused with 429.
  EXPECT_EQ(accepted, 10);
  EXPECT_EQ(refused.status, 429) << refused.body;
  EXPECT_FALSE(refused.error().empty());
  auto retry = refused.headers.find("Retry-After");
  ASSERT_NE(retry, refused.headers.end());
  // Retry-After must be a positive number of seconds.
  EXPECT_GT(std::atoi(retry->second.c_str()), 0) << retry->second;
  // The refused request stored nothing.
  EXPECT_EQ(waiting_list(*service_).size(), 10u);
}

TEST(StoreRateLimiter, ABurstThenOneRequestPerInterval) {
  using namespace std::chrono_literals;
  // Burst of 3, then one request per 10 s. take returns nothing when it lets a request through,
  // and the wait otherwise.
  RateLimiter limit(3, 10s);
  // A fixed time point keeps the test independent of the real clock.
  const auto t0 = RateLimiter::Clock::time_point{} + 1000s;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limit.take("a", t0)) << i;
  EXPECT_EQ(limit.take("a", t0), 10s);
  // At t0 + 4s the wait is 6 s, not a new 10 s, so refused calls do not push the next slot back.
  EXPECT_EQ(limit.take("a", t0 + 4s), 6s) << "refusals book nothing";
  EXPECT_FALSE(limit.take("b", t0)) << "another client is not slowed";
  // After one full interval exactly one more request passes, and the next must wait 10 s again.
  EXPECT_FALSE(limit.take("a", t0 + 10s));
  EXPECT_EQ(limit.take("a", t0 + 10s), 10s);
  // A quiet client gets its whole burst back, and no more.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limit.take("a", t0 + 500s)) << i;
  EXPECT_TRUE(limit.take("a", t0 + 500s));
}

TEST(StoreRateLimiter, TooManyClientsAtOnceWaitTogether) {
  using namespace std::chrono_literals;
  // The third argument lets the limiter follow at most 2 clients at once.
  RateLimiter limit(2, 10s, 2);
  const auto t0 = RateLimiter::Clock::time_point{} + 1000s;
  EXPECT_FALSE(limit.take("a", t0));
  EXPECT_FALSE(limit.take("b", t0));
  // With a and b followed, a new client c is refused.
  EXPECT_TRUE(limit.take("c", t0)) << "a third client while two are followed";
  EXPECT_FALSE(limit.take("a", t0 + 1s)) << "the followed ones keep their burst";
  // By t0 + 30s a and b are paid off, so c has room again.
  EXPECT_FALSE(limit.take("c", t0 + 30s)) << "room again once the others are paid off";
}

TEST(StoreOptions, CommandLine) {
  // --page-origin may repeat and keeps its order; --listen sets the port.
  auto o = parse_options({"--listen", "127.0.0.1:9000", "--data", "/tmp/x", "--catalog", "c.json", "--page-origin",
                          "halcyon://app", "--page-origin", "http://localhost:5173", "--public-url", "http://h:1/",
                          "--gog", "gog.json"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->port, 9000);
  EXPECT_EQ(o->public_url, "http://h:1/");
  EXPECT_EQ(o->page_origins, (std::vector<std::string>{"halcyon://app", "http://localhost:5173"}));
  // When not given, catalog_store_url keeps its built-in default.
  EXPECT_EQ(o->catalog_store_url, "https://store.halcyon.games");
  EXPECT_EQ(o->gog_file, std::filesystem::path("gog.json"));
  // The brackets around an IPv6 host are removed.
  EXPECT_EQ(parse_listen("[::1]:80")->first, "::1");
  // --catalog is required, --releases needs a signing key, and unknown flags are refused.
  EXPECT_FALSE(parse_options({"--data", "d"}));  // no catalog
  EXPECT_FALSE(parse_options({"--data", "d", "--catalog", "c", "--releases", "r"}));  // unsigned releases
  EXPECT_FALSE(parse_options({"--data", "d", "--catalog", "c", "--bogus", "1"}));

  // The HTTP, hashing and cloud limits each come from their own flag.
  auto limits = parse_options({"--data", "d", "--catalog", "c", "--threads", "64", "--header-timeout", "3",
                               "--idle-timeout", "2", "--hash-threads", "3", "--hash-queue", "9", "--cloud-quota",
                               "5000000"});
  ASSERT_TRUE(limits) << limits.error();
  EXPECT_EQ(limits->http.threads, 64u);
  EXPECT_EQ(limits->http.header_timeout, std::chrono::seconds(3));
  EXPECT_EQ(limits->http.idle_timeout, std::chrono::seconds(2));
  EXPECT_EQ(limits->hash_threads, 3u);
  EXPECT_EQ(limits->hash_queue, 9u);
  EXPECT_EQ(limits->cloud_quota, 5'000'000u);
  // A thread count must be a positive number that fits; zero, negative, non-numeric, empty and
  // overflowing values fail.
  for (const char* bad : {"0", "-1", "x", "", "99999999999999999999"})
    EXPECT_FALSE(parse_options({"--data", "d", "--catalog", "c", "--threads", bad})) << bad;
  // A port above 65535 is refused.
  EXPECT_FALSE(parse_listen("127.0.0.1:99999"));

  // --program splits at the first "=", so "/bin/Game=1.exe" stays whole; the option may repeat,
  // one entry per game.
  auto programs = parse_options({"--data", "d", "--catalog", "c", "--program", "wine-game=/bin/Game=1.exe",
                                 "--program", "other=o.exe"});
  ASSERT_TRUE(programs) << programs.error();
  EXPECT_EQ(programs->programs, (std::map<std::string, std::filesystem::path>{{"wine-game", "/bin/Game=1.exe"},
                                                                            {"other", "o.exe"}}));
  // A value with no "=", an empty game name or an empty path is refused.
  for (const char* bad : {"wine-game", "=game.exe", "wine-game="}) {
    EXPECT_FALSE(parse_options({"--data", "d", "--catalog", "c", "--program", bad})) << bad;
  }
}

}  // namespace
}  // namespace halcyon::store
