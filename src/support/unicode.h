#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace halcyon {

// Text helpers over UTF-8; invalid sequences count as U+FFFD.

// Full Unicode lower-casing, independent of the process locale: one letter
// may become several ("İ" gives "i" and a combining dot) and a final capital
// sigma becomes "ς".
std::string unicode_lower(std::string_view text);

// `text` without characters of the Unicode White_Space property at either end.
std::string trim_unicode_space(std::string_view text);

// The first `count` Unicode scalar values of `text`.
std::string first_scalars(std::string_view text, std::size_t count);

// `text` as valid UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// A path as text for records, answers and messages: a lossy conversion, since
// a folder's name need not be valid UTF-8.
std::string path_text(const std::filesystem::path& path);

}  // namespace halcyon
