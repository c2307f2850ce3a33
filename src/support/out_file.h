#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "support/json.h"

namespace halcyon {

// A regular file opened for writing with plain system calls, for large
// streamed writes. Never writes through a symbolic link: a link at the path is
// replaced by a regular file. Errors are the system's texts.
class OutFile {
 public:
  OutFile() = default;
  ~OutFile();
  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&& other) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Creates or truncates. `executable` makes the file startable by whoever may
  // read it (a new file follows the process's umask).
  static Expected<OutFile> create(const std::filesystem::path& path, bool executable = false);
  // The same for `name` inside the open folder `dir_fd`.
  static Expected<OutFile> create_at(int dir_fd, const std::string& name, bool executable = false);
  // Fails when anything, a link included, is already at `path`: safe in a
  // folder other users may write to.
  static Expected<OutFile> create_new(const std::filesystem::path& path, bool executable = false);
  // As create_new, readable and writable by the owner only (0600), whatever
  // the umask.
  static Expected<OutFile> create_private(const std::filesystem::path& path);

  Expected<void> write(std::string_view bytes);
  // Reports a failure the system only notices at the end.
  Expected<void> close();

 private:
  explicit OutFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The system's text for an errno value.
std::string system_error_text(int err);

}  // namespace halcyon
