#include "host/install/folders.h"

#include "platform/platform.h"

namespace halcyon {

std::uint64_t free_space_for(const fs::path& path) {
  fs::path p = path;
  while (!p.empty()) {
    std::error_code ec;
    if (fs::exists(p, ec)) return platform::free_bytes(p).value_or(0);
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  return 0;
}

bool may_open_url(const std::string& url) { return url.starts_with("https://") || url.starts_with("mailto:"); }

namespace {

Result open_game_folder(Context& ctx, const Args& args) {
  std::lock_guard lock(ctx.state.store_mu);
  const Store& store = ctx.state.store;
  auto it = store.installed.find(args.str("id"));
  const fs::path folder = it != store.installed.end() ? fs::path(it->second.dir) : install_root(store.settings);
  // An absolute path cannot be mistaken for an option or a link by the opener.
  std::error_code ec;
  fs::path target = fs::absolute(folder, ec);
  if (ec) target = folder;
  if (auto opened = ctx.shell.open_external(target.string()); !opened) return std::unexpected(opened.error());
  return nullptr;
}

Result open_url(Context& ctx, const Args& args) {
  const std::string& url = args.str("url");
  if (!may_open_url(url)) return std::unexpected(std::string("blocked"));
  if (auto opened = ctx.shell.open_external(url); !opened) return std::unexpected(opened.error());
  return nullptr;
}

}  // namespace

void add_folder_commands(std::vector<Command>& table) {
  table.push_back({"open_game_folder", {{"id", ArgType::String}}, RunsOn::Window, open_game_folder});
  table.push_back({"open_url", {{"url", ArgType::String}}, RunsOn::Window, open_url});
  table.push_back({"free_space", {{"path", ArgType::String}}, RunsOn::Window, [](Context&, const Args& a) -> Result {
                     return free_space_for(a.str("path"));
                   }});
}

}  // namespace halcyon
