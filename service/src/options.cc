/*
 * Turns the service's command-line arguments into an Options value, and supplies the password-cost
 * and hashing-thread defaults that Options starts from. parse_options reads the arguments strictly
 * as flag and value pairs and hands each value to a small validator (parse_listen, count_value,
 * percent_value, test_payments_value, payment_fee_value). It stops at the first bad value with an
 * error that names it. Checks that involve several flags run only after the whole list is read, so
 * flags may come in any order.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <thread>

#include <sodium.h>

namespace halcyon::store {

PasswordCost interactive_password_cost() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost minimum_password_cost() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

// hardware_concurrency may return 0 when the count is unknown; the max keeps at least one hashing
// thread.
std::size_t default_hash_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

const char* const kUsage =
    "usage: halcyon-store --listen HOST:PORT --data DIR --catalog FILE [options]\n"
    "       halcyon-store keygen --out FILE      write a new release signing key, print its public key\n"
    "       halcyon-store pubkey --key FILE      print the public key of a signing key\n"
    "       halcyon-store grant --data DIR ACCOUNT GAME   record that ACCOUNT (e-mail or username) owns GAME\n"
    "       halcyon-store credit --data DIR ACCOUNT CENTS --reason TEXT   grant ACCOUNT credit (a refund, a promotion)\n"
    "       halcyon-store cashouts --data DIR [--paid ID]   list the cash-outs to pay, or record one as paid\n"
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
    "  --test-payments METHODS   DEVELOPMENT AND TESTS ONLY: the built-in test payment provider plays the\n"
    "                            payment methods listed (card,paypal,hosted or all) with its own pages\n"
    "  --resale-fee PERCENT      the store's share of a used copy's price (default 10)\n"
    "  --payment-fee PCT[+CENTS] what the payment provider keeps of each payment, paid from the store's share,\n"
    "                            such as 2.9+30 (default 0)\n"
    "  --contributor-share PCT   contributors' share of the store's revenue after fees (default 0)\n"
    "  --trusted-proxy ADDR      a front at ADDR (e.g. 127.0.0.1) names the client in X-Forwarded-For (repeatable)\n";

Expected<std::pair<std::string, int>> parse_listen(const std::string& text) {
  // rfind splits at the last colon, so "[::1]:8080" gives host "[::1]", which is then unbracketed
  // to "::1", and port 8080. A colon at index 0 (":8080") is refused because the host would be
  // empty.
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::unexpected("--listen wants HOST:PORT, got " + text);
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port_text = text.substr(colon + 1);
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The port must use the whole text: "80x" stops early and fails the end check. 0 is accepted,
  // since the range is 0 to 65535.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535)
    return std::unexpected("--listen: bad port " + port_text);
  return std::pair{host, port};
}

namespace {

// A whole number from 1 to max.
Expected<std::uint64_t> count_value(const std::string& name, const std::string& text, std::uint64_t max) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars on an unsigned type refuses a sign and reports overflow as an error, so "-1", "+5"
  // and "99999999999999999999" all fail here. 0 fails the lower bound.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 1 || v > max)
    return std::unexpected(name + " wants a whole number from 1 to " + std::to_string(max) + ", got " + text);
  return v;
}

// A whole percent from 0 to `max`.
Expected<int> percent_value(const std::string& name, const std::string& text, int max) {
  // count_value refuses 0, so the exact text "0" is let through by hand; "00" still fails. The
  // narrower error is replaced with one that names percents, so "95" with a max of 90 reads as a
  // bad percent.
  auto n = text == "0" ? Expected<std::uint64_t>(0) : count_value(name, text, static_cast<std::uint64_t>(max));
  if (!n) return std::unexpected(name + " wants a whole percent from 0 to " + std::to_string(max) + ", got " + text);
  return static_cast<int>(*n);
}

Expected<TestPayments> test_payments_value(const std::string& text) {
  TestPayments t;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    // Takes the piece up to the next comma, or the rest of the text. An empty piece, as in "" or
    // "card,", matches no name and fails.
    std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Flags are only ever set, never cleared, so a repeated name or "all" combined with others
    // does no harm.
    if (name == "card") t.card = true;
    else if (name == "paypal") t.paypal = true;
    else if (name == "hosted") t.hosted = true;
    else if (name == "all") t.card = t.paypal = t.hosted = true;
    else return std::unexpected("--test-payments wants a list of card, paypal and hosted (or all), got " + text);
    // The loop ends only after the last piece with no comma after it, or on the first unknown
    // name.
    if (comma == std::string::npos) return t;
    start = comma + 1;
  }
}

// "2.9" or "2.9+30": a per cent with at most two decimals, then fixed cents.
Expected<PaymentFee> payment_fee_value(const std::string& text) {
  // Worked example: "2.9+30" gives whole 2 and one decimal digit 9, scaled to 90, so 290 basis
  // points and 30 cents. PaymentFee::of(1000) is then (290000 + 5000) / 10000 + 30 = 59 cents.
  const auto bad = std::unexpected("--payment-fee wants PERCENT or PERCENT+CENTS, such as 2.9+30, got " + text);
  auto plus = text.find('+');
  // With no '+', plus is npos and the whole text is the percent.
  std::string pct = text.substr(0, plus);
  PaymentFee fee;
  std::size_t i = 0;
  std::int64_t whole = 0, frac = 0;
  // At most three integer digits are read. "1000" stops at its fourth digit, which is not '.', and
  // fails.
  for (; i < pct.size() && i < 3 && std::isdigit(static_cast<unsigned char>(pct[i])); ++i) whole = whole * 10 + (pct[i] - '0');
  if (i == 0) return bad;
  if (i < pct.size()) {
    // After the digits, only a '.' followed by one or two more characters may come, so "2.",
    // "2.345" and "2x" all fail.
    if (pct[i] != '.' || i + 1 == pct.size() || pct.size() - i - 1 > 2) return bad;
    for (std::size_t j = i + 1; j < pct.size(); ++j) {
      if (!std::isdigit(static_cast<unsigned char>(pct[j]))) return bad;
      frac = frac * 10 + (pct[j] - '0');
    }
    // A single decimal digit means tenths, so it is scaled to hundredths: "2.9" gives 90, while
    // "2.09" gives 9.
    if (pct.size() - i - 1 == 1) frac *= 10;
  }
  fee.basis_points = whole * 100 + frac;
  // The cap is 10000 basis points, which is 100 %, so "100.5" fails.
  if (fee.basis_points > 10000) return bad;
  if (plus != std::string::npos) {
    std::string cents = text.substr(plus + 1);
    auto [end, ec] = std::from_chars(cents.data(), cents.data() + cents.size(), fee.cents);
    // The fixed part must be a whole number of cents from 0 to 10000. "2.9+" fails because the
    // cents text is empty.
    if (cents.empty() || ec != std::errc() || end != cents.data() + cents.size() || fee.cents < 0 || fee.cents > 10000)
      return bad;
  }
  return fee;
}

}  // namespace

Expected<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  // The default rewrite source comes from a build-time definition and is replaced by
  // --catalog-store-url.
  o.catalog_store_url = HALCYON_PRODUCTION_STORE_URL;
  // The first --page-origin drops the built-in default origin; later ones are appended to the
  // list.
  bool origins_given = false;
  bool have_data = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every option takes a value, so a flag in last place fails. A stray word is read as a flag
    // name, swallows the next argument as its value and then fails as an unknown option.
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
      // A later --program for the same ID replaces the earlier file.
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
      // Any byte count from 1 up to half the largest 64-bit value is accepted; a quota of 0 is
      // refused.
      auto n = count_value(a, v, UINT64_MAX / 2);
      if (!n) return std::unexpected(n.error());
      o.cloud_quota = *n;
    } else if (a == "--test-payments") {
      auto t = test_payments_value(v);
      if (!t) return std::unexpected(t.error());
      o.test_payments = *t;
    } else if (a == "--resale-fee") {
      // A fee of 100 % or more would leave the seller nothing.
      auto n = percent_value(a, v, 90);
      if (!n) return std::unexpected(n.error());
      o.resale_fee_pct = *n;
    } else if (a == "--payment-fee") {
      auto f = payment_fee_value(v);
      if (!f) return std::unexpected(f.error());
      o.payment_fee = *f;
    } else if (a == "--contributor-share") {
      auto n = percent_value(a, v, 100);
      if (!n) return std::unexpected(n.error());
      o.contributor_share_pct = *n;
    } else {
      return std::unexpected("unknown option " + a);
    }
  }
  if (!have_data) return std::unexpected("--data DIR is required");
  if (o.catalog.empty()) return std::unexpected("--catalog FILE is required");
  // Release files are served signed, so a releases directory without a signing key is refused.
  if (o.releases_dir && !o.signing_key) return std::unexpected("--releases needs --signing-key");
  return o;
}

}  // namespace halcyon::store
