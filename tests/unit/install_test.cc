#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

#include "host/install/archive_plan.h"
#include "host/install/folder_name.h"
#include "host/install/unpack.h"
#include "support/build_settings.h"
#include "support/json.h"
#include "testing/host.h"
#include "testing/loopback_server.h"

namespace halcyon {
namespace {

using test::read_file;
using test::TempDir;
using test::TestHost;
using test::write_file;

// ---- archives made with libzip -------------------------------------------

struct ZipEntry {
  std::string name;  // a name ending in "/" is a folder
  std::string data;
  std::uint32_t unix_mode = 0;  // 0: no Unix attributes
  bool stored = false;          // no compression
};

std::string make_zip(const std::vector<ZipEntry>& entries) {
  TempDir dir;
  const auto path = dir / "a.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open");
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(za));
    if (e.stored) zip_set_file_compression(za, index, ZIP_CM_STORE, 0);
    if (e.unix_mode != 0) zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
  return read_file(path);
}

// `zip` with every occurrence of `from` (in the local and central headers
// alike) replaced by `to` of the same length, so the archive stays consistent.
std::string patch_names(std::string zip, const std::string& from, const std::string& to) {
  for (std::size_t at = zip.find(from); at != std::string::npos; at = zip.find(from, at + to.size())) {
    zip.replace(at, from.size(), to);
  }
  return zip;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t le32(const std::string& b, std::size_t at) { return le16(b, at) | std::uint32_t{le16(b, at + 2)} << 16; }
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v & 0xffff));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// A one-entry archive whose central directory lists that entry `copies`
// times: records overlapping the same data, so a small file unpacks to many
// times its size.
std::string overlapping_zip(const std::string& zip, std::uint16_t copies) {
  const std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  const std::uint32_t cd_at = le32(zip, eocd + 16);
  const std::string record = zip.substr(cd_at, eocd - cd_at);
  std::string out = zip.substr(0, cd_at);
  for (std::uint16_t i = 0; i < copies; ++i) out += record;
  std::string end = zip.substr(eocd);
  put16(end, 8, copies);
  put16(end, 10, copies);
  put32(end, 12, static_cast<std::uint32_t>(record.size() * copies));
  return out + end;
}

// Relative paths of every file and folder under `root`, folders with a "/".
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(e.path(), root).generic_string();
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

// ---- the planner ----------------------------------------------------------

TEST(ArchivePlan, SafeNamesByWindowsRules) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt"},
      {"./a//b/./c", "a/b/c"},
      {"a/../b", "b"},
      {"..hidden", "..hidden"},
      {"a/..hidden/x", "a/..hidden/x"},
      {"dir/", "dir"},
      {"./", ""},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"c:x", std::nullopt},
      {"top/C:/x", std::nullopt},  // would become a drive once "top" is dropped
      {std::string("a\0b", 3), std::nullopt},
      {"a/.../b", std::nullopt},
      {"a/.. /b", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(safe_relative_name(name), expected) << name;
}

TEST(ArchivePlan, FlattensOnlyASingleTopLevelFolder) {
  using Names = std::vector<std::optional<std::string>>;
  struct Case {
    const char* what;
    Names names;
    bool flatten;
    std::vector<std::optional<std::string>> paths;
  };
  const std::vector<Case> cases = {
      {"one folder", {"G/", "G/bin/run", "G/data.pak"}, true, {std::nullopt, "bin/run", "data.pak"}},
      {"one folder, no folder entry", {"G/a", "G/b/c"}, true, {"a", "b/c"}},
      {"a file and a folder at the top", {"readme.txt", "data/x"}, false, {"readme.txt", "data/x"}},
      {"a single entry", {"G/run"}, false, {"G/run"}},
      {"a single folder entry", {"G/"}, false, {"G"}},
      {"unsafe entries do not count", {"../evil", "G/a", "G/b"}, true, {std::nullopt, "a", "b"}},
      {"unreadable entries do not count", {std::nullopt, "G/a", "G/b"}, true, {std::nullopt, "a", "b"}},
      {"one written entry beside refused ones", {"../evil", "/abs", "G/run"}, false, {std::nullopt, std::nullopt, "G/run"}},
      {"one written entry beside unreadable ones", {std::nullopt, "G/run"}, false, {std::nullopt, "G/run"}},
      {"the starting level's own entry is not written", {"./", "G/run"}, false, {std::nullopt, "G/run"}},
      {"a name holding NUL is refused, not rewritten",
       {"G/run", "G/data", std::string("evil\0/x", 6)}, true, {"run", "data", std::nullopt}},
      {"a file named like the folder", {"G", "G/a"}, true, {std::nullopt, "a"}},
  };
  for (const auto& c : cases) {
    auto plan = plan_archive(c.names);
    EXPECT_EQ(plan.flatten, c.flatten) << c.what;
    ASSERT_EQ(plan.entries.size(), c.paths.size()) << c.what;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      EXPECT_EQ(plan.entries[i] ? std::optional(plan.entries[i]->path) : std::nullopt, c.paths[i]) << c.what << " #" << i;
    }
  }
}

// ---- the folder name --------------------------------------------------------

// The page derives the same name for its install dialog; both check this table.
TEST(FolderName, FromTheTitle) {
  const auto doc = parse_json(read_file(std::filesystem::path(HALCYON_FIXTURES_DIR) / "folder_names.json"));
  ASSERT_TRUE(doc.has_value()) << "the fixture is not JSON";
  const std::string id = doc->at("id").get<std::string>();
  ASSERT_FALSE(doc->at("cases").empty());
  for (const auto& c : doc->at("cases")) {
    EXPECT_EQ(install_folder_name(c.at("title").get<std::string>(), id), c.at("name").get<std::string>())
        << c.at("what").get<std::string>();
  }
  EXPECT_TRUE(is_blank(" \t\xe3\x80\x80"));
  EXPECT_FALSE(is_blank(" x "));
}

// ---- unpacking --------------------------------------------------------------

struct Unpacked {
  Expected<void> result;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
};

Unpacked unpack(const TempDir& dir, const std::string& zip_bytes, const fs::path& dest) {
  write_file(dir / "in.zip", zip_bytes);
  fs::create_directories(dest);
  Unpacked out;
  out.result = unpack_zip(dir / "in.zip", dest, [&](std::uint64_t i, std::uint64_t n) { out.events.emplace_back(i, n); });
  return out;
}

TEST(Unpack, LayoutTable) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::set<std::string> tree;
  };
  const std::vector<Case> cases = {
      {"one folder is dropped",
       {{"Game/", ""}, {"Game/bin/", ""}, {"Game/bin/run", "r"}, {"Game/data.pak", "d"}},
       {"bin/", "bin/run", "data.pak"}},
      {"a file and a folder at the top stay",
       {{"readme.txt", "t"}, {"data/x", "x"}},
       {"readme.txt", "data/", "data/x"}},
      {"a single entry is never flattened", {{"Game/run", "r"}}, {"Game/", "Game/run"}},
      {"unsafe names are skipped, the rest unpacked",
       {{"../evil", "e"},
        {"/abs", "e"},
        {"C:\\x", "e"},
        {"\\x", "e"},
        {"a/../../evil2", "e"},
        {"..hidden", "h"},
        {"dir\\file", "f"},
        {"ok.txt", "o"}},
       {"..hidden", "dir/", "dir/file", "ok.txt"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto dest = dir / "out" / "game";
    auto u = unpack(dir, make_zip(c.entries), dest);
    ASSERT_TRUE(u.result) << c.what << ": " << u.result.error();
    EXPECT_EQ(tree(dest), c.tree) << c.what;
    for (const auto& p : tree(dir / "out")) {
      EXPECT_TRUE(p.starts_with("game/")) << c.what << ": " << p << " landed outside the install folder";
    }
  }
}

TEST(Unpack, ContentModesAndLinks) {
  TempDir dir;
  const auto dest = dir / "game";
  fs::create_directories(dest);
  write_file(dir / "outside.txt", "keep me");
  fs::create_symlink(dir / "outside.txt", dest / "data.txt");  // left over in an earlier install
  write_file(dest / "old.txt", "not in the archive");
  write_file(dest / "run", "old");
  fs::permissions(dest / "run", fs::perms::owner_read | fs::perms::owner_write);

  auto u = unpack(dir,
                  make_zip({{"run", "#!/bin/sh\n", 0100755},
                            {"data.txt", "new data", 0100644},
                            {"link", "/etc/passwd", 0120777},
                            {"plain", "p"}}),
                  dest);
  ASSERT_TRUE(u.result) << u.result.error();
  EXPECT_EQ(read_file(dest / "run"), "#!/bin/sh\n");
  EXPECT_NE(fs::status(dest / "run").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(dest / "data.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(dest / "plain").permissions() & fs::perms::owner_exec, fs::perms::none);
  // A stored link becomes a plain file holding the link's text.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "link")));
  EXPECT_EQ(read_file(dest / "link"), "/etc/passwd");
  // A link at a target is replaced, never written through.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "data.txt")));
  EXPECT_EQ(read_file(dest / "data.txt"), "new data");
  EXPECT_EQ(read_file(dir / "outside.txt"), "keep me");
  EXPECT_EQ(read_file(dest / "old.txt"), "not in the archive");
}

// libzip hands out a name holding NUL with spaces in its place; such an entry
// is refused like any unsafe name and does not keep the game's one top-level
// folder from being dropped.
TEST(Unpack, NamesHoldingNulAreRefused) {
  const std::string zip = patch_names(make_zip({{"Game/run", "r"}, {"Game/data", "d"}, {"evilXname", "e"}}), "evilXname",
                                      std::string("evil\0name", 9));
  TempDir dir;
  auto u = unpack(dir, zip, dir / "out");
  ASSERT_TRUE(u.result) << u.result.error();
  EXPECT_EQ(tree(dir / "out"), (std::set<std::string>{"run", "data"}));
  fs::create_directories(dir / "save");
  ASSERT_TRUE(unpack_zip_bytes(zip, dir / "save", TopFolder::Keep));
  EXPECT_EQ(tree(dir / "save"), (std::set<std::string>{"Game/", "Game/run", "Game/data"}));
}

// Records that overlap one another are refused before anything is written.
TEST(Unpack, OverlappingRecordsAreRefused) {
  const std::string zip = overlapping_zip(make_zip({{"a", std::string(1 << 20, '\0')}}), 40);
  ASSERT_LT(zip.size(), 8000u);
  TempDir dir;
  auto u = unpack(dir, zip, dir / "out");
  ASSERT_FALSE(u.result) << "unpacked 40 MB from a file of " << zip.size() << " bytes";
  EXPECT_TRUE(u.result.error().starts_with("not a valid zip: ")) << u.result.error();
  EXPECT_TRUE(tree(dir / "out").empty());
  EXPECT_FALSE(unpack_zip_bytes(zip, dir / "out", TopFolder::Keep));
}

// Links already in the game's folder are never written through, at any
// depth: a link where a folder belongs becomes a real folder.
TEST(Unpack, NeverWritesThroughALinkAtAnyDepth) {
  TempDir dir;
  const auto dest = dir / "game";
  const auto outside = dir / "outside";
  fs::create_directories(dest / "a");
  fs::create_directories(outside);
  write_file(outside / "keep.txt", "keep me");
  fs::create_directory_symlink(outside, dest / "data");     // first level
  fs::create_directory_symlink(outside, dest / "a" / "b");  // deeper
  fs::create_directory_symlink(outside, dest / "saves");    // a folder entry
  auto u = unpack(dir,
                  make_zip({{"data/sub/x.txt", "x"}, {"data/y.txt", "y"}, {"a/b/c/z.txt", "z"}, {"saves/", ""},
                            {"saves/slot.txt", "s"}, {"top.txt", "t"}}),
                  dest);
  ASSERT_TRUE(u.result) << u.result.error();
  EXPECT_EQ(tree(outside), (std::set<std::string>{"keep.txt"})) << "nothing written through a link";
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep me");
  for (const char* folder : {"data", "a/b", "saves"}) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest / folder))) << folder << " is a real folder now";
  }
  EXPECT_EQ(read_file(dest / "data" / "sub" / "x.txt"), "x");
  EXPECT_EQ(read_file(dest / "data" / "y.txt"), "y");
  EXPECT_EQ(read_file(dest / "a" / "b" / "c" / "z.txt"), "z");
  EXPECT_EQ(read_file(dest / "saves" / "slot.txt"), "s");

  // The install folder itself may be a link the player made: it is followed.
  const auto real = dir / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, dir / "via-link");
  auto v = unpack(dir, make_zip({{"f.txt", "f"}, {"d/g.txt", "g"}}), dir / "via-link");
  ASSERT_TRUE(v.result) << v.result.error();
  EXPECT_EQ(tree(real), (std::set<std::string>{"f.txt", "d/", "d/g.txt"}));

  // A file where a folder belongs fails with the system's text.
  TempDir other;
  fs::create_directories(other / "game");
  write_file(other / "game" / "d", "a file");
  auto w = unpack(other, make_zip({{"d/e.txt", "e"}}), other / "game");
  ASSERT_FALSE(w.result);
  EXPECT_EQ(w.result.error(), "Not a directory");
}

TEST(Unpack, ExtractEventsEveryTwentiethWrittenEntry) {
  std::vector<ZipEntry> flat;
  for (int i = 0; i < 45; ++i) flat.push_back({"f" + std::to_string(i), "x"});
  std::vector<ZipEntry> nested{{"G/", ""}};
  for (int i = 1; i < 45; ++i) nested.push_back({"G/f" + std::to_string(i), "x"});
  using Events = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  {
    TempDir dir;
    auto u = unpack(dir, make_zip(flat), dir / "out");
    EXPECT_EQ(u.events, (Events{{0, 45}, {20, 45}, {40, 45}}));
  }
  {
    // Entry 0 is the dropped top folder: skipped entries send nothing.
    TempDir dir;
    auto u = unpack(dir, make_zip(nested), dir / "out");
    EXPECT_EQ(u.events, (Events{{20, 45}, {40, 45}}));
  }
}

TEST(Unpack, Failures) {
  TempDir dir;
  auto missing = unpack_zip(dir / "nope.zip", dir.path(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto bad = unpack(dir, "this is not an archive", dir / "out");
  ASSERT_FALSE(bad.result);
  EXPECT_TRUE(bad.result.error().starts_with("not a valid zip: ")) << bad.result.error();

  // A corrupted entry fails with the reader's text; earlier entries stay.
  std::string bytes = make_zip({{"a.txt", "first"}, {"b.txt", std::string(4000, 'b'), 0, true}});
  auto pos = bytes.find(std::string(200, 'b'));
  ASSERT_NE(pos, std::string::npos);
  bytes[pos + 100] ^= 0x55;
  auto corrupt = unpack(dir, bytes, dir / "c");
  ASSERT_FALSE(corrupt.result);
  EXPECT_FALSE(corrupt.result.error().empty());
  EXPECT_EQ(read_file(dir / "c" / "a.txt"), "first");
}

// ---- install_game -----------------------------------------------------------

// Serves archives; a gated path holds its body until released, so tests can
// keep an install in its download.
struct GameServer {
  test::LoopbackServer srv;
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> hits{0};
  std::vector<std::pair<std::string, std::string>> auth;  // path, Authorization

  void serve(const std::string& path, std::string bytes, bool gated = false) {
    srv.server().Get(path, [this, bytes = std::move(bytes), gated](const httplib::Request& req,
                                                                 httplib::Response& res) {
      note(req);
      if (gated) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
      }
      res.set_content(bytes, "application/zip");
    });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void note(const httplib::Request& req) {
    ++hits;
    std::lock_guard lock(mu);
    auth.emplace_back(req.path, req.get_header_value("Authorization"));
  }
};

json install_args(const std::string& id, const std::string& title, const std::string& url, const std::string& exe,
                  std::optional<std::string> root) {
  json args = {{"id", id}, {"title", title}, {"version", "1.0"}, {"url", url}, {"exe", exe}};
  if (root) args["root"] = *root;
  return args;
}

std::vector<json> progress_of(TestHost& host, const std::string& id) {
  std::vector<json> out;
  for (const auto& [name, payload] : host.shell.events_copy()) {
    if (name == "install-progress" && payload["id"] == id) out.push_back(payload);
  }
  return out;
}

// The event stream of one install: downloads, extracts, then exactly one
// final event, whose message is the returned text.
void expect_well_formed(const std::vector<json>& events, const Result& result) {
  ASSERT_FALSE(events.empty());
  std::size_t finals = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.size(), 5u);
    auto keys = std::vector<std::string>();
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "phase", "received", "total", "message"}));
    if (e["phase"] == "done" || e["phase"] == "error") ++finals;
  }
  EXPECT_EQ(finals, 1u);
  const json& last = events.back();
  EXPECT_EQ(last["received"], 0);
  EXPECT_EQ(last["total"], 0);
  if (result) {
    EXPECT_EQ(last["phase"], "done");
    EXPECT_EQ(last["message"], "");
  } else {
    EXPECT_EQ(last["phase"], "error");
    EXPECT_EQ(last["message"], result.error());
  }
}

std::vector<std::string> busy_of(TestHost& host) {
  std::lock_guard lock(host.state->busy_mu);
  return host.state->busy;
}

void wait_busy(TestHost& host, std::size_t count) {
  while (busy_of(host).size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

const std::string& game_zip() {
  static const std::string bytes = make_zip({{"Game/bin/run.exe", "exe"}, {"Game/data.pak", "data"}});
  return bytes;
}

TEST(InstallGame, InstallsRecordsAndReports) {
  GameServer gs;
  gs.serve("/game.zip", game_zip());
  gs.srv.start();
  TestHost host;
  const auto root = (host.dir / "games").string();

  auto r = host.call("install_game", install_args("game", "My: Game", gs.srv.url("/game.zip"), "bin/run.exe", root));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  const fs::path folder = fs::path(root) / "My Game";
  EXPECT_EQ(tree(folder), (std::set<std::string>{"bin/", "bin/run.exe", "data.pak"}));
  EXPECT_FALSE(fs::exists(host.data_dir() / "game.download"));

  auto events = progress_of(host, "game");
  expect_well_formed(events, r);
  ASSERT_GE(events.size(), 3u);
  const json& last_download = events[events.size() - 3];
  EXPECT_EQ(last_download["phase"], "download");
  EXPECT_EQ(last_download["received"], game_zip().size());
  EXPECT_EQ(last_download["total"], game_zip().size());
  EXPECT_EQ(events[events.size() - 2], (json{{"id", "game"}, {"phase", "extract"}, {"received", 0}, {"total", 2},
                                             {"message", ""}}));

  auto state = host.call("get_state");
  const json& rec = (*state)["installed"]["game"];
  EXPECT_EQ(rec["dir"], folder.string());
  EXPECT_EQ(rec["exe"], "bin/run.exe");
  EXPECT_EQ(rec["version"], "1.0");
  EXPECT_EQ(rec["size_bytes"], 7);
  EXPECT_EQ(rec["title"], "");
  EXPECT_EQ(rec["local"], false);
  EXPECT_TRUE((*state)["busy"].empty());
  // Saved, not only in memory.
  host.start();
  EXPECT_EQ((*host.call("get_state"))["installed"]["game"]["dir"], folder.string());
}

TEST(InstallGame, TwoGamesAtOnceEachWithItsOwnEvents) {
  GameServer gs;
  gs.serve("/a.zip", game_zip(), true);
  gs.serve("/b.zip", make_zip({{"b.exe", "b"}}), true);
  gs.srv.start();
  TestHost host;
  const auto root = (host.dir / "games").string();

  auto a = std::async(std::launch::async,
                      [&] { return host.call("install_game", install_args("a", "A", gs.srv.url("/a.zip"), "bin/run.exe", root)); });
  auto b = std::async(std::launch::async,
                      [&] { return host.call("install_game", install_args("b", "B", gs.srv.url("/b.zip"), "b.exe", root)); });
  wait_busy(host, 2);  // both under way at the same time
  gs.release();
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  expect_well_formed(progress_of(host, "a"), ra);
  expect_well_formed(progress_of(host, "b"), rb);
  EXPECT_TRUE(fs::exists(fs::path(root) / "B" / "b.exe"));
  EXPECT_TRUE(fs::exists(fs::path(root) / "A" / "bin" / "run.exe"));
}

TEST(InstallGame, SameGameTwiceIsRefusedWithoutEvents) {
  GameServer gs;
  gs.serve("/a.zip", game_zip(), true);
  gs.srv.start();
  TestHost host;
  const auto args = install_args("a", "A", gs.srv.url("/a.zip"), "bin/run.exe", (host.dir / "games").string());

  auto first = std::async(std::launch::async, [&] { return host.call("install_game", args); });
  wait_busy(host, 1);
  auto second = host.call("install_game", args);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "already installing");
  EXPECT_TRUE(progress_of(host, "a").empty());
  EXPECT_EQ(busy_of(host), std::vector<std::string>{"a"});
  gs.release();
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  expect_well_formed(progress_of(host, "a"), r);
  EXPECT_TRUE(busy_of(host).empty());
}

TEST(InstallGame, UpdateGoesIntoTheRecordedFolder) {
  GameServer gs;
  gs.serve("/v1.zip", make_zip({{"run.exe", "v1"}, {"old.txt", "o"}}));
  gs.serve("/v2.zip", make_zip({{"run.exe", "v2"}, {"new.txt", "n"}}));
  gs.srv.start();
  TestHost host;
  const auto first_root = (host.dir / "first").string();
  const auto other_root = (host.dir / "other").string();
  ASSERT_TRUE(host.call("install_game", install_args("g", "G", gs.srv.url("/v1.zip"), "run.exe", first_root)));
  auto args = install_args("g", "G", gs.srv.url("/v2.zip"), "run.exe", other_root);
  args["version"] = "2.0";
  auto r = host.call("install_game", args);
  ASSERT_TRUE(r) << r.error();
  const fs::path folder = fs::path(first_root) / "G";
  EXPECT_EQ(read_file(folder / "run.exe"), "v2");
  EXPECT_EQ(tree(folder), (std::set<std::string>{"run.exe", "old.txt", "new.txt"}));
  EXPECT_FALSE(fs::exists(other_root));
  auto rec = (*host.call("get_state"))["installed"]["g"];
  EXPECT_EQ(rec["version"], "2.0");
  EXPECT_EQ(rec["dir"], folder.string());
}

TEST(InstallGame, NonEmptyFolderIsRefusedBeforeAnyDownload) {
  GameServer gs;
  gs.serve("/a.zip", game_zip());
  gs.srv.start();
  TestHost host;
  const auto root = host.dir / "games";
  write_file(root / "Taken" / "file", "x");
  fs::create_directories(root / "Empty");

  auto r = host.call("install_game", install_args("t", "Taken", gs.srv.url("/a.zip"), "bin/run.exe", root.string()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (root / "Taken").string() + " already exists and isn't empty. Pick another location.");
  EXPECT_EQ(gs.hits, 0);
  auto events = progress_of(host, "t");
  expect_well_formed(events, r);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(busy_of(host).empty());

  // An existing empty folder is fine.
  auto ok = host.call("install_game", install_args("e", "Empty", gs.srv.url("/a.zip"), "bin/run.exe", root.string()));
  EXPECT_TRUE(ok) << ok.error();
}

TEST(InstallGame, RootChoice) {
  GameServer gs;
  gs.serve("/a.zip", make_zip({{"a.exe", "a"}}));
  gs.srv.start();
  TestHost host;
  const auto settings_root = host.dir / "settings root";
  ASSERT_TRUE(host.call("set_install_dir", {{"dir", settings_root.string()}}));
  // A blank root means the settings' install root.
  for (const auto& [id, root] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"x1", std::nullopt}, {"x2", ""}, {"x3", " \t "}}) {
    auto args = install_args(id, "Game " + id, gs.srv.url("/a.zip"), "a.exe", root);
    if (id == "x1") args.erase("root");
    auto r = host.call("install_game", args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::exists(settings_root / ("Game " + id) / "a.exe")) << id;
  }
  // A title of only forbidden characters and dots installs under the id.
  auto r = host.call("install_game", install_args("odd-id", "<>:\"/\\|?*. ..", gs.srv.url("/a.zip"), "a.exe", {}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(settings_root / "odd-id" / "a.exe"));
}

TEST(InstallGame, IdsThatCannotNameAFileAreRefused) {
  TestHost host;
  for (const std::string id : {"", "..", "../x", "a/b", "a\\b", "x:y", "dot."}) {
    auto r = host.call("install_game", install_args(id, "T", "http://127.0.0.1:1/a.zip", "a.exe", (host.dir / "g").string()));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "invalid game id");
  }
  EXPECT_TRUE(host.shell.events_copy().empty());
}

TEST(InstallGame, DownloadFailures) {
  GameServer gs;
  for (int status : {401, 403, 404, 500}) {
    gs.srv.server().Get("/status/" + std::to_string(status), [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content("{\"error\":\"no\"}", "application/json");
    });
  }
  gs.srv.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "application/zip", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset >= 50000) return false;  // closes the connection mid-body
      std::string chunk(50000, 'z');
      sink.write(chunk.data(), chunk.size());
      return true;
    });
  });
  gs.serve("/notzip", "definitely not a zip");
  gs.serve("/empty", "");
  gs.srv.start();

  struct Case {
    std::string path;
    std::string text;  // exact, or a prefix when it ends with ": "
    bool temp_file_left;
  };
  const std::vector<Case> cases = {
      {"/status/401", "this game is not in your library yet", false},
      {"/status/403", "this game is not in your library yet", false},
      {"/status/404", "the download is not available yet", false},
      {"/status/500", "download failed (HTTP 500)", false},
      {"/cut", "download interrupted: ", true},
      {"/notzip", "not a valid zip: ", true},
      {"/empty", "not a valid zip: ", true},
  };
  for (const auto& c : cases) {
    TestHost host;
    auto r = host.call("install_game", install_args("g", "G", gs.srv.url(c.path), "a.exe", (host.dir / "g").string()));
    ASSERT_FALSE(r) << c.path;
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(c.text) && r.error().size() > c.text.size()) << c.path << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.text) << c.path;
    }
    expect_well_formed(progress_of(host, "g"), r);
    EXPECT_EQ(fs::exists(host.data_dir() / "g.download"), c.temp_file_left) << c.path;
    EXPECT_TRUE((*host.call("get_state"))["installed"].empty());
    EXPECT_TRUE(busy_of(host).empty());
  }

  TestHost host;
  auto unreachable = host.call("install_game", install_args("g", "G", "http://127.0.0.1:1/a.zip", "a.exe", {}));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("download failed: ")) << unreachable.error();
  EXPECT_EQ(progress_of(host, "g").size(), 1u);
}

TEST(InstallGame, UndeclaredLengthReportsTheTotalAtTheEnd) {
  const std::string bytes = make_zip({{"a.exe", std::string(300000, 'a')}, {"b.bin", std::string(200000, 'b')}});
  test::LoopbackServer srv;
  srv.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/zip", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes.size()) {
        sink.done();
        return true;
      }
      // Slow enough for several events.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      sink.write(bytes.data() + offset, std::min<std::size_t>(bytes.size() / 8 + 1, bytes.size() - offset));
      return true;
    });
  });
  srv.start();
  TestHost host;
  auto r = host.call("install_game", install_args("c", "C", srv.url("/chunked"), "a.exe", (host.dir / "g").string()));
  ASSERT_TRUE(r) << r.error();
  auto events = progress_of(host, "c");
  expect_well_formed(events, r);
  std::vector<json> downloads;
  for (const auto& e : events) {
    if (e["phase"] == "download") downloads.push_back(e);
  }
  ASSERT_GE(downloads.size(), 2u);
  for (std::size_t i = 0; i + 1 < downloads.size(); ++i) {
    EXPECT_EQ(downloads[i]["total"], 0);
    EXPECT_GT(downloads[i]["received"], 0);
  }
  EXPECT_EQ(downloads.back()["received"], bytes.size());
  EXPECT_EQ(downloads.back()["total"], bytes.size());
}

TEST(InstallGame, MissingExecutableLeavesNoRecord) {
  GameServer gs;
  gs.serve("/a.zip", game_zip());
  gs.srv.start();
  TestHost host;
  const auto root = host.dir / "games";
  for (const std::string exe : {"bin/missing.exe", "../Game/bin/run.exe"}) {
    auto r = host.call("install_game", install_args("g", "Game", gs.srv.url("/a.zip"), exe, root.string()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "installed, but " + exe + " was not found in the download");
    EXPECT_FALSE(fs::exists(root / "Game")) << "a first install's folder goes with it";
    EXPECT_TRUE((*host.call("get_state"))["installed"].empty());
  }
}

// A first install that fails takes away the folder it made, so trying again
// works; a folder that held something before is left as it was.
TEST(InstallGame, FailedFirstInstallLeavesNoFolderBehind) {
  std::string corrupt = make_zip({{"Game/a.exe", "a"}, {"Game/big.bin", std::string(4000, 'b'), 0, true}});
  corrupt[corrupt.find(std::string(200, 'b')) + 100] ^= 0x55;
  GameServer gs;
  gs.serve("/corrupt.zip", corrupt);
  gs.serve("/good.zip", make_zip({{"Game/a.exe", "a"}, {"Game/big.bin", "b"}}));
  gs.srv.start();
  TestHost host;
  const auto root = host.dir / "games";

  auto r = host.call("install_game", install_args("g", "Game", gs.srv.url("/corrupt.zip"), "a.exe", root.string()));
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(root / "Game"));
  EXPECT_TRUE(fs::is_directory(root)) << "the install root stays";
  r = host.call("install_game", install_args("g", "Game", gs.srv.url("/good.zip"), "a.exe", root.string()));
  ASSERT_TRUE(r) << "retry: " << r.error();

  // The player's own empty folder stays, empty.
  fs::create_directories(root / "Mine");
  r = host.call("install_game", install_args("m", "Mine", gs.srv.url("/corrupt.zip"), "a.exe", root.string()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(root / "Mine"));
  EXPECT_TRUE(fs::is_empty(root / "Mine"));

  // An update that fails leaves the game's folder and files.
  r = host.call("install_game", install_args("g", "Game", gs.srv.url("/corrupt.zip"), "a.exe", root.string()));
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(root / "Game" / "a.exe"), "a");
  EXPECT_TRUE((*host.call("get_state"))["installed"].contains("g"));
}

TEST(InstallGame, TokenOnlyForTheStoreServiceOwnPaths) {
  GameServer gs;
  for (const char* path : {"/store/download/a", "/storefront/a.zip"}) gs.serve(path, make_zip({{"a.exe", "a"}}));
  gs.srv.start();
  const std::string base = gs.srv.url("/store");
  ::setenv("HALCYON_STORE_URL", base.c_str(), 1);
  TestHost host;
  ASSERT_EQ(build_settings().store_url, base);  // read once per process; this test runs in its own
  ASSERT_TRUE(host.call("set_token", {{"token", "tok"}}));

  const auto root = host.dir / "g";
  int n = 0;
  for (const std::string& url : {base + "/download/a", gs.srv.url("/storefront/a.zip"),
                                "http://localhost:" + std::to_string(gs.srv.port()) + "/store/download/a"}) {
    auto id = "g" + std::to_string(n++);
    auto r = host.call("install_game", install_args(id, id, url, "a.exe", root.string()));
    ASSERT_TRUE(r) << url << ": " << r.error();
  }
  std::lock_guard lock(gs.mu);
  ASSERT_EQ(gs.auth.size(), 3u);
  EXPECT_EQ(gs.auth[0].second, "Bearer tok");
  EXPECT_EQ(gs.auth[1].second, "");
  EXPECT_EQ(gs.auth[2].second, "");
}

}  // namespace
}  // namespace halcyon
