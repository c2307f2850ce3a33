#include "host/play/cloud_sync.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "host/play/cloud_archive.h"
#include "host/play/save_folder.h"
#include "support/build_settings.h"
#include "support/http.h"

namespace halcyon {

namespace {

namespace fs = std::filesystem;

constexpr auto kStatusLimit = std::chrono::seconds(10);

struct SyncTarget {
  fs::path save;
  std::string token;
  std::uint64_t synced = 0;
};

// nullopt answers "off".
std::optional<SyncTarget> sync_target(AppState& state, const std::string& id) {
  fs::path install_dir;
  SyncTarget target;
  {
    std::lock_guard lock(state.store_mu);
    const Store& store = state.store;
    auto it = store.installed.find(id);
    if (it == store.installed.end() || it->second.local) return std::nullopt;
    if (store.settings.token.empty()) return std::nullopt;
    install_dir = it->second.dir;
    target.token = store.settings.token;
    auto synced = store.cloud.find(id);
    target.synced = synced == store.cloud.end() ? 0 : synced->second;
  }
  // Chosen outside the lock: it looks at the disk.
  target.save = cloud_save_folder(install_dir, state.file.data_dir());
  return target;
}

bool succeeded(long status) { return status >= 200 && status <= 299; }

// The service's "updated", or 0 for anything but a non-negative integer.
std::uint64_t remote_time(const json& status) {
  if (!status.is_object()) return 0;
  auto it = status.find("updated");
  if (it == status.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

http::Request store_request(const std::string& method, const std::string& url, const std::string& token) {
  http::Request req;
  req.method = method;
  req.url = url;
  req.headers = http::store_auth(url, token);
  return req;
}

// The service's archive in place of the save folder. The answer is checked
// before the folder is touched; the old save moves to "save.bak" and comes
// back when unpacking fails, so a bad answer never leaves a half save.
Expected<std::uint64_t> download(const std::string& url, const SyncTarget& target, std::uint64_t local) {
  auto answer = http::perform(store_request("GET", url + "/data", target.token));
  if (!answer) return std::unexpected(answer.error());
  if (!succeeded(answer->status)) {
    return std::unexpected("cloud download failed (HTTP " + std::to_string(answer->status) + ")");
  }
  if (auto valid = check_save_archive(answer->body); !valid) return std::unexpected(valid.error());

  const fs::path backup = target.save.parent_path() / "save.bak";
  bool moved = false;
  if (local != 0) {
    std::error_code ec;
    fs::remove_all(backup, ec);
    fs::rename(target.save, backup, ec);
    moved = !ec;
  }
  auto put_back = [&] {
    if (!moved) return;
    std::error_code ec;
    fs::remove_all(target.save, ec);
    fs::rename(backup, target.save, ec);
  };

  std::error_code ec;
  fs::create_directories(target.save, ec);
  if (ec) {
    put_back();
    return std::unexpected(ec.message());
  }
  if (auto unpacked = unpack_save_archive(answer->body, target.save); !unpacked) {
    put_back();
    return std::unexpected(unpacked.error());
  }
  return newest_save_file_ms(target.save);
}

Expected<void> upload(const std::string& url, const SyncTarget& target, std::uint64_t local) {
  auto archive = pack_save_folder(target.save);
  if (!archive) return std::unexpected(archive.error());
  if (!fits_cloud_limit(archive->size())) return std::unexpected("save too large for the cloud");

  http::Request req = store_request("PUT", url, target.token);
  req.headers.emplace_back("X-Save-Time", std::to_string(local));
  req.headers.emplace_back("Content-Type", "");  // the client would otherwise name a form type
  req.body = std::move(*archive);
  auto answer = http::perform(req);
  if (!answer) return std::unexpected(answer.error());
  if (!succeeded(answer->status)) {
    return std::unexpected("cloud upload failed (HTTP " + std::to_string(answer->status) + ")");
  }
  return {};
}

}  // namespace

bool fits_cloud_limit(std::size_t archive_bytes) { return archive_bytes <= kCloudArchiveLimit; }

CloudStep cloud_step(std::uint64_t synced, std::uint64_t local, std::uint64_t remote) {
  if (remote > synced && (local <= synced || local < remote)) return CloudStep::Download;
  if (local <= synced || local <= remote) return CloudStep::Same;
  return CloudStep::Upload;
}

Expected<std::string> cloud_sync(AppState& state, const std::string& id) {
  auto target = sync_target(state, id);
  if (!target) return std::string("off");

  const std::string url = build_settings().store_url + "/cloud/" + id;
  http::Request status_req = store_request("GET", url, target->token);
  status_req.timeout = kStatusLimit;
  auto status = http::perform(status_req);
  if (!status) return std::unexpected(status.error());
  auto status_doc = parse_json_explained(status->body);
  if (!status_doc) return std::unexpected(status_doc.error());
  const std::uint64_t remote = remote_time(*status_doc);
  const std::uint64_t local = newest_save_file_ms(target->save);

  std::string outcome;
  std::uint64_t synced = target->synced;
  switch (cloud_step(target->synced, local, remote)) {
    case CloudStep::Download: {
      auto unpacked_time = download(url, *target, local);
      if (!unpacked_time) return std::unexpected(unpacked_time.error());
      synced = *unpacked_time;
      outcome = "downloaded";
      break;
    }
    case CloudStep::Same:
      synced = std::max({synced, local, remote});
      outcome = "same";
      break;
    case CloudStep::Upload:
      if (auto sent = upload(url, *target, local); !sent) return std::unexpected(sent.error());
      synced = local;
      outcome = "uploaded";
      break;
  }

  std::lock_guard lock(state.store_mu);
  state.store.cloud[id] = synced;
  if (auto saved = state.save_locked(); !saved) return std::unexpected(saved.error());
  return outcome;
}

}  // namespace halcyon
