// Friends, presence, chat, profiles and avatars.
#include "store_fixture.h"

namespace halcyon::store {
namespace {

// Fixture for the social tests: it signs up three players and gives helpers that act as one of
// them by name, so each test reads as a script of who does what.
class SocialTest : public StoreTest {
 protected:
  // Three players: ada, bob and cyd (display name "Cyrielle").
  void SetUp() override {
    StoreTest::SetUp();
    // sign_up hands back the bearer token that every later request for that player sends; the
    // usernames are stored in lower case, so steps that send BOB or ADA show that lookups ignore
    // letter case.
    ada_ = sign_up("ada@example.org", {{"username", "ada"}, {"display_name", "Ada"}});
    bob_ = sign_up("bob@example.org", {{"username", "bob"}, {"display_name", "Bob"}});
    cy_ = sign_up("cyd@example.org", {{"username", "cyd"}, {"display_name", "Cyrielle"}});
  }
  // Any name other than "ada" or "bob" maps to cyd's token, so a misspelt actor silently acts as
  // cyd; the tests always call that player "cyd".
  const std::string& token(const std::string& who) { return who == "ada" ? ada_ : who == "bob" ? bob_ : cy_; }
  // Posts the JSON body with the named player's token, and returns the whole Answer so callers can
  // check status, error text and headers.
  Answer as(const std::string& who, const std::string& path, const json& body) { return post(path, body, token(who)); }
  // Uses EXPECT rather than ASSERT, so a wrong status is reported but the parsed body is still
  // returned and the caller's own check shows what came back.
  json get(const std::string& who, const std::string& path) {
    auto a = call("GET", path, "", token(who));
    EXPECT_EQ(a.status, 200) << path << " -> " << a.body;
    return a.doc();
  }
  // Reads the viewer's relation to another player from that player's profile; the values these
  // tests see are none, requested, incoming, friend and self.
  std::string relation(const std::string& viewer, const std::string& other) {
    return get(viewer, "/users/" + other)["user"]["relation"];
  }
  // Request then accept. An ASSERT failure inside this void helper only returns from the helper,
  // so the calling test keeps running after a fatal failure is recorded.
  void befriend(const std::string& a, const std::string& b) {
    ASSERT_EQ(as(a, "/friends/request", {{"username", b}}).status, 200);
    ASSERT_EQ(as(b, "/friends/respond", {{"username", a}, {"accept", true}}).status, 200);
  }
  // Writes an unlocked achievement row straight into the database, with no API call, so profile
  // and showcase tests can own achievements; find_user(...)->id assumes the username exists.
  void unlock(const std::string& username, const std::string& game, const std::string& ach) {
    service_->db().with([&](Db& db) {
      db.prepare("INSERT INTO achievements (user_id, game, ach, unlocked) VALUES (?, ?, ?, 1)")
          .bind(find_user(db, username)->id, game, ach)
          .run();
    });
  }
  // Sends the picture as the raw request body with a chosen Content-Type instead of JSON. An empty
  // token leaves out the Authorization header, which is how the anonymous upload is tested.
  Answer upload(const std::string& bytes, const std::string& type, const std::string& tok) {
    httplib::Client c("127.0.0.1", port_);
    httplib::Headers h;
    if (!tok.empty()) h.emplace("Authorization", "Bearer " + tok);
    auto r = c.Post("/me/avatar", h, bytes, type);
    // On a transport failure a default-constructed Answer comes back, so a dropped connection
    // shows up as a status mismatch rather than a crash.
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }

  std::string ada_, bob_, cy_;
};

// Table-driven: each step is one request, and after every step both directions of the relation are
// checked, so a change that shows only on one side is still caught.
TEST_F(SocialTest, FriendshipStateMachine) {
  struct Step {
    const char* actor;
    const char* path;
    json body;
    int status;
    const char* answer;     // the answer's status field, or its error's start
    const char* ada_sees;   // ada's relation to bob afterwards
    const char* bob_sees;   // bob's relation to ada afterwards
  };
  // The table walks the whole state machine. Requests to oneself or to an unknown name fail. A
  // repeated request in other letter case changes nothing. Only the receiver can answer, with a
  // real boolean. A refusal clears the request, and a friend who asks again gets "friend" back.
  // Removing twice succeeds both times, and crossing requests become a friendship.
  const Step steps[] = {
      {"ada", "/friends/request", {{"username", "ada"}}, 400, "you cannot send a friend request to yourself", "none", "none"},
      {"ada", "/friends/request", {{"username", "nobody"}}, 404, "there is no player", "none", "none"},
      {"ada", "/friends/request", {{"username", "bob"}}, 200, "requested", "requested", "incoming"},
      // Asking again changes nothing.
      {"ada", "/friends/request", {{"username", "BOB"}}, 200, "requested", "requested", "incoming"},
      {"ada", "/friends/respond", {{"username", "bob"}, {"accept", true}}, 404, "there is no friend request", "requested", "incoming"},
      {"bob", "/friends/respond", {{"username", "ada"}, {"accept", "yes"}}, 400, "accept must be true or false", "requested", "incoming"},
      {"bob", "/friends/respond", {{"username", "ada"}, {"accept", false}}, 200, "", "none", "none"},
      {"bob", "/friends/respond", {{"username", "ada"}, {"accept", true}}, 404, "there is no friend request", "none", "none"},
      {"ada", "/friends/request", {{"username", "bob"}}, 200, "requested", "requested", "incoming"},
      {"bob", "/friends/respond", {{"username", "ada"}, {"accept", true}}, 200, "", "friend", "friend"},
      {"bob", "/friends/request", {{"username", "ada"}}, 200, "friend", "friend", "friend"},
      {"ada", "/friends/remove", {{"username", "bob"}}, 200, "", "none", "none"},
      {"ada", "/friends/remove", {{"username", "bob"}}, 200, "", "none", "none"},
      // A request to someone who had asked already makes both friends.
      {"bob", "/friends/request", {{"username", "ada"}}, 200, "requested", "incoming", "requested"},
      {"ada", "/friends/request", {{"username", "bob"}}, 200, "friend", "friend", "friend"},
      // Removing also withdraws a pending request.
      {"ada", "/friends/remove", {{"username", "bob"}}, 200, "", "none", "none"},
      {"ada", "/friends/request", {{"username", "bob"}}, 200, "requested", "requested", "incoming"},
      {"ada", "/friends/remove", {{"username", "bob"}}, 200, "", "none", "none"},
      {"ada", "/friends/request", json::object(), 400, "username is required", "none", "none"},
  };
  // Counts steps only for the trace label.
  int n = 0;
  for (const auto& st : steps) {
    // Every failure inside this iteration carries the step number, actor, path and body, which
    // matters because most steps share the same expected values.
    SCOPED_TRACE("step " + std::to_string(n++) + ": " + st.actor + " " + st.path + " " + st.body.dump());
    auto a = as(st.actor, st.path, st.body);
    EXPECT_EQ(a.status, st.status) << a.body;
    // An empty answer on a 200 step means the status field is not checked; that covers respond and
    // remove, whose answers are not pinned.
    if (st.status == 200 && *st.answer) {
      EXPECT_EQ(a.doc()["status"], st.answer);
    }
    if (st.status != 200) {
      // rfind(prefix, 0) == 0 tests that the error begins with the expected text, so "there is no
      // player" also matches a longer message such as the one checked later for unknown profiles.
      EXPECT_EQ(a.error().rfind(st.answer, 0), 0u) << a.body;
    }
    EXPECT_EQ(relation("ada", "bob"), st.ada_sees);
    EXPECT_EQ(relation("bob", "ada"), st.bob_sees);
  }
  // A player viewing their own profile sees "self", which never appears in the table.
  EXPECT_EQ(relation("ada", "ada"), "self");
  // Signed out, a profile is still there, related to no one.
  EXPECT_EQ(call("GET", "/users/ada").doc()["user"]["relation"], "none");
  // Listing friends and sending requests both need a token, unlike reading a profile.
  EXPECT_EQ(call("GET", "/friends").status, 401);
  EXPECT_EQ(post("/friends/request", {{"username", "bob"}}).status, 401);
}

// Builds two friendships for ada (bob and cyd), one request from dee to ada, and one from bob to
// dee. This gives ada one incoming request and bob one outgoing request.
TEST_F(SocialTest, FriendsListRequestsAndPresence) {
  befriend("ada", "bob");
  befriend("cyd", "ada");
  // dee is signed up here, and its token is passed to post directly, because token() only knows
  // the three fixture players.
  std::string dee = sign_up("dee@example.org", {{"username", "dee"}, {"display_name", "Dee"}});
  ASSERT_EQ(as("bob", "/friends/request", {{"username", "dee"}}).status, 200);
  ASSERT_EQ(post("/friends/request", {{"username", "ada"}}, dee).status, 200);

  // Nobody has reported presence yet.
  json f = get("ada", "/friends");
  // The check pins bob at index 0 and cyd at index 1.
  ASSERT_EQ(f["friends"].size(), 2u);
  // The whole row is compared, so an added or missing field fails the test. The id is copied from
  // the answer because its value is not fixed, and it is then checked to be an integer.
  EXPECT_EQ(f["friends"][0], json({{"id", f["friends"][0]["id"]}, {"username", "bob"}, {"display_name", "Bob"},
                                   {"avatar", ""}, {"status", "offline"}, {"now_playing", ""}, {"unread", 0}}));
  EXPECT_EQ(f["friends"][1]["username"], "cyd");
  EXPECT_TRUE(f["friends"][0]["id"].is_number_integer());
  // Request rows carry only username, display name and avatar, without presence or unread fields.
  EXPECT_EQ(f["incoming"], json::array({{{"username", "dee"}, {"display_name", "Dee"}, {"avatar", ""}}}));
  EXPECT_EQ(f["outgoing"], json::array());
  EXPECT_EQ(get("bob", "/friends")["outgoing"], json::array({{{"username", "dee"}, {"display_name", "Dee"}, {"avatar", ""}}}));

  // The counts come with /me and every presence report.
  json me = get("ada", "/me");
  // requests counts only incoming pending requests; ada's is the one from dee. Outgoing requests
  // are not counted.
  EXPECT_EQ(me["requests"], 1);
  EXPECT_EQ(me["unread"], 0);
  // The presence answer holds exactly these two counts and nothing else.
  EXPECT_EQ(as("ada", "/presence", {{"playing", ""}}).doc(), json({{"requests", 1}, {"unread", 0}}));

  // Looks a friend up by username in ada's list. The "missing" pair keeps a failed lookup from
  // matching any real status.
  auto status_of = [&](const std::string& who) {
    json list = get("ada", "/friends");
    for (const auto& row : list["friends"])
      if (row["username"] == who) return std::pair{row["status"].get<std::string>(), row["now_playing"].get<std::string>()};
    return std::pair{std::string("missing"), std::string()};
  };
  ASSERT_EQ(as("bob", "/presence", {{"playing", ""}}).status, 200);
  // An empty game means online with an empty now_playing.
  EXPECT_EQ(status_of("bob"), std::pair(std::string("online"), std::string()));
  ASSERT_EQ(as("cyd", "/presence", {{"playing", "skylark"}}).status, 200);
  EXPECT_EQ(status_of("cyd"), std::pair(std::string("playing"), std::string("skylark")));
  // A game from the player's own PC goes by its title.
  ASSERT_EQ(as("bob", "/presence", {{"playing", "  My Old Game \u00e9 "}}).status, 200);
  EXPECT_EQ(status_of("bob"), std::pair(std::string("playing"), std::string("My Old Game \u00e9")));
  json profile = get("ada", "/users/cyd")["user"];
  EXPECT_EQ(profile["status"], "playing");
  EXPECT_EQ(profile["now_playing"], "skylark");

  // Online means seen within 90 seconds.
  later(90);
  // Exactly 90 seconds after cyd's report, cyd still counts as playing.
  EXPECT_EQ(status_of("cyd").first, "playing");
  later(1);
  // One second later the status drops to offline and now_playing is cleared, so the cut-off
  // includes the 90th second.
  EXPECT_EQ(status_of("cyd"), std::pair(std::string("offline"), std::string()));
  // A fresh report brings the status back at once.
  ASSERT_EQ(as("cyd", "/presence", {{"playing", "skylark"}}).status, 200);
  EXPECT_EQ(status_of("cyd").first, "playing");
  // Signing out is going offline.
  ASSERT_EQ(as("cyd", "/auth/logout", json::object()).status, 200);
  // Logging out shows as offline right away, without waiting for the 90 seconds.
  EXPECT_EQ(status_of("cyd").first, "offline");

  // Answering the request clears the count.
  ASSERT_EQ(as("ada", "/friends/respond", {{"username", "dee"}, {"accept", false}}).status, 200);
  // Declining dee's request takes ada's count from 1 to 0.
  EXPECT_EQ(as("ada", "/presence", {{"playing", ""}}).doc()["requests"], 0);

  // Refused in turn: 201 characters, a control character, and a number instead of text.
  const json bad_presence[] = {{{"playing", repeat("x", 201)}}, {{"playing", "a\u0001b"}}, {{"playing", 5}}};
  for (const auto& body : bad_presence) {
    auto a = as("ada", "/presence", body);
    EXPECT_EQ(a.status, 400) << body.dump();
    EXPECT_FALSE(a.error().empty());
  }
  // 200 copies of é are accepted even though they take 400 bytes in UTF-8, while 201 x's are
  // refused, so the limit counts characters.
  EXPECT_EQ(as("ada", "/presence", {{"playing", repeat("\u00e9", 200)}}).status, 200);
}

// Chat is allowed only between friends, with checks on message bodies, unread counts, read marking
// and the after cursor.
TEST_F(SocialTest, MessagesOnlyBetweenFriends) {
  auto strangers = as("ada", "/messages/bob", {{"body", "hello"}});
  // Between strangers both sending and reading are forbidden (403). An unknown recipient gives
  // 404.
  EXPECT_EQ(strangers.status, 403);
  EXPECT_EQ(strangers.error(), "you can only chat with your friends");
  EXPECT_EQ(call("GET", "/messages/bob?after=0", "", ada_).status, 403);
  EXPECT_EQ(as("ada", "/messages/nobody", {{"body", "hello"}}).status, 404);
  // A pending request is not a friendship.
  ASSERT_EQ(as("ada", "/friends/request", {{"username", "bob"}}).status, 200);
  // A pending request is not enough for chat.
  EXPECT_EQ(as("ada", "/messages/bob", {{"body", "hello"}}).status, 403);
  ASSERT_EQ(as("bob", "/friends/respond", {{"username", "ada"}, {"accept", true}}).status, 200);

  struct Case {
    json body;
    int status;
  };
  // Bodies that are empty, whitespace only, over 1000 characters, hold a bell character, are not
  // text, or are missing are refused. A newline is allowed, and 1000 é's are accepted, so here too
  // the limit counts characters. Three messages from ada get through.
  const Case cases[] = {
      {{{"body", ""}}, 400},
      {{{"body", " \n\t "}}, 400},
      {{{"body", repeat("m", 1001)}}, 400},
      {{{"body", "bell \u0007"}}, 400},
      {{{"body", 42}}, 400},
      {json::object(), 400},
      {{{"body", "hello"}}, 200},
      {{{"body", "two\nlines"}}, 200},
      {{{"body", repeat("\u00e9", 1000)}}, 200},
  };
  for (const auto& c : cases) {
    auto a = as("ada", "/messages/bob", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.dump().substr(0, 60) << " -> " << a.body;
    if (c.status != 200) {
      EXPECT_FALSE(a.error().empty());
    }
  }
  // bob's reply gives ada one unread message.
  ASSERT_EQ(as("bob", "/messages/ada", {{"body", "hi ada"}}).status, 200);

  // Bob has three unread, from ada.
  EXPECT_EQ(get("bob", "/me")["unread"], 3);
  // The unread count is the same from /me, from a presence report, and per friend in the list.
  EXPECT_EQ(as("bob", "/presence", {{"playing", ""}}).doc()["unread"], 3);
  EXPECT_EQ(get("bob", "/friends")["friends"][0]["unread"], 3);
  EXPECT_EQ(get("ada", "/friends")["friends"][0]["unread"], 1);

  // The name in the path ignores letter case, and after=0 returns all four messages in id order.
  json all = get("bob", "/messages/ADA?after=0")["messages"];
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["body"], "hello");
  EXPECT_EQ(all[0]["sender"], "ada");
  // mine is judged from the reader's side: false on ada's messages and true on bob's own reply.
  EXPECT_EQ(all[0]["mine"], false);
  EXPECT_TRUE(all[0]["created"].is_number_integer());
  EXPECT_EQ(all[1]["body"], "two\nlines");
  EXPECT_EQ(all[3]["body"], "hi ada");
  EXPECT_EQ(all[3]["mine"], true);
  // Ids rise strictly, which is what lets an id serve as the after cursor.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i]["id"], all[i - 1]["id"]);
  // Reading them marked them read, for bob only.
  EXPECT_EQ(get("bob", "/me")["unread"], 0);
  EXPECT_EQ(get("ada", "/me")["unread"], 1);

  // The last seen id used as after returns only newer messages, and an empty list when there are
  // none.
  std::int64_t last = all[3]["id"];
  EXPECT_EQ(get("bob", "/messages/ada?after=" + std::to_string(last))["messages"], json::array());
  ASSERT_EQ(as("ada", "/messages/bob", {{"body", "later"}}).status, 200);
  json newer = get("bob", "/messages/ada?after=" + std::to_string(last))["messages"];
  ASSERT_EQ(newer.size(), 1u);
  EXPECT_EQ(newer[0]["body"], "later");
  // Without after, all five messages come back.
  EXPECT_EQ(get("bob", "/messages/ada")["messages"].size(), 5u);
  // A negative, non-numeric or empty after is refused with 400 rather than treated as 0.
  for (const auto& bad : {"/messages/ada?after=-1", "/messages/ada?after=abc", "/messages/ada?after="})
    EXPECT_EQ(call("GET", bad, "", bob_).status, 400) << bad;

  // After the friendship ends, the chat is closed and its unread no longer count.
  ASSERT_EQ(as("bob", "/messages/ada", {{"body", "bye"}}).status, 200);
  // ada never read bob's messages, so "hi ada" and "bye" make 2.
  EXPECT_EQ(get("ada", "/me")["unread"], 2);
  ASSERT_EQ(as("ada", "/friends/remove", {{"username", "bob"}}).status, 200);
  // Ending the friendship drops those unread messages from the count.
  EXPECT_EQ(get("ada", "/me")["unread"], 0);
  // After removal, sending and reading are both refused again, from either side.
  EXPECT_EQ(as("bob", "/messages/ada", {{"body", "wait"}}).status, 403);
  EXPECT_EQ(call("GET", "/messages/bob?after=0", "", ada_).status, 403);
}

// Sends up to 40 messages as fast as the test can.
TEST_F(SocialTest, AFloodOfMessagesIsSlowed) {
  befriend("ada", "bob");
  int sent = 0;
  Answer refused;
  // The loop ends at the first refusal: refused only gets a non-zero status once an answer is not
  // 200.
  for (int i = 0; i < 40 && refused.status == 0; ++i) {
    auto a = as("ada", "/messages/bob", {{"body", "spam " + std::to_string(i)}});
    if (a.status == 200) ++sent;
    else refused = a;
  }
  // At least 20 messages must pass before slowing starts; the exact limit is not pinned.
  EXPECT_GE(sent, 20);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.error(), "you are sending messages too quickly, please wait a moment");
  // The refusal tells the client when to retry.
  EXPECT_TRUE(refused.headers.count("Retry-After"));
  // Others still chat.
  EXPECT_EQ(as("bob", "/messages/ada", {{"body", "calm"}}).status, 200);
}

// Each field of a profile edit is checked on its own; a refused edit must leave the profile
// untouched, and a good one must be stored as normalised.
TEST_F(SocialTest, ProfileEditsAreCheckedFieldByField) {
  unlock("ada", "skylark", "first_flight");
  unlock("ada", "skylark", "gilded");
  unlock("bob", "luanti", "first_launch");
  struct Case {
    json body;
    int status;
    const char* error;
  };
  // Shared expected errors, kept as strings so that c_str() stays valid for the whole table.
  const std::string accent_error = "the accent colour must be one of the eight offered";
  const std::string background_error = "the background must be an http or https address";
  // Display names need 1 to 32 visible characters and no tabs. Usernames need 3 to 24 ASCII
  // characters with no spaces or slashes. BOB is taken whatever the case. "Search" is taken
  // because /users/search is the search route next to /users/<name>. A bio is at most 400
  // characters with no NUL or bell. An accent must be one of the eight offered colours. A
  // background must be a plain http or https address with a host and no spaces, quotes, brackets,
  // backslashes or leading space. A showcase is a list of up to six game:achievement entries that
  // the player has unlocked.
  const Case cases[] = {
      {{{"display_name", ""}}, 400, "a display name has 1 to 32 characters"},
      {{{"display_name", "   "}}, 400, "a display name has 1 to 32 characters"},
      {{{"display_name", repeat("d", 33)}}, 400, "a display name has 1 to 32 characters"},
      {{{"display_name", "tab\there"}}, 400, "a display name has 1 to 32 characters"},
      {{{"display_name", 7}}, 400, "display_name must be text"},
      {{{"username", "ab"}}, 400, "a username has 3 to 24 characters"},
      {{{"username", repeat("u", 25)}}, 400, "a username has 3 to 24 characters"},
      {{{"username", "with space"}}, 400, "a username has 3 to 24 characters"},
      {{{"username", "\u00e9lodie"}}, 400, "a username has 3 to 24 characters"},
      {{{"username", "slash/name"}}, 400, "a username has 3 to 24 characters"},
      {{{"username", "BOB"}}, 409, "that username is taken"},
      {{{"username", "Search"}}, 409, "that username is taken"},
      {{{"bio", repeat("b", 401)}}, 400, "a bio has at most 400 characters"},
      {{{"bio", std::string("nul \0 inside", 12)}}, 400, "the bio holds characters"},
      {{{"bio", "bell \u0007"}}, 400, "the bio holds characters"},
      {{{"accent", "#123456"}}, 400, accent_error.c_str()},
      {{{"accent", ""}}, 400, accent_error.c_str()},
      {{{"accent", "red"}}, 400, accent_error.c_str()},
      {{{"background", "ftp://example.org/a.png"}}, 400, background_error.c_str()},
      {{{"background", "javascript:alert(1)"}}, 400, background_error.c_str()},
      {{{"background", "data:image/png;base64,AAAA"}}, 400, background_error.c_str()},
      {{{"background", "https://"}}, 400, background_error.c_str()},
      {{{"background", "https:///path"}}, 400, background_error.c_str()},
      {{{"background", "https://example.org/a b.png"}}, 400, background_error.c_str()},
      {{{"background", "https://example.org/a\".png"}}, 400, background_error.c_str()},
      {{{"background", "https://example.org/a'.png"}}, 400, background_error.c_str()},
      {{{"background", "https://example.org/a(1).png"}}, 400, background_error.c_str()},
      {{{"background", "https://example.org/a\\b.png"}}, 400, background_error.c_str()},
      {{{"background", "https://example.org/\ta.png"}}, 400, background_error.c_str()},
      {{{"background", "https://example.org/\u00a0a.png"}}, 400, background_error.c_str()},
      {{{"background", " https://example.org/a.png"}}, 400, background_error.c_str()},
      {{{"showcase", "skylark:gilded"}}, 400, "showcase must be a list"},
      {{{"showcase", {1}}}, 400, "showcase must be a list"},
      {{{"showcase", {"skylark"}}}, 400, "a showcase entry is a game id"},
      {{{"showcase", {"luanti:first_launch"}}}, 400, "the showcase may only hold achievements you have unlocked"},
      {{{"showcase", {"a:1", "a:2", "a:3", "a:4", "a:5", "a:6", "a:7"}}}, 400, "a showcase holds at most 6 achievements"},
      // One bad field stops the others too.
      {{{"display_name", "Fine"}, {"accent", "#000000"}}, 400, accent_error.c_str()},
  };
  // A snapshot taken before any refused edit, compared afterwards to prove none of them was partly
  // applied.
  const json before = get("ada", "/me")["user"];
  for (const auto& c : cases) {
    auto a = as("ada", "/me", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.dump() << " -> " << a.body;
    EXPECT_EQ(a.error().rfind(c.error, 0), 0u) << c.body.dump() << " -> " << a.body;
  }
  EXPECT_EQ(get("ada", "/me")["user"], before);

  // Shows the stored forms: the display name is trimmed, the username keeps its typed case, the
  // accent is lower-cased, query and fragment stay in the background address, and the repeated
  // showcase entry is dropped while first-seen order is kept.
  auto saved = as("ada", "/me",
                  {{"display_name", "  Ada Lovelace  "},
                   {"username", "Ada.L-1_"},
                   {"bio", "Line one\nLine two"},
                   {"accent", "#E0459B"},
                   {"background", "https://cdn.example.org/shots/skylark-1.jpg?w=1280&h=720#top"},
                   {"showcase", {"skylark:gilded", "skylark:first_flight", "skylark:gilded"}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  json me = get("ada", "/me")["user"];
  EXPECT_EQ(me["display_name"], "Ada Lovelace");
  EXPECT_EQ(me["username"], "Ada.L-1_");
  EXPECT_EQ(me["bio"], "Line one\nLine two");
  EXPECT_EQ(me["accent"], "#e0459b");
  EXPECT_EQ(me["background"], "https://cdn.example.org/shots/skylark-1.jpg?w=1280&h=720#top");
  EXPECT_EQ(me["showcase"], json::array({"skylark:gilded", "skylark:first_flight"}));
  // The owner's own /me still shows the e-mail address.
  EXPECT_EQ(me["email"], "ada@example.org");

  // Fields left out stay; a changed letter case of one's own name is no clash;
  // an empty background and showcase clear them.
  ASSERT_EQ(as("ada", "/me", {{"username", "ADA.l-1_"}, {"background", ""}, {"showcase", json::array()}}).status, 200);
  me = get("ada", "/me")["user"];
  EXPECT_EQ(me["username"], "ADA.l-1_");
  EXPECT_EQ(me["display_name"], "Ada Lovelace");
  EXPECT_EQ(me["background"], "");
  EXPECT_EQ(me["showcase"], json::array());
  // The old name is free again and the new one finds the profile.
  EXPECT_EQ(call("GET", "/users/ada").status, 404);
  EXPECT_EQ(call("GET", "/users/ada.L-1_").doc()["user"]["display_name"], "Ada Lovelace");
  // Once freed, the old name can be taken by another player.
  EXPECT_EQ(as("bob", "/me", {{"username", "ada"}}).status, 200);
  // Editing a profile needs a token.
  EXPECT_EQ(post("/me", {{"bio", "x"}}).status, 401);
}

// Another player's view of a profile shows games, play time, achievements, badges and the friend
// count.
TEST_F(SocialTest, ProfileShowsGamesFiguresShowcaseAndJoinDate) {
  befriend("ada", "bob");
  befriend("ada", "cyd");
  grant("ada@example.org", "skylark");
  ASSERT_EQ(as("ada", "/playtime", {{"game", "skylark"}, {"seconds", 3600}}).status, 200);
  unlock("ada", "skylark", "first_flight");
  ASSERT_EQ(as("ada", "/me", {{"showcase", {"skylark:first_flight"}}, {"bio", "hi"}}).status, 200);
  // The badge is written straight to the database, since no request in these tests grants one.
  service_->db().with([](Db& db) { add_badge(db, find_user(db, "ada")->id, "founder"); });

  // The lookup by ADA returns the username as stored, in lower case.
  json p = get("bob", "/users/ADA");
  json user = p["user"];
  EXPECT_EQ(user["username"], "ada");
  EXPECT_EQ(user["display_name"], "Ada");
  EXPECT_EQ(user["avatar"], "");
  EXPECT_EQ(user["badges"], json::array({"founder"}));
  EXPECT_EQ(user["bio"], "hi");
  // An accent that was never set comes back as the default colour.
  EXPECT_EQ(user["accent"], "#1f7fd8");
  EXPECT_EQ(user["background"], "");
  EXPECT_EQ(user["showcase"], json::array({"skylark:first_flight"}));
  EXPECT_EQ(user["relation"], "friend");
  EXPECT_EQ(user["status"], "offline");
  EXPECT_EQ(user["now_playing"], "");
  // The join time and last_played are checked only to within a minute of now.
  EXPECT_LE(std::abs(user["created"].get<std::int64_t>() - unix_now()), 60);
  // Other players never see the e-mail address.
  EXPECT_FALSE(user.contains("email"));
  json stats = p["stats"];
  EXPECT_EQ(stats["owned"], json::array({"skylark"}));
  ASSERT_EQ(stats["playtime"].size(), 1u);
  EXPECT_EQ(stats["playtime"][0]["game"], "skylark");
  EXPECT_EQ(stats["playtime"][0]["seconds"], 3600);
  EXPECT_LE(std::abs(stats["playtime"][0]["last_played"].get<std::int64_t>() - unix_now()), 60);
  EXPECT_EQ(stats["achievements"], json::array({{{"game", "skylark"}, {"ach", "first_flight"}}}));
  // The count 2 is bob and cyd.
  EXPECT_EQ(stats["friends"], 2);
  // bob and cyd are both ada's friends but not each other's, so friendship does not carry over.
  EXPECT_EQ(get("cyd", "/users/bob")["user"]["relation"], "none");

  auto missing = call("GET", "/users/nobody");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error(), "there is no player with that username");
  // Looking up by e-mail finds no one.
  EXPECT_EQ(call("GET", "/users/ada@example.org").status, 404);
}

// Search matches usernames and display names without regard to case, has limits on the query, and
// leaves out the caller.
TEST_F(SocialTest, SearchFindsNamesWithoutCase) {
  ASSERT_EQ(as("cyd", "/me", {{"display_name", "\u00c9lodie Martin"}}).status, 200);
  // 25 extra players, player0 to player24, so that "player" matches more than the 20-result cap.
  for (int i = 0; i < 25; ++i) sign_up("p" + std::to_string(i) + "@example.org", {{"username", "player" + std::to_string(i)}});
  sign_up("pct@example.org", {{"username", "per_cent"}, {"display_name", "100% sure"}});

  // Returns the usernames in the order the answer lists them, with the query encoded for the URL.
  auto names = [&](const std::string& who, const std::string& q) {
    std::vector<std::string> out;
    json found = get(who, "/users/search?q=" + httplib::detail::encode_query_param(q));
    for (const auto& u : found["users"])
      out.push_back(u["username"]);
    return out;
  };
  EXPECT_EQ(names("ada", "BO"), std::vector<std::string>({"bob"}));
  // É in upper case finds é in a display name, so case folding goes beyond ASCII.
  EXPECT_EQ(names("ada", "\u00c9LO"), std::vector<std::string>({"cyd"}));  // by display name, beyond ASCII
  EXPECT_EQ(names("ada", "\u00e9lodie m"), std::vector<std::string>({"cyd"}));
  // Outer spaces are trimmed before matching.
  EXPECT_EQ(names("ada", "  bob  "), std::vector<std::string>({"bob"}));
  // The caller is not among the players found.
  EXPECT_EQ(names("ada", "ada"), std::vector<std::string>());
  // At most 20; an exact username first.
  auto many = names("ada", "player1");
  ASSERT_FALSE(many.empty());
  EXPECT_EQ(many[0], "player1");
  // 25 players match "player" but only 20 come back.
  EXPECT_EQ(names("ada", "player").size(), 20u);
  // LIKE wildcards are plain characters.
  EXPECT_EQ(names("ada", "0%"), std::vector<std::string>({"per_cent"}));
  EXPECT_EQ(names("ada", "r_c"), std::vector<std::string>({"per_cent"}));

  // After trimming, each of these has fewer than two letters; a single é is refused even though it
  // is two bytes.
  for (const auto& q : {"", "b", " b ", "\u00e9"}) {
    auto a = call("GET", "/users/search?q=" + httplib::detail::encode_query_param(q), "", ada_);
    EXPECT_EQ(a.status, 400) << q;
    EXPECT_EQ(a.error(), "type at least 2 letters");
  }
  // A 65-character query is refused.
  EXPECT_EQ(call("GET", "/users/search?q=" + repeat("x", 65), "", ada_).status, 400);
  // Searching needs a token.
  EXPECT_EQ(call("GET", "/users/search?q=bob").status, 401);
}

// A few bytes that begin each kind of file.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + "rest";
// Each constant is only a short opening plus filler, so the service must judge the kind of file
// from the first bytes alone.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10) + "rest";
const std::string kWebp = std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + "rest";
// Both GIF openings are accepted; a third, similar opening is refused in the avatar cases.
const std::string kGif87 = "GIF87a" + std::string("\x01\0\x01\0", 4);
const std::string kGif89 = "GIF89a" + std::string("\x01\0\x01\0", 4);

// The stored type comes from the picture's first bytes; the Content-Type the client claims is
// ignored.
TEST_F(SocialTest, AvatarsAreKnownByTheirFirstBytes) {
  struct Case {
    std::string bytes;
    const char* claimed;
    const char* served;  // the type it is served with, or empty when refused
  };
  // Markup such as SVG, XML or HTML is refused whatever type is claimed. A RIFF file of another
  // form, cut-short openings, an unknown format and an empty body are refused too.
  const Case cases[] = {
      {kPng, "image/png", "image/png"},
      {kPng, "image/svg+xml", "image/png"},  // the claim does not matter
      {kJpeg, "image/jpeg", "image/jpeg"},
      {kWebp, "application/octet-stream", "image/webp"},
      {kGif87, "image/gif", "image/gif"},
      {kGif89, "image/gif", "image/gif"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", "image/png", ""},
      {"<?xml version=\"1.0\"?><svg/>", "image/svg+xml", ""},
      {"<html><body>hi</body></html>", "image/png", ""},
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "image/webp", ""},
      {"GIF88a", "image/gif", ""},
      {std::string("\x89PNG\r\n", 6), "image/png", ""},  // cut short
      {std::string("\xff\xd8", 2), "image/jpeg", ""},
      {"BM6\0\0\0", "image/bmp", ""},
      {"", "image/png", ""},
  };
  for (const auto& c : cases) {
    auto a = upload(c.bytes, c.claimed, ada_);
    // An empty served type marks a case that must be refused.
    if (!*c.served) {
      EXPECT_EQ(a.status, 400) << c.bytes.substr(0, 12);
      EXPECT_EQ(a.error(), "the picture must be a PNG, JPEG, WebP or GIF image");
      continue;
    }
    ASSERT_EQ(a.status, 200) << a.body;
    std::string path = a.doc()["avatar"];
    // The returned path sits under /avatars/ and becomes the avatar field in /me.
    EXPECT_EQ(path.rfind("/avatars/", 0), 0u);
    EXPECT_EQ(get("ada", "/me")["user"]["avatar"], path);
    auto served = call("GET", path);
    EXPECT_EQ(served.status, 200);
    // The served body is exactly the uploaded bytes.
    EXPECT_EQ(served.body, c.bytes);
    // The served type is the detected kind, not the claim; find()->second assumes the header is
    // present.
    EXPECT_EQ(served.headers.find("Content-Type")->second, c.served);
    // nosniff stops browsers from guessing another type from the content.
    EXPECT_EQ(served.headers.find("X-Content-Type-Options")->second, "nosniff");
  }
}

// Each new upload replaces the old file, and uploads are limited in size, need a token, and are
// served only under valid names.
TEST_F(SocialTest, AvatarUploadsAreLimitedAndReplaceTheOldPicture) {
  auto first = upload(kPng, "image/png", ada_);
  ASSERT_EQ(first.status, 200);
  std::string old_path = first.doc()["avatar"];
  auto second = upload(kJpeg, "image/jpeg", ada_);
  ASSERT_EQ(second.status, 200);
  std::string new_path = second.doc()["avatar"];
  EXPECT_NE(new_path, old_path);
  // The replaced picture is deleted, not merely unlinked from the profile.
  EXPECT_EQ(call("GET", old_path).status, 404);
  EXPECT_EQ(call("GET", new_path).status, 200);
  // Friends and searches see the new picture.
  befriend("ada", "bob");
  // Friend lists and search results both show the current path.
  EXPECT_EQ(get("bob", "/friends")["friends"][0]["avatar"], new_path);
  EXPECT_EQ(get("bob", "/users/search?q=ad")["users"][0]["avatar"], new_path);

  // kPng is 20 bytes, so this body is 20 bytes over 2 MiB.
  std::string big = kPng + std::string(2 * 1024 * 1024, 'x');
  auto too_big = upload(big, "image/png", ada_);
  EXPECT_EQ(too_big.status, 413);
  EXPECT_EQ(too_big.error(), "the picture is larger than 2 MiB");
  // Exactly 2 MiB (2097152 bytes) is accepted, so the limit includes its bound.
  std::string fits = kPng + std::string(2 * 1024 * 1024 - kPng.size(), 'x');
  EXPECT_EQ(upload(fits, "image/png", ada_).status, 200);
  // Uploading needs a token.
  EXPECT_EQ(upload(kPng, "image/png", "").status, 401);
  // Only the current picture is kept.
  std::size_t files = 0;
  // Three uploads succeeded (first, second and fits), yet the avatars folder under the fixture's
  // data directory holds just one file.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_ / "data" / "avatars")) ++files;
  EXPECT_EQ(files, 1u);

  // Path traversal, plain or URL-encoded, a short name, and a well-formed name with an SVG ending
  // all give 404.
  for (const auto& path : {"/avatars/../store.db", "/avatars/%2e%2e%2fstore.db", "/avatars/0123.png",
                           "/avatars/0123456789abcdef0123456789abcdef.svg"})
    EXPECT_EQ(call("GET", path).status, 404) << path;

  // The page's preflight for the raw upload.
  auto preflight = call("OPTIONS", "/me/avatar", "", "",
                        {{"Origin", "halcyon://app"}, {"Access-Control-Request-Method", "POST"},
                         {"Access-Control-Request-Headers", "authorization, content-type"}});
  // The preflight answers 204 and lists POST and Content-Type, matched against the lower-case
  // header names the page asked for.
  EXPECT_EQ(preflight.status, 204);
  EXPECT_NE(preflight.headers.find("Access-Control-Allow-Methods")->second.find("POST"), std::string::npos);
  EXPECT_NE(preflight.headers.find("Access-Control-Allow-Headers")->second.find("Content-Type"), std::string::npos);
}

}  // namespace
}  // namespace halcyon::store
