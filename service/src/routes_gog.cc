// GOG.com's catalog, shown by the launcher beside the store's own games.
#include "http_util.h"
#include "server.h"
#include "support/unicode.h"

namespace halcyon::store {

namespace {

// Caps the results of a search only; the full list sent when no q is given is not capped here.
constexpr std::size_t kMaxSearchResults = 20;
// Compared with std::string::size, so the limit is in bytes of the trimmed text, and fewer
// multi-byte characters fit.
constexpr std::size_t kMaxSearchText = 200;

// Wraps any list, an empty one included, as {"games": [...]}, so the client always finds the key.
json games_answer(std::vector<json> games) {
  json list = json::array();
  for (auto& g : games) list.push_back(std::move(g));
  return json{{"games", std::move(list)}};
}

}  // namespace

void add_gog_routes(Service& s) {
  s.http().Get("/gog", route([&s](const auto& req, auto& res) {
                 // With no q at all the whole list is sent, but a q that is blank after trimming
                 // gets an empty list, not the whole one.
                 if (!req.has_param("q")) {
                   send_json(res, games_answer(s.gog().list()));
                   return;
                 }
                 std::string q = trim_unicode_space(req.get_param_value("q"));
                 if (q.size() > kMaxSearchText) throw HttpError{400, "the search text is too long"};
                 if (q.empty()) {
                   send_json(res, games_answer({}));
                   return;
                 }
                 send_json(res, games_answer(s.gog().search(q, kMaxSearchResults)));
               }));

  s.http().Get(R"(/gog/([^/]*))", route([&s](const auto& req, auto& res) {
                 std::string id = req.matches[1];
                 // The id is checked before details is asked, so a malformed id gets the same 404
                 // as an unknown game.
                 auto entry = valid_gog_id(id) ? s.gog().details(id) : std::nullopt;
                 if (!entry) throw HttpError{404, "no such GOG game"};
                 send_json(res, *entry);
               }));
}

}  // namespace halcyon::store
