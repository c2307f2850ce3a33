#include "host/store/commands.h"

#include "support/build_settings.h"

namespace halcyon {

json state_json(AppState& state) {
  std::lock_guard store_lock(state.store_mu);
  std::vector<std::string> busy;
  {
    std::lock_guard busy_lock(state.busy_mu);
    busy = state.busy;
  }
  const Settings& s = state.store.settings;
  json result = json::object();
  result["settings"] = {{"install_dir", s.install_dir}, {"catalog_url", s.catalog_url}, {"token", s.token}};
  json& installed = result["installed"] = json::object();
  for (const auto& [id, rec] : state.store.installed) installed[id] = installed_json(rec);
  result["busy"] = busy;
  // Where installs go while install_dir is empty, so the page can show it.
  result["default_install_dir"] = default_install_root().string();
  return result;
}

namespace {

Result save_setting(AppState& state, std::string Settings::*field, const std::string& value) {
  std::lock_guard lock(state.store_mu);
  state.store.settings.*field = value;
  if (auto saved = state.save_locked(); !saved) return std::unexpected(saved.error());
  return nullptr;
}

Result set_install_dir(Context& ctx, const Args& args) {
  const std::string& dir = args.str("dir");
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot use that folder: " + ec.message());
  }
  return save_setting(ctx.state, &Settings::install_dir, dir);
}

// The token is protected before the store lock is taken, so a keyring that
// is slow to answer holds up nothing else.
Result set_token(Context& ctx, const Args& args) {
  const std::string& token = args.str("token");
  auto field = ctx.state.file.token_field(token);
  if (!field) return std::unexpected(field.error());
  std::lock_guard lock(ctx.state.store_mu);
  ctx.state.file.use_token_field(token, std::move(*field));
  ctx.state.store.settings.token = token;
  if (auto saved = ctx.state.save_locked(); !saved) return std::unexpected(saved.error());
  return nullptr;
}

}  // namespace

void add_store_commands(std::vector<Command>& table) {
  table.push_back({"app_version", {}, RunsOn::Window, [](Context&, const Args&) -> Result {
                     return build_settings().version;
                   }});
  table.push_back({"get_state", {}, RunsOn::Window, [](Context& ctx, const Args&) -> Result {
                     return state_json(ctx.state);
                   }});
  table.push_back({"set_install_dir", {{"dir", ArgType::String}}, RunsOn::Window, set_install_dir});
  // On the pool: the first token of a run may wait for the keyring.
  table.push_back({"set_token", {{"token", ArgType::String}}, RunsOn::Pool, set_token});
}

}  // namespace halcyon
