#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http_util.h"

namespace halcyon::store {

class WorkerPool;

// How much of the service one client may hold, and for how long.
struct HttpLimits {
  std::size_t threads = 128;  // connections served at once
  std::size_t queue = 512;    // accepted connections waiting for a thread; more are answered 503 at once
  // A request's line and headers, whole, from the moment the service waits for them.
  std::chrono::milliseconds header_timeout{10'000};
  // The next request on a kept-alive connection.
  std::chrono::milliseconds idle_timeout{5'000};
  // Any one wait for body bytes, or for the client to take more of the answer.
  std::chrono::milliseconds io_timeout{10'000};
  std::size_t keep_alive_requests = 100;
};

// A request line and headers longer than this are refused.
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;

class Connection;

// The request body as it arrives, for routes that take it piece by piece.
class BodyReader {
 public:
  BodyReader(const httplib::Request& req, const httplib::ContentReader& content);

  // Hands the body to `sink` as it arrives, whatever its framing (a length,
  // chunks, or until the client closes), and refuses it with 413 as soon as
  // it passes `max` bytes; a declared length over `max` is refused before a
  // byte is read. An exception from `sink` ends the reading and is passed on.
  // Once per request.
  void read(std::size_t max, const std::function<void(std::string_view)>& sink);
  std::string read_all(std::size_t max);

  // The length the client declared, when it declared one.
  std::optional<std::uint64_t> declared_length() const;
  bool done() const { return done_; }

 private:
  [[noreturn]] void refuse(int status, const std::string& message);
  bool length_is_valid() const;

  const httplib::Request& req_;
  const httplib::ContentReader& content_;
  Connection* conn_;
  bool done_ = false;
};

// The service's HTTP server: httplib's routing and parsing, with connections
// served under HttpLimits (deadlines for a request's head and for idle
// connections, bounded head size, a bounded thread pool whose overflow is
// answered 503) and every request body capped as it arrives.
class HttpServer : public httplib::Server {
 public:
  using UploadHandler = UploadFn;

  explicit HttpServer(HttpLimits limits);
  ~HttpServer() override;

  // Routes taking a request body. These replace httplib's own, which read a
  // chunked or unframed body whole into memory before any check: here the
  // body is read into req.body before the handler runs, at most `max_body`
  // bytes (413 beyond).
  HttpServer& Post(const std::string& pattern, Handler handler, std::size_t max_body = kMaxJsonBody);
  HttpServer& Put(const std::string& pattern, Handler handler, std::size_t max_body = kMaxJsonBody);
  HttpServer& Patch(const std::string& pattern, Handler handler, std::size_t max_body = kMaxJsonBody);
  HttpServer& Delete(const std::string& pattern, Handler handler, std::size_t max_body = kMaxJsonBody);
  // Routes that check the request first and then read its body as it arrives
  // (large uploads); a body the handler leaves unread ends the connection.
  HttpServer& Post(const std::string& pattern, UploadHandler handler);
  HttpServer& Put(const std::string& pattern, UploadHandler handler);

  // Answers requests with a body to paths that have no route without reading
  // the body. Call once every route is added.
  void refuse_unrouted_bodies();
  // Lets more connections wait to be accepted than httplib's five. Call after
  // binding.
  void widen_backlog();

  const HttpLimits& limits() const { return limits_; }
  // True when accepted connections are waiting for a thread.
  bool crowded() const;

 private:
  class ConnectionQueue;
  static HandlerWithContentReader buffered(Handler handler, std::size_t max_body);
  static HandlerWithContentReader streamed(UploadHandler handler);
  bool process_and_close_socket(socket_t sock) override;

  HttpLimits limits_;
  std::atomic<WorkerPool*> pool_{nullptr};
};

}  // namespace halcyon::store
