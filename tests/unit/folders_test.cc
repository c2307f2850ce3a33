#include <gtest/gtest.h>

#include "host/install/folders.h"
#include "platform/platform.h"
#include "testing/host.h"

namespace halcyon {
namespace {

using test::TestHost;
using test::write_file;

// Free space moves while other programs write; equal within this much.
constexpr std::uint64_t kSlack = 512ULL << 20;

void expect_near(std::uint64_t got, std::uint64_t want, const std::string& what) {
  EXPECT_GT(got, 0u) << what;
  EXPECT_LT(got > want ? got - want : want - got, kSlack) << what << ": " << got << " vs " << want;
}

TEST(FreeSpace, WalksUpToTheNearestExistingFolder) {
  TestHost host;
  write_file(host.dir / "file", "x");
  const std::uint64_t here = platform::free_bytes(host.dir.path()).value();
  expect_near(host.call("free_space", {{"path", host.dir.path().string()}}).value(), here, "existing folder");
  expect_near(host.call("free_space", {{"path", (host.dir / "file").string()}}).value(), here, "existing file");
  expect_near(host.call("free_space", {{"path", (host.dir / "not/yet/there").string()}}).value(), here,
              "missing child of an existing folder");
  expect_near(host.call("free_space", {{"path", (host.dir / "file/below").string()}}).value(), here,
              "a file where a folder should be");
}

TEST(FreeSpace, NothingExistingGivesZero) {
  TestHost host;
  const fs::path before = fs::current_path();
  fs::current_path(host.dir.path());
  // A relative path names nothing above its first component: like a missing
  // drive letter, no ancestor exists.
  auto relative = host.call("free_space", {{"path", "no-such-folder/games"}});
  auto empty = host.call("free_space", {{"path", ""}});
  fs::current_path(before);
  EXPECT_EQ(relative.value(), 0u);
  EXPECT_EQ(empty.value(), 0u);
}

TEST(OpenUrl, OnlySecureLinksAndMailReachTheOpener) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/page?q=1", true},
      {"mailto:", true},
      {"mailto:help@example.com", true},
      {"http://example.com", false},
      {"file:///etc/passwd", false},
      {"example.com", false},
      {"HTTPS://example.com", false},
      {"Mailto:help@example.com", false},
      {" https://example.com", false},
      {"https:/example.com", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    TestHost host;
    auto r = host.call("open_url", {{"url", url}});
    if (allowed) {
      ASSERT_TRUE(r) << url;
      EXPECT_EQ(*r, nullptr) << url;
      EXPECT_EQ(host.shell.opened, std::vector<std::string>{url});
    } else {
      ASSERT_FALSE(r) << url;
      EXPECT_EQ(r.error(), "blocked") << url;
      EXPECT_TRUE(host.shell.opened.empty()) << url;
    }
  }
}

TEST(OpenUrl, OpenerFailureIsTheSystemText) {
  TestHost host;
  host.shell.open_answer = std::unexpected(std::string("No such file or directory"));
  auto r = host.call("open_url", {{"url", "https://example.com"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(OpenGameFolder, OpensTheRecordsFolderOrTheInstallRoot) {
  TestHost host;
  const std::string root = (host.dir / "Library").string();
  ASSERT_TRUE(host.call("set_install_dir", {{"dir", root}}));
  {
    std::lock_guard lock(host.state->store_mu);
    host.state->store.installed["luanti"] = {"luanti", "1", (host.dir / "Library/Luanti").string(), "l.exe", 0, "",
                                             false};
  }
  for (const char* id : {"luanti", "", "unknown"}) ASSERT_TRUE(host.call("open_game_folder", {{"id", id}})) << id;
  EXPECT_EQ(host.shell.opened, (std::vector<std::string>{(host.dir / "Library/Luanti").string(), root, root}));
}

// A root cleared in Settings means the default one, where installs really go.
TEST(OpenGameFolder, ClearedRootOpensTheDefaultRoot) {
  TestHost host;
  {
    std::lock_guard lock(host.state->store_mu);
    host.state->store.settings.install_dir.clear();
  }
  ASSERT_TRUE(host.call("open_game_folder", {{"id", ""}}));
  ASSERT_EQ(host.shell.opened.size(), 1u);
  EXPECT_EQ(host.shell.opened[0], fs::absolute(default_install_root()).string());
}

TEST(OpenGameFolder, RelativeFolderIsOpenedByItsFullPath) {
  TestHost host;
  {
    std::lock_guard lock(host.state->store_mu);
    host.state->store.installed["odd"] = {"odd", "1", "--help", "x.exe", 0, "", false};
  }
  ASSERT_TRUE(host.call("open_game_folder", {{"id", "odd"}}));
  ASSERT_EQ(host.shell.opened.size(), 1u);
  EXPECT_EQ(host.shell.opened[0], (fs::current_path() / "--help").string());
}

TEST(OpenGameFolder, OpenerFailureIsTheSystemText) {
  TestHost host;
  host.shell.open_answer = std::unexpected(std::string("Permission denied"));
  auto r = host.call("open_game_folder", {{"id", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied");
}

}  // namespace
}  // namespace halcyon
