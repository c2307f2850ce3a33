#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"

namespace halcyon::store {

// The catalog document from its file, read on every use so an edited
// catalog counts at once. Answers 503 (HttpError) when the file is missing or
// is not a catalog document.
json load_catalog(const std::filesystem::path& file);

// The entry with this id, or null.
const json* find_game(const json& catalog, const std::string& id);

// The ids of an entry's achievements, in catalog order.
std::vector<std::string> achievement_ids(const json& game);

}  // namespace halcyon::store
