/*
 * Reads one account's profile rows through prepared statements and turns each result set into JSON
 * arrays, each in a fixed ORDER BY, so repeated requests list items the same way.
 */
#include "profiles.h"

namespace halcyon::store {

json profile_user(Db& db, const User& u) {
  json out = u.public_json();
  auto q = db.prepare("SELECT bio, accent, background, created FROM users WHERE id = ?");
  q.bind(u.id);
  // When no users row matches the id, the answer holds only the public_json fields, without bio,
  // showcase or created.
  if (!q.step()) return out;
  out["bio"] = q.text(0);
  out["accent"] = q.text(1);
  out["background"] = q.text(2);
  json showcase = json::array();
  auto sc = db.prepare("SELECT game, ach FROM showcase WHERE user_id = ? ORDER BY position");
  sc.bind(u.id);
  while (sc.step()) showcase.push_back(sc.text(0) + ":" + sc.text(1));
  out["showcase"] = std::move(showcase);
  // q is still on its row, since it was not stepped again while the showcase query ran.
  out["created"] = q.int64(3);
  return out;
}

json profile_stats(Db& db, std::int64_t user_id) {
  json owned = json::array(), playtime = json::array(), achievements = json::array();
  auto o = db.prepare("SELECT game FROM owned WHERE user_id = ? ORDER BY created, game");
  o.bind(user_id);
  while (o.step()) owned.push_back(o.text(0));
  auto p = db.prepare("SELECT game, seconds, last_played FROM playtime WHERE user_id = ? ORDER BY seconds DESC, game");
  p.bind(user_id);
  while (p.step()) playtime.push_back({{"game", p.text(0)}, {"seconds", p.int64(1)}, {"last_played", p.int64(2)}});
  auto a = db.prepare("SELECT game, ach FROM achievements WHERE user_id = ? ORDER BY game, unlocked, ach");
  a.bind(user_id);
  while (a.step()) achievements.push_back({{"game", a.text(0)}, {"ach", a.text(1)}});
  // ?1 binds the one id to both columns, so a friendship counts whether the account is stored as
  // user_a or user_b.
  auto f = db.prepare("SELECT COUNT(*) FROM friendships WHERE user_a = ?1 OR user_b = ?1");
  f.bind(user_id);
  // COUNT(*) without GROUP BY always yields one row, so the result of step needs no check.
  f.step();
  return json{{"owned", owned}, {"playtime", playtime}, {"achievements", achievements}, {"friends", f.int64(0)}};
}

}  // namespace halcyon::store
