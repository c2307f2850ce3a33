// Achievements and play time reported by the launcher page.
#include <algorithm>

#include "http_util.h"
#include "server.h"

namespace halcyon::store {

namespace {

// Bounds the list's length before any id in it is checked.
constexpr std::size_t kMaxAchievements = 500;
// One session's report: a day at most.
constexpr std::int64_t kMaxSessionSeconds = 24 * 3600;

// The catalog entry the body names; games added on a player's PC are not in
// the catalog and have nothing to report here.
json catalog_game(Service& s, const json& body) {
  // The entry is returned by value, so the copy does not depend on the catalog snapshot held in
  // this call.
  std::string game = game_field(body);
  auto catalog = s.catalog().get();
  const json* entry = Catalog::find_game(*catalog, game);
  if (!entry) throw HttpError{400, "there is no such game in the catalog"};
  return *entry;
}

std::int64_t session_seconds(const json& body) {
  const HttpError range{400, "seconds must be a whole number from 1 to " + std::to_string(kMaxSessionSeconds)};
  auto it = body.find("seconds");
  if (it == body.end() || !it->is_number_integer()) throw range;
  // The parser can hold an integer as unsigned, and those are read as uint64 so a value past the
  // int64 range is rejected, not wrapped; e.g. 86401 is a 400.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v < 1 || v > static_cast<std::uint64_t>(kMaxSessionSeconds)) throw range;
    return static_cast<std::int64_t>(v);
  }
  // Signed values, negatives included, come here; 0 and below are rejected.
  auto v = it->get<std::int64_t>();
  if (v < 1 || v > kMaxSessionSeconds) throw range;
  return v;
}

}  // namespace

void add_progress_routes(Service& s) {
  // The page sends the game's whole unlocked list each time; the account keeps
  // the union, so an unlock is never taken back.
  s.http().Post("/achievements", route([&s](const auto& req, auto& res) {
                  User u = s.require_user(req);
                  json body = body_object(req);
                  json game = catalog_game(s, body);
                  auto it = body.find("unlocked");
                  if (it == body.end() || !it->is_array()) throw HttpError{400, "unlocked must be a list"};
                  if (it->size() > kMaxAchievements) throw HttpError{400, "unlocked is too long"};
                  // Every id is checked before any insert, so one unknown id rejects the whole
                  // report.
                  const auto defined = Catalog::achievement_ids(game);
                  for (const auto& a : *it) {
                    if (!a.is_string()) throw HttpError{400, "unlocked must hold achievement ids"};
                    if (std::find(defined.begin(), defined.end(), a.get<std::string>()) == defined.end())
                      throw HttpError{400, "the game has no achievement with that id"};
                  }
                  // The id is read from the catalog entry that matched, not taken from the body.
                  const std::string id = game["id"].get<std::string>();
                  std::int64_t now = unix_now();
                  s.db().transaction([&](Db& db) {
                    auto ins =
                        "INSERT OR IGNORE INTO achievements (user_id, game, ach, unlocked) VALUES (?, ?, ?, ?)";
                    for (const auto& a : *it) db.prepare(ins).bind(u.id, id, a.get<std::string>(), now).run();
                  });
                  send_json(res, json{{"ok", true}});
                }));

  s.http().Post("/playtime", route([&s](const auto& req, auto& res) {
                  User u = s.require_user(req);
                  json body = body_object(req);
                  json game = catalog_game(s, body);
                  std::int64_t seconds = session_seconds(body);
                  const std::string id = game["id"].get<std::string>();
                  // A single upsert, run with with rather than a transaction; ON CONFLICT adds to
                  // the total, e.g. 3600 stored plus 1200 gives 4800, and refreshes last_played.
                  s.db().with([&](Db& db) {
                    db.prepare(
                          "INSERT INTO playtime (user_id, game, seconds, last_played) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT (user_id, game) DO UPDATE SET seconds = seconds + ?3, last_played = ?4")
                        .bind(u.id, id, seconds, unix_now())
                        .run();
                  });
                  send_json(res, json{{"ok", true}});
                }));
}

}  // namespace halcyon::store
