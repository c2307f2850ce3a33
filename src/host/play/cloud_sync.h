#pragma once
// Cloud saves: the save folder of an installed game kept in step with the
// copy the store service holds for the signed-in account.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/app_state.h"

namespace halcyon {

// The largest archive the service takes, in bytes.
inline constexpr std::size_t kCloudArchiveLimit = 20'000'000;

bool fits_cloud_limit(std::size_t archive_bytes);

enum class CloudStep { Download, Same, Upload };

// What to do given the last synced time S, the newest local file time L and
// the service's time R: fetch when the service holds something newer than the
// last sync and the local folder has nothing newer than both; send when the
// local folder is newer than both; otherwise nothing.
CloudStep cloud_step(std::uint64_t synced, std::uint64_t local, std::uint64_t remote);

struct CloudOptions {
  // A download or upload that moves nothing for this long is given up, as
  // installs are.
  std::chrono::seconds stall_limit{60};
};

// Brings the save folder of an installed game and the service's copy in step.
// Answers "off" (not installed, added from the disk, or signed out), "same",
// "uploaded" or "downloaded", or a failure text. Neither direction holds more
// than the limit in memory: a larger answer is refused as it arrives, and a
// save folder whose files add up to more is refused before any is read. A
// download is unpacked beside the save folder and takes its place only when
// complete; the save it replaces becomes "save.bak", and the previous
// "save.bak" goes only then. Failures leave both as they were.
Expected<std::string> cloud_sync(AppState& state, const std::string& id, const CloudOptions& options = {});

}  // namespace halcyon
