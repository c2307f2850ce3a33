// Paying for games: the open payment methods, saved cards, linked PayPal
// accounts, orders and the hosted payment page.
#include "checkout.h"
#include "http_util.h"
#include "server.h"

namespace halcyon::store {

namespace {

// Payment ids as Checkout makes them.
constexpr const char* kId = "([0-9a-f]{32})";

// session.first is the payment id and session.second the link to open; the key names differ per
// route: url/id for cards, approve/id for PayPal, url/order for the hosted page.
json session_answer(const std::pair<std::string, std::string>& session, const char* url_key, const char* id_key) {
  return json{{url_key, session.second}, {id_key, session.first}};
}

}  // namespace

void add_payment_routes(Service& s) {
  auto& http = s.http();
  auto& checkout = s.checkout();
  using Method = Checkout::Method;

  // Sent without require_user, so anyone may read the payment config.
  http.Get("/config", route([&checkout](const auto&, auto& res) { send_json(res, checkout.config()); }));

  // Cards.
  http.Get("/card", route([&s, &checkout](const auto& req, auto& res) {
             // Only the user's id is passed; the saved card comes from checkout.
             send_json(res, checkout.card(s.require_user(req).id));
           }));
  http.Post("/card/add", route([&s, &checkout](const auto& req, auto& res) {
              User u = s.require_user(req);
              // Setting up a card buys nothing, so the game is passed as an empty string.
              send_json(res, session_answer(checkout.start(u, PaymentFlow::card_setup, ""), "url", "id"));
            }));
  http.Post("/card/checkout", route([&s, &checkout](const auto& req, auto& res) {
              User u = s.require_user(req);
              std::string game = game_field(body_object(req));
              // game_field reads the game from the body; the session charges for that game.
              send_json(res, session_answer(checkout.start(u, PaymentFlow::card_payment, game), "url", "id"));
            }));
  // kId limits the path to 32 lowercase hex digits, so other ids find no route; both card flows
  // are accepted, so a setup session is polled here too.
  http.Get(std::string("/card/checkout/") + kId, route([&s, &checkout](const auto& req, auto& res) {
             User u = s.require_user(req);
             std::string status =
                 checkout.status(req.matches[1], u.id, {PaymentFlow::card_payment, PaymentFlow::card_setup});
             send_json(res, json{{"status", status}});
           }));
  http.Post("/card/pay", route([&s, &checkout](const auto& req, auto& res) {
              User u = s.require_user(req);
              std::string game = game_field(body_object(req));
              // false means the saved card could not be charged, and the client is told to open a
              // card checkout instead.
              bool paid = checkout.charge_saved(u, Method::card, game);
              send_json(res, paid ? json{{"ok", true}} : json{{"needs_checkout", true}});
            }));
  http.Post("/card/remove", route([&s, &checkout](const auto& req, auto& res) {
              // Forgets only the card; a linked PayPal account stays.
              checkout.forget(s.require_user(req).id, Method::card);
              send_json(res, json{{"ok", true}});
            }));

  // PayPal: a linked account, and orders paid once.
  http.Get("/wallet", route([&s, &checkout](const auto& req, auto& res) {
             send_json(res, checkout.paypal(s.require_user(req).id));
           }));
  http.Post("/wallet/link", route([&s, &checkout](const auto& req, auto& res) {
              User u = s.require_user(req);
              // Linking buys nothing, so no game is passed; the link to open is sent as approve.
              send_json(res, session_answer(checkout.start(u, PaymentFlow::paypal_link, ""), "approve", "id"));
            }));
  http.Get(std::string("/wallet/link/") + kId, route([&s, &checkout](const auto& req, auto& res) {
             User u = s.require_user(req);
             // Only a paypal_link session is accepted here; an order id of another flow is not
             // looked up as one.
             send_json(res, json{{"status", checkout.status(req.matches[1], u.id, {PaymentFlow::paypal_link})}});
           }));
  http.Post("/wallet/unlink", route([&s, &checkout](const auto& req, auto& res) {
              checkout.forget(s.require_user(req).id, Method::paypal);
              send_json(res, json{{"ok", true}});
            }));
  http.Post("/orders", route([&s, &checkout](const auto& req, auto& res) {
              User u = s.require_user(req);
              std::string game = game_field(body_object(req));
              send_json(res, session_answer(checkout.start(u, PaymentFlow::paypal_order, game), "approve", "id"));
            }));
  http.Get(std::string("/orders/") + kId + "/status", route([&s, &checkout](const auto& req, auto& res) {
             User u = s.require_user(req);
             // Only paypal_order sessions are accepted, so a link or card id gets no status from
             // this path.
             send_json(res, json{{"status", checkout.status(req.matches[1], u.id, {PaymentFlow::paypal_order})}});
           }));
  http.Post("/orders/saved", route([&s, &checkout](const auto& req, auto& res) {
              User u = s.require_user(req);
              std::string game = game_field(body_object(req));
              checkout.charge_saved(u, Method::paypal, game);
              send_json(res, json{{"ok", true}});
            }));

  // The hosted payment page, opened in the player's browser. Its order is
  // polled without the session token: the id is the only key to it, and it
  // tells nothing but the status.
  http.Post("/xsolla/token", route([&s, &checkout](const auto& req, auto& res) {
              User u = s.require_user(req);
              std::string game = game_field(body_object(req));
              send_json(res, session_answer(checkout.start(u, PaymentFlow::hosted_payment, game), "url", "order"));
            }));
  // std::nullopt for the user means status does not match the id against an account; only
  // hosted_payment ids are accepted.
  http.Get(std::string("/xsolla/order/") + kId, route([&checkout](const auto& req, auto& res) {
             send_json(res, json{{"status", checkout.status(req.matches[1], std::nullopt, {PaymentFlow::hosted_payment})}});
           }));

  // The provider's own routes are added last, and only when a provider is set.
  if (checkout.provider()) checkout.provider()->add_routes(http);
}

}  // namespace halcyon::store
