#include "support/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace halcyon {

std::string system_error_text(int err) { return std::generic_category().message(err); }

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

OutFile::OutFile(OutFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Expected<OutFile> OutFile::create(const std::filesystem::path& path, bool executable) {
  return create_at(AT_FDCWD, path.string(), executable);
}

Expected<OutFile> OutFile::create_at(int dir_fd, const std::string& name, bool executable) {
  const mode_t mode = executable ? 0777 : 0666;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir_fd, name.c_str(), flags, mode);
  if (fd < 0 && errno == ELOOP) {
    // A link left at this path: the file replaces it, its target is untouched.
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) fd = ::openat(dir_fd, name.c_str(), flags, mode);
  }
  if (fd < 0) return std::unexpected(system_error_text(errno));
  OutFile file(fd);
  if (executable) {
    // An existing file keeps its mode on truncation; give it the execute bits
    // wherever it has read bits.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(system_error_text(errno));
    const mode_t read_bits = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    const mode_t wanted = (st.st_mode & 07777) | S_IXUSR | (read_bits >> 2);
    if (wanted != (st.st_mode & 07777) && ::fchmod(fd, wanted) != 0) return std::unexpected(system_error_text(errno));
  }
  return file;
}

Expected<OutFile> OutFile::create_new(const std::filesystem::path& path, bool executable) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0777 : 0666);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return OutFile(fd);
}

Expected<OutFile> OutFile::create_private(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  OutFile file(fd);
  // The umask can only take bits away, but a default ACL could add some.
  if (::fchmod(fd, 0600) != 0) return std::unexpected(system_error_text(errno));
  return file;
}

Expected<void> OutFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Expected<void> OutFile::close() {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

}  // namespace halcyon
