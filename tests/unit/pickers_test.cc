/*
 * Checks the three picker commands through a test host whose shell records each dialog it is asked
 * to show and answers with a preset path. The tests cover the thread each command runs on, each
 * dialog's title, filters and start folder, how a chosen path is returned, and that a cancel gives
 * null.
 */
#include <gtest/gtest.h>

#include "testing/host.h"

namespace halcyon {
namespace {

using test::TestHost;

TEST(Pickers, WaitForThePlayerOnTheWorkerPool) {
  std::map<std::string, RunsOn> runs_on;
  // Maps each command name to where it runs so the checks below can look up one name at a time;
  // at() throws if a listed command is absent from the table.
  for (const Command& c : command_table()) runs_on[c.name] = c.runs_on;
  for (const char* name : {"pick_folder", "pick_exe", "pick_disc"}) EXPECT_EQ(runs_on.at(name), RunsOn::Pool) << name;
  for (const char* name : {"add_local_game", "uninstall_game", "open_game_folder", "free_space", "open_url"}) {
    EXPECT_EQ(runs_on.at(name), RunsOn::Window) << name;
  }
}

TEST(Pickers, FolderDialogStartsOnlyWhereAFolderExists) {
  TestHost host;
  const std::string existing = host.dir.path().string();
  // Only a start folder that exists is passed to the dialog. A subfolder that does not exist, a
  // null start and an absent start all give no start folder.
  const std::vector<std::pair<json, std::optional<std::string>>> cases = {
      {json{{"start", existing}}, existing},
      {json{{"start", existing + "/missing"}}, std::nullopt},
      {json{{"start", nullptr}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [args, start] : cases) {
    // The recorded dialogs are cleared each round so the size check counts only this call's
    // dialog.
    host.shell.dialogs.clear();
    host.shell.dialog_answer = std::optional<std::string>("/chosen/folder");
    auto r = host.call("pick_folder", args);
    ASSERT_TRUE(r) << args;
    EXPECT_EQ(*r, "/chosen/folder");
    ASSERT_EQ(host.shell.dialogs.size(), 1u);
    EXPECT_EQ(host.shell.dialogs[0].title, "Choose where to install games");
    EXPECT_TRUE(host.shell.dialogs[0].filters.empty());
    EXPECT_EQ(host.shell.dialogs[0].start, start) << args;
  }
}

TEST(Pickers, FileDialogsShowTheirTitleAndFilter) {
  struct Case {
    const char* command;
    const char* title;
    const char* filter;
    std::vector<std::string> patterns;
    bool programs;  // also what this system starts as a program
  };
  const std::vector<Case> cases = {
      {"pick_exe", "Choose the game's .exe", "Programs", {"*.exe"}, true},
      {"pick_disc", "Choose your disc image (.bin)", "Disc image", {"*.bin", "*.img"}, false},
  };
  for (const auto& c : cases) {
    TestHost host;
    host.shell.dialog_answer = std::optional<std::string>("/games/chosen file");
    auto r = host.call(c.command);
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(*r, "/games/chosen file");
    ASSERT_EQ(host.shell.dialogs.size(), 1u);
    const auto& d = host.shell.dialogs[0];
    EXPECT_EQ(d.title, c.title);
    ASSERT_EQ(d.filters.size(), 1u);
    EXPECT_EQ(d.filters[0].name, c.filter);
    EXPECT_EQ(d.filters[0].patterns, c.patterns);
    EXPECT_EQ(d.filters[0].programs, c.programs);
    EXPECT_EQ(d.start, std::nullopt);
  }
}

TEST(Pickers, ChosenPathsAreLossyText) {
  for (const char* name : {"pick_folder", "pick_exe", "pick_disc"}) {
    TestHost host;
    // The byte after "caf" is not valid UTF-8 on its own, so the expected text has U+FFFD in its
    // place and the call still succeeds.
    host.shell.dialog_answer = std::optional<std::string>("/games/caf\xe9/run");
    auto r = host.call(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->get<std::string>(), "/games/caf\uFFFD/run") << name;
  }
}

TEST(Pickers, CancelGivesNull) {
  for (const char* name : {"pick_folder", "pick_exe", "pick_disc"}) {
    TestHost host;
    // An empty answer plays a dismissed dialog. The call still succeeds, but its value is JSON
    // null rather than a string.
    host.shell.dialog_answer = std::optional<std::string>();
    auto r = host.call(name);
    ASSERT_TRUE(r) << name;
    EXPECT_TRUE(r->is_null()) << name;
  }
}

}  // namespace
}  // namespace halcyon
