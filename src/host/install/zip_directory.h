#pragma once
// The central directory of a ZIP archive read directly, for what the archive
// library does not hand out: names exactly as stored. (libzip turns NUL bytes
// in names into spaces, which would make a refused name look harmless.)
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halcyon {

// Reads `len` bytes at `offset` into `out`; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t len, char* out)>;

// The stored names of the central directory's `count` records, in order, from
// an archive of `size` bytes (ZIP64 included). nullopt when no end record
// leads to a directory of exactly `count` well-formed records.
std::optional<std::vector<std::string>> stored_entry_names(const ReadAt& read, std::uint64_t size,
                                                           std::uint64_t count);

}  // namespace halcyon
