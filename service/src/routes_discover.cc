// Discovery signals for the launcher's store front, computed from this
// service's own records of play time and ownership.
#include "http_util.h"
#include "server.h"

namespace halcyon::store {

namespace {

// Each list is for ordering a catalog; more rows than any catalog holds
// would only make the answer longer.
constexpr int kMaxRows = 1000;
constexpr std::int64_t kTrendingWindow = 7 * 24 * 3600;

// Rows of {game, <name of each count>: value} from a query whose first
// column is the game and whose others are the counts.
json rows(Stmt& st, std::initializer_list<const char*> counts) {
  json out = json::array();
  while (st.step()) {
    json row = {{"game", st.text(0)}};
    int col = 1;
    for (const char* name : counts) row[name] = st.int64(col++);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

void add_discover_routes(Service& s) {
  s.http().Get("/discover", route([&s](const auto& req, auto& res) {
                 auto user = s.optional_user(req);
                 const std::int64_t since = unix_now() - kTrendingWindow;
                 json answer = s.db().with([&](Db& db) {
                   json a = json::object();
                   // Players with recorded play time, and their total.
                   auto popular = db.prepare(
                       "SELECT game, COUNT(*), SUM(seconds) FROM playtime WHERE seconds > 0 "
                       "GROUP BY game ORDER BY COUNT(*) DESC, SUM(seconds) DESC, game LIMIT ?");
                   popular.bind(kMaxRows);
                   a["popular"] = rows(popular, {"players", "seconds"});
                   // Distinct players who played it this past week.
                   auto trending = db.prepare(
                       "SELECT game, COUNT(*) FROM playtime WHERE seconds > 0 AND last_played >= ? "
                       "GROUP BY game ORDER BY COUNT(*) DESC, game LIMIT ?");
                   trending.bind(since, kMaxRows);
                   a["trending"] = rows(trending, {"players"});
                   auto owned = db.prepare("SELECT game, COUNT(*) FROM owned GROUP BY game ORDER BY COUNT(*) DESC, game LIMIT ?");
                   owned.bind(kMaxRows);
                   a["owned"] = rows(owned, {"n"});
                   // Players who share played games with the caller, each
                   // weighing as many as they share; what they play beyond
                   // the caller's own games (played or owned).
                   a["also"] = json::array();
                   if (user) {
                     auto also = db.prepare(R"sql(
WITH mine AS (SELECT game FROM playtime WHERE user_id = ?1 AND seconds > 0),
     peers AS (SELECT p.user_id, COUNT(*) AS overlap FROM playtime p JOIN mine ON mine.game = p.game
               WHERE p.user_id <> ?1 AND p.seconds > 0 GROUP BY p.user_id)
SELECT p.game, SUM(peers.overlap) FROM playtime p JOIN peers ON peers.user_id = p.user_id
WHERE p.seconds > 0 AND p.game NOT IN (SELECT game FROM mine)
  AND p.game NOT IN (SELECT game FROM owned WHERE user_id = ?1)
GROUP BY p.game ORDER BY SUM(peers.overlap) DESC, p.game LIMIT ?2)sql");
                     also.bind(user->id, kMaxRows);
                     a["also"] = rows(also, {"n"});
                   }
                   return a;
                 });
                 send_json(res, answer);
               }));
}

}  // namespace halcyon::store
