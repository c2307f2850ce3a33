// cloud_sync against a loopback server standing in for the store service, and
// the save archive read back byte by byte. The store URL is a build setting
// read once per process, so main points it at the server before anything
// reads it.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <set>

#include "host/play/cloud_archive.h"
#include "host/play/cloud_sync.h"
#include "support/build_settings.h"
#include "testing/host.h"
#include "testing/loopback_server.h"

namespace halcyon {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::TestHost;
using test::write_file;

// Holds stalled answers until a test lets them go.
struct Gate {
  // Guards open; close, release and wait each take it, and wait's predicate is checked while
  // holding it.
  std::mutex mu;
  std::condition_variable cv;
  // Starts open, so a handler that waits passes straight through unless a test has called close
  // first.
  bool open = true;

  // No notify here: nothing waits for the gate to shut, only for it to open.
  void close() {
    std::lock_guard lock(mu);
    open = false;
  }
  // notify_all rather than notify_one, since the stalled download provider and the stalled upload
  // handler can both be waiting at once.
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  // The predicate form rechecks open after every wake, so a spurious wakeup doesn't let a handler
  // through, and an open gate returns at once.
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
};

// How the download answer is sent.
enum class DataMode {
  Whole,     // data_body at once
  Stall,     // a few bytes, then nothing until the gate opens
  Endless,   // zeros without a declared length, up to 64 MB
  Declared,  // a declared length one byte over the limit
};

// What the stand-in service answers and what it was asked.
struct Service {
  // One entry per request any route received, copied out of httplib's request while service.mu is
  // held.
  struct Seen {
    std::string method, path, authorization, save_time, body;
    bool has_content_type = false;
  };
  // Guards every field below except streamed and gate, which carry their own synchronisation;
  // routes hold it while they read settings and record a request.
  std::mutex mu;
  int status_code = 200;
  std::string status_body = R"({"updated":0})";
  int data_code = 200;
  std::string data_body;
  DataMode data_mode = DataMode::Whole;
  int upload_code = 200;
  bool stall_upload = false;  // the upload's answer waits for the gate
  std::vector<Seen> seen;
  // Atomic because the content providers write it on the server's thread while the test thread
  // reads it.
  std::atomic<std::uint64_t> streamed{0};  // bytes of the last streamed answer handed to the server
  Gate gate;

  // Each CloudHost calls this first, so a test starts from a status of updated 0, whole answers,
  // accepted uploads and an empty log; the gate is left as it is.
  void reset() {
    std::lock_guard lock(mu);
    status_code = 200;
    status_body = R"({"updated":0})";
    data_code = 200;
    data_body.clear();
    data_mode = DataMode::Whole;
    upload_code = 200;
    stall_upload = false;
    seen.clear();
    streamed = 0;
  }
  // Returns a copy taken under the lock, so the caller can walk it while server threads may still
  // append.
  std::vector<Seen> requests() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// Global because the route handlers are captureless lambdas; tests and handlers share this one
// instance, which is why tests change it under service.mu.
Service service;
// Set by main before serve runs; serve dereferences it.
test::LoopbackServer* server = nullptr;

// Appends without locking, so every caller must already hold service.mu. A missing header, such as
// X-Save-Time on a GET, is recorded as an empty string.
void record(const httplib::Request& req) {
  service.seen.push_back({req.method, req.path, req.get_header_value("Authorization"),
                          req.get_header_value("X-Save-Time"), req.body, req.has_header("Content-Type")});
}

// Registers the three routes the client uses; main calls it before the server starts, so no
// request reaches an unregistered path.
void serve() {
  auto& s = server->server();
  // Lets request bodies up to 64u << 20 = 67,108,864 bytes through, so uploads of archives at the
  // size limit reach the PUT route.
  s.set_payload_max_length(64u << 20);
  // Answers status_code with status_body as JSON whatever the code, so a test can pair a 404 with
  // any body.
  s.Get("/cloud/skylark", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(service.mu);
    record(req);
    res.status = service.status_code;
    res.set_content(service.status_body, "application/json");
  });
  // Status and mode are set under the lock; the providers set up here run later, as httplib sends
  // the answer.
  s.Get("/cloud/skylark/data", [](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(service.mu);
    record(req);
    res.status = service.data_code;
    // Each streamed write hands over 1 MiB, 1,048,576 bytes.
    constexpr std::size_t kPiece = 1 << 20;
    switch (service.data_mode) {
      case DataMode::Whole:
        res.set_content(service.data_body, "application/zip");
        break;
      // Declares 1000 bytes but sends only the 4-byte local header signature on the first call;
      // the next call blocks on the gate and then returns false, so the answer ends short of its
      // length.
      case DataMode::Stall:
        res.set_content_provider(1000, "application/zip", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0) return sink.write("PK\x03\x04", 4);
          service.gate.wait();
          return false;
        });
        break;
      // Chunked, so no length is declared; every call writes one piece, and sink.done() ends the
      // answer once 64 pieces, 64 MiB, have gone.
      case DataMode::Endless:
        res.set_chunked_content_provider("application/zip", [](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= (64u << 20)) {
            sink.done();
            return true;
          }
          static const std::string zeros(kPiece, '\0');
          // Counts what has been handed over: the call at offset 2 MiB sets 3 MiB (3,145,728). A
          // client that stops reading early leaves this low.
          service.streamed = offset + zeros.size();
          return sink.write(zeros.data(), zeros.size());
        });
        break;
      // The declared length alone is over the limit, so a client can refuse from the header; zeros
      // follow if it keeps reading.
      case DataMode::Declared:
        res.set_content_provider(kCloudArchiveLimit + 1, "application/zip",
                                 [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   static const std::string zeros(kPiece, '\0');
                                   // length is what httplib still asks for, so the last write is
                                   // cut to fit and the total matches kCloudArchiveLimit + 1.
                                   const std::size_t n = std::min(length, zeros.size());
                                   service.streamed = offset + n;
                                   return sink.write(zeros.data(), n);
                                 });
        break;
    }
  });
  // Copies its settings and records the request under the lock, as the other routes do.
  s.Put("/cloud/skylark", [](const httplib::Request& req, httplib::Response& res) {
    bool stall = false;
    {
      std::lock_guard lock(service.mu);
      record(req);
      res.status = service.upload_code;
      stall = service.stall_upload;
    }
    // Waits only after the lock is released, so a stalled upload blocks neither the other routes
    // nor requests() on the test thread.
    if (stall) service.gate.wait();
    res.set_content("{}", "application/json");
  });
}

// Turns milliseconds since the Unix epoch into a file time by way of the system clock:
// time_from_ms(150) is 150 ms after 1970-01-01.
fs::file_time_type time_from_ms(std::uint64_t ms) {
  using namespace std::chrono;
  return file_clock::from_sys(sys_time<milliseconds>(milliseconds(ms)));
}

// Same millisecond scale as time_from_ms and the service's updated field, so the three compare
// directly.
std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Deterministic for a seed; each draw fills 8 bytes and the last draw may be cut short: n = 10
// takes two draws, 8 bytes then 2. For one seed, n + 1 bytes start with the n bytes, which
// SizeLimitBoundary relies on.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return out;
}

// The archive pack_save_folder makes of `folder`.
Expected<std::string> packed(const fs::path& folder) {
  // Packs into a fresh folder and reads the archive back; a packing error passes through
  // unchanged.
  TempDir out;
  if (auto made = pack_save_folder(folder, out / "save.zip"); !made) return std::unexpected(made.error());
  return read_file(out / "save.zip");
}

// An installed Skylark with a signed-in account.
struct CloudHost {
  // Members are initialised in declaration order, so dir exists before game, save and backup are
  // built from it.
  TempDir dir;
  TestHost host;
  fs::path game = dir / "Skylark";
  fs::path save = game / "save";
  fs::path backup = game / "save.bak";

  // Clears the service, creates only the game folder with no save, then under store_mu signs in
  // and installs skylark; synced, when given, becomes the last synced time, 0 included.
  explicit CloudHost(std::optional<std::uint64_t> synced = std::nullopt) {
    service.reset();
    fs::create_directories(game);
    std::lock_guard lock(host.state->store_mu);
    host.state->store.settings.token = "tok-123";
    host.state->store.installed["skylark"] = Installed{.id = "skylark", .dir = game.string(), .exe = "skylark"};
    if (synced) host.state->store.cloud["skylark"] = *synced;
  }

  // Goes through the host's command path; an error comes back as "error: " plus its text, so each
  // result compares as one string.
  std::string sync() {
    auto r = host.call("cloud_sync", {{"id", "skylark"}});
    return r ? r->get<std::string>() : "error: " + r.error();
  }

  // nullopt means no synced time is recorded for skylark, which differs from a recorded 0.
  std::optional<std::uint64_t> synced() {
    std::lock_guard lock(host.state->store_mu);
    auto it = host.state->store.cloud.find("skylark");
    if (it == host.state->store.cloud.end()) return std::nullopt;
    return it->second;
  }

  // Everything in the game's folder next to the executable's own files.
  std::set<std::string> game_folder_names() {
    // Top-level names only, so any folder left beside save and save.bak by a failed download shows
    // up here.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(game)) out.insert(e.path().filename().string());
    return out;
  }

  // The synced time as the store file holds it.
  json stored_cloud() { return parse_json(read_file(host.data_dir() / "halcyon.json"))->at("cloud"); }

  // A save whose newest file is dated `newest` ms; the others are older and
  // every folder is new, which must not count.
  void write_save(std::uint64_t newest, const std::string& tag = "local") {
    // The tag goes into the contents, e.g. "SREClocal", so tests can tell which save ended up
    // where.
    write_file(save / "records.dat", "SREC" + tag);
    write_file(save / "ghosts" / "map1.ghost", "ghost " + tag);
    // write_save(150) dates map1.ghost 75 ms and records.dat 150 ms, while the folders keep their
    // creation time near now; a synced time of 150 then shows that only the newest file counted.
    fs::last_write_time(save / "ghosts" / "map1.ghost", time_from_ms(newest / 2));
    fs::last_write_time(save / "records.dat", time_from_ms(newest));
  }
};

// A service archive holding one records file.
std::string remote_archive(const std::string& records) {
  // Uses map7.ghost, a name no local save has, so a merge with a local map1.ghost would be
  // visible.
  TempDir src;
  write_file(src / "records.dat", records);
  write_file(src / "ghosts" / "map7.ghost", "remote ghost");
  return *packed(src.path());
}

// Three cases that keep sync off: an id that isn't installed, an install marked local, and an
// empty token with a save present, so a save alone doesn't turn sync on.
TEST(CloudSync, OffWithoutARecordAnAddedGameOrAToken) {
  {
    CloudHost h;
    auto r = h.host.call("cloud_sync", {{"id", "luanti"}});
    EXPECT_EQ(r.value_or("?"), "off");
  }
  {
    CloudHost h;
    {
      std::lock_guard lock(h.host.state->store_mu);
      // installed["skylark"] already exists from the constructor; only its local flag changes.
      h.host.state->store.installed["skylark"].local = true;
    }
    EXPECT_EQ(h.sync(), "off");
  }
  {
    CloudHost h;
    {
      std::lock_guard lock(h.host.state->store_mu);
      h.host.state->store.settings.token.clear();
    }
    h.write_save(500);
    EXPECT_EQ(h.sync(), "off");
  }
  // None of the three cases reached the service, not even for status.
  EXPECT_TRUE(service.requests().empty());
}

struct DecisionCase {
  // s is the stored synced time, l the newest local file in ms (0 means no save folder is
  // written), r the service's updated time.
  std::uint64_t s, l, r;
  std::string outcome;
  std::optional<std::uint64_t> new_s;  // nullopt: the time of unpacking
};

TEST(CloudSync, DecisionTable) {
  // Worked cases: 100/150/100 uploads since only the local save moved past S; 100/150/200
  // downloads though both moved; 100/200/200, with equal L and R, is the same and records 200;
  // 300/200/250 is the same since neither passes S.
  const std::vector<DecisionCase> cases = {
      {0, 0, 0, "same", 0},            {100, 150, 100, "uploaded", 150}, {100, 100, 200, "downloaded", {}},
      {100, 150, 200, "downloaded", {}}, {100, 200, 200, "same", 200},  {300, 200, 250, "same", 300},
      {0, 0, 200, "downloaded", {}},     {0, 150, 0, "uploaded", 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("S=" + std::to_string(c.s) + " L=" + std::to_string(c.l) + " R=" + std::to_string(c.r));
    // c.s is always given, so even s = 0 is stored as a synced time.
    CloudHost h(c.s);
    if (c.l != 0) h.write_save(c.l);
    {
      std::lock_guard lock(service.mu);
      service.status_body = R"({"updated":)" + std::to_string(c.r) + "}";
      // An archive is set in every case, so a chosen download always finds data.
      service.data_body = remote_archive("SRECremote");
    }
    const std::uint64_t before = now_ms();
    EXPECT_EQ(h.sync(), c.outcome);
    const std::uint64_t after = now_ms();

    auto seen = service.requests();
    ASSERT_FALSE(seen.empty());
    // Every call starts with the status request.
    EXPECT_EQ(seen[0].method + " " + seen[0].path, "GET /cloud/skylark");
    for (const auto& req : seen) EXPECT_EQ(req.authorization, "Bearer tok-123") << req.method << " " << req.path;

    ASSERT_TRUE(h.synced());
    if (c.new_s) {
      EXPECT_EQ(*h.synced(), *c.new_s);
    } else {
      // Download cases store the time of unpacking, so it must lie between the call's start and
      // end, widened by a second each way.
      EXPECT_GE(*h.synced() + 1000, before);  // file times may be rounded to the second
      EXPECT_LE(*h.synced(), after + 1000);
    }
    EXPECT_EQ(h.stored_cloud().at("skylark"), *h.synced()) << "saved to the store file";

    if (c.outcome == "uploaded") {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1].method + " " + seen[1].path, "PUT /cloud/skylark");
      // The upload carries the newest local time as decimal text in X-Save-Time.
      EXPECT_EQ(seen[1].save_time, std::to_string(c.l));
      EXPECT_FALSE(seen[1].has_content_type);
      // Packing the same folder again must give exactly the uploaded bytes.
      EXPECT_EQ(seen[1].body, *packed(h.save)) << "the save folder's archive";
    } else if (c.outcome == "downloaded") {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1].method + " " + seen[1].path, "GET /cloud/skylark/data");
      EXPECT_EQ(read_file(h.save / "records.dat"), "SRECremote");
      EXPECT_EQ(read_file(h.save / "ghosts" / "map7.ghost"), "remote ghost");
      EXPECT_FALSE(fs::exists(h.save / "ghosts" / "map1.ghost")) << "replaced, not merged";
      if (c.l != 0) {
        EXPECT_EQ(read_file(h.backup / "records.dat"), "SREClocal");
        EXPECT_EQ(read_file(h.backup / "ghosts" / "map1.ghost"), "ghost local");
      } else {
        // With no local save there is nothing to back up, so no save.bak appears.
        EXPECT_FALSE(fs::exists(h.backup));
      }
    } else {
      // A same result needs only the status request.
      EXPECT_EQ(seen.size(), 1u);
    }
  }
}

TEST(CloudSync, AnUnchangedFolderIsTheSameAfterEitherDirection) {
  CloudHost h;
  h.write_save(now_ms() - 60'000);
  // After the upload the stored time is this file's time while the status still says 0, so the
  // next call sees nothing newer on either side.
  EXPECT_EQ(h.sync(), "uploaded");
  EXPECT_EQ(h.sync(), "same");

  // A second host resets the service, so its status and request log start over.
  CloudHost d;
  {
    std::lock_guard lock(service.mu);
    service.status_body = R"({"updated":)" + std::to_string(now_ms() - 1000) + "}";
    service.data_body = remote_archive("SRECremote");
  }
  EXPECT_EQ(d.sync(), "downloaded");
  {
    std::lock_guard lock(service.mu);
    // With the status reporting exactly the stored time, neither side is newer.
    service.status_body = R"({"updated":)" + std::to_string(*d.synced()) + "}";
  }
  EXPECT_EQ(d.sync(), "same");
}

TEST(CloudSync, StatusWithoutAUsableTimeCountsAsNothingRemote) {
  for (const char* body : {R"({"error":"no save"})", R"({"updated":-5})", R"({"updated":1.5})",
                                  R"({"updated":"900"})", R"({"updated":null})", R"([900])", R"(900)"}) {
    // None of these bodies holds a non-negative whole number in updated: an error object, a
    // negative, a fraction, a string, null, an array and a bare number. Each ends as an upload of
    // the 150 ms save.
    SCOPED_TRACE(body);
    CloudHost h;
    h.write_save(150);
    {
      std::lock_guard lock(service.mu);
      service.status_code = 404;  // read whatever the status
      service.status_body = body;
    }
    EXPECT_EQ(h.sync(), "uploaded");
    EXPECT_EQ(h.synced(), 150u);
  }
}

TEST(CloudSync, StatusThatIsNotJsonChangesNothing) {
  CloudHost h(100);
  h.write_save(150);
  {
    std::lock_guard lock(service.mu);
    service.status_body = "<html>busy</html>";
  }
  const std::string answer = h.sync();
  EXPECT_TRUE(answer.starts_with("error: ")) << answer;
  // The message carries the JSON parser's own parse error text.
  EXPECT_NE(answer.find("parse error"), std::string::npos) << answer;
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(h.synced(), 100u);
  // The store file was never written, so a status that can't be read leaves nothing on disk.
  EXPECT_FALSE(fs::exists(h.host.data_dir() / "halcyon.json"));
}

TEST(CloudSync, RejectedUploadKeepsTheLastSyncedTime) {
  CloudHost h(100);
  h.write_save(150);
  {
    std::lock_guard lock(service.mu);
    service.upload_code = 500;
  }
  // A 500 answer becomes exactly this message and the stored time stays at 100.
  EXPECT_EQ(h.sync(), "error: cloud upload failed (HTTP 500)");
  EXPECT_EQ(h.synced(), 100u);
  {
    std::lock_guard lock(service.mu);
    service.upload_code = 201;
  }
  // 201 is accepted, and the same call now succeeds with no state left over from the refusal.
  EXPECT_EQ(h.sync(), "uploaded") << "the next call tries again";
}

// A download that goes wrong leaves the previous save where the game looks.
TEST(CloudSync, FailedDownloadKeepsThePreviousSave) {
  // The 4000 extra bytes give the compressed entry enough length to hit its middle.
  std::string corrupt = remote_archive("SRECremote" + std::string(4000, 'x'));
  {
    // Spoil the first entry's compressed data: the archive still opens, but
    // the entry fails its check while it is written.
    zip_error_t error;
    zip_error_init(&error);
    // freep 0: libzip reads corrupt's buffer without taking it over, so discarding the archive
    // leaves the string intact.
    zip_source_t* src = zip_source_buffer_create(corrupt.data(), corrupt.size(), 0, &error);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
    ASSERT_NE(za, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
    ASSERT_STREQ(st.name, "records.dat");
    // A local header has 30 fixed bytes followed by the name, so for "records.dat" (11 bytes) the
    // data starts at 41; this takes the first entry at offset 0 with no extra field.
    const std::size_t data_at = 30 + std::strlen(st.name);
    // Closes the archive without writing anything back.
    zip_discard(za);
    ASSERT_LT(data_at + st.comp_size / 2, corrupt.size());
    // XOR with 0x55 flips four bits of one byte halfway into the compressed data.
    corrupt[data_at + st.comp_size / 2] ^= 0x55;
  }
  struct Case {
    std::string name;
    int code;
    std::string body;
    std::string error_start;
  };
  // The 404 case sends a valid archive, so the status code alone must stop the download.
  const std::vector<Case> cases = {
      {"not an archive", 200, "<html>gateway</html>", "error: not a valid zip: "},
      {"empty answer", 200, "", "error: not a valid zip: "},
      {"error status", 404, remote_archive("SRECremote"), "error: cloud download failed (HTTP 404)"},
      {"entry fails while unpacking", 200, corrupt, "error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudHost h(100);
    h.write_save(150);
    // An older backup is put in place so the test can see it survive.
    write_file(h.backup / "older.dat", "the save before");
    {
      std::lock_guard lock(service.mu);
      service.status_body = R"({"updated":200})";
      service.data_code = c.code;
      service.data_body = c.body;
    }
    const std::string answer = h.sync();
    EXPECT_TRUE(answer.starts_with(c.error_start)) << answer;
    EXPECT_EQ(read_file(h.save / "records.dat"), "SREClocal");
    EXPECT_EQ(read_file(h.save / "ghosts" / "map1.ghost"), "ghost local");
    EXPECT_FALSE(fs::exists(h.save / "ghosts" / "map7.ghost"));
    EXPECT_EQ(h.synced(), 100u);
    EXPECT_EQ(read_file(h.backup / "older.dat"), "the save before") << "the previous backup stays";
    // No staging folder or partial save may be left in the game folder.
    EXPECT_EQ(h.game_folder_names(), (std::set<std::string>{"save", "save.bak"})) << "nothing left beside them";
  }
}

// The previous backup goes only once the new save is in place.
TEST(CloudSync, DownloadMakesTheReplacedSaveTheBackup) {
  CloudHost h(100);
  h.write_save(150);
  write_file(h.backup / "older.dat", "the save before");
  {
    std::lock_guard lock(service.mu);
    service.status_body = R"({"updated":200})";
    service.data_body = remote_archive("SRECremote");
  }
  EXPECT_EQ(h.sync(), "downloaded");
  EXPECT_EQ(read_file(h.save / "records.dat"), "SRECremote");
  EXPECT_EQ(read_file(h.backup / "records.dat"), "SREClocal");
  // older.dat is gone: the previous backup was replaced as a whole by the save that had been in
  // place.
  EXPECT_FALSE(fs::exists(h.backup / "older.dat"));
  EXPECT_EQ(h.game_folder_names(), (std::set<std::string>{"save", "save.bak"}));
}

// A service that stops sending, or stops answering, does not hold the call
// forever: both directions give up after the stall limit (shortened here).
TEST(CloudSync, StalledTransfersAreGivenUp) {
  // Upload: L 150 is past S and R at 100, so the call uploads and the answer stalls; download: L
  // equals S and R is 200, so the download stalls after 4 bytes.
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    CloudHost h(100);
    h.write_save(upload ? 150 : 100);
    {
      std::lock_guard lock(service.mu);
      service.status_body = upload ? R"({"updated":100})" : R"({"updated":200})";
      service.data_mode = DataMode::Stall;
      // Both stalls are armed; the chosen direction meets only one of them.
      service.stall_upload = true;
    }
    service.gate.close();
    auto call = std::async(std::launch::async, [&] {
      // Calls cloud_sync directly so it can pass a one-second stall limit.
      return cloud_sync(*h.host.state, "skylark", CloudOptions{.stall_limit = std::chrono::seconds(1)});
    });
    const bool ended = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Released before any assert, so the blocked handler returns; otherwise a call still waiting
    // would leave the future's destructor, and the server, stuck.
    service.gate.release();
    ASSERT_TRUE(ended) << "still waiting for the service after 20 s";
    auto outcome = call.get();
    // Printing *outcome shows the result string if the call unexpectedly succeeded.
    ASSERT_FALSE(outcome) << *outcome;
    EXPECT_FALSE(outcome.error().empty());
    EXPECT_EQ(read_file(h.save / "records.dat"), "SREClocal");
    EXPECT_EQ(h.synced(), 100u);
  }
  EXPECT_EQ(CloudOptions{}.stall_limit, std::chrono::seconds(60)) << "the install's rule";
}

// An answer over the limit is refused as it arrives, not held whole.
TEST(CloudSync, DownloadOverTheLimitIsRefusedAsItStreams) {
  // Endless sends 64 MiB with no length; Declared announces one byte over the limit in its header.
  for (const DataMode mode : {DataMode::Endless, DataMode::Declared}) {
    SCOPED_TRACE(mode == DataMode::Endless ? "no declared length" : "declared length");
    CloudHost h(100);
    // L equals S at 100 and R is 200, so each call downloads.
    h.write_save(100);
    {
      std::lock_guard lock(service.mu);
      service.status_body = R"({"updated":200})";
      service.data_mode = mode;
    }
    EXPECT_EQ(h.sync(), "error: save too large for the cloud");
    // 40 MiB is well below the 64 MiB the endless answer would send in full.
    EXPECT_LT(service.streamed.load(), 40u << 20) << "the rest of the answer was not read";
    EXPECT_EQ(read_file(h.save / "records.dat"), "SREClocal");
    EXPECT_EQ(h.synced(), 100u);
  }
}

// Files that add up to more than the limit are refused before any is read,
// however well they would pack.
TEST(CloudSync, SaveFolderOverTheLimitIsRefusedBeforePacking) {
  CloudHost h(100);
  fs::create_directories(h.save);
  write_file(h.save / "records.dat", "SREC");
  // resize_file pads with zeros, so records.dat would pack far smaller than its size; the raw
  // sizes, limit - 10 plus 10, still add up to exactly the limit.
  fs::resize_file(h.save / "records.dat", kCloudArchiveLimit - 10);
  write_file(h.save / "ghosts" / "map1.ghost", "0123456789");
  write_file(h.save / ".cache", std::string(100, 'c'));  // not packed, not counted
  fs::last_write_time(h.save / "records.dat", time_from_ms(150));
  EXPECT_EQ(h.sync(), "uploaded") << "exactly the limit";

  CloudHost over(100);
  write_file(over.save / "records.dat", "SREC");
  fs::resize_file(over.save / "records.dat", kCloudArchiveLimit - 10);
  // 11 bytes make the total limit + 1.
  write_file(over.save / "ghosts" / "map1.ghost", "0123456789A");
  fs::last_write_time(over.save / "records.dat", time_from_ms(150));
  EXPECT_EQ(over.sync(), "error: save too large for the cloud");
  // Only the status request: no upload was attempted.
  EXPECT_EQ(service.requests().size(), 1u) << "nothing sent";
  EXPECT_EQ(over.synced(), 100u);
}

// A service clock ahead of the player's must not make every later call
// download again (over the progress of the session since); one behind must
// not stop uploads.
TEST(CloudSync, ClockSkewEitherWay) {
  // 3,600,000 ms, one hour.
  const std::uint64_t hour = 3'600'000;
  {
    SCOPED_TRACE("service ahead");
    CloudHost h;
    const std::uint64_t remote = now_ms() + hour;
    {
      std::lock_guard lock(service.mu);
      service.status_body = R"({"updated":)" + std::to_string(remote) + "}";
      service.data_body = remote_archive("SRECremote");
    }
    EXPECT_EQ(h.sync(), "downloaded");
    // Ahead, the stored time is the service's own, an hour past now, rather than the time of
    // unpacking.
    EXPECT_EQ(h.synced(), remote);
    EXPECT_EQ(h.sync(), "same");
    // Dated now, which is before the stored time, so the local save doesn't count as newer.
    write_file(h.save / "records.dat", "SRECplayed");  // a session's progress, dated now
    EXPECT_EQ(h.sync(), "same");
    EXPECT_EQ(read_file(h.save / "records.dat"), "SRECplayed");
    // No download happened after the first, so no backup was ever made.
    EXPECT_FALSE(fs::exists(h.backup));
  }
  {
    SCOPED_TRACE("service behind");
    CloudHost h;
    const std::uint64_t remote = now_ms() - hour;
    {
      std::lock_guard lock(service.mu);
      service.status_body = R"({"updated":)" + std::to_string(remote) + "}";
      service.data_body = remote_archive("SRECremote");
    }
    const std::uint64_t before = now_ms();
    EXPECT_EQ(h.sync(), "downloaded");
    // Behind, the stored time is the time of unpacking rather than the service's.
    EXPECT_GE(*h.synced() + 1000, before) << "the time of unpacking";
    EXPECT_EQ(h.sync(), "same");
    write_file(h.save / "records.dat", "SRECplayed");
    // Five seconds past the stored time makes the local save newer.
    fs::last_write_time(h.save / "records.dat", time_from_ms(*h.synced() + 5000));
    EXPECT_EQ(h.sync(), "uploaded");
  }
}

// The maker's game run through Wine keeps its save inside the launcher's
// prefix; that folder travels when the install folder has no save of its own.
TEST(CloudSync, TheSaveInsideTheWinePrefixTravelsWhenTheGameFolderHasNone) {
  ::setenv("USER", "player", 1);
  CloudHost h(100);
  // The user folder in this path matches USER, set to player just above.
  const fs::path prefix_save = fs::absolute(h.host.data_dir()) / "wine" / "drive_c" / "users" / "player" /
                               "AppData" / "Local" / "Skylark" / "save";
  write_file(prefix_save / "records.dat", "SRECwine");
  fs::last_write_time(prefix_save / "records.dat", time_from_ms(150));
  // The game folder has no save, so the prefix's records.dat dated 150 is what travels.
  EXPECT_EQ(h.sync(), "uploaded");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].save_time, "150");
  EXPECT_EQ(seen[1].body, *packed(prefix_save));

  // A newer save on the service replaces that folder, the old one kept beside it.
  {
    std::lock_guard lock(service.mu);
    // Clearing the log makes the next call's requests start at index 0 again.
    service.seen.clear();
    service.status_body = R"({"updated":200})";
    service.data_body = remote_archive("SRECremote");
  }
  EXPECT_EQ(h.sync(), "downloaded");
  EXPECT_EQ(read_file(prefix_save / "records.dat"), "SRECremote");
  EXPECT_EQ(read_file(prefix_save.parent_path() / "save.bak" / "records.dat"), "SRECwine");
  // The download doesn't create a save in the game folder.
  EXPECT_FALSE(fs::exists(h.save));

  // Once the game folder holds records, it is the one that travels.
  h.write_save(now_ms() + 60'000, "own");
  {
    std::lock_guard lock(service.mu);
    service.seen.clear();
  }
  // Dated a minute past now, the game folder's save is newer than the time stored at unpacking.
  EXPECT_EQ(h.sync(), "uploaded");
  seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, *packed(h.save));
}

TEST(CloudSync, SizeLimitBoundary) {
  // fits_cloud_limit accepts 20,000,000 and refuses 20,000,001.
  EXPECT_TRUE(fits_cloud_limit(20'000'000));
  EXPECT_FALSE(fits_cloud_limit(20'000'001));

  // One incompressible file, sized so its archive is exactly the limit; the
  // overhead barely moves with the size, so a few corrections find it.
  CloudHost h(100);
  // Starts at the limit and corrects by the gap: an archive that comes out 150 bytes over gives a
  // next size 150 smaller.
  std::size_t size = kCloudArchiveLimit;
  std::string archive;
  for (int attempt = 0; attempt < 8; ++attempt) {
    write_file(h.save / "records.dat", random_bytes(size, 7));
    archive = *packed(h.save);
    if (archive.size() == kCloudArchiveLimit) break;
    // Adding the limit before subtracting keeps the unsigned sum from going below zero when the
    // archive is over.
    size = size + kCloudArchiveLimit - archive.size();
  }
  ASSERT_EQ(archive.size(), kCloudArchiveLimit);
  fs::last_write_time(h.save / "records.dat", time_from_ms(150));
  EXPECT_EQ(h.sync(), "uploaded");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body.size(), kCloudArchiveLimit);

  CloudHost over(100);
  // Same seed, one more byte: the first file's bytes plus one, so the archive comes out one byte
  // over.
  write_file(over.save / "records.dat", random_bytes(size + 1, 7));
  fs::last_write_time(over.save / "records.dat", time_from_ms(150));
  ASSERT_EQ(packed(over.save)->size(), kCloudArchiveLimit + 1);
  EXPECT_EQ(over.sync(), "error: save too large for the cloud");
  EXPECT_EQ(service.requests().size(), 1u) << "nothing sent";
  EXPECT_EQ(over.synced(), 100u);
}

TEST(CloudSync, UnsafeNamesAreSkippedOnUnpacking) {
  std::string archive;
  {
    zip_error_t error;
    zip_error_init(&error);
    // An empty growable buffer source receives the archive; ZIP_TRUNCATE opens it with no entries.
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    // zip_close drops the archive's reference to its source; keeping an extra one lets the written
    // bytes be read afterwards.
    zip_source_keep(out);
    // Static so the bytes outlive the loop until zip_close writes them, since the buffer sources
    // read from it in place.
    static const std::string data = "data";
    for (const char* name : {"../escaped.dat", "/rooted.dat", "C:/drive.dat", "ghosts/../../up.dat", "records.dat",
                             "./ghosts/./map3.ghost", "ghosts/x/../map4.ghost"}) {
      zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
      // ZIP_FL_ENC_RAW stores each name exactly as given, dots and drive letter included.
      ASSERT_GE(zip_file_add(za, name, src, ZIP_FL_ENC_RAW), 0) << name;
    }
    ASSERT_EQ(zip_close(za), 0);
    zip_stat_t st;
    zip_stat_init(&st);
    ASSERT_EQ(zip_source_stat(out, &st), 0);
    archive.resize(st.size);
    ASSERT_EQ(zip_source_open(out), 0);
    // The whole archive must come back in one read.
    ASSERT_EQ(zip_source_read(out, archive.data(), archive.size()), static_cast<zip_int64_t>(st.size));
    zip_source_close(out);
    // Frees the reference kept above.
    zip_source_free(out);
  }
  CloudHost h(100);
  {
    std::lock_guard lock(service.mu);
    service.status_body = R"({"updated":200})";
    service.data_body = archive;
  }
  EXPECT_EQ(h.sync(), "downloaded");
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(h.dir.path())) {
    // Files the host keeps in its data folder are not counted.
    if (e.is_regular_file() && !e.path().string().starts_with(h.host.data_dir().string())) {
      written.push_back(fs::relative(e.path(), h.dir.path()).generic_string());
    }
  }
  std::sort(written.begin(), written.end());
  // Only three names stay inside the save: ./ segments and a ../ back within the folder resolve to
  // plain paths, and the other entries write nothing anywhere.
  EXPECT_EQ(written, (std::vector<std::string>{"Skylark/save/ghosts/map3.ghost", "Skylark/save/ghosts/map4.ghost",
                                               "Skylark/save/records.dat"}));
}

// --- the archive itself ---

std::uint16_t u16(const std::string& b, std::size_t at) {
  // Little-endian: bytes 0x21 0x00 read as 0x0021.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(const std::string& b, std::size_t at) {
  // Two little-endian halves, the second shifted up 16 bits.
  return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

struct RawEntry {
  // made_by, method, time, date, extra and external come from the central directory; local_time,
  // local_date and local_extra come from the entry's local header.
  std::string name;
  std::uint16_t made_by, method, time, date, local_time, local_date, extra, local_extra;
  std::uint32_t external;
};

// The central directory as written, with each entry's local header.
std::vector<RawEntry> raw_entries(const std::string& zip) {
  // The end record is searched for from the back; its fields give the entry count at +10 and the
  // central directory's start at +16.
  const std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(eocd, std::string::npos);
  if (eocd == std::string::npos) return {};
  std::vector<RawEntry> out;
  std::size_t at = u32(zip, eocd + 16);
  for (std::uint16_t i = 0; i < u16(zip, eocd + 10); ++i) {
    EXPECT_EQ(u32(zip, at), 0x02014b50u);
    // Central header offsets: name length at 28, extra at 30, comment at 32, external attributes
    // at 38, local header offset at 42, and the name itself at 46.
    const std::uint16_t name_len = u16(zip, at + 28), extra_len = u16(zip, at + 30), comment_len = u16(zip, at + 32);
    const std::uint32_t local = u32(zip, at + 42);
    // Each local header must carry its own signature at the recorded offset.
    EXPECT_EQ(u32(zip, local), 0x04034b50u);
    out.push_back({zip.substr(at + 46, name_len), u16(zip, at + 4), u16(zip, at + 10), u16(zip, at + 12),
                   u16(zip, at + 14), u16(zip, local + 10), u16(zip, local + 12), extra_len, u16(zip, local + 28),
                   u32(zip, at + 38)});
    // Steps over the 46 fixed bytes and the three variable fields to the next header.
    at += 46u + name_len + extra_len + comment_len;
  }
  return out;
}

// Files first in listing order, then each subfolder's own order, subfolders
// taken from the last one listed.
void expected_order(const fs::path& folder, const std::string& prefix, std::vector<std::string>& out) {
  std::vector<fs::path> subfolders;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = prefix + e.path().filename().string();
    // name already carries the prefix, so only top-level dot names are skipped: .cache and .hidden
    // go, ghosts/.keep stays.
    if (name.starts_with('.')) continue;
    // A symlink to a file is not a directory, so link.dat lands among the files; the test removes
    // it afterwards.
    if (e.is_directory()) {
      subfolders.push_back(e.path());
    } else {
      out.push_back(name);
    }
  }
  std::reverse(subfolders.begin(), subfolders.end());
  for (const auto& sub : subfolders) expected_order(sub, prefix + sub.filename().string() + "/", out);
}

TEST(CloudArchive, EntriesNamesOrderDatesAndModes) {
  TempDir d;
  const fs::path save = d / "save";
  // 14 files; the two under top-level dot names drop out, leaving 12 entries.
  for (const char* name : {"records.dat", "shards.dat", "story.dat", "settings.txt", ".hidden", "ghosts/map1.ghost",
                           "ghosts/map2.ghost", "ghosts/.keep", "ghosts/old/map0.ghost", ".cache/blob", "a/b/c/deep.dat",
                           "a/z.dat", "b/one.dat", "c/two.dat"}) {
    write_file(save / name, std::string("content of ") + name + std::string(300, 'x'));
  }
  // An empty folder gives no entry.
  fs::create_directories(save / "empty");
  // One file gets an exec bit; the mode check below expects 0100644 on every entry, so the bit
  // does not carry over.
  fs::permissions(save / "records.dat", fs::perms::owner_exec, fs::perm_options::add);
  // The symlink must not appear as an entry.
  fs::create_symlink(save / "records.dat", save / "link.dat");

  auto archive = packed(save);
  ASSERT_TRUE(archive) << archive.error();
  std::vector<std::string> expected;
  expected_order(save, "", expected);
  std::erase(expected, "link.dat");
  auto entries = raw_entries(*archive);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.size(), 12u);
  EXPECT_NE(std::find(names.begin(), names.end(), "ghosts/.keep"), names.end()) << "a dot file below the top stays";
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.method, 8) << "Deflate";
    // Every entry gets one fixed date and a zero time in both headers, so file times never reach
    // the bytes.
    EXPECT_EQ(e.date, 0x0021);
    EXPECT_EQ(e.time, 0);
    EXPECT_EQ(e.local_date, 0x0021);
    EXPECT_EQ(e.local_time, 0);
    EXPECT_EQ(e.made_by >> 8, 3) << "Unix";
    // The top 16 bits of the external attributes hold the Unix mode: a regular file with 0644.
    EXPECT_EQ(e.external >> 16, 0100644u);
    EXPECT_EQ(e.extra, 0) << "no extra fields such as real times";
    EXPECT_EQ(e.local_extra, 0);
  }

  // Same folder, other file times: the same bytes.
  for (const auto& e : fs::recursive_directory_iterator(save)) {
    if (e.is_regular_file()) fs::last_write_time(e.path(), time_from_ms(123'456'789));
  }
  // Re-dating every file to 123,456,789 ms must leave the archive byte for byte the same.
  EXPECT_EQ(*packed(save), *archive);

  // Read back through the unpacking used for downloads.
  const fs::path back = d / "back";
  fs::create_directories(back);
  ASSERT_TRUE(unpack_save_archive(*archive, back));
  for (const auto& name : expected) EXPECT_EQ(read_file(back / name), read_file(save / name)) << name;
}

TEST(CloudArchive, EmptyAndUnreadableFolders) {
  TempDir d;
  // The only file has a top-level dot name, so nothing is packed.
  write_file(d / "save" / ".only-hidden", "x");
  auto empty = packed(d / "save");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 22u) << "a valid archive without entries";
  // Unpacking an archive with no entries succeeds.
  ASSERT_TRUE(unpack_save_archive(*empty, d.path()));

  // A missing folder can't be packed, yet its newest time is simply 0.
  EXPECT_FALSE(packed(d / "missing"));
  EXPECT_EQ(newest_save_file_ms(d / "missing"), 0u);

  write_file(d / "save" / "records.dat", "x");
  fs::last_write_time(d / "save" / "records.dat", time_from_ms(5000));
  // The dot file, newer at 7000, sets the time though it is never packed.
  fs::last_write_time(d / "save" / ".only-hidden", time_from_ms(7000));
  EXPECT_EQ(newest_save_file_ms(d / "save"), 7000u) << "every file counts for the time";
  const std::chrono::sys_seconds in_1960 = std::chrono::sys_days{std::chrono::year{1960} / 1 / 1};
  // Moving the dot file back to 1960 leaves records.dat at 5000 as the newest.
  fs::last_write_time(d / "save" / ".only-hidden", fs::file_time_type::clock::from_sys(in_1960));
  EXPECT_EQ(newest_save_file_ms(d / "save"), 5000u) << "times before 1970 count as 0";

  // Root ignores file permissions, so this part runs only for other users.
  if (::geteuid() != 0) {
    fs::permissions(d / "save" / "records.dat", fs::perms::none);
    auto unreadable = packed(d / "save");
    ASSERT_FALSE(unreadable);
    // The packing error is the system's text for the refused open.
    EXPECT_EQ(unreadable.error(), "Permission denied");
  }
}

}  // namespace
}  // namespace halcyon

int main(int argc, char** argv) {
  // Parses gtest's own flags before anything else reads argv.
  testing::InitGoogleTest(&argc, argv);
  halcyon::test::LoopbackServer loopback;
  // The route handlers reach the server through this pointer, so it is set before serve.
  halcyon::server = &loopback;
  halcyon::serve();
  // Routes are registered before the server starts taking requests.
  loopback.start();
  ::setenv("HALCYON_STORE_URL", loopback.url().c_str(), 1);
  // setenv overwrites any earlier value; if the build setting still differs, the override isn't
  // read and the tests would talk to another address, so the run stops with 1.
  if (halcyon::build_settings().store_url != loopback.url()) {
    std::fprintf(stderr, "the store URL cannot be overridden: not a development build\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
