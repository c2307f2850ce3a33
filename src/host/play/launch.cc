#include "host/play/launch.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "host/play/carry_over.h"
#include "host/play/save_folder.h"
#include "platform/platform.h"

namespace halcyon {

namespace {

constexpr std::string_view kFullGame = "skylark";
constexpr std::string_view kDemo = "skylark-demo";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Waits for the game to end and reports the session. Holds only copies and
// the event sink, which outlives every game the launcher starts.
void watch(EventSink& events, std::string id, platform::Process process,
           std::chrono::steady_clock::time_point start) {
  platform::wait_process(process);
  auto elapsed = std::chrono::steady_clock::now() - start;
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  json payload = json::object();
  payload["id"] = std::move(id);
  payload["seconds"] = static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0));
  events.emit("game-exit", payload);
}

}  // namespace

EnvMap launch_environment(EnvMap base, const std::optional<EnvMap>& launch_env, const std::string& dir) {
  if (!launch_env) return base;
  for (const auto& [name, value] : *launch_env) {
    if (!name.starts_with("SDL_")) continue;
    base[name] = replace_all(value, "{dir}", dir);
  }
  return base;
}

Result launch_game(Context& ctx, const std::string& id, const std::optional<EnvMap>& launch_env) {
  // Held until the process has started, so the carry-over and the start see
  // one consistent set of installed records.
  std::lock_guard lock(ctx.state.store_mu);
  const auto& installed = ctx.state.store.installed;
  auto it = installed.find(id);
  if (it == installed.end()) return std::unexpected(std::string("not installed"));
  const Installed& rec = it->second;

  if (id == kFullGame) {
    if (auto demo = installed.find(std::string(kDemo)); demo != installed.end()) {
      carry_over_demo(game_save_folder(demo->second.dir), game_save_folder(rec.dir));
    }
  }

  // The child changes folder before it starts the program, so both paths
  // must not depend on the launcher's own working folder.
  std::error_code ec;
  fs::path exe = fs::absolute(fs::path(rec.dir) / rec.exe, ec);
  if (ec) exe = fs::path(rec.dir) / rec.exe;
  fs::path cwd = exe.has_parent_path() ? exe.parent_path() : fs::path(rec.dir);

  auto process = platform::start_game(exe, cwd, launch_environment(platform::environment(), launch_env, rec.dir),
                                      ctx.state.file.data_dir());
  if (!process) return std::unexpected("could not start the game: " + process.error());
  auto start = std::chrono::steady_clock::now();
  EventSink& events = ctx.shell;
  try {
    std::thread(watch, std::ref(events), id, *process, start).detach();
  } catch (const std::system_error&) {
    // The game runs; only its session goes unreported.
  }
  return nullptr;
}

}  // namespace halcyon
