#include "host/install/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/install/archive_plan.h"
#include "host/install/zip_directory.h"
#include "support/out_file.h"
#include "support/tree_writer.h"

namespace halcyon {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct EntryCloser {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

// The archive file as a libzip source that reads through a large window with
// pread. libzip's own file source reads in stdio-sized pieces and seeks for
// every entry; this keeps the system calls to about one per window.
class WindowedFile {
 public:
  WindowedFile(int fd, zip_uint64_t size) : fd_(fd), size_(size), window_(kBufferSize) { zip_error_init(&error_); }
  ~WindowedFile() {
    ::close(fd_);
    zip_error_fini(&error_);
  }
  WindowedFile(const WindowedFile&) = delete;
  WindowedFile& operator=(const WindowedFile&) = delete;

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<WindowedFile*>(self)->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        pos_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), len);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = size_;
        st->comp_size = size_;
        st->comp_method = ZIP_CM_STORE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        zip_int64_t to = zip_source_seek_compute_offset(pos_, size_, data, len, &error_);
        if (to < 0) return -1;
        pos_ = static_cast<zip_uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(pos_);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t read(char* out, zip_uint64_t len) {
    len = std::min(len, size_ - std::min(pos_, size_));
    zip_uint64_t done = 0;
    while (done < len) {
      const zip_uint64_t at = pos_ + done;
      if (at >= window_start_ && at < window_start_ + window_len_) {
        const zip_uint64_t n = std::min(len - done, window_start_ + window_len_ - at);
        std::memcpy(out + done, window_.data() + (at - window_start_), n);
        done += n;
        continue;
      }
      // A read as large as the window skips the copy.
      const bool direct = len - done >= window_.size();
      char* target = direct ? out + done : window_.data();
      const std::size_t want = direct ? len - done : window_.size();
      ssize_t got = ::pread(fd_, target, want, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        zip_error_set(&error_, ZIP_ER_READ, errno);
        return -1;
      }
      if (got == 0) break;  // the file shrank under us
      if (direct) {
        done += static_cast<zip_uint64_t>(got);
      } else {
        window_start_ = at;
        window_len_ = static_cast<zip_uint64_t>(got);
      }
    }
    pos_ += done;
    return static_cast<zip_int64_t>(done);
  }

  int fd_;
  zip_uint64_t size_;
  zip_uint64_t pos_ = 0;
  std::vector<char> window_;
  zip_uint64_t window_start_ = 0;
  zip_uint64_t window_len_ = 0;
  zip_error_t error_;
};

// "not a valid zip: " + the reader's text; finishes `error`.
std::string invalid_zip_text(zip_error_t& error) {
  std::string text = "not a valid zip: " + std::string(zip_error_strerror(&error));
  zip_error_fini(&error);
  return text;
}

std::string invalid_zip_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  return invalid_zip_text(error);
}

// An open archive with its entries' names exactly as stored.
struct Archive {
  ZipHandle za;
  std::vector<std::string> stored_names;
};

// Opens `src` with libzip's consistency check, which refuses records that
// overlap or disagree with their local headers, and reads the stored names.
// Takes `src` over, also on failure.
Expected<Archive> open_source(zip_source_t* src, const ReadAt& read, std::uint64_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (za == nullptr) {
    zip_source_free(src);
    return std::unexpected(invalid_zip_text(error));
  }
  zip_error_fini(&error);
  ZipHandle handle(za);
  auto names = stored_entry_names(read, size, static_cast<std::uint64_t>(zip_get_num_entries(za, 0)));
  if (!names) return std::unexpected(invalid_zip_text(ZIP_ER_INCONS));
  return Archive{std::move(handle), std::move(*names)};
}

// Opens the archive; the system's text when the file cannot be opened,
// "not a valid zip: " + the reader's text when it is not an archive.
Expected<Archive> open_archive(const fs::path& archive) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(system_error_text(err));
  }
  // libzip takes an empty input for an empty archive; no server means that.
  if (st.st_size == 0) {
    ::close(fd);
    return std::unexpected(invalid_zip_text(ZIP_ER_NOZIP));
  }
  const auto size = static_cast<zip_uint64_t>(st.st_size);
  auto* file = new WindowedFile(fd, size);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(WindowedFile::callback, file, &error);
  if (src == nullptr) {
    delete file;
    return std::unexpected(invalid_zip_text(error));
  }
  zip_error_fini(&error);
  // The file stays open as long as the source does, which outlives this read.
  const ReadAt read = [fd](std::uint64_t offset, std::size_t len, char* out) {
    std::size_t done = 0;
    while (done < len) {
      const ssize_t n = ::pread(fd, out + done, len - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  return open_source(src, read, size);
}

// The archive in memory, which must outlive the handle.
Expected<Archive> open_archive_bytes(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(invalid_zip_text(ZIP_ER_NOZIP));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (src == nullptr) return std::unexpected(invalid_zip_text(error));
  zip_error_fini(&error);
  const ReadAt read = [bytes](std::uint64_t offset, std::size_t len, char* out) {
    if (offset > bytes.size() || len > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, len);
    return true;
  };
  return open_source(src, read, bytes.size());
}

// Whether the entry was stored from a Unix system with its owner's execute
// bit on a regular file. Links and other kinds are written as plain files.
bool stored_executable(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  const auto mode = static_cast<mode_t>(attributes >> 16);
  return S_ISREG(mode) && (mode & S_IXUSR) != 0;
}

Expected<void> copy_entry(zip_t* za, zip_uint64_t index, TreeWriter& tree, const std::string& rel,
                          std::vector<char>& buffer) {
  EntryHandle entry(zip_fopen_index(za, index, 0));
  if (!entry) return std::unexpected(std::string(zip_strerror(za)));
  auto file = tree.create_file(rel, stored_executable(za, index));
  if (!file) return std::unexpected(file.error());
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(std::string(zip_file_strerror(entry.get())));
    if (n == 0) break;
    if (auto w = file->write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !w) return w;
  }
  return file->close();
}

Expected<void> unpack_opened(Archive archive, const fs::path& dest, TopFolder top, const ExtractProgress& progress) {
  zip_t* za = archive.za.get();
  const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(za, 0));
  std::vector<std::optional<std::string>> names;
  names.reserve(count);
  for (zip_uint64_t i = 0; i < count; ++i) {
    // libzip's names are decoded (old code pages become UTF-8) but carry
    // spaces where NUL bytes were stored; a stored NUL keeps the name refused.
    std::string& stored = archive.stored_names[i];
    if (stored.find('\0') != std::string::npos) {
      names.push_back(std::move(stored));
      continue;
    }
    const char* name = zip_get_name(za, i, 0);
    names.push_back(name ? std::optional<std::string>(name) : std::nullopt);
  }
  archive.stored_names.clear();
  const ArchivePlan plan = plan_archive(names, top);
  names.clear();

  auto tree = TreeWriter::open(dest);
  if (!tree) return std::unexpected(tree.error());
  std::vector<char> buffer(kBufferSize);
  for (zip_uint64_t i = 0; i < count; ++i) {
    // (zip_stat_index would also work out the entry's local time: a stat of
    // the time zone file per entry.)
    if (zip_get_name(za, i, 0) == nullptr) return std::unexpected(std::string(zip_strerror(za)));
    const auto& entry = plan.entries[i];
    if (!entry) continue;
    if (entry->folder) {
      if (auto made = tree->make_folder(entry->path); !made) return made;
    } else {
      if (auto copied = copy_entry(za, i, *tree, entry->path, buffer); !copied) return copied;
    }
    if (i % 20 == 0 && progress) progress(i, count);
  }
  return {};
}

}  // namespace

Expected<void> unpack_zip(const fs::path& archive, const fs::path& dest, const ExtractProgress& progress) {
  auto opened = open_archive(archive);
  if (!opened) return std::unexpected(opened.error());
  return unpack_opened(std::move(*opened), dest, TopFolder::DropSingle, progress);
}

Expected<void> check_zip_bytes(std::string_view bytes) {
  auto opened = open_archive_bytes(bytes);
  if (!opened) return std::unexpected(opened.error());
  return {};
}

Expected<void> unpack_zip_bytes(std::string_view bytes, const fs::path& dest, TopFolder top) {
  auto opened = open_archive_bytes(bytes);
  if (!opened) return std::unexpected(opened.error());
  return unpack_opened(std::move(*opened), dest, top, {});
}

}  // namespace halcyon
