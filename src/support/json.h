#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halcyon {

// Member order matters: the store file's written form and the catalog handed
// to the page keep the order they were built or received in.
using json = nlohmann::ordered_json;

template <class T>
using Expected = std::expected<T, std::string>;

// Parses a JSON text, rejecting any object that holds the same key twice.
// Returns nullopt for anything that is not exactly one valid JSON value.
std::optional<json> parse_json_strict(std::string_view text);

// Parses a JSON text as received, or nullopt when it is not JSON.
std::optional<json> parse_json(std::string_view text);

// The same, with the JSON reader's description of what is wrong.
Expected<json> parse_json_explained(std::string_view text);

// Two-space pretty form with ": ", "{}" for empty objects, no final newline.
// Text that is not UTF-8 is written with U+FFFD in place of each invalid
// sequence, so this never fails.
std::string pretty_json(const json& value);

}  // namespace halcyon
