// Publishing: the developers' waiting list.
#include <memory>

#include "http_util.h"
#include "rate_limit.h"
#include "server.h"
#include "support/unicode.h"

namespace halcyon::store {

namespace {

constexpr std::size_t kMaxGameName = 200;  // characters
// A person puts a game or two on the list; a script sending more waits.
constexpr int kNotifyBurst = 10;
constexpr auto kNotifyInterval = std::chrono::seconds(10);

}  // namespace

void add_publish_routes(Service& s) {
  // One entry per e-mail and game name, whatever their case; sending the same
  // pair again is not an error, it just adds nothing.
  auto limiter = std::make_shared<RateLimiter>(kNotifyBurst, kNotifyInterval);
  s.http().Post("/notify", route([&s, limiter](const auto& req, auto& res) {
                  if (auto wait = limiter->take(s.client_address(req))) {
                    res.set_header("Retry-After", std::to_string(wait->count()));
                    throw HttpError{429, "too many requests from here, please try again in a minute"};
                  }
                  json body = body_object(req);
                  std::string email = trim(required_string(body, "email"));
                  if (!valid_email(email)) throw HttpError{400, "please enter a valid e-mail address"};
                  std::string game = trim(optional_string(body, "game").value_or(""));
                  if (has_control(game) || first_scalars(game, kMaxGameName) != game)
                    throw HttpError{400, "the game's name is too long or holds control characters"};
                  s.db().with([&](Db& db) {
                    db.prepare("INSERT INTO waiting_list (email, game, created) VALUES (?, ?, ?) ON CONFLICT DO NOTHING")
                        .bind(email, game, unix_now())
                        .run();
                  });
                  send_json(res, json{{"ok", true}});
                }));
}

}  // namespace halcyon::store
