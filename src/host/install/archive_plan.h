#pragma once
// Which archive entries may be written, and where: a pure function of the
// entry names, shared by game installs and cloud-save restores. Names are
// judged by Windows rules on every platform, so an archive is accepted or
// refused the same way wherever it is unpacked.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halcyon {

// The stored name as a relative path with "/" between components, or nullopt
// when it is not safe: a NUL, an absolute name or a drive or root prefix, a
// ".." that climbs above the starting level, or a component Windows would
// silently turn into "." or ".." (only dots and spaces). Both "/" and "\"
// separate; "." components and empty ones are dropped and ".." that stays
// inside is resolved, so the result never holds "." or ".." components. An
// entry naming the starting level itself gives the empty text.
std::optional<std::string> safe_relative_name(std::string_view stored);

// Whether a stored name marks a folder entry (it ends with "/" or "\").
bool is_folder_name(std::string_view stored);

struct PlannedEntry {
  std::string path;  // relative, "/"-separated, never empty
  bool folder = false;
};

struct ArchivePlan {
  bool flatten = false;  // everything sat inside one top-level folder, now dropped
  // One per entry in archive order; nullopt for an entry that is skipped
  // (unreadable, unsafe, or the dropped top-level folder's own entry).
  std::vector<std::optional<PlannedEntry>> entries;
};

// What to do with an archive whose entries all sit in one top-level folder:
// game archives usually wrap the game in one, saves are stored as they lie.
enum class TopFolder { DropSingle, Keep };

// `names` holds each entry's stored name in archive order, nullopt for an
// entry whose name could not be read. With TopFolder::DropSingle, flattens
// when at least two entries will be written (safe names below the starting
// level) and they share exactly one first component.
ArchivePlan plan_archive(const std::vector<std::optional<std::string>>& names,
                         TopFolder top = TopFolder::DropSingle);

}  // namespace halcyon
