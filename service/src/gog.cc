#include "gog.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "support/unicode.h"

namespace halcyon::store {

namespace {

constexpr std::size_t kMaxShortText = 300;
constexpr std::size_t kMaxDescription = 20'000;
constexpr std::size_t kMaxListItems = 40;
constexpr std::int64_t kUnranked = 999;

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool web_url(const std::string& s) {
  return s.size() <= 2000 && (s.starts_with("https://") || s.starts_with("http://")) &&
         s.find_first_of(" \t\r\n") == std::string::npos;
}

// "9.99", "0", "59.9": what the page prints after "$".
bool decimal_text(const std::string& s) {
  auto dot = s.find('.');
  std::string_view whole = std::string_view(s).substr(0, dot);
  if (!is_digits(whole) || whole.size() > 7) return false;
  if (dot == std::string::npos) return true;
  std::string_view cents = std::string_view(s).substr(dot + 1);
  return is_digits(cents) && cents.size() <= 2;
}

bool iso_date(const std::string& s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && is_digits(s.substr(0, 4)) && is_digits(s.substr(5, 2)) &&
         is_digits(s.substr(8, 2));
}

std::optional<std::string> text_field(const json& raw, const char* key, std::size_t max) {
  auto it = raw.find(key);
  if (it == raw.end() || !it->is_string()) return std::nullopt;
  std::string v = it->get<std::string>();
  if (v.size() > max) return std::nullopt;
  return v;
}

json text_list(const json& raw, const char* key, bool urls) {
  json out = json::array();
  auto it = raw.find(key);
  if (it == raw.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (out.size() >= kMaxListItems) break;
    if (!v.is_string()) continue;
    std::string s = v.get<std::string>();
    if (s.empty() || (urls ? !web_url(s) : s.size() > kMaxShortText)) continue;
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::int64_t> whole_number(const json& raw, const char* key) {
  auto it = raw.find(key);
  if (it == raw.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v > 1'000'000'000'000ULL ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(v));
  }
  auto v = it->get<std::int64_t>();
  return v < 0 ? std::nullopt : std::optional<std::int64_t>(v);
}

std::string gog_product_id(const json& gog) {
  auto it = gog.find("id");
  if (it == gog.end()) return {};
  if (it->is_string()) return valid_gog_id(it->get<std::string>()) ? it->get<std::string>() : std::string();
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() > 0) return std::to_string(it->get<std::int64_t>());
  return {};
}

std::int64_t rank_of(const json& entry) { return entry["gog"].value("rank", kUnranked); }

json without_details(json entry) {
  entry.erase("description");
  entry.erase("size_mb");
  return entry;
}

class EmptySource final : public GogSource {
 public:
  std::vector<json> list() const override { return {}; }
  std::vector<json> search(std::string_view, std::size_t) const override { return {}; }
  std::optional<json> details(std::string_view) const override { return std::nullopt; }
};

class FileSource final : public GogSource {
 public:
  explicit FileSource(std::vector<json> entries) : entries_(std::move(entries)) {
    for (const auto& e : entries_) {
      std::string words = unicode_lower(e["title"].get<std::string>()) + '\n' +
                          unicode_lower(e.value("developer", std::string()));
      for (const auto& t : e["tags"]) words += '\n' + unicode_lower(t.get<std::string>());
      haystacks_.push_back(std::move(words));
    }
  }

  std::vector<json> list() const override {
    std::vector<json> out;
    for (const auto& e : entries_)
      if (rank_of(e) < kUnranked || e.contains("discount")) out.push_back(without_details(e));
    return out;
  }

  std::vector<json> search(std::string_view text, std::size_t limit) const override {
    const std::string needle = unicode_lower(text);
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // A match must lie within one field: the fields are joined by line
      // breaks, which a search text cannot hold.
      if (needle.find('\n') == std::string::npos && haystacks_[i].find(needle) != std::string::npos) hits.push_back(i);
    }
    std::ranges::stable_sort(hits, {}, [&](std::size_t i) { return rank_of(entries_[i]); });
    std::vector<json> out;
    for (std::size_t i : hits) {
      if (out.size() >= limit) break;
      out.push_back(without_details(entries_[i]));
    }
    return out;
  }

  std::optional<json> details(std::string_view gog_id) const override {
    for (const auto& e : entries_)
      if (e["gog"]["id"].get<std::string>() == gog_id) return e;
    return std::nullopt;
  }

 private:
  std::vector<json> entries_;
  std::vector<std::string> haystacks_;  // lower-cased title, developer and tags of each entry
};

}  // namespace

bool valid_gog_id(std::string_view id) { return id.size() <= 20 && is_digits(id); }

std::optional<json> clean_gog_entry(const json& raw) {
  if (!raw.is_object()) return std::nullopt;
  auto gog_it = raw.find("gog");
  if (gog_it == raw.end() || !gog_it->is_object()) return std::nullopt;
  const std::string product = gog_product_id(*gog_it);
  auto title = text_field(raw, "title", kMaxShortText);
  auto url = text_field(*gog_it, "url", 2000);
  if (product.empty() || !title || title->empty() || !url || !web_url(*url)) return std::nullopt;

  auto price_it = raw.find("price");
  if (price_it == raw.end() || !price_it->is_object()) return std::nullopt;
  auto amount = text_field(*price_it, "amount", 12);
  if (!amount || !decimal_text(*amount)) return std::nullopt;
  auto currency = text_field(*price_it, "currency", 3);
  if (!currency || currency->size() != 3 ||
      !std::ranges::all_of(*currency, [](char c) { return c >= 'A' && c <= 'Z'; }))
    currency = "USD";

  json e = json::object();
  e["id"] = "gog-" + product;
  e["title"] = *title;
  for (const char* key : {"developer", "publisher", "tagline"})
    if (auto v = text_field(raw, key, kMaxShortText)) e[key] = *v;
  if (auto cover = text_field(raw, "cover", 2000); cover && web_url(*cover)) e["cover"] = *cover;
  e["screenshots"] = text_list(raw, "screenshots", true);
  e["tags"] = text_list(raw, "tags", false);
  e["features"] = text_list(raw, "features", false);
  e["price"] = {{"amount", *amount}, {"currency", *currency}};
  if (auto base = text_field(raw, "base_price", 12); base && decimal_text(*base)) e["base_price"] = *base;
  if (auto discount = text_field(raw, "discount", 20); discount && !discount->empty()) e["discount"] = *discount;
  if (auto it = raw.find("rating"); it != raw.end() && it->is_number() && it->get<double>() >= 0 &&
                                    it->get<double>() <= 5)
    e["rating"] = it->get<double>();
  if (auto reviews = whole_number(raw, "reviews")) e["reviews"] = *reviews;
  if (auto date = text_field(raw, "release_date", 10); date && iso_date(*date)) e["release_date"] = *date;
  e["gog"] = {{"id", product}, {"url", *url}, {"rank", std::min(whole_number(*gog_it, "rank").value_or(kUnranked), kUnranked)}};
  if (auto description = text_field(raw, "description", kMaxDescription)) e["description"] = *description;
  if (auto size = whole_number(raw, "size_mb")) e["size_mb"] = *size;
  return e;
}

std::unique_ptr<GogSource> empty_gog_source() { return std::make_unique<EmptySource>(); }

Expected<std::unique_ptr<GogSource>> open_gog_file(const std::filesystem::path& file, std::size_t* skipped) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(file.string() + ": cannot read the GOG data file");
  std::stringstream buf;
  buf << in.rdbuf();
  auto doc = parse_json(buf.str());
  if (!doc || !doc->is_object() || !doc->contains("games") || !(*doc)["games"].is_array())
    return std::unexpected(file.string() + ": not a GOG data file (a JSON object with a \"games\" list)");
  std::vector<json> entries;
  std::unordered_set<std::string> seen;
  std::size_t dropped = 0;
  for (const auto& raw : (*doc)["games"]) {
    auto e = clean_gog_entry(raw);
    if (!e || !seen.insert((*e)["id"].get<std::string>()).second) {
      ++dropped;
      continue;
    }
    entries.push_back(std::move(*e));
  }
  if (skipped) *skipped = dropped;
  return std::make_unique<FileSource>(std::move(entries));
}

}  // namespace halcyon::store
