#include "server.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sodium.h>

#include "http_util.h"
#include "private_files.h"
#include "test_provider.h"

namespace halcyon::store {

namespace {

std::string trimmed(std::string s) {
  auto ws = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && ws(static_cast<unsigned char>(s.back()))) s.pop_back();
  auto first = std::find_if_not(s.begin(), s.end(), [&](char c) { return ws(static_cast<unsigned char>(c)); });
  return std::string(first, s.end());
}

std::string default_error_text(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "the request body is too large";
    case 414: return "the request address is too long";
    default: return "request failed";
  }
}

}  // namespace

Service::Service(Options options)
    : options_(std::move(options)),
      http_(options_.http),
      catalog_(options_.catalog),
      passwords_(options_.password_cost, options_.hash_threads, options_.hash_queue),
      cloud_quota_(options_.cloud_quota) {}

Expected<std::unique_ptr<Service>> Service::create(Options options) {
  if (sodium_init() < 0) return std::unexpected("libsodium could not start");
  // Base URLs are joined with paths that start with "/".
  for (auto* url : {&options.public_url, &options.catalog_store_url})
    while (!url->empty() && url->back() == '/') url->pop_back();
  std::unique_ptr<Service> s(new Service(std::move(options)));
  const auto& o = s->options_;
  // It holds password hashes and players' saves.
  if (auto made = make_private_dir(o.data_dir); !made) return std::unexpected(made.error());

  auto db = Db::open(o.data_dir / "store.db");
  if (!db) return std::unexpected(db.error());
  s->db_ = std::move(*db);

  if (o.owner_code_file) {
    std::ifstream in(*o.owner_code_file);
    if (!in) return std::unexpected(o.owner_code_file->string() + ": cannot read the owner code");
    std::stringstream buf;
    buf << in.rdbuf();
    std::string code = trimmed(buf.str());
    if (code.empty()) return std::unexpected(o.owner_code_file->string() + ": the owner code is empty");
    s->owner_code_ = std::move(code);
  }
  if (o.signing_key) {
    auto key = SigningKey::load(*o.signing_key);
    if (!key) return std::unexpected(key.error());
    s->signing_key_ = std::move(*key);
  }
  s->archives_ = std::make_unique<GameArchives>(o.data_dir / "downloads", o.standin, o.programs);
  std::unique_ptr<PaymentProvider> provider;
  if (o.test_payments.any()) {
    std::cerr << "halcyon-store: the test payment provider is on: purchases are paid on its own pages and no money "
                 "moves\n";
    provider = std::make_unique<TestProvider>(*s->db_, o.test_payments, s->public_url_);
  }
  s->checkout_ = std::make_unique<Checkout>(*s->db_, s->catalog_, std::move(provider), o.payment_fee);
  if (o.gog_file) {
    std::size_t skipped = 0;
    auto gog = open_gog_file(*o.gog_file, &skipped);
    if (!gog) return std::unexpected(gog.error());
    if (skipped > 0)
      std::cerr << "halcyon-store: " << o.gog_file->string() << ": " << skipped << " malformed entries left out\n";
    s->gog_ = std::move(*gog);
  } else {
    s->gog_ = empty_gog_source();
  }
  s->setup_http();
  return s;
}

Service::~Service() { stop(); }

void Service::setup_http() {
  // The launcher page calls from its own origin with a bearer token, so it
  // needs CORS answers, the preflight included.
  auto cors = [this](const httplib::Request& req, httplib::Response& res) {
    std::string origin = req.get_header_value("Origin");
    if (origin.empty() || res.has_header("Access-Control-Allow-Origin")) return;
    if (std::ranges::find(options_.page_origins, origin) == options_.page_origins.end()) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
  };
  http_.set_pre_routing_handler([cors](const httplib::Request& req, httplib::Response& res) {
    cors(req, res);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http_.Options(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    if (!res.has_header("Access-Control-Allow-Origin")) return;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
  });
  // Every failure answers {"error"}, also those httplib produces itself
  // (unknown paths, oversized bodies).
  http_.set_error_handler(
      httplib::Server::HandlerWithResponse([cors](const httplib::Request& req, httplib::Response& res) {
        cors(req, res);
        if (res.body.empty()) send_error(res, res.status, default_error_text(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));

  add_account_routes(*this);
  add_progress_routes(*this);
  add_catalog_routes(*this);
  add_cloud_routes(*this);
  add_release_routes(*this);
  add_discover_routes(*this);
  add_gog_routes(*this);
  add_publish_routes(*this);
  add_friend_routes(*this);
  add_message_routes(*this);
  add_profile_routes(*this);
  add_payment_routes(*this);
  add_credit_routes(*this);
  add_loan_routes(*this);
  add_earnings_routes(*this);
  http_.refuse_unrouted_bodies();
}

Expected<int> Service::bind() {
  int port = options_.port;
  bool ok = port == 0 ? (port = http_.bind_to_any_port(options_.host)) > 0 : http_.bind_to_port(options_.host, port);
  if (!ok) return std::unexpected("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
  http_.widen_backlog();
  if (options_.public_url.empty()) {
    std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    public_url_ = "http://" + host + ":" + std::to_string(port);
  } else {
    public_url_ = options_.public_url;
  }
  return port;
}

bool Service::run() { return http_.listen_after_bind(); }

void Service::stop() { http_.stop(); }

User Service::require_user(const httplib::Request& req) {
  std::string token = bearer_token(req);
  if (token.empty()) throw HttpError{401, "please sign in"};
  auto user = db_->with([&](Db& db) { return user_for_token(db, token, now()); });
  if (!user) throw HttpError{401, "your session has ended, please sign in again"};
  return *user;
}

std::optional<User> Service::optional_user(const httplib::Request& req) {
  std::string token = bearer_token(req);
  if (token.empty()) return std::nullopt;
  return db_->with([&](Db& db) { return user_for_token(db, token, now()); });
}

}  // namespace halcyon::store
