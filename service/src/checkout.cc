/*
 * Runs payments through the PaymentProvider. start writes a pending row to payments, but only
 * after refusing an owned game or an account with too many recent pending rows. Status polls, and
 * the provider's on_decided callback through settle_ref, both reach settle: it asks the provider
 * for the outcome and records it once. charge_saved charges a stored provider reference directly,
 * behind an UnderWay guard, and writes its row already decided. A successful outcome saves the
 * card or PayPal reference. A paid one calls complete_purchase, inside the same transaction that
 * records the outcome.
 */
#include "checkout.h"

#include "http_util.h"
#include "private_files.h"

namespace halcyon::store {

namespace {

// Sessions an account may have open within an hour; a script opening more
// waits.
constexpr int kMaxOpenSessions = 10;
// The window is in seconds: start counts pending rows whose created is later than now minus 3600.
constexpr std::int64_t kOpenSessionWindow = 3600;

// The outcomes each flow can end in.
bool fits(PaymentFlow f, Outcome o) {
  // Cancelled and failed fit every flow. Game-paying flows fit only paid, card_setup only saved,
  // and every other flow only linked. settle records an outcome that does not fit as failed.
  if (o == Outcome::cancelled || o == Outcome::failed) return true;
  if (pays_for_game(f)) return o == Outcome::paid;
  if (f == PaymentFlow::card_setup) return o == Outcome::saved;
  return o == Outcome::linked;
}

// How a sale was paid, as the earnings read it.
const char* sale_method(PaymentFlow f) {
  switch (f) {
    case PaymentFlow::card_payment:
    case PaymentFlow::card_setup: return "card";
    case PaymentFlow::paypal_order:
    case PaymentFlow::paypal_link: return "paypal";
    case PaymentFlow::hosted_payment: return "hosted";
  }
  // Reached only for a value outside the listed flows, which gives an empty method.
  return "";
}

const char* method_kind(Checkout::Method m) { return m == Checkout::Method::card ? "card" : "paypal"; }

void save_method(Db& db, std::int64_t user_id, const char* kind, const std::string& ref, const std::string& brand,
                 const std::string& last4, const std::string& email) {
  // payment_methods keys on (user_id, kind), so saving a second card overwrites the first card's
  // reference, brand and last4.
  db.prepare(
        "INSERT INTO payment_methods (user_id, kind, provider_ref, brand, last4, email, created) "
        "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, kind) DO UPDATE SET provider_ref = excluded.provider_ref, "
        "brand = excluded.brand, last4 = excluded.last4, email = excluded.email, created = excluded.created")
      .bind(user_id, kind, ref, brand, last4, email, unix_now())
      .run();
}

void insert_payment(Db& db, const std::string& id, std::int64_t user_id, const std::string& kind,
                    const std::string& ref, const std::string& status, const GamePrice& price) {
  db.prepare(
        "INSERT INTO payments (id, user_id, kind, provider_ref, status, game, cents, currency, developer, store_pct, "
        "created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(id, user_id, kind, ref, status, price.game, price.cents, price.currency, price.developer, price.store_pct,
            unix_now())
      .run();
  // A pending row keeps decided NULL until settle fills it in. A row written already decided, as
  // charge_saved writes them, takes its created time as decided.
  if (status != "pending") db.prepare("UPDATE payments SET decided = created WHERE id = ?").bind(id).run();
}

}  // namespace

struct Checkout::Payment {
  std::string id;
  std::int64_t user_id;
  PaymentFlow flow;
  std::string provider_ref;
  std::string status;
  GamePrice price;
};

class Checkout::UnderWay {
 public:
  // While the key is in under_way_, a second guard for the same account and game throws 409. The
  // destructor removes the key, so the slot is freed on return and when a later step throws.
  UnderWay(Checkout& c, std::int64_t user_id, const std::string& game) : c_(c), key_(user_id, game) {
    std::lock_guard lock(c_.under_way_mu_);
    if (!c_.under_way_.insert(key_).second)
      throw HttpError{409, "a payment for this game is already under way"};
  }
  ~UnderWay() {
    std::lock_guard lock(c_.under_way_mu_);
    c_.under_way_.erase(key_);
  }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;

 private:
  Checkout& c_;
  std::pair<std::int64_t, std::string> key_;
};

Checkout::Checkout(Db& db, Catalog& catalog, std::unique_ptr<PaymentProvider> provider, PaymentFee fee)
    : db_(db), catalog_(catalog), provider_(std::move(provider)), fee_(fee) {
  // The provider reports a decided session by its reference. settle_ref looks up the pending row
  // by provider_ref and settles it, the same path a status poll takes.
  if (provider_) provider_->on_decided([this](const std::string& ref) { settle_ref(ref); });
}

json Checkout::config() const {
  json c = {{"stripe", provider_ && provider_->cards()}, {"xsolla", provider_ && provider_->hosted()}};
  if (provider_)
    if (auto id = provider_->paypal_client_id()) c["paypal_client_id"] = *id;
  return c;
}

void Checkout::require_open(PaymentFlow flow) const {
  bool card = with_card(flow);
  bool paypal = with_paypal(flow);
  // The 503 text names card payments first, then PayPal, then the hosted page. Without a provider,
  // the flow alone picks which text is used.
  if (!provider_ || (card && !provider_->cards()) || (paypal && !provider_->paypal_client_id()) ||
      (flow == PaymentFlow::hosted_payment && !provider_->hosted()))
    throw HttpError{503, card     ? "card payments are not open on this store"
                         : paypal ? "PayPal payments are not open on this store"
                                  : "the payment page is not open on this store"};
}

std::pair<std::string, std::string> Checkout::start(const User& u, PaymentFlow flow, const std::string& game) {
  require_open(flow);
  GamePrice price;
  // For card_setup and the PayPal link, price stays default-built and cents stays 0, so their
  // payment rows carry no game and no amount.
  SessionRequest request{flow, 0, "", ""};
  if (pays_for_game(flow)) {
    price = paid_game(*catalog_.get(), game);
    request.cents = price.cents;
    request.currency = price.currency;
    request.description = price.title;
  } else {
    request.description = flow == PaymentFlow::card_setup ? "Save a card for one-click purchases on Halcyon."
                                                          : "Link your PayPal account for one-click purchases on Halcyon.";
  }
  db_.with([&](Db& db) {
    if (pays_for_game(flow)) refuse_if_owned(db, u.id, game);
    // Pending rows of any flow count, and only those created within the last hour. A row settled
    // by the provider leaves the count, so finishing a session frees a slot.
    auto q = db.prepare("SELECT COUNT(*) FROM payments WHERE user_id = ? AND status = 'pending' AND created > ?");
    q.bind(u.id, unix_now() - kOpenSessionWindow);
    q.step();
    if (q.int64(0) >= kMaxOpenSessions)
      throw HttpError{429, "too many payments are open: finish or close one, or try again in an hour"};
  });
  // The provider session is opened after the checks and before the row exists. If this call
  // throws, nothing is recorded.
  ProviderSession session = provider_->start(request);
  std::string id = random_hex(16);
  db_.with([&](Db& db) { insert_payment(db, id, u.id, flow_name(flow), session.ref, "pending", price); });
  return {id, session.url};
}

// column is pasted into the SQL text; the callers in this file pass only "id" or "provider_ref".
std::optional<Checkout::Payment> Checkout::load(const std::string& column, const std::string& value) {
  return db_.with([&](Db& db) -> std::optional<Payment> {
    auto q = db.prepare(
        "SELECT id, user_id, kind, provider_ref, status, game, cents, currency, developer, store_pct FROM payments "
        "WHERE " +
        column + " = ?");
    q.bind(value);
    if (!q.step()) return std::nullopt;
    auto flow = flow_of(q.text(2));
    if (!flow) return std::nullopt;  // a saved method's charge: nothing to settle
    GamePrice price{q.text(5), "", q.int64(6), q.text(7), q.text(8), static_cast<int>(q.int64(9))};
    return Payment{q.text(0), q.int64(1), *flow, q.text(3), q.text(4), price};
  });
}

std::string Checkout::status(const std::string& id, std::optional<std::int64_t> user_id,
                             std::initializer_list<PaymentFlow> flows) {
  auto p = load("id", id);
  // A payment of another flow and a payment of another account both answer 404, the same as a
  // payment that does not exist.
  bool of_flow = p && std::ranges::find(flows, p->flow) != flows.end();
  if (!of_flow || (user_id && p->user_id != *user_id)) throw HttpError{404, "no such payment"};
  // A decided row, or a store without a provider, answers the stored status without asking the
  // provider.
  if (p->status != "pending" || !provider_) return p->status;
  settle(*p);
  // The row is read again because settle may have decided it, or another caller may have decided
  // it first.
  return load("id", id)->status;
}

void Checkout::settle_ref(const std::string& ref) {
  // Rows of saved-method charges come back empty from load, so only sessions started by start are
  // settled here.
  if (auto p = load("provider_ref", ref); p && p->status == "pending") settle(*p);
}

void Checkout::settle(const Payment& p) {
  SessionState st = provider_->state(p.provider_ref);
  // A session that is still pending writes nothing, and the next poll asks the provider again.
  if (st.outcome == Outcome::pending) return;
  // For example, paid reported for a card_setup session does not fit that flow and is recorded as
  // failed.
  Outcome outcome = fits(p.flow, st.outcome) ? st.outcome : Outcome::failed;
  bool success = outcome != Outcome::cancelled && outcome != Outcome::failed;
  db_.transaction([&](Db& db) {
    // Whoever changes the row first records the outcome; every other poll
    // of the same payment finds it done.
    db.prepare("UPDATE payments SET status = ?, decided = ? WHERE id = ? AND status = 'pending'")
        .bind(outcome_name(outcome), unix_now(), p.id)
        .run();
    // Zero changed rows means another settle already recorded this payment. Returning here keeps
    // the method from being saved twice and the purchase from completing twice.
    if (db.changes() != 1 || !success) return;
    if (st.card) save_method(db, p.user_id, "card", st.card->ref, st.card->brand, st.card->last4, "");
    if (st.paypal) save_method(db, p.user_id, "paypal", st.paypal->ref, "", "", st.paypal->email);
    // The sale uses the price fixed when the session started, and the fee is computed from those
    // same cents.
    if (outcome == Outcome::paid) complete_purchase(db, p.user_id, p.price, sale_method(p.flow), p.id, fee_.of(p.price.cents));
  });
}

bool Checkout::charge_saved(const User& u, Method method, const std::string& game) {
  // Each method is checked against the flow that pays with it, so it obeys the same open or closed
  // switches.
  require_open(method == Method::card ? PaymentFlow::card_payment : PaymentFlow::paypal_order);
  GamePrice price = paid_game(*catalog_.get(), game);
  // The guard is taken before the ownership check and the charge, and held until the function
  // returns or throws.
  UnderWay guard(*this, u.id, game);
  std::string ref = db_.with([&](Db& db) {
    refuse_if_owned(db, u.id, game);
    auto q = db.prepare("SELECT provider_ref FROM payment_methods WHERE user_id = ? AND kind = ?");
    q.bind(u.id, method_kind(method));
    if (!q.step())
      throw HttpError{400, method == Method::card ? "no card is saved: pay with a card first"
                                                  : "PayPal is not linked: link it first"};
    return q.text(0);
  });
  ChargeResult charge = provider_->charge(ref, price.cents, price.currency, price.title);
  if (charge == ChargeResult::needs_confirmation) {
    // A card that needs confirmation returns false and writes no payment row.
    if (method == Method::card) return false;
    throw HttpError{402, "PayPal wants you to confirm this payment: pay once with PayPal instead"};
  }
  bool paid = charge == ChargeResult::paid;
  std::string kind = method == Method::card ? "saved_card" : "saved_paypal";
  db_.transaction([&](Db& db) {
    std::string id = random_hex(16);
    // The kinds saved_card and saved_paypal are not flows, so load treats these rows as nothing to
    // settle.
    insert_payment(db, id, u.id, kind, ref, paid ? "paid" : "failed", price);
    if (paid) complete_purchase(db, u.id, price, method_kind(method), id, fee_.of(price.cents));
  });
  // The failed row is committed before this 402 is thrown.
  if (!paid)
    throw HttpError{402, method == Method::card ? "your card was declined: try another card"
                                                : "PayPal declined the payment: try another way to pay"};
  return true;
}

json Checkout::card(std::int64_t user_id) {
  return db_.with([&](Db& db) {
    auto q = db.prepare("SELECT brand, last4 FROM payment_methods WHERE user_id = ? AND kind = 'card'");
    q.bind(user_id);
    // The query is prepared in every case, but a closed card provider answers saved false even
    // when a row exists.
    if (!provider_ || !provider_->cards() || !q.step()) return json{{"saved", false}};
    return json{{"saved", true}, {"brand", q.text(0)}, {"last4", q.text(1)}};
  });
}

json Checkout::paypal(std::int64_t user_id) {
  return db_.with([&](Db& db) {
    auto q = db.prepare("SELECT email FROM payment_methods WHERE user_id = ? AND kind = 'paypal'");
    q.bind(user_id);
    if (!provider_ || !provider_->paypal_client_id() || !q.step()) return json{{"linked", false}};
    return json{{"linked", true}, {"email", q.text(0)}};
  });
}

void Checkout::forget(std::int64_t user_id, Method method) {
  auto ref = db_.with([&](Db& db) -> std::optional<std::string> {
    // RETURNING yields the deleted row's provider reference. Without a row, nothing is deleted and
    // the provider is not called.
    auto q = db.prepare("DELETE FROM payment_methods WHERE user_id = ? AND kind = ? RETURNING provider_ref");
    q.bind(user_id, method_kind(method));
    if (!q.step()) return std::nullopt;
    std::string r = q.text(0);
    // Steps the statement to its end after the returned row has been read.
    q.run();
    return r;
  });
  // The row is removed even when there is no provider; the provider is only told when there is
  // one.
  if (ref && provider_) provider_->forget(*ref);
}

}  // namespace halcyon::store
