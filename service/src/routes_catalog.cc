// The catalog document and the store's own game downloads.
#include <cstdlib>
#include <memory>
#include <mutex>

#include "catalog.h"
#include "copies.h"
#include "http_util.h"
#include "server.h"

namespace halcyon::store {

namespace {

// When s is shorter than prefix, compare sets the whole of s against prefix and reports unequal,
// so short strings give false; an empty prefix matches everything.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The catalog names the store's own downloads under the production address;
// clients of this instance fetch them here.
void rewrite_downloads(json& catalog, const std::string& from, const std::string& to) {
  if (from == to) return;
  for (auto& g : catalog["games"]) {
    if (!g.is_object()) continue;
    auto it = g.find("download");
    if (it == g.end() || !it->is_string()) continue;
    std::string url = it->get<std::string>();
    // The "/" after from keeps a longer host that merely begins with from untouched: with from "P"
    // and to "Q", "P/download/x" becomes "Q/download/x" while "Pz/download/x" stays as it is.
    if (starts_with(url, from + "/")) *it = to + url.substr(from.size());
  }
}

// A game counts as free only when price.amount is the number 0 or a string that parses wholly as
// zero, such as "0" or "0.00"; a missing price, "free" or "0 " counts as paid.
bool is_free(const json& game) {
  auto price = game.find("price");
  if (price == game.end() || !price->is_object()) return false;
  auto amount = price->find("amount");
  if (amount == price->end()) return false;
  if (amount->is_number()) return amount->get<double>() == 0;
  if (!amount->is_string()) return false;
  const std::string text = amount->get<std::string>();
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot read, so "0abc" leaves end short of the text's
  // end; the empty check is needed because "" yields 0 with end already at the end.
  return !text.empty() && end == text.c_str() + text.size() && v == 0;
}

// The catalog as this instance serves it, made once per version of the
// document: every launcher asks for it at start.
class ServedCatalog {
 public:
  // Only a new document object, compared by pointer and not by content, costs a rewrite and dump;
  // later calls return the same body until the catalog hands out another object.
  std::shared_ptr<const std::string> get(Service& s) {
    auto doc = s.catalog().get();
    std::lock_guard lock(mu_);
    if (doc != source_) {
      json catalog = *doc;
      rewrite_downloads(catalog, s.options().catalog_store_url, s.public_url());
      body_ = std::make_shared<const std::string>(catalog.dump());
      // Holding source_ keeps the old document alive, so its address cannot be reused by a later
      // document and mistaken for an unchanged one.
      source_ = std::move(doc);
    }
    return body_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const json> source_;
  // Shared so a response keeps sending its body even after another request has replaced it.
  std::shared_ptr<const std::string> body_;
};

}  // namespace

void add_catalog_routes(Service& s) {
  auto served = std::make_shared<ServedCatalog>();
  // The lambda holds its own copy of served, so the cache lives as long as the route.
  s.http().Get("/catalog.json", route([&s, served](const auto&, auto& res) {
                 auto body = served->get(s);
                 res.set_header("Cache-Control", "no-cache");
                 res.status = 200;
                 res.set_content(*body, "application/json");
               }));

  s.http().Get(R"(/download/([^/]+))", route([&s](const auto& req, auto& res) {
                 std::string id = game_id_param(req);
                 auto catalog = s.catalog().get();
                 const json* game = Catalog::find_game(*catalog, id);
                 // Compared with the unrewritten address, because this reads the raw document, not
                 // the served copy.
                 const std::string ours = s.options().catalog_store_url + "/download/";
                 if (!game || !starts_with(string_field(*game, "download"), ours)) throw HttpError{404, "no such game"};

                 // Free games are sent without any login.
                 if (!is_free(*game)) {
                   User u = s.require_user(req);
                   // A borrower plays the lender's copy while the loan lasts.
                   bool owns = u.ceo() || s.db().with([&](Db& db) { return may_play(db, u.id, id, s.now()); });
                   if (!owns) throw HttpError{403, "this game is not in your library yet"};
                 }
                 std::string exe = string_field(*game, "exe");
                 if (!s.archives().available(id) || !safe_relative_path(exe))
                   throw HttpError{503, "the game files are not available on this store"};
                 auto zip = s.archives().get(id, exe);
                 if (!zip) throw std::runtime_error(zip.error());
                 send_file(res, *zip, "application/zip", id + ".zip");
               }));
}

}  // namespace halcyon::store
