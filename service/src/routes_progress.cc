// Achievements and play time reported by the launcher page.
#include "http_util.h"
#include "server.h"

namespace halcyon::store {

namespace {

constexpr std::size_t kMaxAchievements = 500;
constexpr std::size_t kMaxAchievementId = 100;
// One session's report; anything longer is not a real session.
constexpr std::int64_t kMaxSessionSeconds = 366LL * 24 * 3600;

std::string game_field(const json& body) {
  std::string game = required_string(body, "game");
  if (!valid_game_id(game)) throw HttpError{400, "game is not a catalog game id"};
  return game;
}

}  // namespace

void add_progress_routes(Service& s) {
  // The page sends the game's whole unlocked list each time; unlocks only add.
  s.http().Post("/achievements", route([&s](const auto& req, auto& res) {
                  User u = s.require_user(req);
                  json body = body_object(req);
                  std::string game = game_field(body);
                  auto it = body.find("unlocked");
                  if (it == body.end() || !it->is_array()) throw HttpError{400, "unlocked must be a list"};
                  if (it->size() > kMaxAchievements) throw HttpError{400, "unlocked is too long"};
                  for (const auto& a : *it)
                    if (!a.is_string() || a.get<std::string>().empty() || a.get<std::string>().size() > kMaxAchievementId)
                      throw HttpError{400, "unlocked must hold achievement ids"};
                  std::int64_t now = unix_now();
                  s.db().transaction([&](Db& db) {
                    auto ins =
                        "INSERT OR IGNORE INTO achievements (user_id, game, ach, unlocked) VALUES (?, ?, ?, ?)";
                    for (const auto& a : *it) db.prepare(ins).bind(u.id, game, a.get<std::string>(), now).run();
                  });
                  send_json(res, json{{"ok", true}});
                }));

  s.http().Post("/playtime", route([&s](const auto& req, auto& res) {
                  User u = s.require_user(req);
                  json body = body_object(req);
                  std::string game = game_field(body);
                  std::int64_t seconds = required_count(body, "seconds", kMaxSessionSeconds);
                  s.db().with([&](Db& db) {
                    db.prepare(
                          "INSERT INTO playtime (user_id, game, seconds, last_played) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT (user_id, game) DO UPDATE SET seconds = seconds + ?3, last_played = ?4")
                        .bind(u.id, game, seconds, unix_now())
                        .run();
                  });
                  send_json(res, json{{"ok", true}});
                }));
}

}  // namespace halcyon::store
