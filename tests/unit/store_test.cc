#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "host/store/store.h"
#include "platform/linux/key_store.h"
#include "testing/host.h"
#include "testing/scoped_env.h"

namespace halcyon {
namespace {

using test::read_file;
using test::TestHost;
using test::write_file;

const char* kFullStore = R"({
  "settings": {
    "install_dir": "/games",
    "catalog_url": "https://example.test/catalog.json",
    "token": ""
  },
  "installed": {
    "luanti": {
      "id": "luanti",
      "version": "5.10.0",
      "dir": "/games/Luanti",
      "exe": "bin/luanti.exe",
      "size_bytes": 123456789012,
      "title": "",
      "local": false
    }
  },
  "cloud": {
    "skylark": 1734567890123
  }
})";

TEST(StoreFile, WrittenFormIsByteForByte) {
  auto store = parse_store(kFullStore);
  ASSERT_TRUE(store);
  EXPECT_EQ(written_form(*store, "").value(), kFullStore);

  Store empty;
  EXPECT_EQ(written_form(empty, "").value(),
            "{\n  \"settings\": {\n    \"install_dir\": \"\",\n    \"catalog_url\": \"\",\n    \"token\": \"\"\n  },\n"
            "  \"installed\": {},\n  \"cloud\": {}\n}");
}

TEST(StoreFile, InvalidFilesLoadAsTheEmptyStore) {
  const std::string good_settings = R"("settings": {"install_dir": "/x", "catalog_url": "u"})";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{"},
      {"not UTF-8", "{\"settings\": {\"install_dir\": \"\xff\", \"catalog_url\": \"\"}, \"installed\": {}}"},
      {"array", "[]"},
      {"settings missing", R"({"installed": {}})"},
      {"installed missing", "{" + good_settings + "}"},
      {"catalog_url missing", R"({"settings": {"install_dir": "/x"}, "installed": {}})"},
      {"token wrong type", R"({"settings": {"install_dir": "/x", "catalog_url": "u", "token": 5}, "installed": {}})"},
      {"record without exe",
       "{" + good_settings + R"(, "installed": {"a": {"id": "a", "version": "", "dir": "/d", "size_bytes": 0}}})"},
      {"negative size",
       "{" + good_settings +
           R"(, "installed": {"a": {"id": "a", "version": "", "dir": "/d", "exe": "e", "size_bytes": -1}}})"},
      {"local not boolean",
       "{" + good_settings +
           R"(, "installed": {"a": {"id": "a", "version": "", "dir": "/d", "exe": "e", "size_bytes": 0, "local": 1}}})"},
      {"cloud value text", "{" + good_settings + R"(, "installed": {}, "cloud": {"a": "1"}})"},
      {"duplicate top-level key", "{" + good_settings + ", " + good_settings + R"(, "installed": {}})"},
      {"duplicate nested key",
       R"({"settings": {"install_dir": "/x", "install_dir": "/y", "catalog_url": "u"}, "installed": {}})"},
  };
  for (const auto& [name, text] : cases) {
    TestHost host;
    write_file(host.data_dir() / "halcyon.json", text);
    host.start();
    auto state = host.call("get_state").value();
    EXPECT_EQ(state["settings"]["install_dir"], default_install_root().string()) << name;
    EXPECT_EQ(state["settings"]["catalog_url"], default_catalog_url()) << name;
    EXPECT_TRUE(state["installed"].empty()) << name;
    EXPECT_EQ(read_file(host.data_dir() / "halcyon.json"), text) << name << ": the bad file stays until a save";
  }
}

TEST(StoreFile, OptionalKeysTakeDefaultsAndExtraKeysAreIgnored) {
  TestHost host;
  write_file(host.data_dir() / "halcyon.json", R"({"settings": {"install_dir": "", "catalog_url": "", "extra": 1},
    "installed": {"a": {"id": "a", "version": "1", "dir": "/d", "exe": "e", "size_bytes": 7, "more": true}}})");
  host.start();
  auto state = host.call("get_state").value();
  EXPECT_EQ(state["settings"]["token"], "");
  EXPECT_EQ(state["settings"]["install_dir"], default_install_root().string());
  EXPECT_EQ(state["installed"]["a"],
            json::parse(R"({"id": "a", "version": "1", "dir": "/d", "exe": "e", "size_bytes": 7, "title": "",
                            "local": false})"));
  EXPECT_TRUE(host.state->store.cloud.empty());
  // Defaults live in memory only: the file keeps "" until the next save.
  EXPECT_NE(read_file(host.data_dir() / "halcyon.json").find(R"("install_dir": "")"), std::string::npos);
  ASSERT_TRUE(host.call("set_token", {{"token", ""}}));
  auto saved = parse_store(read_file(host.data_dir() / "halcyon.json"));
  EXPECT_EQ(saved->settings.install_dir, default_install_root().string());
}

TEST(StoreFile, FirstSaveKeepsAFileThatFailedToLoad) {
  TestHost host;
  write_file(host.data_dir() / "halcyon.json", "{ truncated");
  host.start();
  ASSERT_TRUE(host.call("set_token", {{"token", ""}}));
  EXPECT_EQ(read_file(host.data_dir() / "halcyon.json.bad"), "{ truncated");
  EXPECT_TRUE(parse_store(read_file(host.data_dir() / "halcyon.json")));
}

TEST(SetInstallDir, CreatesNestedFoldersAndStoresTheTextAsGiven) {
  TestHost host;
  auto nested = (host.dir / "a" / "b" / "c").string() + "/";
  ASSERT_TRUE(host.call("set_install_dir", {{"dir", nested}}));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(host.call("get_state").value()["settings"]["install_dir"], nested);

  ASSERT_TRUE(host.call("set_install_dir", {{"dir", ""}}));
  EXPECT_EQ(host.call("get_state").value()["settings"]["install_dir"], "");
  // An empty root means the default one, which the state names for the page.
  EXPECT_EQ(host.call("get_state").value()["default_install_dir"], default_install_root().string());
  host.start();
  EXPECT_EQ(host.call("get_state").value()["settings"]["install_dir"], default_install_root().string());
}

TEST(SetInstallDir, FolderThatCannotBeMadeFails) {
  TestHost host;
  write_file(host.dir / "file", "x");
  auto r = host.call("set_install_dir", {{"dir", (host.dir / "file" / "sub").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("cannot use that folder: ", 0), 0u) << r.error();
  EXPECT_EQ(host.call("get_state").value()["settings"]["install_dir"], default_install_root().string());
}

TEST(SetToken, TokenIsProtectedInTheFileAndSurvivesARestart) {
  TestHost host;
  const std::string token = "tok-5f3a9c1e-secret-value";
  ASSERT_TRUE(host.call("set_token", {{"token", token}}));
  std::string file = read_file(host.data_dir() / "halcyon.json");
  EXPECT_EQ(file.find(token), std::string::npos);
  EXPECT_EQ(file.find(R"("token": "")"), std::string::npos);
  host.start();
  EXPECT_EQ(host.call("get_state").value()["settings"]["token"], token);

  ASSERT_TRUE(host.call("set_token", {{"token", ""}}));
  EXPECT_NE(read_file(host.data_dir() / "halcyon.json").find(R"("token": "")"), std::string::npos);
  EXPECT_EQ(host.call("get_state").value()["settings"]["token"], "");
}

TEST(SetToken, PlainTokenInTheFileIsTakenAsIs) {
  TestHost host;
  write_file(host.data_dir() / "halcyon.json",
             R"({"settings": {"install_dir": "/x", "catalog_url": "u", "token": "plain-token"}, "installed": {}})");
  host.start();
  EXPECT_EQ(host.call("get_state").value()["settings"]["token"], "plain-token");
}

TEST(SetToken, NumberIsRejectedAndTokenUnchanged) {
  TestHost host;
  ASSERT_TRUE(host.call("set_token", {{"token", "keep"}}));
  auto r = host.call("set_token", {{"token", 5}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("invalid args `token` for command `set_token`: ", 0), 0u) << r.error();
  EXPECT_EQ(host.call("get_state").value()["settings"]["token"], "keep");
}

// A profile folder whose name is not UTF-8 gives a default install root that
// is recorded as lossy text; saves keep working and no JSON library text
// reaches the player.
TEST(StoreFile, PathsThatAreNotUtf8AreRecordedAsLossyText) {
  TestHost host;
  const fs::path home = host.dir / "pl\xff\xfeyer";
  fs::create_directories(home);
  test::ScopedEnv env("HOME", home.string());
  host.start();
  const std::string lossy_root = (host.dir / "pl\uFFFD\uFFFDyer" / "Halcyon Games").string();
  auto state = host.call("get_state");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["settings"]["install_dir"], lossy_root);
  EXPECT_NO_THROW((void)state->dump());

  auto saved = host.call("set_token", {{"token", ""}});
  ASSERT_TRUE(saved) << saved.error();
  auto file = parse_store(read_file(host.data_dir() / "halcyon.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->settings.install_dir, lossy_root);

  // Whatever slips through is written lossy rather than failing every save.
  host.install(Installed{.id = "g", .dir = (home / "G").string(), .exe = "g"});
  saved = host.call("set_token", {{"token", ""}});
  ASSERT_TRUE(saved) << saved.error();
  file = parse_store(read_file(host.data_dir() / "halcyon.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->installed.at("g").dir, (host.dir / "pl\uFFFD\uFFFDyer" / "G").string());
}

// Killed processes leave their temporary files behind; the next start removes
// the ones old enough that no live process can still be writing them.
TEST(StoreFile, StartRemovesStaleTemporaryFiles) {
  TestHost host;
  const fs::path d = host.data_dir();
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const std::vector<std::string> stale = {"halcyon.json.0123456789abcdef.part", "halcyon.json.4242-0.part",
                                          "halcyon.key.fedcba9876543210.part"};
  const std::vector<std::string> kept = {"luanti.download", "notes.part", "halcyon.json.12ab.part",
                                         "halcyon.json.0123456789ABCDEF.part"};
  for (const auto& name : stale) write_file(d / name, "left over");
  for (const auto& name : kept) write_file(d / name, "not ours to remove");
  for (const auto& name : stale) fs::last_write_time(d / name, hour_ago);
  for (const auto& name : kept) fs::last_write_time(d / name, hour_ago);
  write_file(d / "halcyon.json.00000000000000aa.part", "another process is writing this");
  host.start();
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(d / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(d / name)) << name;
  EXPECT_TRUE(fs::exists(d / "halcyon.json.00000000000000aa.part")) << "too young to be stale";
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.insert(e.path().filename().string());
    return out;
  };
  const auto before = names();
  ASSERT_TRUE(host.call("set_token", {{"token", "t"}}));
  auto after = names();
  after.erase("halcyon.json");
  after.erase("halcyon.key");
  EXPECT_EQ(after, before) << "a save leaves no temporary file";
}

TEST(StoreFile, ReadOnlyFileFailsTheSaveButMemoryKeepsTheChange) {
  TestHost host;
  ASSERT_TRUE(host.call("set_token", {{"token", ""}}));
  auto path = host.data_dir() / "halcyon.json";
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  auto r = host.call("set_install_dir", {{"dir", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied");
  EXPECT_EQ(host.call("get_state").value()["settings"]["install_dir"], "");
}


// ---- the key that protects the token ---------------------------------------

// A keyring as a test wants it: answers from a script, stores kept in memory.
// `rival` is what another launcher stores between our store and our reading
// back.
struct FakeKeyring : platform::Keyring {
  platform::KeyringAnswer first{platform::KeyringAnswer::Missing, {}};
  std::optional<std::string> held;
  std::optional<std::string> rival;
  int lookups = 0, stores = 0;

  platform::KeyringAnswer lookup() override {
    ++lookups;
    if (held) return {platform::KeyringAnswer::Found, *held};
    return first;
  }
  Expected<void> store(const std::string& hex) override {
    ++stores;
    held = rival ? *rival : hex;
    return {};
  }
};

std::string hex_of(const platform::StoreKey& key) {
  std::string out;
  char byte[3];
  for (unsigned char b : key) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    out += byte;
  }
  return out;
}

TEST(StoreKey, MadeOnceAndNeverSilentlyReplaced) {
  using platform::KeyringAnswer;
  const std::string rival(64, 'a');
  {
    SCOPED_TRACE("a keyring that fails to answer makes nothing");
    test::TempDir d;
    FakeKeyring keyring;
    keyring.first = {KeyringAnswer::Failed, "Timeout was reached"};
    auto key = platform::resolve_store_key(d.path(), &keyring);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), "the keyring did not answer: Timeout was reached");
    EXPECT_FALSE(fs::exists(d / "halcyon.key")) << "no key file in its place";
    EXPECT_EQ(keyring.stores, 0);
  }
  {
    SCOPED_TRACE("a damaged keyring value is not overwritten");
    test::TempDir d;
    FakeKeyring keyring;
    keyring.held = "not a key";
    ASSERT_FALSE(platform::resolve_store_key(d.path(), &keyring));
    EXPECT_EQ(keyring.held, "not a key");
    EXPECT_FALSE(fs::exists(d / "halcyon.key"));
  }
  {
    SCOPED_TRACE("the key another launcher stored first wins");
    test::TempDir d;
    FakeKeyring keyring;
    keyring.rival = rival;
    auto key = platform::resolve_store_key(d.path(), &keyring);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(hex_of(*key), rival);
    EXPECT_EQ(keyring.stores, 1);
    EXPECT_FALSE(fs::exists(d / "halcyon.key"));
  }
  {
    SCOPED_TRACE("without a keyring, one key file, read by every later call");
    test::TempDir d;
    FakeKeyring keyring;
    keyring.first = {KeyringAnswer::Absent, "Cannot autolaunch D-Bus without X11 $DISPLAY"};
    auto key = platform::resolve_store_key(d.path(), &keyring);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(fs::status(d / "halcyon.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto again = platform::resolve_store_key(d.path(), nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *key);
    // The key file, once there, is the key even when a keyring appears.
    FakeKeyring later;
    later.held = rival;
    EXPECT_EQ(*platform::resolve_store_key(d.path(), &later), *key);
  }
}

// Two processes making the key at once end with one key, whatever the order.
TEST(StoreKey, ProcessesRacingAgreeOnOneKey) {
  for (int round = 0; round < 20; ++round) {
    test::TempDir d;
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto key = platform::resolve_store_key(d.path(), nullptr);
      const std::string hex = key ? hex_of(*key) : "failed";
      (void)!::write(pipes[1], hex.data(), hex.size());
      ::_exit(0);
    }
    ::close(pipes[1]);
    auto mine = platform::resolve_store_key(d.path(), nullptr);
    std::string theirs(64, '\0');
    std::size_t got = 0;
    while (got < theirs.size()) {
      const ssize_t n = ::read(pipes[0], theirs.data() + got, theirs.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    theirs.resize(got);
    ::close(pipes[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_EQ(theirs, hex_of(*mine)) << "round " << round;
    EXPECT_EQ(hex_of(*platform::resolve_store_key(d.path(), nullptr)), hex_of(*mine)) << "round " << round;
  }
}

// Making the key may wait (for the keyring, or for another process making
// it); the store stays free meanwhile.
TEST(SetToken, WaitsForTheKeyWithoutHoldingTheStore) {
  std::map<std::string, RunsOn> runs_on;
  for (const Command& c : command_table()) runs_on[c.name] = c.runs_on;
  EXPECT_EQ(runs_on.at("set_token"), RunsOn::Pool);

  TestHost host;
  fs::create_directories(host.data_dir());
  const int held = ::open(host.data_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // another process is making the key
  auto token = std::async(std::launch::async, [&] { return host.call("set_token", {{"token", "waits"}}); });
  EXPECT_EQ(token.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  auto state = std::async(std::launch::async, [&] { return host.call("get_state"); });
  const bool answered = state.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  ::close(held);
  EXPECT_TRUE(answered) << "get_state waited for the key";
  ASSERT_TRUE(token.get());
  EXPECT_EQ(host.call("get_state").value()["settings"]["token"], "waits");
}

}  // namespace
}  // namespace halcyon
