#pragma once
// The ZIP form in which a save folder travels to the store service and back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/json.h"

namespace halcyon {

// The save folder packed into the archive file `archive` (created or
// replaced): one Deflate entry per file (level 6), named by its path below
// the folder with "/" between parts. Files whose relative path starts with
// "." are left out. Files of a folder come in listing order, then its
// subfolders, the last one found first. Every entry is dated 1980-01-01 00:00
// and recorded as a regular file with mode 644, so an unchanged folder packs
// to the same bytes. Only regular files and real folders are taken; links and
// other kinds are passed over. Files are read while the archive is written,
// one piece at a time, never held whole. Fails with the system's text for a
// folder that cannot be listed or a file that cannot be read, or with the
// archive library's text.
Expected<void> pack_save_folder(const std::filesystem::path& folder, const std::filesystem::path& archive);

// The total size of the files pack_save_folder would take, from the folder
// listings, without reading them; the system's text for a folder that cannot
// be listed.
Expected<std::uint64_t> save_files_size(const std::filesystem::path& folder);

// The newest last-write time, in milliseconds since 1970, of the files in the
// folder and every folder below it (folders themselves do not count; times
// before 1970 count as 0). A missing folder gives 0; what cannot be read is
// passed over.
std::uint64_t newest_save_file_ms(const std::filesystem::path& folder);

// Whether an answer from the service opens as an archive: nothing, or
// "not a valid zip: " + the reader's text.
Expected<void> check_save_archive(std::string_view archive);

// Unpacks an archive from the service into `folder` (which exists): entries
// as stored, with unsafe names skipped. "not a valid zip: " + the reader's
// text, or the text of the first entry that cannot be written.
Expected<void> unpack_save_archive(std::string_view archive, const std::filesystem::path& folder);

}  // namespace halcyon
