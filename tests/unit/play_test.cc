/*
 * Exercises the host's play commands against real files in a temporary folder. These are the save
 * reader for the records, story and shards files, the save stamp taken from file times, carrying a
 * demo's save into the full game at launch, and launching itself: environment, working folder,
 * descriptors, session events and Windows programs run through a fake wine script. PlayTest points
 * the XDG data and home folders into the host's temp folder. It installs games by writing the
 * store's installed map under its lock and waits for "game-exit" events with a deadline. Helpers
 * write saves slot by slot through save_format's offsets.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host/play/carry_over.h"
#include "host/play/save_format.h"
#include "platform/platform.h"
#include "testing/host.h"

namespace halcyon {
namespace {

namespace sf = save_format;
using namespace std::chrono_literals;
using test::read_file;
using test::TestHost;
using test::write_file;

// A records file of `length` bytes: the signature and zeros.
std::string records(std::size_t length) {
  // Zeros leave every slot with time 0, medal 0 and count 0. Only the first four bytes carry the
  // signature; a file whose first byte differs reads as empty.
  std::string bytes(length, '\0');
  bytes.replace(0, 4, "SREC");
  return bytes;
}

// Writes one slot's time, medal and count at save_format's offsets, so tests name records by slot.
// The medal field is a single byte.
void set_map(std::string& bytes, std::size_t slot, float time, unsigned medal = 0, std::uint32_t count = 0) {
  const std::size_t at = sf::record_offset(slot);
  sf::store_f32(bytes, at + sf::kTimeOffset, time);
  bytes[at + sf::kMedalOffset] = static_cast<char>(medal);
  sf::store_u32(bytes, at + sf::kCountOffset, count);
}

float map_time(const std::string& bytes, std::size_t slot) {
  return sf::load_f32(bytes, sf::record_offset(slot) + sf::kTimeOffset);
}
unsigned map_medal(const std::string& bytes, std::size_t slot) {
  // Reads through unsigned char so a stored 255 comes back as 255 rather than as a negative char
  // widened.
  return static_cast<unsigned char>(bytes[sf::record_offset(slot) + sf::kMedalOffset]);
}

std::string u32_bytes(std::uint32_t v) {
  std::string b(4, '\0');
  sf::store_u32(b, 0, v);
  return b;
}

// owner_all includes the execute bit, so the launcher can start the script directly through its #!
// line.
void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// A host whose per-user folders live in its temporary folder.
class PlayTest : public ::testing::Test {
 protected:
  // Runs before every test body, so the per-user save folder (under XDG data) and home resolve
  // inside host.dir. The overwrite flag replaces any values the test runner had.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (host.dir / "xdg").c_str(), 1);
    ::setenv("HOME", (host.dir / "home").c_str(), 1);
  }

  // The native per-user save folder that the reader and the stamp also consult, under the XDG data
  // folder set in SetUp.
  fs::path user_save() const { return host.dir / "xdg" / "Skylark" / "save"; }

  // Writes the installed record straight into the host's store while holding store_mu. A second
  // install with the same id replaces the first, which the tests use to re-point an id.
  void install(const std::string& id, const fs::path& dir, const std::string& exe = "game.sh") {
    Installed rec;
    rec.id = id;
    rec.version = "1.0";
    rec.dir = dir.string();
    rec.exe = exe;
    std::lock_guard lock(host.state->store_mu);
    host.state->store.installed[id] = rec;
  }

  // A failed call is recorded without stopping the test. It returns null JSON so the caller's next
  // checks still run.
  json progress(const std::string& id, const std::string& reader = "skylark_v1") {
    auto r = host.call("read_progress", {{"id", id}, {"reader", reader}});
    EXPECT_TRUE(r) << r.error();
    return r.value_or(json());
  }

  // A failed call gives 0, the same value expected when no save exists, so only the EXPECT above
  // tells the two apart.
  std::uint64_t stamp(const std::string& id) {
    auto r = host.call("save_stamp", {{"id", id}});
    EXPECT_TRUE(r) << r.error();
    return r ? r->get<std::uint64_t>() : 0;
  }

  // Waits for `count` "game-exit" events; a watcher that never reports fails
  // the test instead of hanging it.
  std::vector<json> game_exits(std::size_t count) {
    // Every 10 ms this rebuilds the list from a copy of the whole event log, so it counts all
    // game-exit events seen so far and callers pass a running total. After 20 s it returns
    // whatever it has, and the caller's size assertion reports the shortfall instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      std::vector<json> exits;
      for (const auto& [name, payload] : host.shell.events_copy()) {
        if (name == "game-exit") exits.push_back(payload);
      }
      if (exits.size() >= count || std::chrono::steady_clock::now() > deadline) return exits;
      std::this_thread::sleep_for(10ms);
    }
  }

  TestHost host;
};

// ---------------------------------------------------------------- reader

TEST_F(PlayTest, ReaderReportsEveryCompleteRecordUpTo64) {
  const fs::path game = host.dir / "game";
  install("skylark", game);
  // The lengths sit on each side of the point where one more complete record fits: 39 bytes hold
  // none and 40 hold one, 119 hold one and 120 hold two. 6000 bytes have room for more, but the
  // reader stops at 64.
  const struct {
    std::size_t length;
    std::size_t maps;
  } cases[] = {{28, 0}, {39, 0}, {40, 1}, {119, 1}, {120, 2}, {348, 4}, {6000, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    std::string bytes = records(c.length);
    // Fills exactly the slots that fit completely in the file. The values differ per slot (medal
    // cycles 0 to 4, count is three times the slot), so a record read from the wrong place would
    // show.
    for (std::size_t slot = 0; slot < 64 && sf::record_offset(slot) + 12 <= c.length; ++slot) {
      set_map(bytes, slot, 10.0f + static_cast<float>(slot), static_cast<unsigned>(slot % 5),
              static_cast<std::uint32_t>(slot * 3));
    }
    write_file(game / "save" / "records.dat", bytes);
    json p = progress("skylark");
    EXPECT_EQ(p["found"], true);
    ASSERT_EQ(p["maps"].size(), c.maps);
    for (std::size_t i = 0; i < c.maps; ++i) {
      EXPECT_EQ(p["maps"][i], (json{{"map", i}, {"time", 10.0 + static_cast<double>(i)}, {"medal", i % 5},
                                   {"count", i * 3}}));
    }
  }
}

TEST_F(PlayTest, ReaderDecodesTimesMedalsAndCounts) {
  const fs::path game = host.dir / "game";
  install("skylark", game);
  // NaN and both infinities must come back as null times. The medal and count still decode: slot 1
  // keeps medal 4 and the largest u32, 4294967295.
  std::string bytes = records(sf::records_length(6));
  set_map(bytes, 0, std::numeric_limits<float>::quiet_NaN());
  set_map(bytes, 1, std::numeric_limits<float>::infinity(), 4, 0xFFFFFFFFu);
  set_map(bytes, 2, -std::numeric_limits<float>::infinity());
  set_map(bytes, 3, 0.0f, 255, 7);
  set_map(bytes, 4, 41.5f, 3, 12);
  set_map(bytes, 5, 30.1f);
  write_file(game / "save" / "records.dat", bytes);

  json maps = progress("skylark")["maps"];
  ASSERT_EQ(maps.size(), 6u);
  EXPECT_TRUE(maps[0]["time"].is_null());
  EXPECT_TRUE(maps[1]["time"].is_null());
  EXPECT_EQ(maps[1]["count"], 4294967295u);
  EXPECT_EQ(maps[1]["medal"], 4);
  EXPECT_TRUE(maps[2]["time"].is_null());
  EXPECT_EQ(maps[3], (json{{"map", 3}, {"time", 0.0}, {"medal", 255}, {"count", 7}}));
  EXPECT_EQ(maps[4], (json{{"map", 4}, {"time", 41.5}, {"medal", 3}, {"count", 12}}));
  // The float widened as it is, not rounded to a decimal.
  EXPECT_EQ(maps[5]["time"].get<double>(), static_cast<double>(30.1f));
}

TEST_F(PlayTest, ReaderShapesTheResultFromBadOrMissingFiles) {
  const fs::path save = host.dir / "game" / "save";
  install("skylark", host.dir / "game");
  // The shape every unreadable records file should give: found stays true because something
  // exists, but all lists are empty and the story mask is 0.
  const json empty_found = {{"found", true}, {"maps", json::array()}, {"shards", json::array()}, {"story", 0}};

  // A 27-byte file and a 348-byte file with a wrong first signature byte both read as found but
  // empty.
  write_file(save / "records.dat", records(27));
  EXPECT_EQ(progress("skylark"), empty_found);
  std::string unsigned_file = records(348);
  unsigned_file[0] = 'X';
  write_file(save / "records.dat", unsigned_file);
  EXPECT_EQ(progress("skylark"), empty_found);

  // A folder of that name counts as present but unreadable.
  fs::remove(save / "records.dat");
  fs::create_directories(save / "records.dat");
  EXPECT_EQ(progress("skylark"), empty_found);
  fs::remove(save / "records.dat");
  // The 28-byte file (found, no maps, as in the length table) makes the game found again, so the
  // story and shards checks below run against this folder.
  write_file(save / "records.dat", records(28));

  // Story is the first four bytes as a u32. Fewer than four bytes give 0, and anything past the
  // fourth is ignored: 5 followed by 0xFFFFFFFF gives 5.
  const struct {
    const char* name;
    std::string story;
    std::uint32_t mask;
  } stories[] = {
      {"3 bytes", std::string("\x07\x00\x00", 3), 0},
      {"4 bytes", u32_bytes(0x80000021u), 0x80000021u},
      {"8 bytes", u32_bytes(5) + u32_bytes(0xFFFFFFFFu), 5},
      {"empty", "", 0},
  };
  for (const auto& s : stories) {
    SCOPED_TRACE(s.name);
    write_file(save / "story.dat", s.story);
    EXPECT_EQ(progress("skylark")["story"], s.mask);
  }

  // Each shards byte becomes one unsigned list entry, so 0xff reads as 255; an empty file gives an
  // empty list.
  write_file(save / "shards.dat", std::string("\x00\x03\xff\x01", 4));
  EXPECT_EQ(progress("skylark")["shards"], (json{0, 3, 255, 1}));
  write_file(save / "shards.dat", "");
  EXPECT_EQ(progress("skylark")["shards"], json::array());
}

TEST_F(PlayTest, ReaderKnowsOnlyItsOwnName) {
  install("skylark", host.dir / "game");
  write_file(host.dir / "game" / "save" / "records.dat", records(348));
  // Reader names match exactly. A case change, a trailing space, another name or an empty string
  // gives only {"found": false}, with no other keys.
  for (const char* reader : {"Skylark_v1", "SKYLARK_V1", "skylark_v1 ", "playtime", ""}) {
    EXPECT_EQ(progress("skylark", reader), (json{{"found", false}})) << reader;
  }
  EXPECT_EQ(progress("skylark", "skylark_v1")["found"], true);
}

TEST_F(PlayTest, ReaderTakesTheFirstFolderHoldingRecords) {
  // The two saves differ only in map 1's time (11 in the install folder, 22 per user), which shows
  // which folder was read.
  std::string game_records = records(sf::records_length(2));
  set_map(game_records, 1, 11.0f);
  std::string user_records = records(sf::records_length(2));
  set_map(user_records, 1, 22.0f);
  auto time_of_map1 = [&] {
    json p = progress("skylark");
    return p["found"] == true ? p["maps"][1]["time"] : json("not found");
  };

  // With nothing installed and no per-user save, the result has found false and no other keys.
  EXPECT_EQ(progress("skylark"), (json{{"found", false}}));

  // Not installed: only the per-user folder.
  write_file(user_save() / "records.dat", user_records);
  EXPECT_EQ(time_of_map1(), 22.0);

  // Installed, but its own save has no records yet (other files do not count).
  install("skylark", host.dir / "game");
  // A story file alone does not make the install folder the source; the per-user records are still
  // read.
  write_file(host.dir / "game" / "save" / "story.dat", u32_bytes(1));
  EXPECT_EQ(time_of_map1(), 22.0);

  write_file(host.dir / "game" / "save" / "records.dat", game_records);
  // Once the install folder has records it wins, and its other files, such as story, are read from
  // that same folder.
  EXPECT_EQ(time_of_map1(), 11.0);
  EXPECT_EQ(progress("skylark")["story"], 1);

  // Another id never sees this game's folder.
  EXPECT_EQ(progress("skylark-demo")["maps"][1]["time"], 22.0);
}

// ---------------------------------------------------------------- stamp

fs::file_time_type at_ms(std::int64_t ms, std::int64_t extra_ns = 0) {
  using namespace std::chrono;
  // Builds a file time at a millisecond count from the Unix epoch plus extra nanoseconds. It
  // converts through system time because file_clock's own epoch is implementation-defined.
  return file_clock::from_sys(sys_time<nanoseconds>(milliseconds(ms) + nanoseconds(extra_ns)));
}

TEST_F(PlayTest, StampIsTheNewestTopLevelEntryOfBothFolders) {
  const fs::path game_save = host.dir / "game" / "save";
  EXPECT_EQ(stamp("skylark"), 0u);

  write_file(user_save() / "records.dat", "x");
  // The extra 999999 ns is less than one millisecond, so the expected stamp of 1700000000500 shows
  // the time is cut to whole milliseconds, not rounded up.
  fs::last_write_time(user_save() / "records.dat", at_ms(1'700'000'000'500, 999'999));
  // Not installed: the install folder's save does not count even if present.
  write_file(game_save / "story.dat", "x");
  fs::last_write_time(game_save / "story.dat", at_ms(1'800'000'000'000));
  // Skylark is not installed yet, so the newer story.dat in the install folder is ignored and the
  // per-user file's time is the stamp.
  EXPECT_EQ(stamp("skylark"), 1'700'000'000'500u);

  install("skylark", host.dir / "game");
  // After install both folders count, and the newer 1800000000000 wins.
  EXPECT_EQ(stamp("skylark"), 1'800'000'000'000u);

  // A folder counts with its own time; what is inside it does not.
  fs::create_directories(game_save / "ghosts");
  write_file(game_save / "ghosts" / "map1.ghost", "x");
  fs::last_write_time(game_save / "ghosts" / "map1.ghost", at_ms(1'950'000'000'000));
  // The folder's time is set last because writing the file inside it changes the folder's time.
  // The newer file inside, at 1950000000000, is not looked at.
  fs::last_write_time(game_save / "ghosts", at_ms(1'900'000'000'000));
  EXPECT_EQ(stamp("skylark"), 1'900'000'000'000u);

  // Times before 1970 are skipped, not wrapped around.
  fs::remove_all(game_save);
  fs::create_directories(game_save);
  write_file(game_save / "records.dat", "x");
  // Both remaining entries are before 1970 (-5000 and -1 ms). They are skipped instead of becoming
  // huge unsigned values, so the stamp is 0.
  fs::last_write_time(game_save / "records.dat", at_ms(-5'000));
  fs::last_write_time(user_save() / "records.dat", at_ms(-1));
  EXPECT_EQ(stamp("skylark"), 0u);
}

// ---------------------------------------------------------------- carry-over

struct SaveFolders {
  // The save folders sit inside each case's install folders, as the game writes them.
  fs::path demo;
  fs::path full;
};

// A demo save as the demo writes it: slots 0 to 3.
std::string demo_records() {
  // Slot 3's time of 0 marks an uncleared map that carry-over must not take. Progress is 2 so
  // cases can compare it with the full game's value. 348 bytes is the length below which the demo
  // file is refused.
  std::string r = records(348);
  set_map(r, 0, 5.0f, 4, 1);
  set_map(r, 1, 35.0f, 2, 4);
  set_map(r, 2, 41.5f, 3, 2);
  set_map(r, 3, 0.0f, 0, 1);
  sf::store_u32(r, sf::kProgressOffset, 2);
  return r;
}

// Records, shards, story mask 5, a settings file and ghosts for maps 1 to 3, so each case can see
// which parts carry over and which stay behind.
void write_demo_save(const fs::path& demo) {
  write_file(demo / "records.dat", demo_records());
  write_file(demo / "shards.dat", std::string("\x00\x03\x02\x01", 4));
  write_file(demo / "story.dat", u32_bytes(5));
  write_file(demo / "settings.txt", "volume=3\n");
  for (int slot = 1; slot <= 3; ++slot) {
    write_file(demo / "ghosts" / ("map" + std::to_string(slot) + ".ghost"), "demo ghost " + std::to_string(slot));
  }
}

// Every file below `folder` with its content and time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& folder) {
  // Keys are relative paths, so two snapshots of the same tree compare equal. Folders are stored
  // as "<dir>" together with their time, so a touched folder also shows. A folder that does not
  // exist gives an empty map.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    out[fs::relative(e.path(), folder).string()] = {e.is_regular_file() ? read_file(e.path()) : "<dir>",
                                                  e.last_write_time()};
  }
  return out;
}

// arrange writes the saves before the launch and check inspects them after it. demo_installed
// decides whether skylark-demo gets an install record, without which nothing may carry over.
struct CarryCase {
  const char* name;
  bool demo_installed;
  std::function<void(const SaveFolders&)> arrange;
  std::function<void(const SaveFolders&)> check;
};

const std::vector<CarryCase>& carry_cases() {
  const auto demo_save_only = [](const SaveFolders& s) { write_demo_save(s.demo); };
  // Built once as a function-local static and returned by reference, so the test loop can index it
  // repeatedly without rebuilding the functions.
  static const std::vector<CarryCase> cases = {
      {"the full game has no save folder: the demo's save is copied", true, demo_save_only,
       [](const SaveFolders& s) {
         for (const char* name : {"records.dat", "shards.dat", "story.dat", "settings.txt", "ghosts/map1.ghost",
                                  "ghosts/map2.ghost", "ghosts/map3.ghost"}) {
           EXPECT_EQ(read_file(s.full / name), read_file(s.demo / name)) << name;
         }
       }},
      {"slot 2 is taken with its ghost and the better medal, slot 1 is kept", true,
       [](const SaveFolders& s) {
         // The full game has a faster slot 1 (30 against the demo's 35) and an uncleared slot 2
         // with medal 4. Slot 1 stays as it is; slot 2 takes the demo's time 41.5 and count 2 but
         // keeps the larger medal. Only the taken slot's ghost is copied, and settings are not.
         write_demo_save(s.demo);
         std::string full = records(348);
         set_map(full, 1, 30.0f, 1, 9);
         set_map(full, 2, 0.0f, 4, 6);
         write_file(s.full / "records.dat", full);
         write_file(s.full / "settings.txt", "mine\n");
         write_file(s.full / "ghosts" / "map1.ghost", "full ghost 1");
       },
       [](const SaveFolders& s) {
         std::string full = read_file(s.full / "records.dat");
         ASSERT_EQ(full.size(), 348u);
         EXPECT_EQ(map_time(full, 0), 0.0f) << "slot 0 is never taken";
         EXPECT_EQ(map_time(full, 1), 30.0f);
         EXPECT_EQ(map_medal(full, 1), 1u);
         EXPECT_EQ(map_time(full, 2), 41.5f);
         EXPECT_EQ(map_medal(full, 2), 4u) << "the larger medal stays";
         EXPECT_EQ(sf::load_u32(full, sf::record_offset(2) + sf::kCountOffset), 2u) << "the demo's record";
         EXPECT_EQ(map_time(full, 3), 0.0f) << "an uncleared demo map is not taken";
         EXPECT_EQ(sf::load_i32(full, sf::kProgressOffset), 2);
         EXPECT_EQ(read_file(s.full / "ghosts" / "map1.ghost"), "full ghost 1");
         EXPECT_EQ(read_file(s.full / "ghosts" / "map2.ghost"), "demo ghost 2");
         EXPECT_FALSE(fs::exists(s.full / "ghosts" / "map3.ghost"));
         EXPECT_EQ(read_file(s.full / "settings.txt"), "mine\n");
       }},
      {"a NaN time on either side never copies", true,
       [](const SaveFolders& s) {
         // The demo's slot 1 is NaN with medal 4, and the full game's slot 2 is NaN. So full slot
         // 1 stays 0, and slot 2 stays NaN even though the demo has 41.5 there. The full game's
         // progress of 7 beats the demo's 2.
         std::string demo = demo_records();
         set_map(demo, 1, std::numeric_limits<float>::quiet_NaN(), 4);
         write_file(s.demo / "records.dat", demo);
         std::string full = records(348);
         set_map(full, 2, std::numeric_limits<float>::quiet_NaN());
         sf::store_u32(full, sf::kProgressOffset, 7);
         write_file(s.full / "records.dat", full);
       },
       [](const SaveFolders& s) {
         std::string full = read_file(s.full / "records.dat");
         EXPECT_EQ(map_time(full, 1), 0.0f);
         EXPECT_TRUE(std::isnan(map_time(full, 2)));
         EXPECT_EQ(sf::load_i32(full, sf::kProgressOffset), 7) << "the larger progress value stays";
         EXPECT_FALSE(fs::exists(s.full / "ghosts" / "map1.ghost"));
       }},
      {"a full game file with more maps than the demo is merged, not replaced", true,
       [](const SaveFolders& s) {
         write_demo_save(s.demo);
         // A full file of 64 records against the demo's 4 keeps its length. Slot 20, which the
         // demo lacks, is untouched. Slot 2 takes the demo's faster 41.5 and the larger medal, 3.
         std::string full = records(sf::records_length(64));
         set_map(full, 2, 50.0f, 1);
         set_map(full, 20, 99.0f, 3, 1);
         write_file(s.full / "records.dat", full);
       },
       [](const SaveFolders& s) {
         std::string full = read_file(s.full / "records.dat");
         ASSERT_EQ(full.size(), sf::records_length(64));
         EXPECT_EQ(map_time(full, 1), 35.0f);
         EXPECT_EQ(map_time(full, 2), 41.5f);
         EXPECT_EQ(map_medal(full, 2), 3u);
         EXPECT_EQ(map_time(full, 20), 99.0f);
       }},
      {"shards are padded to 64 bytes and take the larger count of maps 1 to 3", true,
       [](const SaveFolders& s) {
         write_demo_save(s.demo);
         write_file(s.full / "records.dat", demo_records());
       },
       [](const SaveFolders& s) {
         // With no shards file in the full game, the result is the demo's bytes for maps 1 to 3,
         // padded with zeros to 64 bytes.
         std::string expected(64, '\0');
         expected[1] = 3;
         expected[2] = 2;
         expected[3] = 1;
         EXPECT_EQ(read_file(s.full / "shards.dat"), expected);
       }},
      {"shards: a demo byte past map 3 and a smaller demo count are not taken", true,
       [](const SaveFolders& s) {
         // Demo shards 9,1,5,0,7 against full 0,2,1. Bytes 0 and 4 lie outside maps 1 to 3 and
         // stay 0. Map 1 keeps the full game's 2 over the demo's 1, and map 2 takes the demo's 5.
         write_file(s.demo / "records.dat", demo_records());
         write_file(s.demo / "shards.dat", std::string("\x09\x01\x05\x00\x07", 5));
         write_file(s.full / "records.dat", demo_records());
         write_file(s.full / "shards.dat", std::string("\x00\x02\x01", 3));
       },
       [](const SaveFolders& s) {
         std::string expected(64, '\0');
         expected[1] = 2;
         expected[2] = 5;
         EXPECT_EQ(read_file(s.full / "shards.dat"), expected);
       }},
      {"story 5 and 3 give 7", true,
       [](const SaveFolders& s) {
         // Story masks are combined bit by bit: 5 and 3 give 7.
         write_demo_save(s.demo);
         write_file(s.full / "records.dat", demo_records());
         write_file(s.full / "story.dat", u32_bytes(3));
       },
       [](const SaveFolders& s) { EXPECT_EQ(read_file(s.full / "story.dat"), u32_bytes(7)); }},
      {"a demo records file shorter than 348 bytes changes nothing", true,
       [](const SaveFolders& s) {
         // A 347-byte demo records file stops carry-over entirely, so the full game's save folder
         // is never created.
         write_demo_save(s.demo);
         write_file(s.demo / "records.dat", demo_records().substr(0, 347));
       },
       [](const SaveFolders& s) { EXPECT_FALSE(fs::exists(s.full)); }},
      {"without a demo record nothing is touched", false, demo_save_only,
       [](const SaveFolders& s) { EXPECT_FALSE(fs::exists(s.full)); }},
  };
  return cases;
}

TEST_F(PlayTest, LaunchingTheFullGameCarriesTheDemoOver) {
  // Each case gets its own base folder so earlier cases leave nothing behind. The installed map is
  // cleared so only this case's installs exist.
  for (std::size_t i = 0; i < carry_cases().size(); ++i) {
    const CarryCase& c = carry_cases()[i];
    SCOPED_TRACE(c.name);
    const fs::path base = host.dir / ("case" + std::to_string(i));
    const SaveFolders s{base / "demo" / "save", base / "full" / "save"};
    // The full game exits at once, so launch_game succeeds and later posts a game-exit event.
    write_script(base / "full" / "game.sh", "exit 0\n");
    {
      std::lock_guard lock(host.state->store_mu);
      host.state->store.installed.clear();
    }
    install("skylark", base / "full");
    if (c.demo_installed) install("skylark-demo", base / "demo");
    c.arrange(s);
    // Taken before the launch to show that the demo's folder, both contents and times, is left
    // exactly as it was.
    auto demo_before = snapshot(s.demo);

    // Exit events pile up across cases, so this count is the base: the two launches below must add
    // exactly two exits.
    const std::size_t exits = game_exits(0).size();
    // check runs as soon as launch_game returns, so the test expects carry-over to be finished by
    // then.
    ASSERT_TRUE(host.call("launch_game", {{"id", "skylark"}}));
    c.check(s);
    EXPECT_EQ(snapshot(s.demo), demo_before) << "the demo's save is only read";

    // Once the full game holds what the demo has, another launch writes nothing.
    auto full_before = snapshot(s.full);
    ASSERT_TRUE(host.call("launch_game", {{"id", "skylark"}}));
    // A second launch must leave the full save identical in contents and times: a merge that is
    // already done rewrites nothing.
    EXPECT_EQ(snapshot(s.full), full_before);
    EXPECT_EQ(game_exits(exits + 2).size(), exits + 2);
  }
}

TEST_F(PlayTest, LaunchingTheDemoCarriesNothing) {
  // The demo launched on its own: no carry-over in either direction.
  const fs::path base = host.dir / "solo";
  // The demo's save is placed in the full game's folder. Launching the demo must not create a save
  // folder for the demo.
  write_demo_save(base / "full" / "save");
  write_script(base / "demo" / "game.sh", "exit 0\n");
  install("skylark", base / "full");
  install("skylark-demo", base / "demo");
  ASSERT_TRUE(host.call("launch_game", {{"id", "skylark-demo"}}));
  EXPECT_FALSE(fs::exists(base / "demo" / "save"));
  EXPECT_EQ(game_exits(1).size(), 1u);
}

// ---------------------------------------------------------------- launch

// A game that writes its environment and working folder next to itself.
fs::path report_game(const fs::path& exe) {
  // The script writes its own environment as read from /proc (NUL-separated), its physical working
  // folder from pwd -P, and its open descriptor numbers. Each file lands next to the executable.
  const fs::path out = exe.parent_path() / "report";
  write_script(exe, "cat /proc/$$/environ > '" + out.string() + ".env'\npwd -P > '" + out.string() + ".cwd'\n" +
                        "ls /proc/$$/fd > '" + out.string() + ".fds'\n");
  return out;
}

// The program's environment block as it was started: NUL-separated entries.
std::map<std::string, std::string> env_lines(const std::string& text) {
  std::map<std::string, std::string> out;
  std::stringstream in(text);
  // Splits on NUL and at the first '=' only, so values that contain '=' stay whole. Entries
  // without '=' are dropped.
  for (std::string line; std::getline(in, line, '\0');) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

TEST_F(PlayTest, WithoutALaunchEnvironmentTheGameGetsTheHostsOwn) {
  ::setenv("HALCYON_PLAY_TEST_MARK", "kept as is {dir}", 1);
  const fs::path game = host.dir / "game";
  const fs::path out = report_game(game / "game.sh");
  install("luanti", game);
  // An omitted env, a null env and an empty object must all pass the host's environment through
  // unchanged. The marker's {dir} shows that nothing is filled in outside a launch env.
  const json calls[] = {json::object(), {{"env", nullptr}}, {{"env", json::object()}}};
  std::size_t launched = 0;
  for (json args : calls) {
    SCOPED_TRACE(args.dump());
    // Removing the previous report first means a file left by the last launch cannot pass this
    // check.
    fs::remove(out.string() + ".env");
    args["id"] = "luanti";
    ASSERT_TRUE(host.call("launch_game", args));
    ASSERT_EQ(game_exits(++launched).size(), launched);
    EXPECT_EQ(env_lines(read_file(out.string() + ".env")), platform::environment());
  }
}

TEST_F(PlayTest, OnlySdlEntriesAreAddedWithTheFolderFilledIn) {
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  const fs::path game = host.dir / "game";
  const fs::path out = report_game(game / "game.sh");
  install("luanti", game);
  // Only keys that start with uppercase SDL_ are added. Every {dir} in a value becomes the install
  // folder, and an SDL_ key overrides the host's own value (x11 becomes wayland). PATH, other
  // prefixes and lower- or mixed-case sdl keys are dropped.
  const json env = {{"SDL_GAMECONTROLLERCONFIG_FILE", "{dir}\\gamecontrollerdb.txt"},
                    {"SDL_TWICE", "{dir}:{dir}"},
                    {"SDL_VIDEODRIVER", "wayland"},
                    {"sdl_lower", "ignored"},
                    {"Sdl_Mixed", "ignored"},
                    {"PATH", "/nowhere"},
                    {"HALCYON_X", "ignored"}};
  ASSERT_TRUE(host.call("launch_game", {{"id", "luanti"}, {"env", env}}));
  ASSERT_EQ(game_exits(1).size(), 1u);

  auto expected = platform::environment();
  // The backslash in the value is kept as given; only the {dir} part is replaced.
  expected["SDL_GAMECONTROLLERCONFIG_FILE"] = game.string() + "\\gamecontrollerdb.txt";
  expected["SDL_TWICE"] = game.string() + ":" + game.string();
  expected["SDL_VIDEODRIVER"] = "wayland";
  EXPECT_EQ(env_lines(read_file(out.string() + ".env")), expected);
}

TEST_F(PlayTest, TheGameRunsInTheFolderOfItsExecutable) {
  const fs::path game = host.dir / "game";
  const fs::path out = report_game(game / "bin" / "x64" / "game.sh");
  // The exe path is relative to the install folder and goes through subfolders. The expected
  // folder is canonicalised because pwd -P resolves symlinks, for example in the temp path.
  install("luanti", game, "bin/x64/game.sh");
  ASSERT_TRUE(host.call("launch_game", {{"id", "luanti"}}));
  ASSERT_EQ(game_exits(1).size(), 1u);
  EXPECT_EQ(read_file(out.string() + ".cwd"), fs::canonical(game / "bin" / "x64").string() + "\n");
}

TEST_F(PlayTest, TheGameKeepsNoneOfTheLaunchersOpenFiles) {
  // A descriptor without close-on-exec, as a library of the launcher might leave one.
  const int fd = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 77);
  ASSERT_GE(fd, 77);
  const fs::path game = host.dir / "game";
  const fs::path out = report_game(game / "game.sh");
  install("luanti", game);
  ASSERT_TRUE(host.call("launch_game", {{"id", "luanti"}}));
  ASSERT_EQ(game_exits(1).size(), 1u);
  ::close(fd);
  std::stringstream listing(read_file(out.string() + ".fds"));
  std::set<std::string> fds;
  for (std::string name; listing >> name;) fds.insert(name);
  // The listing is of the script's own /proc/$$/fd. The standard three must be present, and the
  // launcher's extra descriptor must not be.
  EXPECT_TRUE(fds.count("0") && fds.count("1") && fds.count("2"));
  EXPECT_FALSE(fds.count(std::to_string(fd))) << "the launcher's descriptor reached the game";
}

TEST_F(PlayTest, EachLaunchIsItsOwnSession) {
  const fs::path game = host.dir / "game";
  // Both copies run at the same time: each waits for the other to start.
  write_script(game / "game.sh",
               "touch \"started.$$\"\n"
               "i=0; while [ $(ls started.* | wc -l) -lt 2 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n");
  install("luanti", game);
  // Each copy leaves a started.<pid> marker and waits up to 200 × 0.05 s = 10 s for two markers.
  // Launched one after the other, the first would run about 10 s and fail the seconds check, so
  // both must run at the same time.
  ASSERT_TRUE(host.call("launch_game", {{"id", "luanti"}}));
  ASSERT_TRUE(host.call("launch_game", {{"id", "luanti"}}));
  auto exits = game_exits(2);
  ASSERT_EQ(exits.size(), 2u);
  for (const auto& e : exits) {
    EXPECT_EQ(e["id"], "luanti");
    EXPECT_LT(e["seconds"].get<std::uint64_t>(), 10u);
  }
  // The pause lets any extra session event arrive before the total is counted.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(host.shell.events_copy().size(), 2u) << "no more sessions than processes";
}

TEST_F(PlayTest, SessionSecondsAreRoundedDown) {
  const fs::path game = host.dir / "game";
  // The game sleeps 1.3 s. The reported seconds must be at least 1 and no more than the whole
  // seconds measured around the call, so 1.3 gives 1.
  write_script(game / "game.sh", "sleep 1.3\n");
  install("luanti", game);
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.call("launch_game", {{"id", "luanti"}}));
  auto exits = game_exits(1);
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - before);
  ASSERT_EQ(exits.size(), 1u);
  // The event carries only id and seconds, and seconds is an unsigned JSON number.
  EXPECT_EQ(exits[0], (json{{"id", "luanti"}, {"seconds", exits[0]["seconds"]}}));
  EXPECT_TRUE(exits[0]["seconds"].is_number_unsigned());
  const auto seconds = exits[0]["seconds"].get<std::int64_t>();
  EXPECT_GE(seconds, 1);
  EXPECT_LE(seconds, elapsed.count());
}

TEST_F(PlayTest, LaunchFailures) {
  const fs::path game = host.dir / "game";
  write_file(game / "notes.txt", "not a program");
  // Three installs share one folder: an exe that does not exist, one inside a subfolder that does
  // not exist, and a text file without execute permission. Each gives its own error text.
  install("luanti", game, "missing.sh");
  install("notes", game, "notes.txt");
  install("nested", game, "nowhere/game.sh");

  // Ids match case-sensitively, so Luanti is not luanti.
  EXPECT_EQ(host.call("launch_game", {{"id", "unknown"}}).error(), "not installed");
  EXPECT_EQ(host.call("launch_game", {{"id", "Luanti"}}).error(), "not installed");
  EXPECT_EQ(host.call("launch_game", {{"id", "luanti"}}).error(),
            "could not start the game: No such file or directory");
  EXPECT_EQ(host.call("launch_game", {{"id", "nested"}}).error(),
            "could not start the game: No such file or directory");
  EXPECT_EQ(host.call("launch_game", {{"id", "notes"}}).error(), "could not start the game: Permission denied");
  // A non-string env value fails argument parsing before any start. None of these calls leaves a
  // session event.
  EXPECT_EQ(host.call("launch_game", {{"id", "luanti"}, {"env", {{"SDL_X", 1}}}}).error(),
            "invalid args `env` for command `launch_game`: invalid type: number, expected a string at key `SDL_X`");
  EXPECT_TRUE(host.shell.events_copy().empty());
}

// ---------------------------------------------------------------- Windows games

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // The old value, including its absence, is saved before it changes. Setting a name twice saves
  // it twice; the destructor replays in reverse, so the value from before the first set is the one
  // restored.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Games that are Windows programs, with a stand-in for Wine on PATH: it
// records how it was started and then runs `body`.
class WindowsGameTest : public PlayTest {
 protected:
  // The base SetUp runs first so XDG_DATA_HOME and HOME exist. Unlike those, the variables set
  // through env are put back when the fixture is destroyed.
  void SetUp() override {
    PlayTest::SetUp();
    // The stand-in comes first; the system's tools stay reachable for it.
    env.set("PATH", "/nonexistent:" + bin.string() + ":/usr/bin:/bin");
    // Wine names the profile folder under the prefix after USER, so prefix_save depends on this
    // value.
    env.set("USER", "player");
    // Both start unset so the launcher's defaults can be seen; a later test sets them itself.
    env.set("WINEDLLOVERRIDES", std::nullopt);
    env.set("WINEDEBUG", std::nullopt);
  }

  // The fake wine script records its environment, physical working folder and arguments one per
  // line, then runs body, so tests see how the launcher started it.
  void fake_wine(const std::string& body) {
    write_script(bin / "wine", "cat /proc/$$/environ > '" + report.string() + ".env'\npwd -P > '" +
                                   report.string() + ".cwd'\nprintf '%s\\n' \"$@\" > '" + report.string() +
                                   ".args'\n" + body);
  }

  // A Windows program as it comes out of a ZIP: "MZ" first, no execute bit.
  fs::path windows_game(const fs::path& dir, const std::string& exe) {
    // Owner read and write only, with no execute bit, so it cannot start directly; the launcher
    // has to recognise the header and go through wine.
    write_file(dir / exe, std::string("MZ\x90\0\x03\0\0\0", 8) + "This program cannot be run in DOS mode.");
    fs::permissions(dir / exe, fs::perms::owner_read | fs::perms::owner_write);
    install("skylark", dir, exe);
    return dir / exe;
  }

  fs::path prefix() const { return fs::absolute(host.data_dir()) / "wine"; }
  fs::path prefix_save() const {
    return prefix() / "drive_c" / "users" / "player" / "AppData" / "Local" / "Skylark" / "save";
  }

  ScopedEnv env;
  // These use host, a member of the base class, which is constructed before any member of this
  // class.
  fs::path bin = host.dir / "bin";
  fs::path report = host.dir / "wine-report";
};

TEST_F(WindowsGameTest, StartsThroughWineInTheLaunchersPrefix) {
  fake_wine("exit 0\n");
  const fs::path exe = windows_game(host.dir / "Skylark" / "bin", "Skylark.exe");
  ::setenv("SDL_AUDIODRIVER", "pulse", 1);
  // WINEPREFIX in the launch env lacks the SDL_ prefix and is dropped; the launcher sets its own
  // prefix. SDL_HINT gets the exe's folder, and the host's SDL_AUDIODRIVER passes through.
  ASSERT_TRUE(host.call("launch_game", {{"id", "skylark"}, {"env", {{"SDL_HINT", "{dir}"}, {"WINEPREFIX", "/x"}}}}));
  ASSERT_EQ(game_exits(1).size(), 1u);

  // wine receives the executable's full path as its only argument and starts in that executable's
  // folder.
  EXPECT_EQ(read_file(report.string() + ".args"), exe.string() + "\n");
  EXPECT_EQ(read_file(report.string() + ".cwd"), fs::canonical(exe.parent_path()).string() + "\n");
  auto expected = platform::environment();
  expected["SDL_HINT"] = (host.dir / "Skylark" / "bin").string();
  expected["WINEPREFIX"] = prefix().string();
  // When the player has set neither variable, these two defaults are added.
  expected["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  expected["WINEDEBUG"] = "-all";
  EXPECT_EQ(env_lines(read_file(report.string() + ".env")), expected);
  EXPECT_TRUE(fs::is_directory(host.data_dir())) << "the prefix's parent is made for Wine";
  // Only the parent folder is created. The prefix itself is left to wine, which this fake never
  // makes.
  EXPECT_FALSE(fs::exists(prefix())) << "Wine makes the prefix itself";
}

TEST_F(WindowsGameTest, APlayersOwnWineSettingsAreKept) {
  fake_wine("exit 0\n");
  windows_game(host.dir / "Skylark", "Skylark.exe");
  env.set("WINEDLLOVERRIDES", "d3d9=n");
  env.set("WINEDEBUG", "+relay");
  ASSERT_TRUE(host.call("launch_game", {{"id", "skylark"}}));
  ASSERT_EQ(game_exits(1).size(), 1u);
  auto seen = env_lines(read_file(report.string() + ".env"));
  EXPECT_EQ(seen["WINEDLLOVERRIDES"], "d3d9=n");
  EXPECT_EQ(seen["WINEDEBUG"], "+relay");
  EXPECT_EQ(seen["WINEPREFIX"], prefix().string()) << "the prefix is always the launcher's";
}

TEST_F(WindowsGameTest, TheSessionLastsUntilTheGamesLastProcessEnds) {
  // Wine hands over to the game and ends first; the game ends 1.5 s later.
  fake_wine("(sleep 1.5; touch '" + (host.dir / "finished").string() + "') >/dev/null 2>&1 &\nexit 0\n");
  // The fake wine leaves a background child that finishes 1.5 s after it. The exit event must wait
  // for that child, so the marker exists and seconds is at least 1.
  windows_game(host.dir / "Skylark", "Skylark.exe");
  ASSERT_TRUE(host.call("launch_game", {{"id", "skylark"}}));
  auto exits = game_exits(1);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_TRUE(fs::exists(host.dir / "finished")) << "the session ended before the game did";
  EXPECT_GE(exits[0]["seconds"].get<std::uint64_t>(), 1u);
}

TEST_F(WindowsGameTest, WithoutWineTheStartSaysWhatToInstall) {
  const std::string needs_wine =
      "could not start the game: this Windows game needs Wine; install the \"wine\" package and press Play again";
  windows_game(host.dir / "Skylark", "Skylark.exe");
  // PATH holds only a folder that does not exist and bin, which has no wine yet.
  env.set("PATH", "/nonexistent:" + bin.string());
  EXPECT_EQ(host.call("launch_game", {{"id", "skylark"}}).error(), needs_wine);

  // Only absolute PATH entries count, not whatever folder the launcher runs in.
  fake_wine("exit 0\n");
  const fs::path cwd = fs::current_path();
  // From host.dir, the relative entries would find bin/wine, so this shows they are skipped. The
  // old working folder is restored before the check.
  fs::current_path(host.dir.path());
  env.set("PATH", ":bin:./bin");
  auto relative = host.call("launch_game", {{"id", "skylark"}});
  fs::current_path(cwd);
  EXPECT_EQ(relative.error(), needs_wine);

  // A "wine" the player may not execute is no Wine either.
  env.set("PATH", bin.string());
  // Without execute permission, the wine that is found counts as no wine at all.
  fs::permissions(bin / "wine", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(host.call("launch_game", {{"id", "skylark"}}).error(), needs_wine);

  // After a short wait, no events and no args report show that none of the three attempts started
  // anything.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(host.shell.events_copy().empty());
  EXPECT_FALSE(fs::exists(report.string() + ".args"));
}

TEST_F(WindowsGameTest, ProgramsWithoutTheHeaderStartAsBefore) {
  fake_wine("exit 0\n");
  const fs::path game = host.dir / "game";
  // The file starts with ZM rather than MZ, so it is not taken as a Windows program and fails like
  // any file that cannot be executed.
  write_file(game / "game.exe", "ZM not a Windows program");
  fs::permissions(game / "game.exe", fs::perms::owner_read | fs::perms::owner_write);
  install("luanti", game, "game.exe");
  EXPECT_EQ(host.call("launch_game", {{"id", "luanti"}}).error(), "could not start the game: Permission denied");
  const fs::path out = report_game(game / "game.sh");
  install("luanti", game, "game.sh");
  ASSERT_TRUE(host.call("launch_game", {{"id", "luanti"}}));
  ASSERT_EQ(game_exits(1).size(), 1u);
  EXPECT_TRUE(fs::exists(out.string() + ".env"));
  EXPECT_FALSE(fs::exists(report.string() + ".args")) << "a native program never goes through Wine";
}

TEST_F(WindowsGameTest, ReaderAndStampSeeTheSaveInsideThePrefix) {
  // A save that exists only in the prefix's profile folder is read and stamped, even though the
  // install folder has no save.
  std::string prefix_records = records(sf::records_length(2));
  set_map(prefix_records, 1, 33.0f);
  write_file(prefix_save() / "records.dat", prefix_records);
  fs::last_write_time(prefix_save() / "records.dat", at_ms(1'750'000'000'000));
  install("skylark", host.dir / "game");
  EXPECT_EQ(progress("skylark")["maps"][1]["time"], 33.0);
  EXPECT_EQ(stamp("skylark"), 1'750'000'000'000u);

  // The native per-user save comes first; the stamp takes the newest of all.
  std::string user_records = records(sf::records_length(2));
  set_map(user_records, 1, 22.0f);
  write_file(user_save() / "records.dat", user_records);
  fs::last_write_time(user_save() / "records.dat", at_ms(1'700'000'000'000));
  // The per-user save wins for reading, but its older time loses to the prefix file for the stamp.
  EXPECT_EQ(progress("skylark")["maps"][1]["time"], 22.0);
  EXPECT_EQ(stamp("skylark"), 1'750'000'000'000u);

  // Wine names the profile folder after $USER: another user has another save.
  env.set("USER", "someone-else");
  // With USER changed, the prefix save moves to another profile. With the per-user save removed,
  // nothing is found and the stamp is 0.
  fs::remove_all(user_save());
  EXPECT_EQ(progress("skylark"), (json{{"found", false}}));
  EXPECT_EQ(stamp("skylark"), 0u);
}

}  // namespace
}  // namespace halcyon
