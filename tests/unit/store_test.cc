#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/store/store.h"
#include "testing/host.h"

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

}  // namespace
}  // namespace halcyon
