#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/json.h"

namespace halcyon::store {

// The catalog document of --catalog, parsed once per change of the file so
// an edited catalog is served at once.
class Catalog {
 public:
  explicit Catalog(std::filesystem::path file) : file_(std::move(file)) {}

  // The document, with a "games" list; 503 (HttpError) while the file is
  // missing or not a catalog document.
  std::shared_ptr<const json> get();

  // The game of that id in the document, or null.
  static const json* find_game(const json& catalog, const std::string& id);

  // The ids of a game's achievements, in catalog order.
  static std::vector<std::string> achievement_ids(const json& game);

 private:
  std::mutex mu_;
  std::filesystem::path file_;
  std::string stamp_;
  std::shared_ptr<const json> doc_;
};

// A text field of a catalog object, or empty when it is missing or not text.
std::string string_field(const json& obj, const char* key);

}  // namespace halcyon::store
