#include "host/install/pickers.h"

#include "support/unicode.h"

namespace halcyon {

namespace {

// A chosen path as a JSON string (lossy text: a file's name need not be
// UTF-8), or null when the player cancelled.
Result chosen(Expected<std::optional<std::string>> picked) {
  if (!picked) return std::unexpected(picked.error());
  if (!*picked) return nullptr;
  return lossy_utf8(**picked);
}

Result pick_folder(Context& ctx, const Args& args) {
  std::optional<std::string> start = args.opt_str("start");
  if (start) {
    std::error_code ec;
    if (!fs::exists(*start, ec)) start.reset();
  }
  return chosen(ctx.shell.pick_folder("Choose where to install games", start));
}

// Windows programs by their extension, and whatever else this system starts
// as a program: on Linux native programs, which carry no extension.
Result pick_exe(Context& ctx, const Args&) {
  return chosen(ctx.shell.pick_file("Choose the game's .exe", {{"Programs", {"*.exe"}, true}}, std::nullopt));
}

Result pick_disc(Context& ctx, const Args&) {
  return chosen(
      ctx.shell.pick_file("Choose your disc image (.bin)", {{"Disc image", {"*.bin", "*.img"}}}, std::nullopt));
}

}  // namespace

void add_picker_commands(std::vector<Command>& table) {
  table.push_back({"pick_folder", {{"start", ArgType::OptString}}, RunsOn::Pool, pick_folder});
  table.push_back({"pick_exe", {}, RunsOn::Pool, pick_exe});
  table.push_back({"pick_disc", {}, RunsOn::Pool, pick_disc});
}

}  // namespace halcyon
