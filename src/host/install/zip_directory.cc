#include "host/install/zip_directory.h"

#include <algorithm>
#include <string_view>

namespace halcyon {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kRecordSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kRecordSize = 46;
constexpr std::size_t kMaxComment = 0xffff;

std::uint64_t le(std::string_view b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

// The directory an end record at `end_at` points to, through the ZIP64 end
// record when the plain one holds its "look there" values.
std::optional<Directory> directory_of(const ReadAt& read, std::string_view end, std::uint64_t end_at) {
  Directory dir{le(end, 16, 4), le(end, 12, 4), le(end, 10, 2)};
  if (dir.offset != 0xffffffff && dir.size != 0xffffffff && dir.count != 0xffff) return dir;
  if (end_at < kEnd64LocatorSize) return std::nullopt;
  std::string locator(kEnd64LocatorSize, '\0');
  if (!read(end_at - kEnd64LocatorSize, locator.size(), locator.data()) ||
      le(locator, 0, 4) != kEnd64LocatorSignature) {
    return std::nullopt;
  }
  std::string end64(kEnd64Size, '\0');
  if (!read(le(locator, 8, 8), end64.size(), end64.data()) || le(end64, 0, 4) != kEnd64Signature) {
    return std::nullopt;
  }
  return Directory{le(end64, 48, 8), le(end64, 40, 8), le(end64, 32, 8)};
}

std::optional<std::vector<std::string>> names_in(const ReadAt& read, std::uint64_t size, const Directory& dir,
                                                 std::uint64_t count) {
  if (dir.count != count || dir.offset > size || dir.size > size - dir.offset) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(dir.size), '\0');
  if (!read(dir.offset, bytes.size(), bytes.data())) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() / kRecordSize)));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (bytes.size() - at < kRecordSize || le(bytes, at, 4) != kRecordSignature) return std::nullopt;
    const auto name_len = static_cast<std::size_t>(le(bytes, at + 28, 2));
    const auto rest = name_len + static_cast<std::size_t>(le(bytes, at + 30, 2) + le(bytes, at + 32, 2));
    if (bytes.size() - at - kRecordSize < rest) return std::nullopt;
    names.emplace_back(bytes.substr(at + kRecordSize, name_len));
    at += kRecordSize + rest;
  }
  return names;
}

}  // namespace

std::optional<std::vector<std::string>> stored_entry_names(const ReadAt& read, std::uint64_t size,
                                                           std::uint64_t count) {
  if (size < kEndSize) return std::nullopt;
  const auto tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
  const std::uint64_t tail_at = size - tail_len;
  std::string tail(tail_len, '\0');
  if (!read(tail_at, tail.size(), tail.data())) return std::nullopt;
  // The end record nearest the end of the file that leads to a whole
  // directory: a comment may hold what looks like another one.
  for (std::size_t at = tail_len - kEndSize + 1; at-- > 0;) {
    if (le(tail, at, 4) != kEndSignature) continue;
    const std::string_view end = std::string_view(tail).substr(at, kEndSize);
    auto dir = directory_of(read, end, tail_at + at);
    if (!dir) continue;
    if (auto names = names_in(read, size, *dir, count)) return names;
  }
  return std::nullopt;
}

}  // namespace halcyon
