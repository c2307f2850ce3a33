#include "host/install/archive_plan.h"

#include <algorithm>

namespace halcyon {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "C:" and the like: Windows reads any single character followed by a colon
// as a drive, not only a letter, so a colon after at most one character (of
// however many UTF-8 bytes, stray ones included) is refused. Refused in every
// component, not only the first, because flattening can bring any second
// component to the front.
bool has_drive_prefix(std::string_view component) {
  const std::size_t colon = component.find(':');
  if (colon == std::string_view::npos || colon > 4) return false;
  const auto starts = std::count_if(component.begin(), component.begin() + static_cast<std::ptrdiff_t>(colon),
                                    [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return starts <= 1;
}

// Windows drops trailing dots and spaces from a name, so "..." or ". ." would
// quietly become "." or "..".
bool only_dots_and_spaces(std::string_view component) {
  return std::all_of(component.begin(), component.end(), [](char c) { return c == '.' || c == ' '; });
}

}  // namespace

std::optional<std::string> safe_relative_name(std::string_view stored) {
  if (stored.find('\0') != std::string_view::npos) return std::nullopt;
  if (!stored.empty() && is_separator(stored.front())) return std::nullopt;  // root or UNC prefix

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= stored.size()) {
    std::size_t end = start;
    while (end < stored.size() && !is_separator(stored[end])) ++end;
    std::string_view part = stored.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;  // climbs above the starting level
      parts.pop_back();
      continue;
    }
    if (has_drive_prefix(part) || only_dots_and_spaces(part)) return std::nullopt;
    parts.push_back(part);
  }

  std::string rel;
  for (std::string_view part : parts) {
    if (!rel.empty()) rel += '/';
    rel += part;
  }
  return rel;
}

bool is_folder_name(std::string_view stored) { return !stored.empty() && is_separator(stored.back()); }

ArchivePlan plan_archive(const std::vector<std::optional<std::string>>& names, TopFolder top) {
  std::vector<std::optional<std::string>> safe;
  safe.reserve(names.size());
  std::optional<std::string> first_component;
  bool several_first_components = false;
  // Only entries that will be written count: refused ones must not decide
  // the layout of the ones that are.
  std::size_t written = 0;
  for (const auto& name : names) {
    safe.push_back(name ? safe_relative_name(*name) : std::nullopt);
    if (!safe.back() || safe.back()->empty()) continue;
    ++written;
    std::string_view path = *safe.back();
    std::string_view first = path.substr(0, path.find('/'));
    if (!first_component) {
      first_component = std::string(first);
    } else if (*first_component != first) {
      several_first_components = true;
    }
  }

  ArchivePlan plan;
  plan.flatten =
      top == TopFolder::DropSingle && written >= 2 && first_component && !several_first_components;
  plan.entries.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!safe[i]) {
      plan.entries.emplace_back();
      continue;
    }
    std::string rel = std::move(*safe[i]);
    if (plan.flatten) {
      std::size_t slash = rel.find('/');
      rel = slash == std::string::npos ? std::string() : rel.substr(slash + 1);
    }
    if (rel.empty()) {
      plan.entries.emplace_back();
      continue;
    }
    plan.entries.push_back(PlannedEntry{std::move(rel), is_folder_name(*names[i])});
  }
  return plan;
}

}  // namespace halcyon
