#include "cmd/headless_shell.h"

#include <iostream>

namespace halcyon {

namespace {
const char* kNeedsWindow = "this command needs the launcher window";
}

void HeadlessShell::print_line(const json& line) {
  std::lock_guard lock(mu_);
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

void HeadlessShell::emit(std::string_view event, const json& payload) {
  print_line(json{{"event", event}, {"payload", payload}});
  if (event == "game-exit") {
    std::lock_guard lock(mu_);
    ++game_exits_;
    cv_.notify_all();
  }
}

void HeadlessShell::wait_game_exits(int count) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return game_exits_ >= count; });
}

Expected<std::optional<std::string>> HeadlessShell::pick_folder(const std::string&, const std::optional<std::string>&) {
  return std::unexpected(std::string(kNeedsWindow));
}

Expected<std::optional<std::string>> HeadlessShell::pick_file(const std::string&, const std::vector<FileFilter>&,
                                                              const std::optional<std::string>&) {
  return std::unexpected(std::string(kNeedsWindow));
}

Expected<void> HeadlessShell::show_window(const WindowSpec&) { return std::unexpected(std::string(kNeedsWindow)); }

void HeadlessShell::exit(int code) {
  std::lock_guard lock(mu_);
  exit_code_ = code;
}

std::optional<int> HeadlessShell::exit_code() {
  std::lock_guard lock(mu_);
  return exit_code_;
}

}  // namespace halcyon
