#include "host/install/install_game.h"

#include <algorithm>
#include <chrono>

#include "host/install/archive_plan.h"
#include "host/install/folder_name.h"
#include "host/install/install_commands.h"
#include "host/install/unpack.h"
#include "support/http.h"
#include "support/out_file.h"
#include "support/unicode.h"

namespace halcyon {

namespace {

using Clock = std::chrono::steady_clock;

// A transfer that receives nothing for this long is given up.
constexpr std::chrono::seconds kStallTimeout{60};
constexpr std::chrono::milliseconds kEventInterval{150};

void send_progress(EventSink& events, const std::string& id, std::string_view phase, std::uint64_t received,
                   std::uint64_t total, const std::string& message = {}) {
  json payload = json::object();
  payload["id"] = id;
  payload["phase"] = phase;
  payload["received"] = received;
  payload["total"] = total;
  payload["message"] = message;
  events.emit("install-progress", payload);
}

std::string status_failure(long status) {
  if (status == 401 || status == 403) return "this game is not in your library yet";
  if (status == 404) return "the download is not available yet";
  return "download failed (HTTP " + std::to_string(status) + ")";
}

// The id names the temporary file and may name the folder, so it must be a
// plain file name that the folder-name rule leaves as it is.
bool usable_id(const std::string& id) { return !id.empty() && install_folder_name(id, {}) == id; }

// Streams the archive into `temp`, with "download" events at most every 150 ms
// and one final event.
Expected<void> download(EventSink& events, const InstallRequest& req, const std::string& token,
                        const fs::path& temp) {
  std::optional<std::string> failure;
  bool answered = false;
  std::uint64_t declared = 0;
  std::uint64_t received = 0;
  OutFile file;
  Clock::time_point clock;

  http::Request request;
  request.url = req.url;
  request.headers = http::store_auth(req.url, token);
  request.stall_timeout = kStallTimeout;
  request.on_response = [&](long status, std::optional<std::uint64_t> length) {
    answered = true;
    if (status < 200 || status > 299) {
      failure = status_failure(status);
      return false;
    }
    declared = length.value_or(0);
    auto created = OutFile::create(temp);
    if (!created) {
      failure = created.error();
      return false;
    }
    file = std::move(*created);
    clock = Clock::now();
    return true;
  };
  request.on_data = [&](std::string_view chunk) {
    if (auto written = file.write(chunk); !written) {
      failure = written.error();
      return false;
    }
    received += chunk.size();
    const auto now = Clock::now();
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - clock) > kEventInterval) {
      send_progress(events, req.id, "download", received, declared);
      clock = now;
    }
    return true;
  };

  auto response = http::perform(request);
  if (failure) return std::unexpected(*failure);
  if (!response) return std::unexpected((answered ? "download interrupted: " : "download failed: ") + response.error());
  if (auto closed = file.close(); !closed) return closed;
  send_progress(events, req.id, "download", received, std::max(received, declared));
  return {};
}

// Sum of the regular files' sizes below `folder`; what cannot be read counts 0.
std::uint64_t folder_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

bool has_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

// A first install's folder, put back as it was unless the install is kept:
// removed when the install made it, emptied when it was an empty folder the
// player chose. Otherwise a failed install would leave a half-unpacked folder
// that the next attempt refuses as not empty.
class FirstInstallFolder {
 public:
  explicit FirstInstallFolder(fs::path folder) : folder_(std::move(folder)) {
    std::error_code ec;
    existed_ = fs::exists(fs::symlink_status(folder_, ec));
  }
  ~FirstInstallFolder() {
    if (kept_) return;
    std::error_code ec;
    if (!existed_) {
      fs::remove_all(folder_, ec);
      return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    for (const auto& entry : entries) fs::remove_all(entry, ec);
  }
  FirstInstallFolder(const FirstInstallFolder&) = delete;
  FirstInstallFolder& operator=(const FirstInstallFolder&) = delete;

  void keep() { kept_ = true; }

 private:
  fs::path folder_;
  bool existed_ = false;
  bool kept_ = false;
};

// Steps after the busy list: everything that may fail with the returned text.
Expected<void> run_install(AppState& state, EventSink& events, const InstallRequest& req) {
  std::optional<std::string> recorded_dir;
  std::string root;
  std::string token;
  {
    std::lock_guard lock(state.store_mu);
    if (auto it = state.store.installed.find(req.id); it != state.store.installed.end()) recorded_dir = it->second.dir;
  }
  if (!recorded_dir) {
    if (req.root && !is_blank(*req.root)) {
      root = *req.root;
    } else {
      std::lock_guard lock(state.store_mu);
      root = install_root(state.store.settings).string();
    }
  }
  {
    std::lock_guard lock(state.store_mu);
    token = state.store.settings.token;
  }

  const fs::path folder = recorded_dir ? fs::path(*recorded_dir) : fs::path(root) / install_folder_name(req.title, req.id);
  if (!recorded_dir && has_entries(folder)) {
    return std::unexpected(path_text(folder) + " already exists and isn't empty. Pick another location.");
  }
  std::optional<FirstInstallFolder> first_install;
  if (!recorded_dir) first_install.emplace(folder);
  if (folder.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected("install folder: " + ec.message());
  }

  const fs::path data_dir = state.file.data_dir();
  {
    std::error_code ignored;
    fs::create_directories(data_dir, ignored);
  }
  const fs::path temp = data_dir / (req.id + ".download");
  if (auto downloaded = download(events, req, token, temp); !downloaded) return downloaded;

  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto unpacked = run_blocking([&] {
    return unpack_zip(temp, folder, [&](std::uint64_t index, std::uint64_t count) {
      send_progress(events, req.id, "extract", index, count);
    });
  });
  if (!unpacked) return unpacked;
  {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }

  // The executable must be inside the folder: a name that could point
  // elsewhere cannot have come from the download.
  const auto exe_rel = safe_relative_name(req.exe);
  std::error_code exe_ec;
  if (!exe_rel || exe_rel->empty() || !fs::exists(folder / *exe_rel, exe_ec)) {
    return std::unexpected("installed, but " + req.exe + " was not found in the download");
  }

  // From here the record names the folder, even if the save fails.
  if (first_install) first_install->keep();
  Installed record;
  record.id = req.id;
  record.version = req.version;
  record.dir = path_text(folder);
  record.exe = req.exe;
  record.size_bytes = folder_size(folder);
  std::lock_guard lock(state.store_mu);
  state.store.installed[req.id] = std::move(record);
  return state.save_locked();
}

}  // namespace

Expected<void> install_game(AppState& state, EventSink& events, const InstallRequest& req) {
  if (!usable_id(req.id)) return std::unexpected(std::string("invalid game id"));
  {
    std::lock_guard lock(state.busy_mu);
    if (std::find(state.busy.begin(), state.busy.end(), req.id) != state.busy.end()) {
      return std::unexpected(std::string("already installing"));
    }
    state.busy.push_back(req.id);
  }

  Expected<void> outcome;
  try {
    outcome = run_install(state, events, req);
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string("internal error: ") + e.what());
  }

  {
    std::lock_guard lock(state.busy_mu);
    std::erase(state.busy, req.id);
  }
  if (outcome) {
    send_progress(events, req.id, "done", 0, 0);
  } else {
    send_progress(events, req.id, "error", 0, 0, outcome.error());
  }
  return outcome;
}

void add_install_commands(std::vector<Command>& table) {
  table.push_back({"install_game",
                   {{"id", ArgType::String},
                    {"title", ArgType::String},
                    {"version", ArgType::String},
                    {"url", ArgType::String},
                    {"exe", ArgType::String},
                    {"root", ArgType::OptString}},
                   RunsOn::Pool,
                   [](Context& ctx, const Args& args) -> Result {
                     InstallRequest req{args.str("id"),  args.str("title"), args.str("version"),
                                        args.str("url"), args.str("exe"),   args.opt_str("root")};
                     auto installed = install_game(ctx.state, ctx.shell, req);
                     if (!installed) return std::unexpected(installed.error());
                     return nullptr;
                   }});
}

}  // namespace halcyon
