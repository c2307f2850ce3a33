#pragma once
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace halcyon::store {

// A failure the caller caused or must hear about; the route wrapper answers
// it as the status with {"error": message}.
struct HttpError {
  int status;
  std::string message;
};

// Request bodies larger than this are refused with 413, unless the route
// allows more.
inline constexpr std::size_t kMaxJsonBody = 64 * 1024;

void send_json(httplib::Response& res, const json& body, int status = 200);
void send_error(httplib::Response& res, int status, const std::string& message);

class BodyReader;

using RouteFn = std::function<void(const httplib::Request&, httplib::Response&)>;
// Routes that read their body as it arrives (http_server.h).
using UploadFn = std::function<void(const httplib::Request&, httplib::Response&, BodyReader&)>;
// Turns HttpError into its answer and anything else into a 500 without
// internals in the body.
httplib::Server::Handler route(RouteFn fn);
UploadFn route(UploadFn fn);

// The request body as a JSON object: 413 over kMaxJsonBody, 400 when it is
// not one JSON object.
json body_object(const httplib::Request& req);

// Fields of a body object: 400 naming the field when missing or of the
// wrong type.
std::string required_string(const json& body, const char* key);
std::optional<std::string> optional_string(const json& body, const char* key);
std::int64_t required_count(const json& body, const char* key, std::int64_t max);

// A whole decimal number of at least 0, written alone; nothing otherwise.
std::optional<std::int64_t> parse_count(std::string_view text);

// `s` without blanks, tabs and line ends at either end.
std::string trim(const std::string& s);
// Control characters; `line_breaks` lets line ends and tabs through, for
// texts shown with their line breaks.
bool has_control(const std::string& s, bool line_breaks = false);
// More than `count` Unicode characters.
bool longer_than(std::string_view s, std::size_t count);
// A well-formed e-mail address: a local part of at most 64 bytes of letters,
// digits, dots (not first, last or doubled) and !#$%&'*+/=?^_`{|}~-, an "@",
// and a domain of two or more dot-separated labels of letters, digits and
// inner hyphens; at most 254 bytes in all. Bytes above 0x7f (international
// addresses) count as letters.
bool valid_email(const std::string& e);

// Game ids as the catalog writes them: lower-case letters, digits and "-".
bool valid_game_id(std::string_view id);
// The body's `game`: 400 unless it is text that can be a game id.
std::string game_field(const json& body);
// The game id from a path capture, 404 when it cannot be one.
std::string game_id_param(const httplib::Request& req, std::size_t index = 1);
// A record's id from a path capture, 404 with `missing` when it cannot be one.
std::int64_t row_id_param(const httplib::Request& req, const char* missing, std::size_t index = 1);

// The bearer token of the request, or empty.
std::string bearer_token(const httplib::Request& req);

// The client's address: the peer's, or, when the peer is one of `proxies`,
// the last address of X-Forwarded-For (the one the front itself appended).
std::string client_address(const httplib::Request& req, const std::vector<std::string>& proxies);

std::int64_t unix_now();

// Streams a file as the answer, offered for saving under `name`.
void send_file(httplib::Response& res, const std::filesystem::path& file, const std::string& content_type,
               const std::string& name);

}  // namespace halcyon::store
