// Windows games on Linux: started through Wine, in a prefix of the launcher's
// own, so that they run, and their saves are found, the same way every time.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"
#include "support/build_settings.h"

namespace halcyon::platform {

namespace {

const char* const kNeedsWine = "this Windows game needs Wine; install the \"wine\" package and press Play again";

fs::path wine_prefix(const fs::path& data_dir) {
  std::error_code ec;
  fs::path dir = fs::absolute(data_dir, ec);
  // The game starts in its own folder, so a relative prefix would point there.
  return (ec ? data_dir : dir) / "wine";
}

bool executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The development override, else "wine" in the game's PATH. Empty and
// relative entries are passed over: they would make the starter depend on
// the folder the launcher happens to run in.
std::optional<fs::path> find_wine(const std::map<std::string, std::string>& env) {
  if (const std::string& given = build_settings().wine_program; !given.empty()) {
    if (executable_file(given)) return fs::path(given);
    return std::nullopt;
  }
  auto path = env.find("PATH");
  if (path == env.end()) return std::nullopt;
  const std::string_view list = path->second;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const fs::path dir(list.substr(start, end - start));
    if (dir.is_absolute() && executable_file(dir / "wine")) return dir / "wine";
    start = end + 1;
  }
  return std::nullopt;
}

// The name Wine gives the user's profile folder: $USER, else the account's name.
std::string wine_user_name() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return {};
}

}  // namespace

Expected<Process> start_game(const fs::path& exe, const fs::path& cwd, std::map<std::string, std::string> env,
                             const fs::path& data_dir) {
  if (!is_windows_program(exe)) return spawn_detached(exe, {}, cwd, env);
  auto wine = find_wine(env);
  if (!wine) return std::unexpected(std::string(kNeedsWine));
  // Wine creates the prefix on first use, but not the folders above it.
  std::error_code ignored;
  fs::create_directories(data_dir, ignored);
  env["WINEPREFIX"] = wine_prefix(data_dir).string();
  // Creating or updating the prefix would otherwise ask to download Mono and Gecko.
  env.try_emplace("WINEDLLOVERRIDES", "mscoree,mshtml=");
  env.try_emplace("WINEDEBUG", "-all");
  auto process = spawn_detached(*wine, {exe.string()}, cwd, env);
  // "wine" may end before the game does (a launcher that starts the real
  // game, a program that hands over to another): the game's processes stay
  // in the session started for it, so the session's end is the game's.
  if (process) process->whole_session = true;
  return process;
}

std::optional<fs::path> windows_local_data_dir(const fs::path& data_dir) {
  const std::string user = wine_user_name();
  if (user.empty()) return std::nullopt;
  return wine_prefix(data_dir) / "drive_c" / "users" / user / "AppData" / "Local";
}

}  // namespace halcyon::platform
