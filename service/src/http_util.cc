#include "http_util.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <exception>
#include <iostream>


namespace halcyon::store {

void send_json(httplib::Response& res, const json& body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, json{{"error", message}}, status);
}

namespace {

template <class F>
void answer_failures(const httplib::Request& req, httplib::Response& res, F&& fn) {
  try {
    fn();
  } catch (const HttpError& e) {
    send_error(res, e.status, e.message);
  } catch (const std::exception& e) {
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
  if (req.body.size() > kMaxJsonBody) throw HttpError{413, "the request body is too large"};
  auto doc = parse_json(req.body);
  if (!doc) throw HttpError{400, "the request body is not valid JSON"};
  if (!doc->is_object()) throw HttpError{400, "the request body must be a JSON object"};
  return std::move(*doc);
}

std::optional<std::string> optional_string(const json& body, const char* key) {
  auto it = body.find(key);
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
  auto out_of_range = HttpError{400, std::string(key) + " must be between 0 and " + std::to_string(max)};
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) throw out_of_range;
  } else if (it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > max) {
    throw out_of_range;
  }
  return it->get<std::int64_t>();
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool has_control(const std::string& s) {
  return std::ranges::any_of(s, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool valid_email(const std::string& e) {
  auto at = e.find('@');
  return e.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < e.size() &&
         e.find('@', at + 1) == std::string::npos && e.find(' ') == std::string::npos && !has_control(e);
}

bool valid_game_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string game_id_param(const httplib::Request& req, std::size_t index) {
  std::string id = req.matches.size() > index ? std::string(req.matches[index]) : std::string();
  if (!valid_game_id(id)) throw HttpError{404, "no such game"};
  return id;
}

std::string bearer_token(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0) return {};
  return h.substr(prefix.size());
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void send_file(httplib::Response& res, const std::filesystem::path& file, const std::string& content_type,
               const std::string& name) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (ec || !*in) throw std::runtime_error(file.string() + ": cannot be read");
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_content_provider(static_cast<std::size_t>(size), content_type,
                           [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::string chunk(std::min<std::size_t>(length, 64 * 1024), '\0');
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                             auto got = static_cast<std::size_t>(in->gcount());
                             return got > 0 && sink.write(chunk.data(), got);
                           });
}

}  // namespace halcyon::store
