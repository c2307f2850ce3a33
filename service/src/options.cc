#include "options.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include <sodium.h>

namespace halcyon::store {

PasswordCost interactive_password_cost() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost minimum_password_cost() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::size_t default_hash_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

const char* const kUsage =
    "usage: halcyon-store --listen HOST:PORT --data DIR --catalog FILE [options]\n"
    "       halcyon-store keygen --out FILE      write a new release signing key, print its public key\n"
    "       halcyon-store pubkey --key FILE      print the public key of a signing key\n"
    "       halcyon-store grant --data DIR ACCOUNT GAME   record that ACCOUNT (e-mail or username) owns GAME\n"
    "       halcyon-store badge --data DIR ACCOUNT BADGE  give ACCOUNT a badge (ceo, developer, contributor, founder)\n"
    "options:\n"
    "  --public-url URL          base URL clients use to reach this service (default http://HOST:PORT)\n"
    "  --catalog-store-url URL   base URL of the store's own downloads in the catalog, rewritten to --public-url\n"
    "                            (default " HALCYON_PRODUCTION_STORE_URL ")\n"
    "  --page-origin ORIGIN      origin allowed to call from a page (repeatable; default halcyon://app)\n"
    "  --standin FILE            program packed as the maker's games\n"
    "  --program ID=FILE         program packed for the game ID instead of the stand-in (repeatable)\n"
    "  --owner-code-file FILE    file holding the owner code that makes an account a CEO account\n"
    "  --releases DIR            launcher releases: DIR/release.json {\"version\", \"file\"} and the files\n"
    "  --signing-key FILE        Ed25519 key (from keygen) that signs release files\n"
    "  --threads N               connections served at once (default 128)\n"
    "  --header-timeout SECONDS  time for a request's line and headers (default 10)\n"
    "  --idle-timeout SECONDS    time a kept-alive connection may wait for its next request (default 5)\n"
    "  --hash-threads N          passwords hashed at once (default: one per processor)\n"
    "  --hash-queue N            sign-ins that may wait for hashing; more are answered 503 (default 32)\n"
    "  --cloud-quota BYTES       cloud save bytes one account may keep (default 100000000)\n"
    "  --gog FILE                GOG.com's catalog served at /gog (JSON {\"games\": [...]}; default none)\n"
    "  --trusted-proxy ADDR      a front at ADDR (e.g. 127.0.0.1) names the client in X-Forwarded-For (repeatable)\n";

Expected<std::pair<std::string, int>> parse_listen(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::unexpected("--listen wants HOST:PORT, got " + text);
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port_text = text.substr(colon + 1);
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535)
    return std::unexpected("--listen: bad port " + port_text);
  return std::pair{host, port};
}

namespace {

// A whole number from 1 to max.
Expected<std::uint64_t> count_value(const std::string& name, const std::string& text, std::uint64_t max) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 1 || v > max)
    return std::unexpected(name + " wants a whole number from 1 to " + std::to_string(max) + ", got " + text);
  return v;
}

}  // namespace

Expected<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  o.catalog_store_url = HALCYON_PRODUCTION_STORE_URL;
  bool origins_given = false;
  bool have_data = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return std::unexpected("missing value for " + a);
    const std::string& v = args[++i];
    if (a == "--listen") {
      auto l = parse_listen(v);
      if (!l) return std::unexpected(l.error());
      o.host = l->first;
      o.port = l->second;
    } else if (a == "--data") {
      o.data_dir = v;
      have_data = true;
    } else if (a == "--catalog") {
      o.catalog = v;
    } else if (a == "--public-url") {
      o.public_url = v;
    } else if (a == "--catalog-store-url") {
      o.catalog_store_url = v;
    } else if (a == "--page-origin") {
      if (!origins_given) o.page_origins.clear();
      origins_given = true;
      o.page_origins.push_back(v);
    } else if (a == "--standin") {
      o.standin = v;
    } else if (a == "--program") {
      auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) return std::unexpected("--program wants ID=FILE, got " + v);
      o.programs[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (a == "--owner-code-file") {
      o.owner_code_file = v;
    } else if (a == "--trusted-proxy") {
      o.trusted_proxies.push_back(v);
    } else if (a == "--releases") {
      o.releases_dir = v;
    } else if (a == "--signing-key") {
      o.signing_key = v;
    } else if (a == "--gog") {
      o.gog_file = v;
    } else if (a == "--threads" || a == "--hash-threads" || a == "--hash-queue") {
      auto n = count_value(a, v, 4096);
      if (!n) return std::unexpected(n.error());
      (a == "--threads" ? o.http.threads : a == "--hash-threads" ? o.hash_threads : o.hash_queue) = *n;
    } else if (a == "--header-timeout" || a == "--idle-timeout") {
      auto n = count_value(a, v, 3600);
      if (!n) return std::unexpected(n.error());
      (a == "--header-timeout" ? o.http.header_timeout : o.http.idle_timeout) = std::chrono::seconds(*n);
    } else if (a == "--cloud-quota") {
      auto n = count_value(a, v, UINT64_MAX / 2);
      if (!n) return std::unexpected(n.error());
      o.cloud_quota = *n;
    } else {
      return std::unexpected("unknown option " + a);
    }
  }
  if (!have_data) return std::unexpected("--data DIR is required");
  if (o.catalog.empty()) return std::unexpected("--catalog FILE is required");
  if (o.releases_dir && !o.signing_key) return std::unexpected("--releases needs --signing-key");
  return o;
}

}  // namespace halcyon::store
