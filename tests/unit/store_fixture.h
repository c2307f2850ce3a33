#pragma once
// A running reference store service for API tests: a free loopback port, a
// fresh data folder, a small catalog and a client that speaks to it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "server.h"
#include "support/json.h"
#include "testing/temp_dir.h"

namespace halcyon::store {

using test::read_file;
using test::TempDir;
using test::write_file;

// Written to owner-code with a trailing newline appended.
inline constexpr const char* kOwnerCode = "let-me-in-42";
// A shell script, made executable in SetUp and passed as Options::standin.
inline constexpr const char* kStandin = "#!/bin/sh\necho stand-in\n";

// Title repeats the id, description is empty and rarity is always "common".
inline json achievement(const std::string& id, const std::string& type, int value) {
  return {{"id", id}, {"title", id}, {"description", ""}, {"rule", {{"type", type}, {"value", value}}}, {"rarity", "common"}};
}

inline json free_game(const std::string& id) {
  return json{{"id", id},
              {"price", {{"amount", "0"}, {"currency", "USD"}}},
              {"exe", id + ".exe"},
              {"download", "https://downloads.example.org/" + id + ".zip"}};
}

// `piece` `times` over.
inline std::string repeat(const std::string& piece, int times) {
  // Returns an empty string when times is zero or negative.
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The maker's two games served here, games downloaded elsewhere.
inline json fixture_catalog() {
  // Price amounts are strings. Three entries come from free_game, and the demo's exe has a folder
  // and a space in its path.
  return json{
      {"version", 1},
      {"featured", "skylark"},
      {"games",
       json::array({
           {{"id", "skylark"},
            {"price", {{"amount", "9.99"}, {"currency", "USD"}}},
            {"exe", "Skylark.exe"},
            {"download", "https://store.halcyon.games/download/skylark"},
            {"cover", "https://store.halcyon.games/img/skylark.png"},
            // An id full of quotes and SQL is still just an id.
            {"achievements", json::array({achievement("first_flight", "levels", 1), achievement("gilded", "gold", 1),
                                          achievement("a'; DROP TABLE achievements;--", "story", 0)})}},
           {{"id", "skylark-demo"},
            {"price", {{"amount", "0"}, {"currency", "USD"}}},
            {"exe", "bin/Skylark Demo.exe"},
            {"download", "https://store.halcyon.games/download/skylark-demo"}},
           {{"id", "luanti"},
            {"price", {{"amount", "0"}, {"currency", "USD"}}},
            {"exe", "bin/luanti.exe"},
            {"download", "https://github.com/luanti-org/luanti/releases/download/5.10.0/luanti-win64.zip"},
            {"achievements", json::array({achievement("first_launch", "sessions", 1)})}},
           free_game("openra"),
           free_game("xonotic"),
           free_game("teeworlds"),
       })}};
}

// A default Answer (status 0, empty body) is what call returns when no response arrived. doc()
// falls back to a default json when the body doesn't parse.
struct Answer {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  json doc() const { return parse_json(body).value_or(json()); }
  std::string error() const { return doc().value("error", std::string()); }
};

// A running service on a free loopback port over a fresh data folder.
class StoreTest : public ::testing::Test {
 protected:
  // Files are written before start() because options() points the new service at them.
  void SetUp() override {
    write_file(dir_ / "catalog.json", catalog().dump());
    write_file(dir_ / "standin", kStandin);
    ::chmod((dir_ / "standin").c_str(), 0755);
    write_file(dir_ / "owner-code", std::string(kOwnerCode) + "\n");
    start();
  }
  void TearDown() override { stop(); }

  // What SetUp serves; suites of one area serve their own.
  virtual json catalog() const { return fixture_catalog(); }
  virtual Options options() {
    Options o;
    o.port = 0;
    o.data_dir = dir_ / "data";
    o.catalog = dir_ / "catalog.json";
    o.catalog_store_url = "https://store.halcyon.games";
    o.standin = dir_ / "standin";
    o.owner_code_file = dir_ / "owner-code";
    o.password_cost = minimum_password_cost();
    // Tests move time forward with `later` instead of waiting.
    o.clock = [this] { return unix_now() + clock_offset_.load(); };
    return o;
  }
  void later(std::int64_t seconds) { clock_offset_ += seconds; }
  // An ASSERT here returns only from start(), not from the calling test. An optional argument
  // replaces options() entirely.
  void start(std::optional<Options> o = std::nullopt) {
    auto s = Service::create(o ? *o : options());
    ASSERT_TRUE(s) << s.error();
    service_ = std::move(*s);
    auto port = service_->bind();
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
    // The thread uses service_, so stop() joins it before resetting the pointer. The loop spins
    // until the server accepts requests.
    thread_ = std::thread([this] { service_->run(); });
    while (!service_->http().is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Order matters: stop() ends run(), then join, then reset. A second call finds nothing to do.
  void stop() {
    if (service_) service_->stop();
    if (thread_.joinable()) thread_.join();
    service_.reset();
  }

  // Makes a new client per request with a 30-second read timeout. Methods other than POST, PUT and
  // OPTIONS become GET.
  Answer call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& token = "", httplib::Headers headers = {}) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    // Adds the token only when given, as a Bearer Authorization header.
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto send = [&]() {
      if (method == "POST") return c.Post(path, headers, body, "application/json");
      if (method == "PUT") return c.Put(path, headers, body, "application/octet-stream");
      if (method == "OPTIONS") return c.Options(path, headers);
      return c.Get(path, headers);
    };
    auto r = send();
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }
  Answer post(const std::string& path, const json& body, const std::string& token = "") {
    return call("POST", path, body.dump(), token);
  }
  // Keys in extra override email or password. Returns an empty string when no token comes back.
  std::string sign_up(const std::string& email, const json& extra = json::object()) {
    json body = {{"email", email}, {"password", "correct horse"}};
    body.update(extra);
    auto a = post("/auth/register", body);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.doc().value("token", std::string());
  }
  void grant(const std::string& email, const std::string& game) {
    // Skips HTTP and records a "grant" ownership directly. The user must already exist, because
    // find_user's result is dereferenced unchecked.
    service_->db().with([&](Db& db) { record_ownership(db, find_user(db, email)->id, game, "grant"); });
  }

  TempDir dir_;
  std::atomic<std::int64_t> clock_offset_{0};
  std::unique_ptr<Service> service_;
  std::thread thread_;
  // Zero until start() stores the port that bind() chose.
  int port_ = 0;
};

}  // namespace halcyon::store
