/*
 * Serves the catalog file as one parsed JSON document shared by every caller, and reparses it only
 * when the file's inode, size or modification time change. get stamps the file before taking the
 * lock, then reuses the cached document while the stamp matches. Otherwise it reads and checks the
 * file again, and either replaces the cache or clears it and throws 503. find_game and
 * achievement_ids only look into a document that get returned.
 */
#include "catalog.h"

#include <sys/stat.h>

#include <iostream>

#include "http_util.h"
#include "support/file_bytes.h"

namespace halcyon::store {

namespace {

// What tells one version of the file from the next without reading it.
std::string file_stamp(const std::filesystem::path& file) {
  struct stat st {};
  // A missing or unreadable file gives an empty stamp. An empty stamp never counts as a match, so
  // get reads the file again and then fails with 503.
  if (::stat(file.c_str(), &st) != 0) return {};
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

std::string string_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::shared_ptr<const json> Catalog::get() {
  std::string stamp = file_stamp(file_);
  std::lock_guard lock(mu_);
  // doc_ is null after a failed read, so a file that was broken and is still unchanged is read
  // again on the next call.
  if (!stamp.empty() && stamp == stamp_ && doc_) return doc_;
  auto bytes = read_file_bytes(file_);
  auto doc = bytes ? parse_json(*bytes) : std::nullopt;
  if (!doc || !doc->is_object() || !doc->contains("games") || !(*doc)["games"].is_array()) {
    std::cerr << "halcyon-store: " << file_ << ": not a catalog document\n";
    doc_.reset();
    throw HttpError{503, "the catalog is not available right now"};
  }
  doc_ = std::make_shared<const json>(std::move(*doc));
  stamp_ = stamp;
  return doc_;
}

const json* Catalog::find_game(const json& catalog, const std::string& id) {
  // The first game whose id equals the text wins, and an id stored as a number never matches.
  for (const auto& g : catalog["games"])
    if (g.is_object() && g.contains("id") && g["id"] == id) return &g;
  return nullptr;
}

std::vector<std::string> Catalog::achievement_ids(const json& game) {
  std::vector<std::string> ids;
  auto list = game.find("achievements");
  if (list == game.end() || !list->is_array()) return ids;
  for (const auto& a : *list) {
    if (!a.is_object()) continue;
    auto id = a.find("id");
    if (id != a.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace halcyon::store
