#include "platform/linux/key_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "support/file_bytes.h"

namespace halcyon::platform {

namespace {

constexpr const char* kKeyFile = "halcyon.key";

std::optional<StoreKey> from_hex(const std::string& hex) {
  StoreKey key{};
  size_t len = 0;
  if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0 ||
      len != key.size()) {
    return std::nullopt;
  }
  return key;
}

std::string to_hex(const StoreKey& key) {
  std::array<char, kStoreKeyBytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
  std::string out(hex.data());
  sodium_memzero(hex.data(), hex.size());
  return out;
}

StoreKey random_key() {
  StoreKey key{};
  randombytes_buf(key.data(), key.size());
  return key;
}

// Holds an exclusive lock on the data folder itself, so processes sharing it
// make the key one after the other. Released when the descriptor closes,
// also when a process dies.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// The key file's key, or nullopt when there is none or it is not a key.
std::optional<StoreKey> read_key_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes || bytes->size() != kStoreKeyBytes) return std::nullopt;
  StoreKey key{};
  std::memcpy(key.data(), bytes->data(), key.size());
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

Expected<StoreKey> file_key(const std::filesystem::path& dir) {
  const auto path = dir / kKeyFile;
  const StoreKey fresh = random_key();
  const std::string_view bytes(reinterpret_cast<const char*>(fresh.data()), fresh.size());
  std::error_code ec;
  const bool present = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
  if (present) {
    // Something that is not a key protects nothing: it may be replaced.
    if (auto replaced = replace_file_bytes(path, bytes, {.mode = 0600, .durable = true}); !replaced) {
      return std::unexpected("cannot make the key file: " + replaced.error());
    }
    return fresh;
  }
  auto created = create_file_once(path, bytes, {.mode = 0600, .durable = true});
  if (!created) return std::unexpected("cannot make the key file: " + created.error());
  if (*created) return fresh;
  // Another process made it first: everyone uses the one that won.
  if (auto winner = read_key_file(path)) return *winner;
  return std::unexpected(std::string("cannot read the key file"));
}

Expected<StoreKey> key_from(const KeyringAnswer& answer) {
  switch (answer.kind) {
    case KeyringAnswer::Found:
      if (auto key = from_hex(answer.text)) return *key;
      return std::unexpected(std::string("the keyring holds a damaged key"));
    case KeyringAnswer::Failed:
      return std::unexpected("the keyring did not answer: " + answer.text);
    default:
      return std::unexpected(std::string("the keyring did not keep the key"));
  }
}

}  // namespace

Expected<StoreKey> resolve_store_key(const std::filesystem::path& dir, Keyring* keyring) {
  if (sodium_init() < 0) return std::unexpected(std::string("the encryption library failed to start"));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  FolderLock lock(dir);

  if (auto key = read_key_file(dir / kKeyFile)) return *key;
  if (keyring != nullptr) {
    KeyringAnswer answer = keyring->lookup();
    if (answer.kind == KeyringAnswer::Missing) {
      if (auto stored = keyring->store(to_hex(random_key())); !stored) {
        return std::unexpected("the keyring did not keep the key: " + stored.error());
      }
      // Read back: a launcher using another data folder may have stored its
      // key meanwhile, and that one won.
      answer = keyring->lookup();
    }
    // Only a session without any keyring falls back to the file.
    if (answer.kind != KeyringAnswer::Absent) return key_from(answer);
  }
  return file_key(dir);
}

}  // namespace halcyon::platform
