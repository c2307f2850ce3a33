// What one stranger may take from the service: body sizes whatever their
// framing, slow connections, password hashing, cloud storage and the data
// folder's modes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <numeric>

#include "store_fixture.h"
#include "worker_pool.h"

namespace halcyon::store {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

struct RawAnswer {
  int status = 0;  // 0: the connection closed without an answer
  std::string head;
  std::string body;
  std::string error() const { return parse_json(body).value_or(json::object()).value("error", std::string()); }
};

// HTTP written by hand over one connection, for bodies in any framing, sent
// piece by piece until the service answers, and for clients that stall.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // Sends the bytes unless the service answered or closed first.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd p{fd_, POLLIN | POLLOUT, 0};
      if (::poll(&p, 1, 10'000) <= 0 || (p.revents & (POLLIN | POLLERR | POLLHUP))) return false;
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) return false;
      if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends the pieces `next` gives until it gives none or the service
  // answers; the bytes sent.
  std::uint64_t stream(const std::function<std::string()>& next) {
    std::uint64_t sent = 0;
    for (std::string piece = next(); !piece.empty(); piece = next()) {
      if (!send(piece)) break;
      sent += piece.size();
    }
    return sent;
  }

  // The answer, read until its declared length or the end of the connection.
  RawAnswer answer(milliseconds wait = milliseconds(20'000)) {
    std::string in;
    auto until = Clock::now() + wait;
    RawAnswer a;
    for (;;) {
      auto end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        a.head = in.substr(0, end);
        auto at = a.head.find("Content-Length: ");
        std::size_t length = at == std::string::npos ? 0 : std::stoul(a.head.substr(at + 16));
        if (in.size() >= end + 4 + length) {
          a.status = std::stoi(in.substr(9, 3));
          a.body = in.substr(end + 4, length);
          return a;
        }
      }
      auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return a;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return a;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

  // True once the service has closed the connection (what it wrote before
  // is read and dropped).
  bool closed_by_service() {
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return false;
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return true;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Pieces of `piece_size` bytes of `fill` up to `total`, as chunks or raw.
std::function<std::string()> body_pieces(std::uint64_t total, std::size_t piece_size, bool chunked) {
  auto left = std::make_shared<std::uint64_t>(total);
  return [=] {
    if (*left == 0) return chunked && total > 0 ? (*left = UINT64_MAX, std::string("0\r\n\r\n")) : std::string();
    if (*left == UINT64_MAX) return std::string();
    std::string data(static_cast<std::size_t>(std::min<std::uint64_t>(*left, piece_size)), 'z');
    *left -= data.size();
    return chunked ? chunk(data) : data;
  };
}

constexpr std::uint64_t kGiB = 1ull << 30;

TEST_F(StoreTest, BodiesAreCappedAsTheyArriveWhateverTheirFraming) {
  std::string token = sign_up("ada@example.org");
  std::string auth = "Authorization: Bearer " + token + "\r\n";
  struct Case {
    const char* name;
    std::string head;  // up to the blank line
    bool chunked;      // else the body's end is the end of the connection
    int status;
  };
  const Case cases[] = {
      {"endless chunked sign-in", "POST /auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n", true, 413},
      {"endless sign-in without a length", "POST /auth/login HTTP/1.1\r\nHost: t\r\n", false, 413},
      {"endless chunked presence", "POST /presence HTTP/1.1\r\nHost: t\r\n" + auth + "Transfer-Encoding: chunked\r\n",
       true, 413},
      {"endless chunked save", "PUT /cloud/skylark HTTP/1.1\r\nHost: t\r\n" + auth +
                                   "X-Save-Time: 5\r\nTransfer-Encoding: chunked\r\n",
       true, 413},
      {"endless chunked body to no route", "POST /nowhere HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n", true,
       404},
      {"endless chunked save without a session", "PUT /cloud/skylark HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n",
       true, 401},
  };
  for (const auto& c : cases) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.send(c.head + "Content-Type: application/json\r\n\r\n")) << c.name;
    std::uint64_t sent = conn.stream(body_pieces(kGiB, 256 * 1024, c.chunked));
    auto a = conn.answer();
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.head;
    EXPECT_FALSE(a.error().empty()) << c.name << ": " << a.body;
    // Refused as it arrived: what the sockets' buffers hold, not the whole.
    EXPECT_LT(sent, 256ull << 20) << c.name;
  }

  // A declared length over the limit is refused before a byte is sent.
  RawConnection declared(port_);
  ASSERT_TRUE(declared.send("POST /auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n"));
  auto a = declared.answer();
  EXPECT_EQ(a.status, 413);
  EXPECT_FALSE(a.error().empty());

  // A save of exactly 20 000 000 bytes in chunks is kept; one byte more is
  // not, and the first stays.
  for (std::uint64_t size : {20'000'000ull, 20'000'001ull}) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.send("PUT /cloud/skylark HTTP/1.1\r\nHost: t\r\n" + auth + "X-Save-Time: " + std::to_string(size) +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n"));
    conn.stream(body_pieces(size, 1 << 20, true));
    auto put = conn.answer();
    EXPECT_EQ(put.status, size == 20'000'000 ? 200 : 413) << put.body;
  }
  EXPECT_EQ(call("GET", "/cloud/skylark", "", token).doc()["updated"], 20'000'000);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "data" / "cloud" / "1" / "skylark.zip"), 20'000'000u);
  // Nothing is left of the refused uploads.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "data" / "cloud" / "1"), {}), 1);

  // Small bodies keep working in every framing, on a kept-alive connection.
  RawConnection kept(port_);
  std::string login = R"({"email":"ada@example.org","password":"correct horse"})";
  ASSERT_TRUE(kept.send("POST /auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(login) +
                        "0\r\n\r\n"));
  EXPECT_EQ(kept.answer().status, 200);
  ASSERT_TRUE(kept.send("POST /auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(login.size()) +
                        "\r\n\r\n" + login));
  EXPECT_EQ(kept.answer().status, 200);
}

TEST_F(StoreTest, OversizedHeadsAreRefused) {
  RawConnection conn(port_);
  conn.send("GET /config HTTP/1.1\r\nHost: t\r\nX-Filler: ");
  conn.stream(body_pieces(64ull << 20, 64 * 1024, false));
  auto a = conn.answer();
  EXPECT_GE(a.status, 400) << a.head;
  EXPECT_EQ(call("GET", "/config").status, 200);
}

TEST_F(StoreTest, SlowHeaderSendersAreCutOffAndDoNotStarveOthers) {
  stop();
  Options o = options();
  o.http.header_timeout = milliseconds(500);
  start(o);
  // Fifty connections each send one more byte of a request head every 100 ms,
  // for longer than the header deadline.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(slow.back()->connected());
  }
  const auto trickle_until = Clock::now() + milliseconds(1500);
  std::atomic<bool> trickling = true;
  std::thread trickle([&] {
    const std::string head = "GET /config HTTP/1.1\r\nHost: t\r\nX-Slow: ";
    for (std::size_t i = 0; Clock::now() < trickle_until; ++i) {
      for (auto& c : slow) c->send(std::string(1, head[std::min(i, head.size() - 1)]));
      std::this_thread::sleep_for(milliseconds(100));
    }
    trickling = false;
  });
  // Others are answered while they trickle.
  auto config = call("GET", "/config");
  bool answered_while_trickling = trickling;
  trickle.join();
  EXPECT_EQ(config.status, 200);
  EXPECT_TRUE(answered_while_trickling);
  // Every slow sender was cut off at its deadline.
  std::size_t closed = 0;
  for (auto& c : slow) closed += c->closed_by_service() ? 1 : 0;
  EXPECT_EQ(closed, slow.size());
}

TEST_F(StoreTest, ConnectionsBeyondTheThreadsAndTheQueueAreAnswered503) {
  stop();
  Options o = options();
  o.http.threads = 1;
  o.http.queue = 1;
  start(o);
  // Stalled heads hold the one thread and the one place in the queue.
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < 5; ++i) {
    conns.push_back(std::make_unique<RawConnection>(port_));
    conns.back()->send("GET /config HTTP/1.1\r\n");
  }
  int busy = 0;
  for (auto& c : conns) {
    auto a = c->answer(milliseconds(500));
    if (a.status == 503) {
      ++busy;
      EXPECT_FALSE(a.error().empty());
    }
  }
  EXPECT_GE(busy, 3);
}

// Runs `clients` threads, each calling `fn` `rounds` times; the calls'
// latencies.
template <class F>
std::vector<double> run_clients(int clients, int rounds, F fn) {
  std::mutex mu;
  std::vector<double> millis;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        fn(i);
        std::lock_guard lock(mu);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      }
    });
  for (auto& t : threads) t.join();
  return millis;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

TEST_F(StoreTest, ALoginFloodLeavesOtherRequestsAnswering) {
  stop();
  Options o = options();
  // Enough work per hash to keep the hashing threads busy; room in the
  // queue for every client, so the flood is all of its sign-ins.
  o.password_cost = {1, 8u << 20};
  o.hash_threads = 2;
  o.hash_queue = 32;
  start(o);
  sign_up("ada@example.org");

  std::atomic<bool> flooding = true;
  std::atomic<int> failed_logins = 0;
  std::vector<double> logins;
  auto flood_start = Clock::now();
  std::thread flood([&] {
    logins = run_clients(32, 2, [&](int) {
      httplib::Client c("127.0.0.1", port_);
      c.set_read_timeout(120);
      auto r = c.Post("/auth/login", R"({"email":"ada@example.org","password":"correct horse"})", "application/json");
      if (!r || r->status != 200) ++failed_logins;
    });
    flooding = false;
  });
  std::vector<double> config;
  int config_failures = 0;
  while (flooding) {
    auto t = Clock::now();
    if (call("GET", "/config").status != 200) ++config_failures;
    config.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    std::this_thread::sleep_for(milliseconds(10));
  }
  flood.join();
  double flood_ms = std::chrono::duration<double, std::milli>(Clock::now() - flood_start).count();
  double config_mean = std::accumulate(config.begin(), config.end(), 0.0) / std::max<std::size_t>(config.size(), 1);
  double config_worst = config.empty() ? 0 : *std::max_element(config.begin(), config.end());
  std::cout << "login flood: " << flood_ms << " ms, sign-in median " << median(logins) << " ms; /config mean "
            << config_mean << " ms, worst " << config_worst << " ms over " << config.size() << " calls\n";
  EXPECT_EQ(failed_logins, 0);
  EXPECT_EQ(config_failures, 0);
  ASSERT_FALSE(config.empty());
  // Against the flood's own times, with room for a loaded machine: a
  // request that queued with the sign-ins would take most of a sign-in's
  // time and a good part of the flood.
  EXPECT_LT(config_mean, median(logins) / 10);
  EXPECT_LT(config_worst, flood_ms / 2);
}

TEST(StoreWorkerPool, QueueIsBoundedAndDrainedOnShutdown) {
  WorkerPool pool(1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch started(1);
  std::vector<int> order;
  std::mutex mu;
  ASSERT_TRUE(pool.try_submit([&] {
    started.count_down();
    released.wait();
  }));
  started.wait();
  for (int i = 1; i <= 2; ++i)
    EXPECT_TRUE(pool.try_submit([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
    }));
  EXPECT_EQ(pool.waiting(), 2u);
  EXPECT_FALSE(pool.try_submit([] {}));
  release.set_value();
  pool.shutdown();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(pool.try_submit([] {}));
}

TEST_F(StoreTest, CloudSavesAreForCatalogGamesWithinTheAccountsQuota) {
  stop();
  Options o = options();
  o.cloud_quota = 1000;
  start(o);
  std::string ada = sign_up("ada@example.org");
  std::string bob = sign_up("bob@example.org");
  auto put = [&](const std::string& token, const std::string& game, std::size_t size) {
    return call("PUT", "/cloud/" + game, std::string(size, 's'), token, {{"X-Save-Time", "7"}});
  };
  auto not_listed = put(ada, "not-in-catalog", 10);
  EXPECT_EQ(not_listed.status, 404);
  EXPECT_FALSE(not_listed.error().empty());

  EXPECT_EQ(put(ada, "skylark", 600).status, 200);
  auto full = put(ada, "skylark-demo", 600);
  EXPECT_EQ(full.status, 403);
  EXPECT_NE(full.error().find("full"), std::string::npos);
  // A new save of the same game replaces the old one's bytes.
  EXPECT_EQ(put(ada, "skylark", 900).status, 200);
  EXPECT_EQ(put(ada, "skylark-demo", 100).status, 200);
  EXPECT_EQ(put(ada, "luanti", 1).status, 403);
  // Chunked, the quota stops the body as it arrives.
  EXPECT_EQ(put(ada, "skylark-demo", 50).status, 200);
  RawConnection conn(port_);
  conn.send("PUT /cloud/skylark-demo HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + ada +
            "\r\nX-Save-Time: 9\r\nTransfer-Encoding: chunked\r\n\r\n");
  conn.stream(body_pieces(200, 10, true));
  EXPECT_EQ(conn.answer().status, 403);
  EXPECT_EQ(call("GET", "/cloud/skylark-demo", "", ada).doc()["updated"], 7);
  // Quotas are per account.
  EXPECT_EQ(put(bob, "skylark", 1000).status, 200);
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(StoreTest, TheDataFolderIsPrivateToTheServiceUser) {
  mode_t old_mask = ::umask(022);
  std::string t = sign_up("ada@example.org");
  ASSERT_EQ(call("PUT", "/cloud/skylark", "save", t, {{"X-Save-Time", "1"}}).status, 200);
  ASSERT_EQ(call("GET", "/download/skylark-demo").status, 200);
  const auto data = dir_ / "data";
  for (const auto& d : {data, data / "cloud", data / "cloud" / "1", data / "downloads"}) EXPECT_EQ(mode_of(d), 0700u) << d;
  for (const auto& f : {data / "store.db", data / "store.db-wal", data / "store.db-shm", data / "cloud" / "1" / "skylark.zip",
                        data / "downloads" / "skylark-demo.zip", data / "downloads" / "skylark-demo.zip.key"})
    EXPECT_EQ(mode_of(f), 0600u) << f;

  // A folder left open by an older version is closed at start.
  stop();
  std::filesystem::permissions(data, std::filesystem::perms(0755));
  std::filesystem::permissions(data / "store.db", std::filesystem::perms(0644));
  start();
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "store.db"), 0600u);
  ::umask(old_mask);
}

}  // namespace
}  // namespace halcyon::store
