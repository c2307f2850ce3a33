#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace halcyon::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent for PUT and POST
  // Streams the body of a PUT or POST of `body_size` bytes instead of `body`:
  // fills `out` with up to `len` bytes and answers how many, or nullopt to
  // end the transfer.
  std::function<std::optional<std::size_t>(char* out, std::size_t len)> read_body;
  std::uint64_t body_size = 0;
  // 0 means no limit.
  std::chrono::milliseconds timeout{0};          // the whole transfer
  std::chrono::milliseconds connect_timeout{0};  // connecting only
  std::chrono::seconds stall_timeout{0};         // nothing sent or received for this long
  bool follow_redirects = true;
  // Called once when the status and headers of the final answer are known,
  // before any body byte; returning false ends the transfer there.
  std::function<bool(long status, std::optional<std::uint64_t> declared_length)> on_response;
  // Streams the body; returning false ends the transfer. Without it the body
  // is collected into Response::body.
  std::function<bool(std::string_view chunk)> on_data;
};

struct Response {
  long status = 0;
  std::optional<std::uint64_t> declared_length;  // Content-Length of the final answer
  std::string body;                              // when no on_data was given
  bool stopped = false;                          // a callback ended the transfer
};

// Performs one request with a fresh connection. The error is the client's own
// text for a transfer that failed (not for a status outside 200-299).
// Speaks HTTPS only; a development build also speaks plain HTTP.
Expected<Response> perform(const Request& req);

// The bearer header for `token` when `url` belongs to the store service
// (the base URL followed by "/"); nothing otherwise.
Headers store_auth(const std::string& url, const std::string& token);

}  // namespace halcyon::http
