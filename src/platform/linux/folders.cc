#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/platform.h"

namespace halcyon::platform {

namespace {
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}
}  // namespace

std::optional<fs::path> profile_dir() { return env_path("HOME"); }

std::optional<fs::path> roaming_data_dir() {
  if (auto xdg = env_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return xdg;
  if (auto home = profile_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> local_data_dir() { return roaming_data_dir(); }

fs::path program_data_dir() {
  if (auto pd = env_path("PROGRAMDATA")) return *pd;
  // GOG Galaxy on Linux runs under Wine; its ProgramData is in the default prefix.
  auto prefix = env_path("WINEPREFIX");
  if (!prefix) prefix = profile_dir().value_or(fs::path("/root")) / ".wine";
  return *prefix / "drive_c" / "ProgramData";
}

fs::path temp_dir() {
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

Expected<fs::path> self_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return p;
}

std::optional<std::uint64_t> free_bytes(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool is_windows_program(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

// A Windows program runs through Wine, which needs no execute bit: files
// copied from a Windows disk or unpacked from a ZIP often lack it.
bool is_program_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  return ::access(path.c_str(), X_OK) == 0 || is_windows_program(path);
}

}  // namespace halcyon::platform
