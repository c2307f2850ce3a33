#include "support/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace halcyon {

namespace {

// Opens the folder `name` inside `dir_fd`, making it when missing and
// replacing a link found there.
Expected<int> open_child_folder(int dir_fd, const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err == ENOENT) {
      if (::mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
      continue;
    }
    if (err != ELOOP && err != ENOTDIR) return std::unexpected(system_error_text(err));
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(system_error_text(errno));
    if (!S_ISLNK(st.st_mode)) return std::unexpected(system_error_text(ENOTDIR));
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return std::unexpected(system_error_text(errno));
  }
  return std::unexpected(system_error_text(ENOTDIR));
}

}  // namespace

Expected<TreeWriter> TreeWriter::open(const std::filesystem::path& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return TreeWriter(fd);
}

TreeWriter::~TreeWriter() {
  close_cached();
  if (root_ >= 0) ::close(root_);
}

TreeWriter::TreeWriter(TreeWriter&& other) noexcept
    : root_(std::exchange(other.root_, -1)),
      cached_rel_(std::move(other.cached_rel_)),
      cached_(std::exchange(other.cached_, -1)) {}

TreeWriter& TreeWriter::operator=(TreeWriter&& other) noexcept {
  if (this != &other) {
    close_cached();
    if (root_ >= 0) ::close(root_);
    root_ = std::exchange(other.root_, -1);
    cached_rel_ = std::move(other.cached_rel_);
    cached_ = std::exchange(other.cached_, -1);
  }
  return *this;
}

void TreeWriter::close_cached() {
  if (cached_ >= 0) ::close(cached_);
  cached_ = -1;
  cached_rel_.clear();
}

Expected<int> TreeWriter::folder(std::string_view rel) {
  if (rel.empty()) return root_;
  if (cached_ >= 0 && rel == cached_rel_) return cached_;
  int fd = root_;
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    auto next = open_child_folder(fd, std::string(rel.substr(start, end - start)));
    if (fd != root_) ::close(fd);
    if (!next) return std::unexpected(next.error());
    fd = *next;
    start = end + 1;
  }
  close_cached();
  cached_rel_ = std::string(rel);
  cached_ = fd;
  return fd;
}

Expected<void> TreeWriter::make_folder(std::string_view rel) {
  auto fd = folder(rel);
  if (!fd) return std::unexpected(fd.error());
  return {};
}

Expected<OutFile> TreeWriter::create_file(std::string_view rel, bool executable) {
  const std::size_t slash = rel.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  auto fd = folder(parent);
  if (!fd) return std::unexpected(fd.error());
  return OutFile::create_at(*fd, name, executable);
}

}  // namespace halcyon
