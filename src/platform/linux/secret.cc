#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/linux/key_store.h"
#include "platform/platform.h"

namespace halcyon::platform {

namespace {

static_assert(kStoreKeyBytes == crypto_secretbox_KEYBYTES);

const SecretSchema* schema() {
  static const SecretSchema s = {"games.halcyon.launcher.StoreKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Errors that mean no keyring is reachable at all (no session bus, nothing
// providing the Secret Service), as opposed to one that failed to answer.
bool no_keyring(const GError* err) {
  if (err->domain == G_IO_ERROR) return err->code != G_IO_ERROR_TIMED_OUT && err->code != G_IO_ERROR_CANCELLED;
  if (err->domain != G_DBUS_ERROR) return false;
  switch (err->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

// The Secret Service on the session bus, through libsecret.
class SecretServiceKeyring : public Keyring {
 public:
  KeyringAnswer lookup() override {
    GError* err = nullptr;
    gchar* stored = secret_password_lookup_sync(schema(), nullptr, &err, "purpose", "store-token", nullptr);
    if (err != nullptr) {
      KeyringAnswer answer{no_keyring(err) ? KeyringAnswer::Absent : KeyringAnswer::Failed, err->message};
      g_error_free(err);
      return answer;
    }
    if (stored == nullptr) return {KeyringAnswer::Missing, {}};
    KeyringAnswer answer{KeyringAnswer::Found, stored};
    secret_password_free(stored);
    return answer;
  }

  Expected<void> store(const std::string& hex) override {
    GError* err = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Halcyon store key",
                                                   hex.c_str(), nullptr, &err, "purpose", "store-token", nullptr);
    if (err != nullptr) {
      std::string text = err->message;
      g_error_free(err);
      return std::unexpected(text);
    }
    if (!ok) return std::unexpected(std::string("refused"));
    return {};
  }
};

// Each data folder's key, looked up once per process; failures are not
// remembered, so a keyring that comes back is asked again.
Expected<StoreKey> user_key(const fs::path& dir) {
  static std::mutex mu;
  static std::map<fs::path, StoreKey> cache;
  std::lock_guard lock(mu);
  if (auto it = cache.find(dir); it != cache.end()) return it->second;
  SecretServiceKeyring secret_service;
  const bool use_keyring = std::getenv("HALCYON_NO_KEYRING") == nullptr;
  auto key = resolve_store_key(dir, use_keyring ? &secret_service : nullptr);
  if (key) cache[dir] = *key;
  return key;
}

}  // namespace

Expected<std::string> protect(const std::string& plain, const fs::path& key_dir) {
  auto key = user_key(key_dir);
  if (!key) return std::unexpected("cannot protect the token: " + key.error());
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key->data());
  return out;
}

std::optional<std::string> unprotect(const std::string& sealed, const fs::path& key_dir) {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  auto key = user_key(key_dir);
  if (!key) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, nonce, key->data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace halcyon::platform
