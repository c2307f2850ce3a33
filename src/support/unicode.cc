#include "support/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace halcyon {

namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  // ICU takes 32-bit lengths; nothing this program handles comes near that.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return {};
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString s = from_utf8(text);
  // The root locale: the same result whatever language the player's system uses.
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string trim_unicode_space(std::string_view text) {
  icu::UnicodeString s = from_utf8(text);
  int32_t begin = 0;
  int32_t end = s.length();
  while (begin < end && u_isUWhiteSpace(s.char32At(begin))) begin = s.moveIndex32(begin, 1);
  while (end > begin) {
    int32_t prev = s.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(s.char32At(prev))) break;
    end = prev;
  }
  return to_utf8(s.tempSubStringBetween(begin, end));
}

std::string first_scalars(std::string_view text, std::size_t count) {
  icu::UnicodeString s = from_utf8(text);
  const auto n = static_cast<int32_t>(std::min<std::size_t>(count, static_cast<std::size_t>(s.length())));
  return to_utf8(s.tempSubString(0, s.moveIndex32(0, n)));
}

std::string lossy_utf8(std::string_view text) { return to_utf8(from_utf8(text)); }

std::string path_text(const std::filesystem::path& path) {
  const std::u8string native = path.u8string();
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(native.data()), native.size()));
}

}  // namespace halcyon
