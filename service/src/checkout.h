#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "accounts.h"
#include "catalog.h"
#include "db.h"
#include "options.h"
#include "payment_provider.h"
#include "purchases.h"

namespace halcyon::store {

// Paying for games and keeping payment methods, through the payment
// provider: sessions the player finishes on the provider's pages, charges
// of a saved card or linked PayPal account, and what each outcome means for
// the account. Without a provider, payments are closed (503).
class Checkout {
 public:
  // `fee`: what the provider keeps of each payment, recorded with the sale.
  Checkout(Db& db, Catalog& catalog, std::unique_ptr<PaymentProvider> provider, PaymentFee fee);

  PaymentProvider* provider() { return provider_.get(); }
  // /config: paypal_client_id (when open), stripe, xsolla.
  json config() const;

  // Starts a session for the account; `game` for the paying flows. Answers
  // {id, url}: the id to poll and the provider's page.
  std::pair<std::string, std::string> start(const User& u, PaymentFlow flow, const std::string& game);
  // The status of the payment `id` of one of `flows`, recording the
  // provider's decision when it has one; 404 when there is no such payment
  // (of the account, when `user_id` is given).
  std::string status(const std::string& id, std::optional<std::int64_t> user_id,
                     std::initializer_list<PaymentFlow> flows);
  // Records the decision of the provider's session `ref`, once.
  void settle_ref(const std::string& ref);

  enum class Method { card, paypal };
  // Charges the saved card or linked account for the game: true when paid,
  // false when the provider wants the player to confirm it on its page
  // (cards only); 402 with a text when declined.
  bool charge_saved(const User& u, Method method, const std::string& game);

  // The account's saved card {saved, brand, last4} and PayPal link {linked, email}.
  json card(std::int64_t user_id);
  json paypal(std::int64_t user_id);
  void forget(std::int64_t user_id, Method method);

 private:
  struct Payment;
  std::optional<Payment> load(const std::string& column, const std::string& value);
  void settle(const Payment& p);
  void require_open(PaymentFlow flow) const;

  // One charge of a saved method per account and game at a time, so a
  // double click does not pay twice.
  class UnderWay;
  std::mutex under_way_mu_;
  std::set<std::pair<std::int64_t, std::string>> under_way_;

  Db& db_;
  Catalog& catalog_;
  std::unique_ptr<PaymentProvider> provider_;
  PaymentFee fee_;
};

}  // namespace halcyon::store
