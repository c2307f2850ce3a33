#pragma once
// The property the fuzzer and the corpus replay check: whatever the entry
// names, every planned path stays inside the install folder, by both Linux
// and Windows reading.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/install/archive_plan.h"

namespace halcyon::fuzz {

// Input: entry names separated by "\n"; a name of exactly "\x01" stands for
// an entry whose name cannot be read.
inline std::vector<std::optional<std::string>> names_from(std::string_view input) {
  std::vector<std::optional<std::string>> names;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view name = input.substr(start, end - start);
    if (name == "\x01") {
      names.emplace_back();
    } else {
      names.emplace_back(std::string(name));
    }
    start = end + 1;
  }
  return names;
}

// A single character (any, in UTF-8) and a colon: a drive to Windows.
inline bool drive_like(std::string_view part) {
  const std::size_t colon = part.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 4) return false;
  std::size_t lead_bytes = 0;  // bytes before the colon that start a character
  for (std::size_t i = 0; i < colon; ++i) {
    if ((static_cast<unsigned char>(part[i]) & 0xC0) != 0x80) ++lead_bytes;
  }
  return lead_bytes <= 1;
}

// Empty when the plan is sound, else what is wrong.
inline std::string plan_problem(std::string_view input) {
  namespace fs = std::filesystem;
  const auto names = names_from(input);
  const ArchivePlan plan = plan_archive(names);
  if (plan.entries.size() != names.size()) return "one planned entry per name";
  std::size_t written = 0;
  for (const auto& name : names) {
    const auto safe = name ? safe_relative_name(*name) : std::nullopt;
    if (safe && !safe->empty()) ++written;
  }
  if (plan.flatten && written < 2) return "flattened a single written entry";
  const fs::path root = "/install/folder";
  for (const auto& entry : plan.entries) {
    if (!entry) continue;
    const std::string& p = entry->path;
    if (p.empty()) return "empty path planned";
    if (p.find('\\') != std::string::npos || p.find('\0') != std::string::npos) return "separator or NUL: " + p;
    if (p.front() == '/') return "absolute: " + p;
    std::size_t start = 0;
    while (start <= p.size()) {
      std::size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      std::string_view part = std::string_view(p).substr(start, end - start);
      if (part.empty() || part.find_first_not_of(". ") == std::string_view::npos) return "dot or empty component: " + p;
      if (drive_like(part)) return "drive-like component: " + p;
      start = end + 1;
    }
    const fs::path joined = (root / p).lexically_normal();
    const auto rel = joined.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return "leaves the folder: " + p;
  }
  return {};
}

}  // namespace halcyon::fuzz
