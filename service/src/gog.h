#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace halcyon::store {

// GOG.com's catalog as the store shows it beside its own games. An entry has
// the fields the launcher page reads: `id` ("gog-" and the GOG product id),
// `title`, `developer`, `publisher`, `tagline`, `cover`, `screenshots`,
// `tags`, `features`, `price` {`amount`, `currency`}, `base_price`,
// `discount`, `rating`, `reviews`, `release_date`, `gog` {`id`, `url`,
// `rank`}, and, in the details only, `description` and `size_mb`.
//
// This service cannot reach GOG, so the one source here is a data file; a
// live feed would be another implementation of this interface.
class GogSource {
 public:
  virtual ~GogSource() = default;
  // The shop window: the bestsellers (ranked below 999) and what is on sale,
  // without the details. The rest is found by searching.
  virtual std::vector<json> list() const = 0;
  // Entries whose title, developer or one of whose tags contains `text`
  // ignoring case, bestsellers first, at most `limit`; without the details.
  virtual std::vector<json> search(std::string_view text, std::size_t limit) const = 0;
  // One entry with its details, by GOG product id.
  virtual std::optional<json> details(std::string_view gog_id) const = 0;
};

// A source with no entries, for a service started without a GOG data file.
std::unique_ptr<GogSource> empty_gog_source();

// Reads a data file {"games": [entry, ...]} once. Entries are checked field by
// field: malformed fields are dropped, and so are entries without a title or
// a GOG product id, or repeating one; `skipped` counts the dropped entries.
Expected<std::unique_ptr<GogSource>> open_gog_file(const std::filesystem::path& file, std::size_t* skipped = nullptr);

// One entry of a data file or feed as the store serves it, or nothing when it
// cannot be one.
std::optional<json> clean_gog_entry(const json& raw);

// GOG product ids are decimal numbers.
bool valid_gog_id(std::string_view id);

}  // namespace halcyon::store
