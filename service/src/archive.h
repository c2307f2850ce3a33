#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/json.h"

namespace halcyon::store {

// Writes a ZIP holding `program` as `top/exe` (exe may name sub-folders,
// written with "/"), with folder entries for `top` and every sub-folder, all
// stored with Unix modes (0755) so the program stays executable once unpacked.
Expected<void> write_game_zip(const std::filesystem::path& out, const std::string& top, const std::string& exe,
                              const std::filesystem::path& program);

// True for a relative path of plain names joined by "/".
bool safe_relative_path(const std::string& path);

// The maker's games as ZIP archives of the stand-in program, or of a program
// given for one game, built on first request and kept in the data folder
// until the program or the entry changes.
class GameArchives {
 public:
  GameArchives(std::filesystem::path cache_dir, std::optional<std::filesystem::path> standin,
               std::map<std::string, std::filesystem::path> programs = {})
      : dir_(std::move(cache_dir)), standin_(std::move(standin)), programs_(std::move(programs)) {}

  bool available(const std::string& id) const { return program(id) != nullptr; }
  // The archive for game `id`; the error is for the server's log.
  Expected<std::filesystem::path> get(const std::string& id, const std::string& exe);

 private:
  const std::filesystem::path* program(const std::string& id) const;

  std::mutex mu_;
  std::filesystem::path dir_;
  std::optional<std::filesystem::path> standin_;
  std::map<std::string, std::filesystem::path> programs_;
};

}  // namespace halcyon::store
