/*
 * Implements the service's shared request helpers: writing JSON answers, wrapping route handlers
 * so failures become answers, checking body fields, path captures and text values, finding the
 * client's address behind listed proxies, and streaming files. The checkers report bad input by
 * throwing HttpError and do not answer themselves; the answer comes from the route() wrapper
 * around the handler, which turns the throw into the status and {"error": message}. Other
 * exceptions from a wrapped handler are logged and become a generic 500.
 */
#include "http_util.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>
#include <exception>
#include <iostream>

#include "support/unicode.h"


namespace halcyon::store {

void send_json(httplib::Response& res, const json& body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, json{{"error", message}}, status);
}

namespace {

// HttpError is a plain struct rather than a std::exception, so it needs its own catch; a thrown
// value that is neither leaves this wrapper uncaught.
template <class F>
void answer_failures(const httplib::Request& req, httplib::Response& res, F&& fn) {
  try {
    fn();
  } catch (const HttpError& e) {
    send_error(res, e.status, e.message);
  } catch (const std::exception& e) {
    // The details go only to stderr, so the client never sees exception text.
    std::cerr << "halcyon-store: " << req.method << " " << req.path << ": " << e.what() << "\n";
    send_error(res, 500, "something went wrong on the store, please try again");
  }
}

}  // namespace

httplib::Server::Handler route(RouteFn fn) {
  return [fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
    answer_failures(req, res, [&] { fn(req, res); });
  };
}

UploadFn route(UploadFn fn) {
  return [fn = std::move(fn)](const httplib::Request& req, httplib::Response& res, BodyReader& body) {
    answer_failures(req, res, [&] { fn(req, res, body); });
  };
}

json body_object(const httplib::Request& req) {
  // The size is checked before parsing, so an oversized body is never parsed.
  if (req.body.size() > kMaxJsonBody) throw HttpError{413, "the request body is too large"};
  auto doc = parse_json(req.body);
  if (!doc) throw HttpError{400, "the request body is not valid JSON"};
  if (!doc->is_object()) throw HttpError{400, "the request body must be a JSON object"};
  return std::move(*doc);
}

std::optional<std::string> optional_string(const json& body, const char* key) {
  auto it = body.find(key);
  // An explicit null counts as absent, so {"name": null} gives nothing rather than a 400.
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw HttpError{400, std::string(key) + " must be text"};
  return it->get<std::string>();
}

std::string required_string(const json& body, const char* key) {
  auto v = optional_string(body, key);
  if (!v) throw HttpError{400, std::string(key) + " is required"};
  return *v;
}

std::int64_t required_count(const json& body, const char* key, std::int64_t max) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) throw HttpError{400, std::string(key) + " is required"};
  if (!it->is_number_integer()) throw HttpError{400, std::string(key) + " must be a whole number"};
  // Both range checks throw this same error. For example, with max 100, a value of 150 gives "must
  // be between 0 and 100".
  auto out_of_range = HttpError{400, std::string(key) + " must be between 0 and " + std::to_string(max)};
  // A value held as unsigned may be too large for int64, so it is compared as uint64 first; the
  // int64 read on the return line happens only after both checks have passed.
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) throw out_of_range;
  } else if (it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > max) {
    throw out_of_range;
  }
  return it->get<std::int64_t>();
}

std::optional<std::int64_t> parse_count(std::string_view text) {
  std::int64_t v = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // This rejects the empty text, trailing characters ("12a"), values too large for int64
  // (from_chars reports an error), and negative numbers ("-5").
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  // For "  ab \n", b is 2 and e is 3, giving substr(2, 2) == "ab"; an all-blank string returns
  // empty at the earlier check.
  return s.substr(b, e - b + 1);
}

bool has_control(const std::string& s, bool line_breaks) {
  return std::ranges::any_of(s, [&](unsigned char c) {
    if (line_breaks && (c == '\n' || c == '\r' || c == '\t')) return false;
    // DEL (0x7f) counts as a control character; bytes of 0x80 and above do not.
    return c < 0x20 || c == 0x7f;
  });
}

bool longer_than(std::string_view s, std::size_t count) {
  // A character takes at most four bytes.
  if (s.size() <= count) return false;
  // Each character takes at least one byte and at most four, so these two byte counts settle most
  // cases without decoding. With count 3, a 2-byte text is not longer and a 13-byte text is.
  if (s.size() > count * 4) return true;
  // Between those bounds, the text is longer when the prefix first_scalars gives for `count`
  // characters is shorter than the whole.
  return first_scalars(s, count).size() < s.size();
}

namespace {

// Any byte above 0x7f passes, so UTF-8 letters are accepted without being decoded.
bool letter_or_digit(unsigned char c) { return std::isalnum(c) || c >= 0x80; }

bool valid_local_part(std::string_view local) {
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') return false;
  if (local.find("..") != std::string_view::npos) return false;
  constexpr std::string_view specials = ".!#$%&'*+/=?^_`{|}~-";
  return std::ranges::all_of(local, [&](unsigned char c) { return letter_or_digit(c) || specials.find(static_cast<char>(c)) != std::string_view::npos; });
}

bool valid_domain(std::string_view domain) {
  int labels = 0;
  std::size_t start = 0;
  // The domain is walked one label at a time between dots. An empty label rejects a leading,
  // trailing or doubled dot, so "example." fails on its last label.
  for (;;) {
    std::size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::ranges::all_of(label, [](unsigned char c) { return letter_or_digit(c) || c == '-'; })) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // At least two labels are required: "a.example" passes, a bare "localhost" does not.
  return labels >= 2;
}

}  // namespace

bool valid_email(const std::string& e) {
  // The last "@" splits the address, so any earlier "@" falls in the local part, which refuses it.
  auto at = e.rfind('@');
  if (e.size() > 254 || at == std::string::npos) return false;
  std::string_view view(e);
  return valid_local_part(view.substr(0, at)) && valid_domain(view.substr(at + 1));
}

bool valid_game_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string game_field(const json& body) {
  std::string game = required_string(body, "game");
  if (!valid_game_id(game)) throw HttpError{400, "game is not a catalog game id"};
  return game;
}

std::string game_id_param(const httplib::Request& req, std::size_t index) {
  // A missing capture becomes an empty id, which fails validation, so it is answered 404 like any
  // unknown game.
  std::string id = req.matches.size() > index ? std::string(req.matches[index]) : std::string();
  if (!valid_game_id(id)) throw HttpError{404, "no such game"};
  return id;
}

std::int64_t row_id_param(const httplib::Request& req, const char* missing, std::size_t index) {
  auto id = req.matches.size() > index ? parse_count(req.matches[index].str()) : std::nullopt;
  if (!id) throw HttpError{404, missing};
  return *id;
}

std::string bearer_token(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  // The prefix match is case-sensitive, and at least one character must follow it. "Bearer "
  // alone, or any other scheme, gives an empty token.
  if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0) return {};
  return h.substr(prefix.size());
}

std::string client_address(const httplib::Request& req, const std::vector<std::string>& proxies) {
  // The header is read only when the peer is a listed proxy; X-Forwarded-For sent by a direct
  // client is ignored.
  if (std::ranges::find(proxies, req.remote_addr) == proxies.end()) return req.remote_addr;
  // The front appends the peer it saw; what comes before it the client wrote.
  std::string forwarded = req.get_header_value("X-Forwarded-For");
  auto comma = forwarded.rfind(',');
  std::string last = trim(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
  return last.empty() ? req.remote_addr : last;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void send_file(httplib::Response& res, const std::filesystem::path& file, const std::string& content_type,
               const std::string& name) {
  std::error_code ec;
  // The size is taken once, up front, and fixes the length of the answer.
  auto size = std::filesystem::file_size(file, ec);
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  // Either failure throws a plain exception, which the route wrapper answers with a 500.
  if (ec || !*in) throw std::runtime_error(file.string() + ": cannot be read");
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  // The stream is held in a shared_ptr that the provider captures, so it stays open for as long as
  // the provider is kept.
  res.set_content_provider(static_cast<std::size_t>(size), content_type,
                           [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // Each call reads at most 64 KiB at the requested offset. It returns
                             // false when nothing could be read or the sink refuses the bytes,
                             // which ends the transfer.
                             std::string chunk(std::min<std::size_t>(length, 64 * 1024), '\0');
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                             auto got = static_cast<std::size_t>(in->gcount());
                             return got > 0 && sink.write(chunk.data(), got);
                           });
}

}  // namespace halcyon::store
