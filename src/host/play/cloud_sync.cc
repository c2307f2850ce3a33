#include "host/play/cloud_sync.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "host/play/cloud_archive.h"
#include "host/play/save_folder.h"
#include "support/build_settings.h"
#include "platform/platform.h"
#include "support/file_bytes.h"
#include "support/http.h"
#include "support/out_file.h"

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

const char* const kTooLarge = "save too large for the cloud";

// Removes a folder of ours when it goes out of scope, unless told otherwise.
struct FolderGuard {
  fs::path path;
  ~FolderGuard() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// The service's archive, held in memory up to the limit.
Expected<std::string> fetch_archive(const std::string& url, const SyncTarget& target, const CloudOptions& options) {
  std::string body;
  bool too_large = false;
  http::Request req = store_request("GET", url + "/data", target.token);
  req.stall_timeout = options.stall_limit;
  req.on_response = [&](long status, std::optional<std::uint64_t> length) {
    if (succeeded(status) && length && *length > kCloudArchiveLimit) {
      too_large = true;
      return false;
    }
    return succeeded(status);  // a failure's body is not needed
  };
  req.on_data = [&](std::string_view chunk) {
    if (chunk.size() > kCloudArchiveLimit - body.size()) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto answer = http::perform(req);
  if (too_large) return std::unexpected(kTooLarge);
  if (!answer) return std::unexpected(answer.error());
  if (!succeeded(answer->status)) {
    return std::unexpected("cloud download failed (HTTP " + std::to_string(answer->status) + ")");
  }
  return body;
}

// The service's archive in place of the save folder. It is unpacked into a
// folder beside the save first, so nothing is disturbed until it is complete;
// then the save moves to "save.bak" and the new one into its place, and only
// after that does the previous "save.bak" go.
Expected<std::uint64_t> download(const std::string& url, const SyncTarget& target, std::uint64_t local,
                                 const CloudOptions& options) {
  auto archive = fetch_archive(url, target, options);
  if (!archive) return std::unexpected(archive.error());
  if (auto valid = check_save_archive(*archive); !valid) return std::unexpected(valid.error());

  const fs::path game = target.save.parent_path();
  const fs::path backup = game / "save.bak";
  FolderGuard incoming{game / "save.incoming"};
  std::error_code ec;
  fs::remove_all(incoming.path, ec);  // left by an earlier run that was cut short
  fs::create_directories(incoming.path, ec);
  if (ec) return std::unexpected(ec.message());
  if (auto unpacked = unpack_save_archive(*archive, incoming.path); !unpacked) {
    return std::unexpected(unpacked.error());
  }
  archive->clear();

  // A save with files becomes the backup; the old backup waits aside until
  // the new save is in place.
  FolderGuard old_backup;
  bool backed_up = false;
  if (local != 0) {
    const fs::path aside = game / "save.bak.old";
    fs::remove_all(aside, ec);
    if (fs::exists(fs::symlink_status(backup, ec))) {
      fs::rename(backup, aside, ec);
      if (ec) return std::unexpected(ec.message());
      old_backup.path = aside;
    }
    fs::rename(target.save, backup, ec);
    if (ec) {
      std::error_code undo;
      if (!old_backup.path.empty()) fs::rename(aside, backup, undo);
      old_backup.path.clear();
      return std::unexpected(ec.message());
    }
    backed_up = true;
  } else {
    fs::remove_all(target.save, ec);  // nothing dated in it: no save to keep
  }
  fs::rename(incoming.path, target.save, ec);
  if (ec) {
    std::error_code undo;
    if (backed_up) fs::rename(backup, target.save, undo);
    if (!old_backup.path.empty()) fs::rename(old_backup.path, backup, undo);
    old_backup.path.clear();
    return std::unexpected(ec.message());
  }
  incoming.path.clear();
  return newest_save_file_ms(target.save);
}

// The save folder packed into a temporary file and streamed from it.
Expected<void> upload(const std::string& url, const SyncTarget& target, std::uint64_t local,
                      const CloudOptions& options) {
  auto files = save_files_size(target.save);
  if (!files) return std::unexpected(files.error());
  if (*files > kCloudArchiveLimit) return std::unexpected(kTooLarge);

  struct TempFile {
    fs::path path;
    ~TempFile() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } packed{random_path_in(platform::temp_dir(), "halcyon-save-", ".zip")};
  if (auto made = pack_save_folder(target.save, packed.path); !made) return made;

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(packed.path.c_str(), "rb"), std::fclose);
  if (!in) return std::unexpected(system_error_text(errno));
  std::error_code ec;
  const std::uint64_t size = fs::file_size(packed.path, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fits_cloud_limit(size)) return std::unexpected(kTooLarge);

  std::optional<std::string> read_failure;
  http::Request req = store_request("PUT", url, target.token);
  req.headers.emplace_back("X-Save-Time", std::to_string(local));
  req.headers.emplace_back("Content-Type", "");  // the client would otherwise name a form type
  req.stall_timeout = options.stall_limit;
  req.body_size = size;
  req.read_body = [&](char* out, std::size_t len) -> std::optional<std::size_t> {
    const std::size_t n = std::fread(out, 1, len, in.get());
    if (n == 0 && std::ferror(in.get())) {
      read_failure = system_error_text(errno);
      return std::nullopt;
    }
    return n;
  };
  auto answer = http::perform(req);
  if (read_failure) return std::unexpected(*read_failure);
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

Expected<std::string> cloud_sync(AppState& state, const std::string& id, const CloudOptions& options) {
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
      auto unpacked_time = download(url, *target, local, options);
      if (!unpacked_time) return std::unexpected(unpacked_time.error());
      // The service's clock may run ahead of ours: its time must not look
      // newer than what was just downloaded, or every later call would
      // download again over the player's progress.
      synced = std::max(*unpacked_time, remote);
      outcome = "downloaded";
      break;
    }
    case CloudStep::Same:
      synced = std::max({synced, local, remote});
      outcome = "same";
      break;
    case CloudStep::Upload:
      if (auto sent = upload(url, *target, local, options); !sent) return std::unexpected(sent.error());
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
