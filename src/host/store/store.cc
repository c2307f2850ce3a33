#include "host/store/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/platform.h"
#include "support/base64.h"
#include "support/build_settings.h"
#include "support/file_bytes.h"
#include "support/out_file.h"
#include "support/unicode.h"

namespace halcyon {

namespace {

const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool read_string(const json& obj, const char* key, std::string& out, bool required) {
  const json* v = member(obj, key);
  if (v == nullptr) return !required;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

std::optional<Installed> parse_installed(const json& v) {
  if (!v.is_object()) return std::nullopt;
  Installed rec;
  if (!read_string(v, "id", rec.id, true) || !read_string(v, "version", rec.version, true) ||
      !read_string(v, "dir", rec.dir, true) || !read_string(v, "exe", rec.exe, true) ||
      !read_string(v, "title", rec.title, false)) {
    return std::nullopt;
  }
  const json* size = member(v, "size_bytes");
  if (size == nullptr || !size->is_number_unsigned()) return std::nullopt;
  rec.size_bytes = size->get<std::uint64_t>();
  if (const json* local = member(v, "local")) {
    if (!local->is_boolean()) return std::nullopt;
    rec.local = local->get<bool>();
  }
  return rec;
}

// Windows keeps a read-only file even from administrators; so do we.
Expected<void> refuse_read_only(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return std::unexpected(system_error_text(EACCES));
  }
  return {};
}

}  // namespace

json installed_json(const Installed& rec) {
  json j = json::object();
  j["id"] = rec.id;
  j["version"] = rec.version;
  j["dir"] = rec.dir;
  j["exe"] = rec.exe;
  j["size_bytes"] = rec.size_bytes;
  j["title"] = rec.title;
  j["local"] = rec.local;
  return j;
}

std::optional<Store> parse_store(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Store store;
  const json* settings = member(*doc, "settings");
  if (settings == nullptr || !settings->is_object()) return std::nullopt;
  if (!read_string(*settings, "install_dir", store.settings.install_dir, true) ||
      !read_string(*settings, "catalog_url", store.settings.catalog_url, true) ||
      !read_string(*settings, "token", store.settings.token, false)) {
    return std::nullopt;
  }
  const json* installed = member(*doc, "installed");
  if (installed == nullptr || !installed->is_object()) return std::nullopt;
  for (const auto& [id, value] : installed->items()) {
    auto rec = parse_installed(value);
    if (!rec) return std::nullopt;
    store.installed[id] = std::move(*rec);
  }
  if (const json* cloud = member(*doc, "cloud")) {
    if (!cloud->is_object()) return std::nullopt;
    for (const auto& [id, value] : cloud->items()) {
      if (!value.is_number_unsigned()) return std::nullopt;
      store.cloud[id] = value.get<std::uint64_t>();
    }
  }
  return store;
}

Expected<std::string> written_form(const Store& store, const std::string& token_field) {
  json doc = json::object();
  json& settings = doc["settings"] = json::object();
  settings["install_dir"] = store.settings.install_dir;
  settings["catalog_url"] = store.settings.catalog_url;
  settings["token"] = token_field;
  json& installed = doc["installed"] = json::object();
  for (const auto& [id, rec] : store.installed) installed[id] = installed_json(rec);
  json& cloud = doc["cloud"] = json::object();
  for (const auto& [id, stamp] : store.cloud) cloud[id] = stamp;
  return pretty_json(doc);
}

fs::path default_data_dir() {
  auto roaming = platform::roaming_data_dir();
  return roaming ? *roaming / "Halcyon" : fs::path(".");
}

fs::path default_install_root() {
  auto profile = platform::profile_dir();
#ifdef _WIN32
  fs::path fallback = "C:\\";
#else
  fs::path fallback = "/";
#endif
  // Recorded as text, so a profile folder whose name is not UTF-8 gives the
  // lossy name everywhere, the folder itself included.
  return fs::path(path_text((profile ? *profile : fallback) / "Halcyon Games"));
}

fs::path install_root(const Settings& settings) {
  return settings.install_dir.empty() ? default_install_root() : fs::path(settings.install_dir);
}

std::string default_catalog_url() { return build_settings().store_url + "/catalog.json"; }

Store StoreFile::load() {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  // What killed processes left mid-write; nothing else ever removes it.
  remove_stale_temp_files(dir_);
  Store store;
  std::ifstream in(path(), std::ios::binary);
  if (in) {
    std::stringstream buf;
    buf << in.rdbuf();
    if (auto parsed = parse_store(buf.str())) {
      store = std::move(*parsed);
      if (!store.settings.token.empty()) {
        auto raw = base64_decode(store.settings.token);
        auto plain = raw ? platform::unprotect(*raw, dir_) : std::nullopt;
        if (plain) use_token_field(*plain, std::exchange(store.settings.token, std::move(*plain)));
      }
    } else {
      keep_bad_ = true;
    }
  }
  if (store.settings.install_dir.empty()) store.settings.install_dir = default_install_root().string();
  if (store.settings.catalog_url.empty()) store.settings.catalog_url = default_catalog_url();
  return store;
}

Expected<std::string> StoreFile::token_field(const std::string& token) const {
  if (token.empty()) return std::string();
  auto sealed = platform::protect(token, dir_);
  if (!sealed) return std::unexpected(sealed.error());
  return base64_encode(*sealed);
}

void StoreFile::use_token_field(const std::string& token, std::string field) {
  sealed_for_ = token;
  sealed_ = std::move(field);
}

Expected<void> StoreFile::save(const Store& store) {
  if (store.settings.token != sealed_for_) {
    auto field = token_field(store.settings.token);
    if (!field) return std::unexpected(field.error());
    use_token_field(store.settings.token, std::move(*field));
  }
  auto bytes = written_form(store, sealed_);
  if (!bytes) return std::unexpected(bytes.error());
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (keep_bad_) {
    fs::path bad = path();
    bad += ".bad";
    fs::copy_file(path(), bad, fs::copy_options::overwrite_existing, ec);
    keep_bad_ = false;
  }
  if (auto writable = refuse_read_only(path()); !writable) return writable;
  return replace_file_bytes(path(), *bytes, {.mode = 0600, .durable = true});
}

}  // namespace halcyon
