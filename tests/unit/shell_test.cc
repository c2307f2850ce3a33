/*
 * Tests the shell's pure helpers against exact expected outputs: the content security policy built
 * from BuildSettings, page content types and path fallback, navigation decisions for the main and
 * outside windows, and the boot object embedded in the bridge script. Inputs come from
 * production() or inline case tables, so the tests fix directive order, fallback order and scheme
 * and host matching. Tests share no state, and each call to production() returns a fresh value.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/bridge_script.h"
#include "shell/content_policy.h"
#include "shell/navigation.h"
#include "shell/page_files.h"
#include "support/json.h"

namespace halcyon {
namespace {

// Release-like settings; dev and page_origins stay at their defaults, and the dev test sets them
// on a copy.
BuildSettings production() {
  BuildSettings s;
  s.version = "0.2.10";
  s.store_url = "https://store.halcyon.games";
  s.store_origins = "https://*.halcyon.games";
  s.font_css_origin = "https://fonts.googleapis.com";
  s.font_file_origin = "https://fonts.gstatic.com";
  s.paypal_sources = "https://www.paypal.com https://*.paypal.com https://*.paypalobjects.com";
  s.paypal_frames = "https://www.paypal.com https://*.paypal.com";
  return s;
}

// Exact equality pins directive order and single spaces: script-src gets 'self' plus
// paypal_sources, frame-src gets paypal_frames, and connect-src gets 'self', store_origins, then
// the paypal_frames entries. The empty list adds no bridge endpoints.
TEST(ContentPolicy, ProductionDirectivesInOrder) {
  EXPECT_EQ(content_security_policy(production(), {}),
            "default-src 'self'; media-src 'self' data: blob:; img-src 'self' https: data:; "
            "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; font-src https://fonts.gstatic.com; "
            "script-src 'self' https://www.paypal.com https://*.paypal.com https://*.paypalobjects.com; "
            "frame-src https://www.paypal.com https://*.paypal.com; "
            "connect-src 'self' https://*.halcyon.games https://www.paypal.com https://*.paypal.com; "
            "form-action 'none'");
}

// Expected connect-src order is 'self', bridge endpoints in the order passed, store origins, then
// page origins in dev builds only, then the payment frame origins.
TEST(ContentPolicy, ConnectSourcesAddBridgeEndpointsAndDevelopmentOrigins) {
  BuildSettings s = production();
  // Comma-separated input; the expected policy shows the origins joined by single spaces.
  s.page_origins = "http://127.0.0.1:8787, http://localhost:9000";
  const std::string connect = "connect-src 'self' bridge: http://bridge.localhost https://*.halcyon.games";
  // A release build never widens the policy from the environment.
  std::string release = content_security_policy(s, {"bridge:", "http://bridge.localhost"});
  // The payment origin must follow the store origins directly, so nothing from page_origins sits
  // between them.
  EXPECT_NE(release.find(connect + " https://www.paypal.com"), std::string::npos) << release;
  EXPECT_EQ(release.find("127.0.0.1"), std::string::npos);

  s.dev = true;
  std::string dev = content_security_policy(s, {"bridge:", "http://bridge.localhost"});
  EXPECT_NE(dev.find(connect + " http://127.0.0.1:8787 http://localhost:9000 https://www.paypal.com"),
            std::string::npos)
      << dev;
  // The whole policy must come out as one line with no line break.
  EXPECT_EQ(dev.find('\n'), std::string::npos);
}

// The type follows the extension only. "/a.b/noext" shows that a dot in a folder name is not an
// extension, and ".HTMLX" matches nothing known.
TEST(PageFiles, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},       {"/app.js", "text/javascript"}, {"/social.js", "text/javascript"},
      {"/styles.css", "text/css"},        {"/logo.png", "image/png"},     {"/catalog.json", "application/json"},
      {"/a.b/noext", "application/octet-stream"}, {"/x.HTMLX", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(page_content_type(path), type) << path;
  EXPECT_TRUE(is_page_document(page_content_type("/index.html")));
  EXPECT_FALSE(is_page_document(page_content_type("/app.js")));
}

// Resolution tries the exact file, then path + ".html", then "/index.html". For example, "/social"
// checks "/social.html", which is missing, and falls back to index even though "/social.js"
// exists.
TEST(PageFiles, ResolvesToFileThenHtmlThenIndex) {
  const std::set<std::string, std::less<>> files{"/index.html", "/social.js", "/about.html"};
  // std::less<> makes the set transparent, so contains() takes the string_view without building a
  // string.
  auto exists = [&](std::string_view p) { return files.contains(p); };
  const std::pair<const char*, const char*> cases[] = {
      {"/social.js", "/social.js"}, {"/about", "/about.html"},   {"/", "/index.html"},
      {"", "/index.html"},          {"/nope", "/index.html"},    {"/social", "/index.html"},
      {"/about.html", "/about.html"}, {"/../etc/passwd", "/index.html"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(resolve_page_path(path, exists), want) << path;
}

// Own-origin URIs load only when the host is exactly "app" and no new window is asked for. Links
// to http(s) or mailto open outside, with the scheme matched case-insensitively, even for a new
// window. A non-link https load is allowed, and file, javascript, data and slashless https are
// refused.
TEST(Navigation, MainWindowKeepsItsOrigin) {
  struct Case {
    const char* uri;
    bool link;
    bool new_window;
    Navigation want;
  };
  const Case cases[] = {
      {"halcyon://app/index.html", false, false, Navigation::Load},
      {"halcyon://app/", true, false, Navigation::Load},
      {"halcyon://app", false, false, Navigation::Load},
      {"halcyon://application/x", false, false, Navigation::Refuse},
      {"halcyon://other/index.html", false, false, Navigation::Refuse},
      {"halcyon://app/index.html", false, true, Navigation::Refuse},
      {"https://example.com/", true, false, Navigation::OpenOutside},
      {"HTTP://example.com/", true, true, Navigation::OpenOutside},
      {"mailto:help@halcyon.games", true, false, Navigation::OpenOutside},
      {"mailto:help@halcyon.games", false, false, Navigation::Refuse},
      {"https://www.paypal.com/sdk", false, false, Navigation::Load},  // a frame; the policy decides
      {"https://example.com/", false, true, Navigation::Refuse},
      {"about:blank", false, false, Navigation::Load},
      {"file:///etc/passwd", true, false, Navigation::Refuse},
      {"file:///etc/passwd", false, false, Navigation::Refuse},
      {"javascript:alert(1)", true, false, Navigation::Refuse},
      {"data:text/html,hi", false, false, Navigation::Refuse},
      {"https:no-slashes", true, false, Navigation::Refuse},
  };
  // Several URIs repeat with different flags, so the failure message prints the link flag too.
  for (const auto& c : cases)
    EXPECT_EQ(main_window_navigation(c.uri, c.link, c.new_window), c.want) << c.uri << " link=" << c.link;
}

// The outside window loads only web pages. is_own_page needs the host to be exactly "app" and the
// own scheme at the very start.
TEST(Navigation, OutsideWindowShowsOnlyWebPages) {
  EXPECT_EQ(outside_window_navigation("https://www.paypal.com/checkout"), Navigation::Load);
  EXPECT_EQ(outside_window_navigation("halcyon://app/index.html"), Navigation::Refuse);
  EXPECT_EQ(outside_window_navigation("file:///home"), Navigation::Refuse);
  EXPECT_FALSE(is_own_page("halcyon://app.evil/"));
  EXPECT_FALSE(is_own_page("https://halcyon://app/"));
}

TEST(BridgeScript, CarriesKeyAndConfig) {
  BuildSettings s = production();
  const std::string script = bridge_script(s, "k3y");
  EXPECT_EQ(script.find("/*@boot*/"), std::string::npos);
  const std::string marker = "const boot = ";
  const auto at = script.find(marker);
  ASSERT_NE(at, std::string::npos);
  const auto end = script.find(";\n", at);
  // The length is end minus the marker's end, for example at=10 with a 13-character marker and
  // end=60 gives 37.
  auto boot = parse_json(script.substr(at + marker.size(), end - at - marker.size()));
  ASSERT_TRUE(boot);
  EXPECT_EQ((*boot)["key"], "k3y");
  // Parsed values are compared, so key order and whitespace in the literal don't matter. Config
  // carries no store_origins or payment settings.
  EXPECT_EQ((*boot)["config"],
            json::parse(R"({"storeUrl":"https://store.halcyon.games","version":"0.2.10","sep":"/",
                           "fontCssOrigin":"https://fonts.googleapis.com","fontFileOrigin":"https://fonts.gstatic.com"})"));
}

}  // namespace
}  // namespace halcyon
