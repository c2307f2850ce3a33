#pragma once
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

#include "archive.h"
#include "accounts.h"
#include "catalog.h"
#include "checkout.h"
#include "db.h"
#include "gog.h"
#include "http_server.h"
#include "http_util.h"
#include "options.h"
#include "password_pool.h"
#include "quota.h"
#include "signing.h"

namespace halcyon::store {

// The running service: options, database, HTTP server and the caches the
// routes share. Routes are added by the routes_*.cc files.
class Service {
 public:
  // Opens the data folder and database and reads the key files; fails with
  // a text naming what is wrong.
  static Expected<std::unique_ptr<Service>> create(Options options);
  ~Service();

  // Binds the listening socket; returns the port (useful with port 0).
  Expected<int> bind();
  // Serves until stop(). Returns false when the server could not run.
  bool run();
  void stop();

  const Options& options() const { return options_; }
  Db& db() { return *db_; }
  // Routes are added here; Post, Put, Patch and Delete cap the request body
  // (http_server.h).
  HttpServer& http() { return http_; }
  // This service's base URL as clients reach it, no trailing slash.
  const std::string& public_url() const { return public_url_; }
  const std::optional<std::string>& owner_code() const { return owner_code_; }
  const std::optional<SigningKey>& signing_key() const { return signing_key_; }
  GameArchives& archives() { return *archives_; }
  const GogSource& gog() const { return *gog_; }
  Catalog& catalog() { return catalog_; }
  // Every password hash and check goes through here.
  PasswordPool& passwords() { return passwords_; }
  Quota& cloud_quota() { return cloud_quota_; }
  // Payments through the payment provider (closed when there is none).
  Checkout& checkout() { return *checkout_; }

  // Seconds since 1970: the system clock, or the one the options give.
  std::int64_t now() const { return options_.clock ? options_.clock() : unix_now(); }
  // The client's address, as the trusted front names it (http_util.h).
  std::string client_address(const httplib::Request& req) const {
    return store::client_address(req, options_.trusted_proxies);
  }

  // The signed-in account of the request; 401 with a "sign in" text otherwise.
  User require_user(const httplib::Request& req);
  // The account when the request carries a valid token.
  std::optional<User> optional_user(const httplib::Request& req);

 private:
  explicit Service(Options options);
  void setup_http();

  Options options_;
  std::unique_ptr<Db> db_;
  HttpServer http_;
  Catalog catalog_;
  PasswordPool passwords_;
  Quota cloud_quota_;
  std::string public_url_;
  std::optional<std::string> owner_code_;
  std::optional<SigningKey> signing_key_;
  std::unique_ptr<GameArchives> archives_;
  std::unique_ptr<Checkout> checkout_;
  std::unique_ptr<GogSource> gog_;
};

// Each area adds its routes.
void add_account_routes(Service& s);
void add_progress_routes(Service& s);
void add_catalog_routes(Service& s);
void add_cloud_routes(Service& s);
void add_release_routes(Service& s);
void add_discover_routes(Service& s);
void add_gog_routes(Service& s);
void add_publish_routes(Service& s);
void add_friend_routes(Service& s);
void add_message_routes(Service& s);
void add_profile_routes(Service& s);
void add_payment_routes(Service& s);
void add_credit_routes(Service& s);
void add_loan_routes(Service& s);
void add_earnings_routes(Service& s);

}  // namespace halcyon::store
