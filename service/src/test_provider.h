#pragma once
#include <httplib.h>

#include <string>

#include "db.h"
#include "options.h"
#include "payment_provider.h"

namespace halcyon::store {

// Where the test provider's pages live on the service; the development
// checkout allow-list names this under the service's address.
inline constexpr const char* kTestProviderPath = "/test-provider/";

// The built-in payment provider for development and tests. It plays the
// card and PayPal providers and the hosted payment page with plain HTML
// pages on the service itself ("Pay", "Save card", "Link account",
// "Decline", "Cancel"), offers test cards that pay, decline or ask to
// confirm each payment, and keeps its sessions in its own table. No money
// moves. A page's address holds an unguessable session reference; its form
// carries a second secret, and a session is decided once.
class TestProvider final : public PaymentProvider {
 public:
  // `public_url` is read when a session starts (after the service is bound).
  TestProvider(Db& db, TestPayments methods, const std::string& public_url);

  bool cards() const override { return methods_.card; }
  std::optional<std::string> paypal_client_id() const override;
  bool hosted() const override { return methods_.hosted; }

  ProviderSession start(const SessionRequest& request) override;
  SessionState state(const std::string& ref) override;
  ChargeResult charge(const std::string& method_ref, std::int64_t cents, const std::string& currency,
                const std::string& description) override;
  void forget(const std::string&) override {}
  void add_routes(HttpServer& http) override;

 private:
  void show(const std::string& ref, httplib::Response& res);
  void decide(const std::string& ref, const httplib::Request& req, httplib::Response& res);

  Db& db_;
  TestPayments methods_;
  const std::string& public_url_;
};

}  // namespace halcyon::store
