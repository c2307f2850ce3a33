#include "test_provider.h"

#include <array>
#include <iostream>

#include "accounts.h"
#include "credit.h"
#include "http_server.h"
#include "http_util.h"
#include "private_files.h"

namespace halcyon::store {

namespace {

// A session nobody finishes within this time is over.
constexpr std::int64_t kSessionSeconds = 3600;

enum class Behaviour { pays, confirms, declines };

struct TestCard {
  const char* number;  // the last four digits, which name the card here
  const char* brand;
  const char* label;
  Behaviour behaviour;
};

constexpr std::array kCards = {
    TestCard{"4242", "visa", "Visa •••• 4242", Behaviour::pays},
    TestCard{"4444", "mastercard", "Mastercard •••• 4444", Behaviour::pays},
    TestCard{"3155", "visa", "Visa •••• 3155 (asks to confirm each payment once saved)", Behaviour::confirms},
    TestCard{"0341", "visa", "Visa •••• 0341 (saves, then declines every payment)", Behaviour::declines},
};

const TestCard* find_card(const std::string& number) {
  for (const auto& c : kCards)
    if (number == c.number) return &c;
  return nullptr;
}

std::string html_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The origin of a base URL ("http://127.0.0.1:8787" of "http://127.0.0.1:8787/x").
std::string origin_of(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

struct Row {
  PaymentFlow flow;
  std::int64_t cents;
  std::string currency, description, form_token, status, method_ref, brand, last4, email;
  std::int64_t created;
  bool expired(std::int64_t now) const { return status == "pending" && now - created >= kSessionSeconds; }
};

std::optional<Row> load(Db& db, const std::string& ref) {
  return db.with([&](Db& d) -> std::optional<Row> {
    auto q = d.prepare(
        "SELECT flow, cents, currency, description, form_token, status, method_ref, brand, last4, email, created "
        "FROM test_provider_sessions WHERE ref = ?");
    q.bind(ref);
    if (!q.step()) return std::nullopt;
    auto flow = flow_of(q.text(0));
    if (!flow) return std::nullopt;
    return Row{*flow,      q.int64(1), q.text(2), q.text(3), q.text(4), q.text(5),
               q.text(6),  q.text(7),  q.text(8), q.text(9), q.int64(10)};
  });
}

const char* heading(PaymentFlow f) {
  switch (f) {
    case PaymentFlow::card_payment: return "Pay by card";
    case PaymentFlow::card_setup: return "Save a card";
    case PaymentFlow::paypal_order: return "Pay with PayPal";
    case PaymentFlow::paypal_link: return "Link PayPal";
    case PaymentFlow::hosted_payment: return "Secure checkout";
  }
  return "";
}

std::string amount_text(std::int64_t cents, const std::string& currency) {
  return dollars(cents).substr(1) + " " + currency;
}

constexpr const char* kStyle =
    "body{font:15px/1.45 system-ui,sans-serif;background:#f4f5f8;color:#1c2030;margin:0}"
    "main{max-width:420px;margin:40px auto;background:#fff;border-radius:12px;padding:28px 30px;"
    "box-shadow:0 4px 24px #0001}"
    ".test{background:#fff4d6;color:#6b4b00;border-radius:6px;padding:6px 10px;font-size:13px}"
    "h1{font-size:22px;margin:18px 0 6px}.order{display:flex;justify-content:space-between;gap:12px;"
    "border-top:1px solid #e3e5ec;border-bottom:1px solid #e3e5ec;padding:12px 0;margin:14px 0}"
    "label{display:block;margin:12px 0 4px;font-size:13px;color:#555b70}"
    "select,input[type=email]{width:100%;box-sizing:border-box;padding:9px;border:1px solid #c9ccd8;"
    "border-radius:6px;font:inherit}.check{display:flex;gap:8px;align-items:center;color:#1c2030;font-size:14px}"
    ".buttons{display:flex;gap:8px;margin-top:22px}button{font:inherit;border-radius:6px;padding:9px 16px;"
    "border:1px solid #c9ccd8;background:#fff;cursor:pointer}button.primary{background:#2459d6;color:#fff;"
    "border-color:#2459d6;flex:1}.done{font-size:18px;margin-top:18px}.muted{color:#6b7085}";

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
         html_escape(title) + "</title><style>" + kStyle + "</style></head><body><main>" +
         "<div class=\"test\">Test payment provider: no money moves.</div>" + body + "</main></body></html>";
}

void send_page(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  // Nothing on these pages runs script, loads from elsewhere, posts
  // elsewhere or may be framed; the session address is not passed on.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; "
                 "base-uri 'none'");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(html, "text/html; charset=utf-8");
}

void send_message(httplib::Response& res, int status, const std::string& title, const std::string& text) {
  send_page(res, status, page(title, "<h1>" + html_escape(title) + "</h1><p>" + html_escape(text) + "</p>"));
}

std::string card_choice() {
  std::string out = "<label for=\"card\">Test card</label><select id=\"card\" name=\"card\">";
  for (const auto& c : kCards)
    out += std::string("<option value=\"") + c.number + "\">" + html_escape(c.label) + "</option>";
  return out + "</select>";
}

std::string email_field() {
  return "<label for=\"email\">PayPal e-mail</label>"
         "<input type=\"email\" id=\"email\" name=\"email\" value=\"player@example.com\" required maxlength=\"254\">";
}

std::string button(const char* action, const char* text, bool primary = false) {
  return std::string("<button type=\"submit\" name=\"action\" value=\"") + action + "\"" +
         (primary ? " class=\"primary\"" : "") + ">" + text + "</button>";
}

std::string form(const Row& r) {
  std::string fields, buttons;
  switch (r.flow) {
    case PaymentFlow::card_payment:
      fields = card_choice() +
               "<label class=\"check\"><input type=\"checkbox\" name=\"save\" value=\"1\" checked> "
               "Save this card for one-click purchases</label>";
      buttons = button("pay", "Pay", true);
      break;
    case PaymentFlow::card_setup:
      fields = card_choice();
      buttons = button("save", "Save card", true);
      break;
    case PaymentFlow::paypal_order:
      fields = email_field();
      buttons = button("pay", "Pay", true);
      break;
    case PaymentFlow::paypal_link:
      fields = email_field() +
               "<label for=\"funding\">This account</label><select id=\"funding\" name=\"funding\">"
               "<option value=\"pays\">pays every payment</option>"
               "<option value=\"declines\">declines every payment</option></select>";
      buttons = button("link", "Link account", true);
      break;
    case PaymentFlow::hosted_payment:
      buttons = button("pay", "Pay", true);
      break;
  }
  buttons += button("decline", "Decline") + button("cancel", "Cancel");
  std::string order;
  if (r.cents > 0)
    order = "<div class=\"order\"><span>" + html_escape(r.description) + "</span><strong>" +
            html_escape(amount_text(r.cents, r.currency)) + "</strong></div>";
  else
    order = "<p class=\"muted\">" + html_escape(r.description) + "</p>";
  return "<h1>" + std::string(heading(r.flow)) + "</h1>" + order +
         "<form method=\"post\"><input type=\"hidden\" name=\"form\" value=\"" + html_escape(r.form_token) + "\">" +
         fields + "<div class=\"buttons\">" + buttons + "</div></form>";
}

std::string final_text(const Row& r) {
  switch (outcome_of(r.status)) {
    case Outcome::paid: return "Payment complete.";
    case Outcome::saved: return "Card saved.";
    case Outcome::linked: return "PayPal linked.";
    case Outcome::cancelled: return "Cancelled.";
    default: return "Declined.";
  }
}

}  // namespace

TestProvider::TestProvider(Db& db, TestPayments methods, const std::string& public_url)
    : db_(db), methods_(methods), public_url_(public_url) {
  // The provider's own records, apart from the service's schema.
  db_.with([](Db& d) {
    d.exec(R"sql(
CREATE TABLE IF NOT EXISTS test_provider_sessions (
  ref         TEXT PRIMARY KEY,
  flow        TEXT NOT NULL,
  cents       INTEGER NOT NULL,
  currency    TEXT NOT NULL,
  description TEXT NOT NULL,
  form_token  TEXT NOT NULL,
  status      TEXT NOT NULL,
  method_ref  TEXT NOT NULL DEFAULT '',
  brand       TEXT NOT NULL DEFAULT '',
  last4       TEXT NOT NULL DEFAULT '',
  email       TEXT NOT NULL DEFAULT '',
  created     INTEGER NOT NULL
) WITHOUT ROWID)sql");
  });
}

std::optional<std::string> TestProvider::paypal_client_id() const {
  return methods_.paypal ? std::optional<std::string>("test-provider") : std::nullopt;
}

ProviderSession TestProvider::start(const SessionRequest& request) {
  std::string ref = random_hex(16);
  db_.with([&](Db& d) {
    d.prepare(
         "INSERT INTO test_provider_sessions (ref, flow, cents, currency, description, form_token, status, created) "
         "VALUES (?, ?, ?, ?, ?, ?, 'pending', ?)")
        .bind(ref, flow_name(request.flow), request.cents, request.currency, request.description, random_hex(16),
              unix_now())
        .run();
  });
  return {ref, public_url_ + kTestProviderPath + ref};
}

SessionState TestProvider::state(const std::string& ref) {
  auto r = load(db_, ref);
  if (!r || r->expired(unix_now())) return {Outcome::failed, {}, {}};
  SessionState st{outcome_of(r->status), {}, {}};
  if (!r->method_ref.empty() && r->flow == PaymentFlow::paypal_link) st.paypal = LinkedPaypal{r->method_ref, r->email};
  else if (!r->method_ref.empty()) st.card = SavedCard{r->method_ref, r->brand, r->last4};
  return st;
}

ChargeResult TestProvider::charge(const std::string& method_ref, std::int64_t, const std::string&, const std::string&) {
  // The reference names how the card or account behaves.
  auto has_prefix = [&](const std::string& p) { return method_ref.compare(0, p.size(), p) == 0; };
  if (has_prefix("tpaypal_pays_")) return ChargeResult::paid;
  if (has_prefix("tcard_") && method_ref.size() > 10) {
    if (const TestCard* c = find_card(method_ref.substr(6, 4))) {
      switch (c->behaviour) {
        case Behaviour::pays: return ChargeResult::paid;
        case Behaviour::confirms: return ChargeResult::needs_confirmation;
        case Behaviour::declines: return ChargeResult::declined;
      }
    }
  }
  return ChargeResult::declined;
}

void TestProvider::add_routes(HttpServer& http) {
  const std::string pattern = std::string(kTestProviderPath) + "([0-9a-f]{32})";
  http.Get(pattern, [this](const httplib::Request& req, httplib::Response& res) {
    try {
      show(req.matches[1], res);
    } catch (const std::exception&) {
      send_message(res, 500, "Something went wrong", "Please try again.");
    }
  });
  http.Post(pattern, [this](const httplib::Request& req, httplib::Response& res) {
    try {
      decide(req.matches[1], req, res);
    } catch (const std::exception&) {
      send_message(res, 500, "Something went wrong", "Please try again.");
    }
  });
}

void TestProvider::show(const std::string& ref, httplib::Response& res) {
  auto r = load(db_, ref);
  if (!r) return send_message(res, 404, "No such payment", "This payment page does not exist.");
  if (r->expired(unix_now()))
    return send_message(res, 410, "Payment expired", "This payment page has expired. Start again in Halcyon.");
  if (r->status == "pending") return send_page(res, 200, page(heading(r->flow), form(*r)));
  send_page(res, 200,
            page(heading(r->flow), "<h1>" + std::string(heading(r->flow)) + "</h1><p class=\"done\">" +
                                       final_text(*r) + "</p><p class=\"muted\">You can close this window and "
                                       "return to Halcyon.</p>"));
}

void TestProvider::decide(const std::string& ref, const httplib::Request& req, httplib::Response& res) {
  // A form posted from any other site is refused; the form's own secret
  // below is what really guards the session.
  std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && origin != origin_of(public_url_))
    return send_message(res, 403, "Not allowed", "This form can only be sent from its own page.");
  auto r = load(db_, ref);
  if (!r) return send_message(res, 404, "No such payment", "This payment page does not exist.");
  if (r->expired(unix_now()))
    return send_message(res, 410, "Payment expired", "This payment page has expired. Start again in Halcyon.");
  if (r->status != "pending")
    return send_message(res, 409, "Already finished", "This payment is already finished.");

  httplib::Params form;
  httplib::detail::parse_query_text(req.body, form);
  auto field = [&](const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  if (!same_secret(field("form"), r->form_token))
    return send_message(res, 403, "Not allowed", "This form has expired. Reload the page and try again.");

  std::string action = field("action");
  std::string status, method_ref, brand, last4, email;
  if (action == "cancel") {
    status = "cancelled";
  } else if (action == "decline") {
    status = "failed";
  } else if ((action == "pay" && pays_for_game(r->flow)) || (action == "save" && r->flow == PaymentFlow::card_setup) ||
             (action == "link" && r->flow == PaymentFlow::paypal_link)) {
    status = action == "pay" ? "paid" : action == "save" ? "saved" : "linked";
    if (with_card(r->flow)) {
      const TestCard* card = find_card(field("card"));
      if (!card) return send_message(res, 400, "Choose a card", "Go back and choose one of the test cards.");
      if (r->flow == PaymentFlow::card_payment && card->behaviour == Behaviour::declines) status = "failed";
      if (status != "failed" && (r->flow == PaymentFlow::card_setup || field("save") == "1")) {
        method_ref = std::string("tcard_") + card->number + "_" + random_hex(12);
        brand = card->brand;
        last4 = card->number;
      }
    }
    if (with_paypal(r->flow)) {
      email = trim(field("email"));
      if (!valid_email(email)) return send_message(res, 400, "Check the e-mail", "Go back and enter an e-mail address.");
    }
    if (r->flow == PaymentFlow::paypal_link) {
      std::string funding = field("funding");
      if (funding != "pays" && funding != "declines")
        return send_message(res, 400, "Choose how it pays", "Go back and choose how this account pays.");
      method_ref = "tpaypal_" + funding + "_" + random_hex(12);
    }
  } else {
    return send_message(res, 400, "Unknown choice", "Go back and press one of the page's buttons.");
  }

  bool changed = db_.with([&](Db& d) {
    d.prepare(
         "UPDATE test_provider_sessions SET status = ?, method_ref = ?, brand = ?, last4 = ?, email = ? "
         "WHERE ref = ? AND status = 'pending'")
        .bind(status, method_ref, brand, last4, email, ref)
        .run();
    return d.changes() == 1;
  });
  if (!changed) return send_message(res, 409, "Already finished", "This payment is already finished.");
  // The service records the outcome now; should that fail, its next poll
  // of the session does.
  try {
    decided(ref);
  } catch (const std::exception& e) {
    std::cerr << "halcyon-store: test payment " << ref << ": " << e.what() << "\n";
  } catch (const HttpError& e) {
    std::cerr << "halcyon-store: test payment " << ref << ": " << e.message << "\n";
  }
  // Back to the page, which now shows the outcome; reloading it sends nothing.
  res.status = 303;
  res.set_header("Location", std::string(kTestProviderPath) + ref);
  res.set_header("Cache-Control", "no-store");
}

}  // namespace halcyon::store
