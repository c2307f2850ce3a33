#include "catalog.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "http_util.h"

namespace halcyon::store {

json load_catalog(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  auto doc = in ? parse_json(buf.str()) : std::nullopt;
  if (!doc || !doc->is_object() || !doc->contains("games") || !(*doc)["games"].is_array()) {
    std::cerr << "halcyon-store: " << file << ": not a catalog document\n";
    throw HttpError{503, "the catalog is not available right now"};
  }
  return std::move(*doc);
}

const json* find_game(const json& catalog, const std::string& id) {
  auto games = catalog.find("games");
  if (games == catalog.end() || !games->is_array()) return nullptr;
  for (const auto& g : *games) {
    if (!g.is_object()) continue;
    auto it = g.find("id");
    if (it != g.end() && it->is_string() && it->get<std::string>() == id) return &g;
  }
  return nullptr;
}

std::vector<std::string> achievement_ids(const json& game) {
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
