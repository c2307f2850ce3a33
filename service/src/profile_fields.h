#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace halcyon::store {

// What a player may choose for the account and profile. Each checked_* gives
// the value to store or throws HttpError 400 with a sentence naming the rule.

inline constexpr std::size_t kMaxDisplayName = 32;  // characters
inline constexpr std::size_t kMaxBio = 400;         // characters
inline constexpr std::size_t kMaxShowcase = 6;
inline constexpr std::array<std::string_view, 8> kAccents = {"#1f7fd8", "#12a3b4", "#f7871f", "#e0459b",
                                                             "#8b5cf6", "#22c55e", "#ef4444", "#eab308"};

// 3 to 24 ASCII letters, digits, "_", "-" and ".".
bool valid_username(std::string_view name);
std::string checked_username(const std::string& name);
// Trimmed; 1 to 32 characters, none a control character.
std::string checked_display_name(const std::string& name);
// At most 400 characters; line breaks are kept.
std::string checked_bio(const std::string& bio);
// One of the eight accent colours, in any letter case.
std::string checked_accent(const std::string& accent);
// Empty, or an http(s) URL with a host and no quote, parenthesis, backslash,
// blank or control character (it ends up in CSS and attributes).
std::string checked_background(const std::string& url);

// The kind of an image, known from its first bytes alone.
struct ImageKind {
  std::string_view mime;
  std::string_view extension;
};
// PNG, JPEG, WebP or GIF; nothing for anything else (SVG included).
std::optional<ImageKind> image_kind(std::string_view bytes);
// The kind of a stored picture from its extension, as image_kind named it.
std::optional<ImageKind> image_kind_of_extension(std::string_view extension);

}  // namespace halcyon::store
