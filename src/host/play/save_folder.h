#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/app_state.h"

namespace halcyon {

// The save folder inside an install folder.
fs::path game_save_folder(const fs::path& install_dir);

// The maker's game's per-user save folder; nullopt when the known folder
// cannot be resolved.
std::optional<fs::path> user_save_folder();

// The per-user save folder of the maker's game when it runs as a Windows
// program under a compatibility layer whose files live in the launcher's
// data folder; nullopt where Windows games run natively.
std::optional<fs::path> windows_user_save_folder(const fs::path& data_dir);

// Whether a save folder holds "records.dat" (an entry whose metadata can be read).
bool holds_records(const fs::path& folder);

// Where the maker's game may keep its save, in the order it is looked for:
// the install folder's "save" (only while installed), the per-user one, then
// the per-user one Windows games see on this system.
std::vector<fs::path> save_folder_candidates(const std::optional<fs::path>& install_dir, const fs::path& data_dir);
std::vector<fs::path> save_folder_candidates(AppState& state, const std::string& id);

// The folder cloud saves keep in step for an installed game: the install
// folder's "save", unless only the per-user one Windows games see holds
// records, as it does for the maker's game run through a compatibility layer.
fs::path cloud_save_folder(const fs::path& install_dir, const fs::path& data_dir);

// A file time as milliseconds since 1970-01-01 UTC, rounded down; nullopt for
// times before 1970, which save times cannot express.
std::optional<std::uint64_t> save_time_ms(fs::file_time_type time);

}  // namespace halcyon
