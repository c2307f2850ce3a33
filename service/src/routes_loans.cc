// Lending a bought copy to a friend for a few days ("Pass It On").
#include "copies.h"
#include "friends.h"
#include "http_util.h"
#include "purchases.h"
#include "server.h"

namespace halcyon::store {

namespace {

constexpr std::int64_t kMinLoanDays = 1;
constexpr std::int64_t kMaxLoanDays = 14;
constexpr std::int64_t kDay = 24 * 3600;

// The account's active loans on one side: its own copies lent out
// (`lender_id`) or friends' copies lent to it (`borrower_id`), each with
// the other player's names.
json loan_rows(Db& db, std::int64_t user_id, bool lent, std::int64_t now) {
  const std::string mine = lent ? "lender_id" : "borrower_id", other = lent ? "borrower_id" : "lender_id";
  auto q = db.prepare("SELECT l.id, l.game, l.ends, u.username, u.display_name FROM loans l JOIN users u ON u.id = l." +
                      other + " WHERE l." + mine + " = ? AND l.returned IS NULL AND l.ends > ? ORDER BY l.ends, l.id");
  q.bind(user_id, now);
  json rows = json::array();
  while (q.step())
    rows.push_back({{"id", q.int64(0)},
                    {"game", q.text(1)},
                    {"ends", q.int64(2)},
                    {"username", q.text(3)},
                    {"display_name", q.text(4)}});
  return rows;
}

std::int64_t loan_days(const json& body) {
  const HttpError range{400, "a loan lasts 1 to 14 days"};
  auto it = body.find("days");
  if (it == body.end() || !it->is_number()) throw range;
  double d = it->get<double>();
  if (!(d >= kMinLoanDays && d <= kMaxLoanDays) || d != static_cast<double>(static_cast<std::int64_t>(d))) throw range;
  return static_cast<std::int64_t>(d);
}

std::int64_t friend_id(const json& body) {
  auto it = body.find("friend");
  if (it == body.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0)
    throw HttpError{400, "choose a friend to lend it to"};
  return it->get<std::int64_t>();
}

}  // namespace

void add_loan_routes(Service& s) {
  auto& http = s.http();

  // Active loans only: a loan ends by itself when its time passes.
  http.Get("/loans", route([&s](const auto& req, auto& res) {
             User u = s.require_user(req);
             json answer = s.db().with([&](Db& db) {
               std::int64_t now = s.now();
               return json{{"lent", loan_rows(db, u.id, true, now)}, {"borrowed", loan_rows(db, u.id, false, now)}};
             });
             send_json(res, answer);
           }));

  // A bought copy, neither listed nor lent, to a friend who has no copy of
  // the game, for 1 to 14 days.
  http.Post("/loans", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              json body = body_object(req);
              std::string game = game_field(body);
              std::int64_t to = friend_id(body);
              std::int64_t days = loan_days(body);
              // Only paid catalog games are lent: a free one needs no loan.
              paid_game(*s.catalog().get(), game);
              json loan = s.db().transaction([&](Db& db) {
                std::int64_t now = s.now();
                if (to == u.id || !are_friends(db, u.id, to)) throw HttpError{403, "you can only lend games to your friends"};
                require_free_copy(db, u.id, game, now);
                if (owns_game(db, to, game)) throw HttpError{409, "your friend already has this game"};
                if (borrowing(db, to, game, now)) throw HttpError{409, "your friend is already borrowing this game"};
                std::int64_t ends = now + days * kDay;
                db.prepare("INSERT INTO loans (game, lender_id, borrower_id, created, ends) VALUES (?, ?, ?, ?, ?)")
                    .bind(game, u.id, to, now, ends)
                    .run();
                return json{{"id", db.last_insert_id()}, {"game", game}, {"ends", ends}};
              });
              send_json(res, loan);
            }));

  // Either side ends a loan early.
  http.Post(R"(/loans/(\d{1,18})/return)", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              std::int64_t id = row_id_param(req, "no such loan");
              s.db().transaction([&](Db& db) {
                auto q = db.prepare("SELECT lender_id, borrower_id, ends, returned FROM loans WHERE id = ?");
                q.bind(id);
                if (!q.step() || (q.int64(0) != u.id && q.int64(1) != u.id)) throw HttpError{404, "no such loan"};
                std::int64_t now = s.now();
                if (!q.is_null(3) || q.int64(2) <= now) throw HttpError{409, "this loan has already ended"};
                db.prepare("UPDATE loans SET returned = ? WHERE id = ?").bind(now, id).run();
              });
              send_json(res, json{{"ok", true}});
            }));
}

}  // namespace halcyon::store
