/*
 * Creates directories and files that only their owner may use, tightens the mode of files that are
 * too open, and makes random hex strings with libsodium.
 */
#include "private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <sodium.h>

#include "support/out_file.h"

namespace halcyon::store {

Expected<void> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  // chmod also tightens a directory that already existed; parent directories keep their mode.
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(dir.string() + ": " + system_error_text(errno));
  return {};
}

Expected<void> make_private_file(const std::filesystem::path& file) {
  // O_NOFOLLOW makes a symlink at the path fail rather than create or change its target. An
  // existing file keeps its contents.
  int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(file.string() + ": " + system_error_text(errno));
  bool ok = ::fchmod(fd, 0600) == 0;
  // errno is saved before close, which could overwrite it.
  int err = errno;
  ::close(fd);
  if (!ok) return std::unexpected(file.string() + ": " + system_error_text(err));
  return {};
}

void tighten_file(const std::filesystem::path& file) {
  struct stat st {};
  // lstat does not follow symlinks; only regular files with any group or other bits set are
  // changed, and failures are ignored.
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0) ::chmod(file.c_str(), 0600);
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // bin2hex writes a terminating NUL, so for 16 bytes the buffer holds 33 characters and pop_back
  // leaves 32.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

}  // namespace halcyon::store
