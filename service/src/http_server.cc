#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <exception>

#include "worker_pool.h"

namespace halcyon::store {

using Clock = std::chrono::steady_clock;

namespace {

// How often a waiting connection looks whether the server is stopping or
// other connections are waiting for its thread.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
// A kept-alive connection silent this long gives its thread to a waiting one.
constexpr auto kYieldAfter = std::chrono::seconds(1);
// After refusing a body, the rest of it is read and dropped for a while, so
// the client reads the answer instead of a reset connection.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 64 * 1024 * 1024;
// Chunk sizes, their line ends and trailers around a body's own bytes; a
// sender splitting its body into tiny chunks gets no more than this.
constexpr std::size_t kFramingAllowance = 64 * 1024;

constexpr std::string_view kBusyBody = R"({"error":"the store is busy, please try again in a moment"})";
const std::string kBusyAnswer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(kBusyBody.size()) +
                                "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + std::string(kBusyBody);

// Set while the listening thread runs a connection it has no thread for.
thread_local bool t_shedding = false;

std::string address_text(const sockaddr_storage& addr, int& port) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &a.sin_addr, text.data(), text.size());
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &a.sin6_addr, text.data(), text.size());
    port = ntohs(a.sin6_port);
  }
  return text.data();
}

}  // namespace

// One client connection as httplib reads and writes it, under the deadlines
// and byte budgets of the request it is on.
class Connection final : public httplib::Stream {
 public:
  Connection(socket_t sock, const HttpServer& server, const std::atomic<socket_t>& listener)
      : sock_(sock), server_(server), listener_(listener) {
    // httplib writes an answer's head and body separately; without this the
    // body waits for the client's delayed acknowledgement of the head.
    int on = 1;
    ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  // The connection the calling thread serves, if any.
  static Connection*& current() {
    thread_local Connection* conn = nullptr;
    return conn;
  }

  // A new request: its line and headers must arrive whole before the header
  // deadline and within kMaxRequestHead bytes.
  void start_request() {
    head_ = true;
    deadline_ = Clock::now() + server_.limits().header_timeout;
    budget_ = kMaxRequestHead - std::min(kMaxRequestHead, buffered());
  }
  // The head is read; the body may take what a JSON route takes until a
  // route allows more.
  void head_read() {
    head_ = false;
    allow_body(kMaxJsonBody);
  }
  void allow_body(std::size_t max) { budget_ = max + std::min(max, kFramingAllowance) + kFramingAllowance; }
  bool over_budget() const { return over_budget_; }

  // Waits for the next request on a kept-alive connection; false when the
  // client stays silent past the idle deadline, or leaves, or has been silent
  // a while when other connections wait for this thread. (A client may send
  // just as the connection closes; one silent for a while seldom does.)
  bool wait_for_next_request() {
    if (buffered() > 0) return true;
    auto start = Clock::now();
    auto until = start + server_.limits().idle_timeout;
    while (Clock::now() < until) {
      if (Clock::now() - start >= kYieldAfter && server_.crowded()) return false;
      switch (wait(POLLIN, std::min(until, Clock::now() + kWaitSlice))) {
        case Ready::yes: return true;
        case Ready::failed: return false;
        case Ready::no: break;
      }
    }
    return false;
  }

  // The answer is the last on this connection: the request's body may be
  // left unread.
  void close_after_answer() { close_after_answer_ = true; }
  bool closing() const { return close_after_answer_; }

  // Closes; after a refused body, first reads and drops what the client
  // still sends, for a while, so that it sees the answer.
  void finish() {
    if (close_after_answer_) {
      ::shutdown(sock_, SHUT_WR);
      auto until = Clock::now() + kLingerTime;
      std::size_t dropped = 0;
      std::array<char, 16 * 1024> sink{};
      while (dropped < kLingerBytes && wait(POLLIN, until) == Ready::yes) {
        ssize_t n = ::recv(sock_, sink.data(), sink.size(), 0);
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(n);
      }
    }
    ::shutdown(sock_, SHUT_RDWR);
    ::close(sock_);
  }

  // Answers 503 without reading, for a connection no thread is free for.
  void refuse_busy() {
    // What the client sent already is read first: closing with unread data
    // would reset the connection before it sees the answer.
    std::array<char, 16 * 1024> sink{};
    for (int i = 0; i < 4 && ::recv(sock_, sink.data(), sink.size(), MSG_DONTWAIT) > 0; ++i) {
    }
    (void)::send(sock_, kBusyAnswer.data(), kBusyAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(sock_, SHUT_WR);
    ::close(sock_);
  }

  bool is_readable() const override { return buffered() > 0 || wait(POLLIN, read_deadline()) == Ready::yes; }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + server_.limits().io_timeout) == Ready::yes; }

  ssize_t read(char* ptr, size_t size) override {
    if (buffered() > 0) {
      std::size_t n = std::min(size, buffered());
      std::copy_n(buffer_.data() + offset_, n, ptr);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    if (budget_ == 0) {
      over_budget_ = true;
      return -1;
    }
    // Large reads go straight to the caller; small ones through the buffer,
    // as httplib reads a request's head one byte at a time.
    bool direct = size >= buffer_.size();
    char* into = direct ? ptr : buffer_.data();
    std::size_t want = std::min(direct ? size : buffer_.size(), budget_);
    // Bytes are usually there already: wait only when they are not.
    ssize_t n = ::recv(sock_, into, want, MSG_DONTWAIT);
    while (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (errno != EINTR && wait(POLLIN, read_deadline()) != Ready::yes) return -1;
      n = ::recv(sock_, into, want, MSG_DONTWAIT);
    }
    if (n <= 0) return n;
    budget_ -= static_cast<std::size_t>(n);
    if (direct) return n;
    offset_ = 0;
    filled_ = static_cast<std::size_t>(n);
    return read(ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (errno != EINTR && !is_writable()) return -1;
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_text(addr, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = address_text(addr, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  enum class Ready { yes, no, failed };

  std::size_t buffered() const { return filled_ - offset_; }
  // The head has one deadline for all of it; body bytes one per wait.
  Clock::time_point read_deadline() const { return head_ ? deadline_ : Clock::now() + server_.limits().io_timeout; }

  // Waits for the socket until `until`, in slices, giving up when the server
  // stops.
  Ready wait(short events, Clock::time_point until) const {
    for (;;) {
      if (listener_ == INVALID_SOCKET) return Ready::failed;
      auto now = Clock::now();
      if (now >= until) return Ready::no;
      auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(until - now, Clock::duration(kWaitSlice)));
      pollfd p{sock_, events, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(slice.count(), 1)));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return Ready::failed;
      if (rc > 0) return (p.revents & events) ? Ready::yes : Ready::failed;
    }
  }

  socket_t sock_;
  const HttpServer& server_;
  const std::atomic<socket_t>& listener_;
  std::array<char, 16 * 1024> buffer_{};
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
  bool head_ = true;
  Clock::time_point deadline_{};
  std::size_t budget_ = kMaxRequestHead;
  bool over_budget_ = false;
  bool close_after_answer_ = false;
};

// httplib's connection queue: the pool of connection threads; a connection
// arriving when the pool and its queue are full is answered 503 at once, on
// the listening thread.
class HttpServer::ConnectionQueue final : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(HttpServer& server)
      : server_(server), pool_(server.limits_.threads, server.limits_.queue) {
    server_.pool_ = &pool_;
  }
  void enqueue(std::function<void()> fn) override {
    if (pool_.try_submit(fn)) return;
    t_shedding = true;
    fn();
    t_shedding = false;
  }
  void shutdown() override {
    pool_.shutdown();
    server_.pool_ = nullptr;
  }

 private:
  HttpServer& server_;
  WorkerPool pool_;
};

namespace {

// A body left unread, whole or in part, cannot be told from the next request
// on the connection: the answer is its last.
void end_after_unread_body(const BodyReader& body, httplib::Response& res) {
  Connection* conn = Connection::current();
  bool unread = !body.done() && body.declared_length().value_or(1) != 0;
  if (conn && unread) conn->close_after_answer();
  if (unread || (conn && conn->closing())) res.set_header("Connection", "close");
}

}  // namespace

HttpServer::HttpServer(HttpLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new ConnectionQueue(*this); };
  // Only the texts of the Keep-Alive header: the connections keep the limits themselves.
  set_keep_alive_max_count(limits_.keep_alive_requests);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_timeout).count());
}

HttpServer::~HttpServer() = default;

bool HttpServer::crowded() const {
  WorkerPool* pool = pool_;
  return pool && pool->waiting() > 0;
}

void HttpServer::widen_backlog() {
  socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  Connection conn(sock, *this, svr_sock_);
  if (t_shedding) {
    conn.refuse_busy();
    return false;
  }
  Connection::current() = &conn;
  bool ok = true;
  for (std::size_t left = limits_.keep_alive_requests; left > 0; --left) {
    if (left < limits_.keep_alive_requests && !conn.wait_for_next_request()) break;
    conn.start_request();
    bool client_closes = false;
    ok = process_request(conn, left == 1, client_closes, [&conn](httplib::Request&) { conn.head_read(); });
    if (!ok || client_closes || conn.closing() || conn.over_budget()) break;
  }
  Connection::current() = nullptr;
  conn.finish();
  return ok;
}

HttpServer::HandlerWithContentReader HttpServer::buffered(Handler handler, std::size_t max_body) {
  return [handler = std::move(handler), max_body](const httplib::Request& req, httplib::Response& res,
                                                   const httplib::ContentReader& content) {
    BodyReader body(req, content);
    httplib::Request whole = req;
    try {
      whole.body = body.read_all(max_body);
    } catch (const HttpError& e) {
      send_error(res, e.status, e.message);
      end_after_unread_body(body, res);
      return;
    }
    handler(whole, res);
  };
}

HttpServer::HandlerWithContentReader HttpServer::streamed(UploadHandler handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& content) {
    BodyReader body(req, content);
    handler(req, res, body);
    end_after_unread_body(body, res);
  };
}

HttpServer& HttpServer::Post(const std::string& pattern, Handler handler, std::size_t max_body) {
  httplib::Server::Post(pattern, buffered(std::move(handler), max_body));
  return *this;
}
HttpServer& HttpServer::Put(const std::string& pattern, Handler handler, std::size_t max_body) {
  httplib::Server::Put(pattern, buffered(std::move(handler), max_body));
  return *this;
}
HttpServer& HttpServer::Patch(const std::string& pattern, Handler handler, std::size_t max_body) {
  httplib::Server::Patch(pattern, buffered(std::move(handler), max_body));
  return *this;
}
HttpServer& HttpServer::Delete(const std::string& pattern, Handler handler, std::size_t max_body) {
  httplib::Server::Delete(pattern, buffered(std::move(handler), max_body));
  return *this;
}
HttpServer& HttpServer::Post(const std::string& pattern, UploadHandler handler) {
  httplib::Server::Post(pattern, streamed(std::move(handler)));
  return *this;
}
HttpServer& HttpServer::Put(const std::string& pattern, UploadHandler handler) {
  httplib::Server::Put(pattern, streamed(std::move(handler)));
  return *this;
}

void HttpServer::refuse_unrouted_bodies() {
  // Content-reader routes are tried before httplib reads a body itself, and
  // in the order they were added: this one catches what the others did not.
  auto refuse = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
    if (auto* conn = Connection::current()) conn->close_after_answer();
    res.set_header("Connection", "close");
    send_error(res, 404, "not found");
  };
  httplib::Server::Post(".*", refuse);
  httplib::Server::Put(".*", refuse);
  httplib::Server::Patch(".*", refuse);
  httplib::Server::Delete(".*", refuse);
}

BodyReader::BodyReader(const httplib::Request& req, const httplib::ContentReader& content)
    : req_(req), content_(content), conn_(Connection::current()) {}

std::optional<std::uint64_t> BodyReader::declared_length() const {
  if (!req_.has_header("Content-Length")) return std::nullopt;
  std::string text = req_.get_header_value("Content-Length");
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return UINT64_MAX;
  return v;
}

bool BodyReader::length_is_valid() const {
  std::string text = req_.get_header_value("Content-Length");
  return !req_.has_header("Content-Length") ||
         (!text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }) && text.size() <= 19);
}

void BodyReader::refuse(int status, const std::string& message) {
  done_ = true;
  if (conn_) conn_->close_after_answer();
  throw HttpError{status, message};
}

void BodyReader::read(std::size_t max, const std::function<void(std::string_view)>& sink) {
  if (done_) throw std::logic_error("the request body was read already");
  const std::string too_large = "the request body is too large";
  // httplib would hand form parts to callbacks this service has none of.
  if (req_.is_multipart_form_data()) refuse(415, "form uploads are not accepted here");
  if (!length_is_valid()) refuse(400, "the Content-Length header is not a length");
  if (auto length = declared_length(); length && *length > max) refuse(413, too_large);
  if (conn_) conn_->allow_body(max);

  std::size_t total = 0;
  bool over = false;
  std::exception_ptr sink_failed;
  bool ok = content_([&](const char* data, std::size_t n) {
    if (n > max - total) {
      over = true;
      return false;
    }
    total += n;
    try {
      sink(std::string_view(data, n));
    } catch (...) {
      sink_failed = std::current_exception();
      return false;
    }
    return true;
  });
  if (sink_failed) {
    done_ = true;
    if (conn_) conn_->close_after_answer();
    std::rethrow_exception(sink_failed);
  }
  if (over || (conn_ && conn_->over_budget())) refuse(413, too_large);
  if (!ok) refuse(400, "the request body could not be read");
  done_ = true;
}

std::string BodyReader::read_all(std::size_t max) {
  std::string body;
  read(max, [&](std::string_view piece) { body.append(piece); });
  return body;
}

}  // namespace halcyon::store
