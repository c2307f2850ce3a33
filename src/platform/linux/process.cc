#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace halcyon::platform {

Expected<Process> spawn_detached(const fs::path& exe, const std::vector<std::string>& args,
                                 const fs::path& cwd, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The launcher's own files and sockets (the webview's, the store's) are not
  // the game's to keep open; only the standard three pass on.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A session of its own: the game keeps running when the launcher ends.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return Process{pid};
}

namespace {

// Whether a live process (zombies do not count: they have ended, and the
// system may be slow to reap those whose parent has gone) belongs to session `sid`.
bool session_has_members(pid_t sid) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // ended meanwhile
    // "pid (comm) state ppid pgrp session ..."; comm may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    if (!(fields >> state >> ppid >> pgrp >> session)) continue;
    if (session == sid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

}  // namespace

void wait_process(Process p) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(p.id), &status, 0) < 0 && errno == EINTR) {
  }
  if (!p.whole_session) return;
  // The session's id stays the started process's id, and the system does not
  // hand that id to a new process while the session has members, so no
  // stranger is ever taken for one. Nothing announces the end of a session:
  // look a few times a second.
  while (session_has_members(static_cast<pid_t>(p.id))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

Expected<void> open_with_system(const std::string& target) {
  auto p = spawn_detached("/usr/bin/xdg-open", {target}, {}, environment());
  if (!p) return std::unexpected(p.error());
  // Reap the opener so it leaves no zombie; the launcher does not wait for it.
  std::thread([proc = *p] { wait_process(proc); }).detach();
  return {};
}

}  // namespace halcyon::platform
