#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace halcyon {

// The whole content of a file in one read; nullopt when it cannot be opened
// or read (a folder included).
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);
// The same, with the system's text when the file cannot be opened or read.
Expected<std::string> read_whole_file(const std::filesystem::path& path);

struct ReplaceOptions {
  unsigned mode = 0644;  // permissions of the new file
  bool durable = false;  // flush to the disk before the rename
};

// Replaces `path` with `bytes` through a temporary file beside it, so a failed
// write or a crash never leaves a cut-short file in place of the old one. The
// folder must exist. Errors are the system's texts.
Expected<void> replace_file_bytes(const std::filesystem::path& path, std::string_view bytes,
                                  ReplaceOptions options = {});

// Creates `path` holding `bytes` only if nothing is there yet, complete or not
// at all (written beside it, then linked into place). True when this call
// created it; false when something already was there, which the caller then
// reads: of several processes racing, all end up with the one that won.
Expected<bool> create_file_once(const std::filesystem::path& path, std::string_view bytes,
                                ReplaceOptions options = {});

// A path in `folder` named `prefix`, random letters and `suffix`, for a
// temporary file of the caller's own; nothing is created.
std::filesystem::path random_path_in(const std::filesystem::path& folder, std::string_view prefix,
                                     std::string_view suffix);

// Removes the temporary files the two calls above leave behind when the
// process is killed mid-write, from `folder` (not below it), once they are
// older than `min_age`; younger ones may belong to a process still writing.
void remove_stale_temp_files(const std::filesystem::path& folder,
                             std::chrono::seconds min_age = std::chrono::minutes(10));

}  // namespace halcyon
