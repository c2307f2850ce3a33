#pragma once
#include <string>
#include <vector>

namespace halcyon {

// The settings fixed when the program is built. A development build also
// takes overrides from HALCYON_* environment variables so tests can point the
// program at loopback servers; a release build never reads them.
struct BuildSettings {
  std::string version;
  bool dev = false;                // plain HTTP allowed, overrides read
  std::string store_url;           // no trailing slash
  std::string store_origins;       // connect-src entries for the store's hosting domain
  std::string update_prefix;
  std::string update_pubkey_hex;
  std::vector<std::string> checkout_prefixes;
  std::string extra_origin;
  std::string font_css_origin;
  std::string font_file_origin;
  std::string paypal_sources;
  std::string paypal_frames;
  std::string page_origins;        // extra connect sources (development only)
  std::string wine_program;        // the Wine starter instead of "wine" on PATH (development only)
  bool report_ready = false;       // print "ready" once the page has started (development only, for bench/)
};

const BuildSettings& build_settings();

// Splits on commas, dropping empty items.
std::vector<std::string> split_list(const std::string& text);

}  // namespace halcyon
