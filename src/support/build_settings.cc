#include "support/build_settings.h"

#include <cstdlib>

#include "build_config.h"

namespace halcyon {

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  for (char c : text) {
    if (c == ',') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) out.push_back(item);
  return out;
}

namespace {

void override_from_env([[maybe_unused]] std::string& value, [[maybe_unused]] const char* name) {
#if HALCYON_DEV_BUILD
  if (const char* v = std::getenv(name); v != nullptr) value = v;
#endif
}

BuildSettings make() {
  BuildSettings s;
  s.version = HALCYON_VERSION;
  s.dev = HALCYON_DEV_BUILD != 0;
  s.store_url = HALCYON_STORE_URL;
  s.store_origins = HALCYON_STORE_ORIGINS;
  s.update_prefix = HALCYON_UPDATE_PREFIX;
  s.update_pubkey_hex = HALCYON_UPDATE_PUBKEY;
  std::string checkout = HALCYON_CHECKOUT_PREFIXES;
  s.extra_origin = HALCYON_EXTRA_ORIGIN;
  s.font_css_origin = HALCYON_FONT_CSS_ORIGIN;
  s.font_file_origin = HALCYON_FONT_FILE_ORIGIN;
  s.paypal_sources = HALCYON_PAYPAL_SOURCES;
  s.paypal_frames = HALCYON_PAYPAL_FRAMES;
  override_from_env(s.store_url, "HALCYON_STORE_URL");
  override_from_env(checkout, "HALCYON_CHECKOUT_PREFIXES");
  override_from_env(s.update_prefix, "HALCYON_UPDATE_PREFIX");
  override_from_env(s.update_pubkey_hex, "HALCYON_UPDATE_PUBKEY");
  override_from_env(s.extra_origin, "HALCYON_EXTRA_ORIGIN");
  override_from_env(s.page_origins, "HALCYON_PAGE_ORIGINS");
  override_from_env(s.wine_program, "HALCYON_WINE");
#if HALCYON_DEV_BUILD
  s.report_ready = std::getenv("HALCYON_BENCH_READY") != nullptr;
#endif
  while (!s.store_url.empty() && s.store_url.back() == '/') s.store_url.pop_back();
  s.checkout_prefixes = split_list(checkout);
  return s;
}

}  // namespace

const BuildSettings& build_settings() {
  static const BuildSettings settings = make();
  return settings;
}

}  // namespace halcyon
