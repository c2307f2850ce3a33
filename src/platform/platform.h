#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace halcyon::platform {

namespace fs = std::filesystem;

// Known folders; nullopt when the system cannot resolve them.
std::optional<fs::path> roaming_data_dir();  // data folder parent
std::optional<fs::path> local_data_dir();    // the maker's game's saves live under it
std::optional<fs::path> profile_dir();       // default install root parent
fs::path program_data_dir();                 // GOG Galaxy's data lives under it
fs::path temp_dir();
Expected<fs::path> self_exe();

// Free bytes for the calling user on the volume holding `path`, which must exist.
std::optional<std::uint64_t> free_bytes(const fs::path& path);

// Whether `path` names a program file the player could start: on Windows a
// file whose extension is "exe" in any ASCII letter case, on Linux a regular
// file the user may execute or a Windows program.
bool is_program_file(const fs::path& path);

// Whether `path` is a regular file that begins with the "MZ" header of
// Windows programs.
bool is_windows_program(const fs::path& path);

// Starts a program that outlives the launcher: its own session, `cwd` as its
// working folder, exactly `env` as its environment. Returns a handle to wait on.
struct Process {
  std::int64_t id = 0;
  bool whole_session = false;  // the wait lasts until every process of its session has ended
};
Expected<Process> spawn_detached(const fs::path& exe, const std::vector<std::string>& args,
                                 const fs::path& cwd, const std::map<std::string, std::string>& env);
// Blocks until the process ends (with `whole_session`, until its session has).
void wait_process(Process p);

// Starts a game's program file without arguments, as spawn_detached does. A
// program this system runs only through a compatibility layer (on Linux, a
// Windows program through Wine, whose prefix lives in `data_dir`) is started
// through it, and its wait lasts until every process the game started has
// ended. When the layer is missing, the text says what to install.
Expected<Process> start_game(const fs::path& exe, const fs::path& cwd, std::map<std::string, std::string> env,
                             const fs::path& data_dir);

// The local application data folder that Windows games started by start_game
// see, where it is not the system's own (on Linux, inside the Wine prefix in
// `data_dir`, which need not exist yet); nullopt where they run natively.
std::optional<fs::path> windows_local_data_dir(const fs::path& data_dir);

// This process's environment as a map.
std::map<std::string, std::string> environment();

// Hands a folder or URL to the desktop's default opener without waiting;
// fails with the system's text when the opener cannot be started.
Expected<void> open_with_system(const std::string& target);

// Per-user protection of a secret at rest; protect gives opaque bytes that
// only this user can turn back with unprotect. `key_dir` is where a key file
// may live when no keyring answers.
Expected<std::string> protect(const std::string& plain, const fs::path& key_dir);
std::optional<std::string> unprotect(const std::string& sealed, const fs::path& key_dir);

}  // namespace halcyon::platform
