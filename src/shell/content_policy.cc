#include "shell/content_policy.h"

#include <initializer_list>

namespace halcyon {

std::vector<std::string> split_sources(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
      if (!item.empty()) out.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) out.push_back(std::move(item));
  return out;
}

namespace {

// Joins a directive name with its sources, skipping empty settings.
std::string directive(const std::string& name, std::initializer_list<std::vector<std::string>> groups) {
  std::string out = name;
  for (const auto& group : groups)
    for (const auto& source : group) out += ' ' + source;
  return out;
}

std::vector<std::string> one(const std::string& s) { return split_sources(s); }

}  // namespace

std::string content_security_policy(const BuildSettings& s, const std::vector<std::string>& bridge_endpoints) {
  const std::vector<std::string> self{"'self'"};
  const std::vector<std::string> page_origins = s.dev ? split_sources(s.page_origins) : std::vector<std::string>{};
  const std::vector<std::string> directives{
      directive("default-src", {self}),
      directive("media-src", {self, {"data:", "blob:"}}),
      directive("img-src", {self, {"https:", "data:"}}),
      directive("style-src", {self, {"'unsafe-inline'"}, one(s.font_css_origin)}),
      directive("font-src", {one(s.font_file_origin)}),
      directive("script-src", {self, one(s.paypal_sources)}),
      directive("frame-src", {one(s.paypal_frames)}),
      directive("connect-src", {self, bridge_endpoints, one(s.store_origins), page_origins, one(s.paypal_frames)}),
      // The page is one document: no form may navigate it, not even to itself.
      "form-action 'none'",
  };
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

}  // namespace halcyon
