#include <cmath>

#include "host/play/progress.h"
#include "host/play/save_folder.h"
#include "host/play/save_format.h"
#include "support/file_bytes.h"

namespace halcyon {

namespace sf = save_format;

namespace {

json map_objects(const std::optional<std::string>& records) {
  json maps = json::array();
  if (!records || records->size() < sf::kHeaderSize || !sf::has_signature(*records)) return maps;
  const std::string_view bytes = *records;
  // A record counts once its time, medal and run count are all in the file;
  // a file cut short by the game's own write simply reports fewer maps.
  for (std::size_t slot = 0; slot < sf::kSlots && sf::record_offset(slot) + sf::kCountOffset + 4 <= bytes.size();
       ++slot) {
    const std::size_t at = sf::record_offset(slot);
    const float time = sf::load_f32(bytes, at + sf::kTimeOffset);
    json entry = json::object();
    entry["map"] = slot;
    entry["time"] = std::isfinite(time) ? json(static_cast<double>(time)) : json(nullptr);
    entry["medal"] = static_cast<unsigned char>(bytes[at + sf::kMedalOffset]);
    entry["count"] = sf::load_u32(bytes, at + sf::kCountOffset);
    maps.push_back(std::move(entry));
  }
  return maps;
}

}  // namespace

json read_progress(std::string_view reader, const std::vector<std::filesystem::path>& candidates) {
  const json not_found = {{"found", false}};
  if (reader != kSkylarkReader) return not_found;
  const std::filesystem::path* folder = nullptr;
  for (const auto& c : candidates) {
    if (holds_records(c)) {
      folder = &c;
      break;
    }
  }
  if (folder == nullptr) return not_found;

  json shards = json::array();
  if (auto bytes = read_file_bytes(*folder / sf::kShards)) {
    for (char b : *bytes) shards.push_back(static_cast<unsigned char>(b));
  }
  auto story = read_file_bytes(*folder / sf::kStory);

  json result = json::object();
  result["found"] = true;
  result["maps"] = map_objects(read_file_bytes(*folder / sf::kRecords));
  result["shards"] = std::move(shards);
  result["story"] = story ? sf::story_mask(*story) : 0u;
  return result;
}

}  // namespace halcyon
