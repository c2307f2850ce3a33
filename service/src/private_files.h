#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "support/json.h"

namespace halcyon::store {

// Everything in the data folder belongs to the service's user alone: folders
// 0700 and files 0600, whatever the umask, and existing ones are tightened.

// Creates the folder (and missing parents, which keep the umask's mode) and
// makes it private.
Expected<void> make_private_dir(const std::filesystem::path& dir);
// Creates an empty private file, or makes an existing one private.
Expected<void> make_private_file(const std::filesystem::path& file);
// Makes a file private when it exists.
void tighten_file(const std::filesystem::path& file);

// `bytes` random bytes as lower-case hex digits: names no one can guess.
std::string random_hex(std::size_t bytes);

}  // namespace halcyon::store
