#pragma once
// Where the key that protects the session token lives on Linux: the Secret
// Service when one answers on the session bus, else a key file beside the
// store file. Separate from the encryption so that the choice, and what
// happens when processes race to make the key, can be tested with a stand-in
// keyring.
#include <array>
#include <filesystem>
#include <string>

#include "support/json.h"

namespace halcyon::platform {

inline constexpr std::size_t kStoreKeyBytes = 32;
using StoreKey = std::array<unsigned char, kStoreKeyBytes>;

struct KeyringAnswer {
  enum Kind {
    Found,    // `text` holds the stored value
    Missing,  // the keyring answered: nothing stored yet
    Absent,   // no keyring on this session: the key file is used instead
    Failed,   // a keyring is there but did not answer; `text` says why
  };
  Kind kind = Absent;
  std::string text;
};

class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual KeyringAnswer lookup() = 0;
  // Stores `hex` under the launcher's item, replacing what is there.
  virtual Expected<void> store(const std::string& hex) = 0;
};

// The per-user key for the data folder `dir`, made once. Processes that
// start together agree: the folder is locked while the key is looked up or
// made, the key file is created only where none exists, and whoever lost a
// race reads the key that won. An existing key file is used as it is; else
// the keyring's key, made there when it has none. A keyring that fails to
// answer, or holds something that is not a key, is an error: making a new key
// then would lose every token protected with the old one. `keyring` may be
// null (no keyring at all).
Expected<StoreKey> resolve_store_key(const std::filesystem::path& dir, Keyring* keyring);

}  // namespace halcyon::platform
