#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon::store {

class HttpServer;

// What the player does on the provider's pages.
enum class PaymentFlow {
  card_payment,    // pays with a card (and may save it)
  card_setup,      // saves a card for later payments
  paypal_order,    // pays once with PayPal
  paypal_link,     // links a PayPal account for later payments
  hosted_payment,  // pays on the hosted payment page, in the browser
};

struct SessionRequest {
  PaymentFlow flow = PaymentFlow::card_payment;
  std::int64_t cents = 0;  // 0 for card_setup and paypal_link
  std::string currency;
  std::string description;  // what is paid for, shown on the provider's page
};

// A session the player finishes on the provider's page at `url`.
struct ProviderSession {
  std::string ref;  // the provider's reference
  std::string url;
};

struct SavedCard {
  std::string ref;  // the provider's reference for charging it later
  std::string brand;
  std::string last4;
};

struct LinkedPaypal {
  std::string ref;
  std::string email;
};

// The flow's name as records keep it.
constexpr const char* flow_name(PaymentFlow f) {
  switch (f) {
    case PaymentFlow::card_payment: return "card_payment";
    case PaymentFlow::card_setup: return "card_setup";
    case PaymentFlow::paypal_order: return "paypal_order";
    case PaymentFlow::paypal_link: return "paypal_link";
    case PaymentFlow::hosted_payment: return "hosted_payment";
  }
  return "";
}

// The flow a record names; nothing for a name no flow has.
constexpr std::optional<PaymentFlow> flow_of(std::string_view name) {
  for (auto f : {PaymentFlow::card_payment, PaymentFlow::card_setup, PaymentFlow::paypal_order,
                 PaymentFlow::paypal_link, PaymentFlow::hosted_payment})
    if (name == flow_name(f)) return f;
  return std::nullopt;
}

// Whether the flow buys a game, rather than saving a way to pay.
constexpr bool pays_for_game(PaymentFlow f) {
  return f == PaymentFlow::card_payment || f == PaymentFlow::paypal_order || f == PaymentFlow::hosted_payment;
}

// Whether the player enters a card in the flow.
constexpr bool with_card(PaymentFlow f) { return f == PaymentFlow::card_payment || f == PaymentFlow::card_setup; }

// Whether the player signs in to PayPal in the flow.
constexpr bool with_paypal(PaymentFlow f) { return f == PaymentFlow::paypal_order || f == PaymentFlow::paypal_link; }

enum class Outcome { pending, paid, saved, linked, cancelled, failed };

// The outcome's name, which is also the status the page polls for.
constexpr const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::pending: return "pending";
    case Outcome::paid: return "paid";
    case Outcome::saved: return "saved";
    case Outcome::linked: return "linked";
    case Outcome::cancelled: return "cancelled";
    case Outcome::failed: return "failed";
  }
  return "";
}

// The outcome a status names; a status no outcome has is still pending.
constexpr Outcome outcome_of(std::string_view status) {
  for (auto o : {Outcome::paid, Outcome::saved, Outcome::linked, Outcome::cancelled, Outcome::failed})
    if (status == outcome_name(o)) return o;
  return Outcome::pending;
}

struct SessionState {
  Outcome outcome = Outcome::pending;
  std::optional<SavedCard> card;        // the card this session saved
  std::optional<LinkedPaypal> paypal;   // the account this session linked
};

enum class ChargeResult { paid, needs_confirmation, declined };

// A payment provider as the service uses it: sessions the player finishes on
// the provider's pages, and charges of a saved card or linked account. Calls
// may block on the network; none is made while the database is held. A
// failure to reach the provider throws HttpError (502).
class PaymentProvider {
 public:
  virtual ~PaymentProvider() = default;

  // Which payment methods are open.
  virtual bool cards() const = 0;
  virtual std::optional<std::string> paypal_client_id() const = 0;
  virtual bool hosted() const = 0;

  virtual ProviderSession start(const SessionRequest& request) = 0;
  // The session's state as the provider sees it now.
  virtual SessionState state(const std::string& ref) = 0;
  // Charges a saved card or linked account (a SavedCard's or LinkedPaypal's ref).
  virtual ChargeResult charge(const std::string& method_ref, std::int64_t cents, const std::string& currency,
                        const std::string& description) = 0;
  // The account no longer keeps the card or the link.
  virtual void forget(const std::string& method_ref) = 0;

  // The provider's own routes on the service (pages, notifications).
  virtual void add_routes(HttpServer& http) = 0;
  // Called with a session's ref as soon as the provider knows its outcome,
  // so that a payment completes even when nobody polls it.
  void on_decided(std::function<void(const std::string& ref)> fn) { decided_ = std::move(fn); }

 protected:
  void decided(const std::string& ref) const {
    if (decided_) decided_(ref);
  }

 private:
  std::function<void(const std::string& ref)> decided_;
};

}  // namespace halcyon::store
