#include "support/json.h"

#include <set>
#include <vector>

namespace halcyon {

namespace {

// The DOM builder with one extra check: a key seen twice in one object.
class StrictSax : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  explicit StrictSax(json& doc) : Base(doc, false) {}

  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    return Base::end_object();
  }
  bool key(json::string_t& k) {
    if (!keys_.back().insert(k).second) {
      duplicate_ = true;
      return false;
    }
    return Base::key(k);
  }
  bool duplicate() const { return duplicate_; }

 private:
  std::vector<std::set<std::string>> keys_;
  bool duplicate_ = false;
};

}  // namespace

std::optional<json> parse_json_strict(std::string_view text) {
  json root;
  StrictSax sax(root);
  bool ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || sax.duplicate() || sax.is_errored()) return std::nullopt;
  return root;
}

std::optional<json> parse_json(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Expected<json> parse_json_explained(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string pretty_json(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace halcyon
