/*
 * Checks and normalises the fields a player submits for the account and profile, and recognises
 * uploaded pictures by their leading signature bytes. Each checked_* either returns the value to
 * store or throws HttpError 400 with a sentence naming the rule. The username and bio are returned
 * as sent, the display name trimmed and the accent lower-cased. image_kind and
 * image_kind_of_extension use the same four ImageKind constants, so an extension taken from
 * image_kind maps back to the same MIME type.
 */
#include "profile_fields.h"

#include <algorithm>
#include <cctype>

#include "http_util.h"
#include "support/unicode.h"

namespace halcyon::store {

bool valid_username(std::string_view name) {
  // Bytes from 0x80 up are refused before isalnum sees them, so any non-ASCII letter fails.
  // Because only ASCII passes, size() counts characters as well as bytes.
  return name.size() >= 3 && name.size() <= 24 && std::ranges::all_of(name, [](unsigned char c) {
           return (c < 0x80 && std::isalnum(c)) || c == '_' || c == '-' || c == '.';
         });
}

std::string checked_username(const std::string& name) {
  if (!valid_username(name))
    throw HttpError{400, "a username has 3 to 24 characters: letters, digits, \"_\", \"-\" or \".\""};
  return name;
}

std::string checked_display_name(const std::string& name) {
  // Trimming comes first, so a name made only of spaces ends up empty and is refused. The stored
  // value never carries leading or trailing blanks.
  std::string trimmed = trim_unicode_space(name);
  if (trimmed.empty() || longer_than(trimmed, kMaxDisplayName) || has_control(trimmed))
    throw HttpError{400, "a display name has 1 to " + std::to_string(kMaxDisplayName) + " characters"};
  return trimmed;
}

std::string checked_bio(const std::string& bio) {
  // Length is checked before control characters, so an overlong bio gets the length message even
  // when it also holds control characters. Unlike the display name, the bio is stored untrimmed.
  if (longer_than(bio, kMaxBio)) throw HttpError{400, "a bio has at most " + std::to_string(kMaxBio) + " characters"};
  if (has_control(bio, true)) throw HttpError{400, "the bio holds characters that cannot be shown"};
  return bio;
}

std::string checked_accent(const std::string& accent) {
  std::string lower = accent;
  // Lower-casing first makes "#1F7FD8" match the table entry "#1f7fd8", and the lower-cased form
  // is what gets stored.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::ranges::find(kAccents, lower) == kAccents.end())
    throw HttpError{400, "the accent colour must be one of the eight offered"};
  return lower;
}

std::string checked_background(const std::string& url) {
  // An empty address means no background and is accepted as it is.
  if (url.empty()) return url;
  const HttpError bad{400, "the background must be an http or https address without quotes, parentheses, "
                           "backslashes or blanks"};
  std::string_view rest = url;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  else if (rest.starts_with("http://")) rest.remove_prefix(7);
  else throw bad;
  // A host must follow the scheme.
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') throw bad;
  // The length is checked after the scheme and host, so a bad scheme gets the general message
  // whatever its length.
  if (url.size() > 2048) throw HttpError{400, "the background address is too long"};
  // Any of these characters could end a quoted CSS url() or an HTML attribute value.
  constexpr std::string_view refused = "\"'()\\`<>";
  // Printable ASCII only, which also keeps out blanks beyond the space (a
  // browser sends other characters percent-encoded anyway).
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || refused.find(static_cast<char>(c)) != std::string_view::npos) throw bad;
  return url;
}

namespace {

constexpr ImageKind kPng{"image/png", "png"};
constexpr ImageKind kJpeg{"image/jpeg", "jpg"};
constexpr ImageKind kWebp{"image/webp", "webp"};
constexpr ImageKind kGif{"image/gif", "gif"};

}  // namespace

// starts_with is false on a buffer that is too short. The WebP test checks the size before substr,
// so substr never throws.
std::optional<ImageKind> image_kind(std::string_view b) {
  using namespace std::string_view_literals;
  if (b.starts_with("\x89PNG\r\n\x1a\n"sv)) return kPng;
  if (b.starts_with("\xff\xd8\xff"sv)) return kJpeg;
  if (b.size() >= 12 && b.starts_with("RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return kWebp;
  if (b.starts_with("GIF87a"sv) || b.starts_with("GIF89a"sv)) return kGif;
  return std::nullopt;
}

// Only the four extensions above are known. "jpg" finds JPEG, but "jpeg" finds nothing.
std::optional<ImageKind> image_kind_of_extension(std::string_view extension) {
  for (const auto& k : {kPng, kJpeg, kWebp, kGif})
    if (k.extension == extension) return k;
  return std::nullopt;
}

}  // namespace halcyon::store
