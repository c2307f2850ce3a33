#include "host/play/save_folder.h"

#include "host/play/save_format.h"
#include "platform/platform.h"

namespace halcyon {

namespace {

fs::path skylark_save(const fs::path& local_data) { return local_data / "Skylark" / "save"; }

}  // namespace

bool holds_records(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::status(folder / save_format::kRecords, ec));
}

fs::path game_save_folder(const fs::path& install_dir) { return install_dir / "save"; }

std::optional<fs::path> user_save_folder() {
  auto local = platform::local_data_dir();
  if (!local) return std::nullopt;
  return skylark_save(*local);
}

std::optional<fs::path> windows_user_save_folder(const fs::path& data_dir) {
  auto local = platform::windows_local_data_dir(data_dir);
  if (!local) return std::nullopt;
  return skylark_save(*local);
}

std::vector<fs::path> save_folder_candidates(const std::optional<fs::path>& install_dir, const fs::path& data_dir) {
  std::vector<fs::path> out;
  if (install_dir) out.push_back(game_save_folder(*install_dir));
  if (auto user = user_save_folder()) out.push_back(*user);
  if (auto windows = windows_user_save_folder(data_dir)) out.push_back(*windows);
  return out;
}

std::vector<fs::path> save_folder_candidates(AppState& state, const std::string& id) {
  return save_folder_candidates(installed_dir(state, id), state.file.data_dir());
}

fs::path cloud_save_folder(const fs::path& install_dir, const fs::path& data_dir) {
  fs::path own = game_save_folder(install_dir);
  if (holds_records(own)) return own;
  if (auto windows = windows_user_save_folder(data_dir); windows && holds_records(*windows)) return *windows;
  return own;
}

std::optional<std::uint64_t> save_time_ms(fs::file_time_type time) {
  using namespace std::chrono;
  auto since_epoch = file_clock::to_sys(time).time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since_epoch).count());
}

}  // namespace halcyon
