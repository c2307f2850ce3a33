/*
 * Unit tests for local games: `local_game_id` and `local_game_title` are checked directly, and the
 * `add_local_game` and `uninstall_game` calls are checked through a `TestHost` that answers named
 * calls with a result or an error text. Each test builds its own host in a temporary folder. Tests
 * read results back with `get_state`, and calling `host.start()` first makes that read reflect the
 * saved store file rather than only memory. Save failures are forced by putting a folder where
 * `halcyon.json` should be.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/install/local_games.h"
#include "testing/host.h"

namespace halcyon {
namespace {

using test::read_file;
using test::TestHost;
using test::write_file;

// A file the player may start.
fs::path make_program(const fs::path& p) {
  // The contents only need to be a script line; the tests care about the file existing with the
  // execute bit set.
  write_file(p, "#!/bin/sh\n");
  // `owner_all` gives the owner execute permission, which is what makes this a startable program
  // on Linux, unlike files written with read and write bits only.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return p;
}

TEST(LocalGameId, MatchesAnIndependentComputation) {
  // Expected values computed outside this program (Python's str.lower, which
  // applies the full Unicode lower-case mappings, then the same FNV-1a step).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Games\\Doom\\DOOM.EXE", "pc-015dcb0ccc41"},  // leading zero kept
      {"c:\\games\\doom\\doom.exe", "pc-015dcb0ccc41"},
      {"/games/g2.exe", "pc-0fed2a6a1253"},
      {"", "pc-0fb0739d0383"},
      {"/home/p/İstanbul/Game.exe", "pc-840fa878bc01"},  // İ becomes i and a combining dot
      {"/home/p/istanbul/game.exe", "pc-1dd3eff702a8"},  // so plain i is another game
      {"/home/p/STRAẞE/run.exe", "pc-7ff2f90cf938"},     // capital sharp s becomes ß
      {"/home/p/straße/run.exe", "pc-7ff2f90cf938"},
      {"/home/p/ΟΔΟΣ/game.exe", "pc-440631b742db"},      // word-final sigma becomes ς
      {"/games/ΣΊΣΥΦΟΣ.exe", "pc-e08b4f55e4c1"},        // a sigma before ".exe" is not final
      {"/home/p/Ǆ/X.exe", "pc-e65b3dda3ac5"},
      {"/home/p/Ärger/Spiel.EXE", "pc-d9535140c090"},
  };
  // Streaming the path into the failure message shows which case failed, since every case runs in
  // one test.
  for (const auto& [path, id] : cases) EXPECT_EQ(local_game_id(path), id) << path;
}

TEST(LocalGameTitle, TrimsCutsAndFallsBack) {
  const fs::path exe = "/games/Tyrian 2000.exe";
  // The cut limit is 60, so a string of exactly 60 characters is both the longest title kept and
  // the expected result for longer input.
  const std::string sixty(60, 'x');
  // "☃" takes three bytes in UTF-8, so 70 snowmen are 210 bytes and the first 60 characters are
  // the first 180 bytes, which is how the last case checks that cutting counts characters.
  const std::string snowmen = [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "☃";
    return s;
  }();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Tyrian  ", "Tyrian"},
      {"\u3000\u00a0\t Tyrian\u2003\n", "Tyrian"},  // ideographic, no-break and em spaces count as white space
      {"   ", "Tyrian 2000"},
      {"", "Tyrian 2000"},
      {"\u2003", "Tyrian 2000"},
      {std::string(100, 'x'), sixty},
      {"  " + sixty + "yz", sixty},
      {snowmen, snowmen.substr(0, 60 * 3)},  // characters, not bytes
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(local_game_title(given, exe), want) << given;
  // With a blank title the fallback is the file's stem; `std::filesystem` treats a name with a
  // single leading dot as all stem, so ".hidden" stays whole.
  EXPECT_EQ(local_game_title(" ", "/games/.hidden"), ".hidden");
  // Only the last extension is removed: "game.tar.exe" falls back to "game.tar".
  EXPECT_EQ(local_game_title(" ", "/games/game.tar.exe"), "game.tar");
}

TEST(AddLocalGame, WritesTheRecordAndKeepsTheFile) {
  TestHost host;
  const fs::path exe = make_program(host.dir / "Games/Doom/DOOM.EXE");
  auto id = host.call("add_local_game", {{"path", exe.string()}, {"title", "  Doom  "}});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, local_game_id(exe.string()));

  host.start();  // what was saved, not only what is in memory
  auto state = host.call("get_state").value();
  // The saved record splits the path into the containing folder and the bare file name, leaves
  // version empty and size zero, stores the trimmed title and marks it local.
  EXPECT_EQ(state["installed"][id->get<std::string>()],
            (json{{"id", *id},
                  {"version", ""},
                  {"dir", (host.dir / "Games/Doom").string()},
                  {"exe", "DOOM.EXE"},
                  {"size_bytes", 0},
                  {"title", "Doom"},
                  {"local", true}}));
  // Adding must not modify the chosen file.
  EXPECT_EQ(read_file(exe), "#!/bin/sh\n");
}

TEST(AddLocalGame, SameFileInAnotherLetterCaseKeepsOneRecord) {
  // Linux names are case-sensitive, so both spellings exist as files here;
  // they still count as one game.
  TestHost host;
  const fs::path first = make_program(host.dir / "Games/Quake.exe");
  const fs::path second = make_program(host.dir / "GAMES/QUAKE.EXE");
  ASSERT_TRUE(host.call("add_local_game", {{"path", first.string()}, {"title", "Quake"}}));
  auto id = host.call("add_local_game", {{"path", second.string()}, {"title", "Quake (again)"}});
  ASSERT_TRUE(id) << id.error();
  auto installed = host.call("get_state").value()["installed"];
  // Both spellings produce the same id because the id comes from the lower-cased path, so the
  // second add replaces the first record instead of adding one.
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[id->get<std::string>()]["title"], "Quake (again)");
  EXPECT_EQ(installed[id->get<std::string>()]["exe"], "QUAKE.EXE");
}

TEST(AddLocalGame, RefusesWhatIsNotAProgram) {
  TestHost host;
  write_file(host.dir / "Doom.lnk", "shortcut");
  write_file(host.dir / "readme.exe", "not executable");
  fs::permissions(host.dir / "readme.exe", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(host.dir / "folder.exe");
  make_program(host.dir / "real.exe");
  // `create_symlink(target, link)` makes dangling.exe point at missing.exe, which does not exist,
  // so the link resolves to nothing.
  fs::create_symlink(host.dir / "missing.exe", host.dir / "dangling.exe");
  for (const fs::path& p : {host.dir / "Doom.lnk", host.dir / "readme.exe", host.dir / "folder.exe",
                            host.dir / "missing.exe", host.dir / "dangling.exe", fs::path()}) {
    auto r = host.call("add_local_game", {{"path", p.string()}, {"title", "x"}});
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "Pick a game's .exe file") << p;
  }
  EXPECT_TRUE(host.call("get_state").value()["installed"].empty());
  // No store file appears, so refusals fail before any save is attempted.
  EXPECT_FALSE(fs::exists(host.data_dir() / "halcyon.json")) << "a refused add saves nothing";
}

TEST(AddLocalGame, AWindowsProgramNeedsNoExecuteBit) {
  TestHost host;
  const fs::path exe = host.dir / "Games" / "Quake" / "quake.exe";
  // The file starts with the two bytes "MZ" and has no execute bit, yet it is accepted as a
  // program.
  write_file(exe, std::string("MZ\x90\0", 4) + "PE program");
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
  auto id = host.call("add_local_game", {{"path", exe.string()}, {"title", ""}});
  ASSERT_TRUE(id) << id.error();
  // An empty title falls back to the file stem "quake".
  EXPECT_EQ(host.call("get_state").value()["installed"][id->get<std::string>()]["title"], "quake");

  // Two bytes are the whole test: "M" alone, or a text, is not a program.
  for (const std::string& bytes : {std::string("M"), std::string("mz lower case"), std::string()}) {
    write_file(host.dir / "other.exe", bytes);
    auto r = host.call("add_local_game", {{"path", (host.dir / "other.exe").string()}, {"title", "x"}});
    EXPECT_EQ(r.error(), "Pick a game's .exe file") << bytes;
  }
}

TEST(AddLocalGame, PathWithoutAFolderIsABadPath) {
  TestHost host;
  make_program(host.dir / "game.exe");
  const fs::path before = fs::current_path();
  // The working directory is changed so that "game.exe" would resolve to a real program, proving
  // the refusal comes from the missing folder part and not from a missing file.
  fs::current_path(host.dir.path());
  auto r = host.call("add_local_game", {{"path", "game.exe"}, {"title", "x"}});
  // The old directory is restored before any assertion, so a failure here cannot leave later tests
  // running in the temporary folder.
  fs::current_path(before);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "bad path");
}

TEST(AddLocalGame, SaveFailureIsReportedAndTheRecordStaysInMemory) {
  TestHost host;
  const fs::path exe = make_program(host.dir / "g/game.exe");
  // A folder where the store file should be makes every save fail.
  fs::create_directories(host.data_dir() / "halcyon.json");
  auto r = host.call("add_local_game", {{"path", exe.string()}, {"title", "G"}});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // The failed save still leaves the new record visible in memory.
  EXPECT_TRUE(host.call("get_state").value()["installed"].contains(local_game_id(exe.string())));
}

TEST(UninstallGame, LocalStoreAndUnknownIds) {
  TestHost host;
  const fs::path exe = make_program(host.dir / "mine/game.exe");
  const std::string local_id = host.call("add_local_game", {{"path", exe.string()}, {"title", "Mine"}}).value();
  const fs::path store_dir = host.dir / "Halcyon Games/Luanti";
  write_file(store_dir / "bin/luanti.exe", "x");
  write_file(store_dir / "save/records.dat", "progress");
  {
    // The record is inserted straight into the store while holding `store_mu`, and `save_locked`
    // is called under that same lock so it is written to disk.
    std::lock_guard lock(host.state->store_mu);
    // `local` is false here, marking a store install, whose folder uninstall deletes, unlike the
    // local game added above.
    host.state->store.installed["luanti"] = {"luanti", "5.10.0", store_dir.string(), "bin/luanti.exe", 1, "", false};
    ASSERT_TRUE(host.state->save_locked());
  }

  ASSERT_TRUE(host.call("uninstall_game", {{"id", local_id}}));
  EXPECT_TRUE(fs::exists(exe)) << "a game added from the disk keeps its files";

  ASSERT_TRUE(host.call("uninstall_game", {{"id", "luanti"}}));
  EXPECT_FALSE(fs::exists(store_dir)) << "a store install loses its whole folder";

  // Restarting shows that both removals were saved, not only dropped from memory.
  host.start();
  EXPECT_TRUE(host.call("get_state").value()["installed"].empty());

  // Unknown id: nothing to remove, yet the store file is written.
  fs::remove(host.data_dir() / "halcyon.json");
  ASSERT_TRUE(host.call("uninstall_game", {{"id", "nope"}}));
  EXPECT_TRUE(fs::exists(host.data_dir() / "halcyon.json"));
}

TEST(UninstallGame, MissingOrUndeletableFolderIsNotAFailure) {
  TestHost host;
  const fs::path locked = host.dir / "locked";
  write_file(locked / "game/file", "x");
  write_file(host.dir / "plain-file", "x");
  const std::vector<std::pair<std::string, fs::path>> records = {
      {"missing", host.dir / "missing"},
      {"under-a-file", host.dir / "plain-file/game"},
      {"read-only-parent", locked / "game"},
  };
  {
    std::lock_guard lock(host.state->store_mu);
    // These records are only in memory; their uninstalls still have to succeed and save.
    for (const auto& [id, dir] : records) host.state->store.installed[id] = {id, "1", dir.string(), "g.exe", 0, "", false};
  }
  // Without write access to its parent a folder cannot be removed, except by
  // root, who ignores permissions.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  for (const auto& [id, dir] : records) EXPECT_TRUE(host.call("uninstall_game", {{"id", id}})) << id;
  // Write access is given back before the checks so that the temporary folder can be cleaned up
  // afterwards.
  fs::permissions(locked, fs::perms::owner_all);
  // Root can delete the folder despite the permissions, so the survival check only holds for other
  // users.
  if (::geteuid() != 0) {
    EXPECT_TRUE(fs::exists(locked / "game/file"));
  }
  // A folder path beneath a regular file cannot exist, so uninstalling that record leaves the file
  // untouched.
  EXPECT_TRUE(fs::exists(host.dir / "plain-file"));
  host.start();
  EXPECT_TRUE(host.call("get_state").value()["installed"].empty());
}

TEST(UninstallGame, SaveFailureIsReported) {
  TestHost host;
  fs::create_directories(host.data_dir() / "halcyon.json");
  // Even an unknown id writes the store, so the forced save failure is returned as an error.
  auto r = host.call("uninstall_game", {{"id", "nope"}});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace halcyon
