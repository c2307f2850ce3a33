#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/json.h"

namespace halcyon {

namespace fs = std::filesystem;

struct Settings {
  std::string install_dir;
  std::string catalog_url;
  std::string token;  // plain in memory; protected in the file
};

struct Installed {
  std::string id;
  std::string version;
  std::string dir;
  std::string exe;  // relative to dir
  std::uint64_t size_bytes = 0;
  std::string title;
  bool local = false;
};

struct Store {
  Settings settings;
  std::map<std::string, Installed> installed;
  std::map<std::string, std::uint64_t> cloud;
};

json installed_json(const Installed& rec);

// Parses the written form; nullopt when anything is invalid. The token is
// taken as it stands in the file.
std::optional<Store> parse_store(std::string_view text);
// The written form, with `token_field` as the file's token value.
Expected<std::string> written_form(const Store& store, const std::string& token_field);

// "Halcyon" under the roaming data folder, or "." when that cannot be resolved.
fs::path default_data_dir();
fs::path default_install_root();
// The root installs really use: the saved one, or the default when it was cleared.
fs::path install_root(const Settings& settings);
std::string default_catalog_url();

// The store file "halcyon.json" in a data folder.
class StoreFile {
 public:
  explicit StoreFile(fs::path data_dir) : dir_(std::move(data_dir)) {}

  // Never fails: anything wrong gives the empty store. Defaults are applied
  // in memory only.
  Store load();
  // Replaces the file atomically, so a crash never leaves half a store.
  Expected<void> save(const Store& store);

  // The file's form of a token: protected and Base64-encoded, or "" for no
  // token. Protecting may wait for the keyring (and for other processes
  // making the key), so callers do it before taking the store lock, then
  // hand the result to use_token_field under the lock.
  Expected<std::string> token_field(const std::string& token) const;
  void use_token_field(const std::string& token, std::string field);

  const fs::path& data_dir() const { return dir_; }
  fs::path path() const { return dir_ / "halcyon.json"; }

 private:
  fs::path dir_;
  bool keep_bad_ = false;  // the file on disk failed to load: keep its bytes once
  // The protected form of `sealed_for_`, reused by every save of that token.
  std::string sealed_for_;
  std::string sealed_;
};

}  // namespace halcyon
