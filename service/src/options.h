#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http_server.h"
#include "support/json.h"

namespace halcyon::store {

// Argon2id work factors. The defaults are libsodium's interactive limits;
// tests lower them so that many sign-ups stay quick.
struct PasswordCost {
  unsigned long long ops;
  std::size_t mem;
};
PasswordCost interactive_password_cost();
PasswordCost minimum_password_cost();
// One hashing thread per processor.
std::size_t default_hash_threads();

// The payment methods the built-in test provider plays; none of them open
// means payments are closed (credit still works).
struct TestPayments {
  bool card = false;    // card payments and saved cards
  bool paypal = false;  // PayPal orders and linked accounts
  bool hosted = false;  // the hosted payment page in the browser
  bool any() const { return card || paypal || hosted; }
};

// What the payment provider keeps of each payment: a share and a fixed amount.
struct PaymentFee {
  std::int64_t basis_points = 0;  // hundredths of a per cent of the payment
  std::int64_t cents = 0;         // and this much on top
  // The fee on a payment of `gross` cents, rounded to the nearest cent; never
  // more than the payment itself.
  std::int64_t of(std::int64_t gross) const {
    return std::min(gross, (gross * basis_points + 5000) / 10000 + cents);
  }
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::filesystem::path data_dir;
  std::filesystem::path catalog;               // the catalog document served at /catalog.json
  std::string public_url;                      // this service's base URL as clients reach it
  std::string catalog_store_url;               // the production base URL the catalog's own downloads use
  std::vector<std::string> page_origins{"halcyon://app"};
  std::optional<std::filesystem::path> standin;        // the program packed into the maker's games
  std::map<std::string, std::filesystem::path> programs;  // game id to the program packed for it instead
  std::optional<std::filesystem::path> owner_code_file;
  std::optional<std::filesystem::path> releases_dir;
  std::optional<std::filesystem::path> signing_key;
  std::optional<std::filesystem::path> gog_file;       // GOG.com's catalog as a data file
  PasswordCost password_cost = interactive_password_cost();
  HttpLimits http;
  std::size_t hash_threads = default_hash_threads();  // passwords hashed at once
  std::size_t hash_queue = 32;                        // waiting beyond them; more are answered 503
  std::uint64_t cloud_quota = 100'000'000;            // cloud save bytes one account may keep
  // Peers (a front on loopback) whose X-Forwarded-For names the real client.
  std::vector<std::string> trusted_proxies;
  // Seconds since 1970; tests move it forward instead of waiting. Unset: the
  // system clock.
  std::function<std::int64_t()> clock;
  TestPayments test_payments;                         // development and tests only
  int resale_fee_pct = 10;                            // the store's share of a used copy's price
  PaymentFee payment_fee;                             // paid from the store's share of each sale
  int contributor_share_pct = 0;                      // contributors' share of the store's revenue
};

// Reads `--listen HOST:PORT --data DIR ...`. The error names the bad argument.
Expected<Options> parse_options(const std::vector<std::string>& args);

// "HOST:PORT" or "[V6]:PORT".
Expected<std::pair<std::string, int>> parse_listen(const std::string& text);

extern const char* const kUsage;

}  // namespace halcyon::store
