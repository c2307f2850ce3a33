#include "host/play/cloud_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <optional>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "host/install/unpack.h"
#include "host/play/save_folder.h"
#include "support/file_bytes.h"

namespace halcyon {

namespace fs = std::filesystem;

namespace {

constexpr zip_uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTimeMidnight = 0;
constexpr zip_uint32_t kRegularFile644 = S_IFREG | 0644;
constexpr zip_uint32_t kDeflateLevel = 6;

// An archive without entries: libzip writes nothing at all for one.
constexpr std::string_view kEmptyArchive("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);

struct SaveFile {
  fs::path path;
  std::string name;  // relative, "/"-separated
};

// Walks the folder: a folder's files in listing order, then its subfolders
// from a stack, the last one found first. `strict` makes a folder that cannot
// be listed, or an entry that cannot be examined, an error; otherwise it is
// passed over. `skip_dot` leaves out everything whose relative path starts
// with ".".
Expected<void> walk_files(const fs::path& root, bool strict, bool skip_dot,
                          const std::function<void(const fs::directory_entry&, std::string name)>& on_file) {
  std::vector<std::pair<fs::path, std::string>> stack{{root, std::string()}};
  while (!stack.empty()) {
    auto [folder, prefix] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::vector<std::pair<fs::path, std::string>> subfolders;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::string name = prefix + it->path().filename().string();
      if (skip_dot && name.starts_with('.')) continue;
      std::error_code type_ec;
      const fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) {
        if (strict) return std::unexpected(type_ec.message());
        continue;
      }
      if (fs::is_directory(status)) {
        subfolders.emplace_back(it->path(), name + "/");
      } else if (fs::is_regular_file(status)) {
        on_file(*it, std::move(name));
      }
    }
    if (ec && strict) return std::unexpected(ec.message());
    for (auto& sub : subfolders) stack.push_back(std::move(sub));
  }
  return {};
}

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};

std::vector<SaveFile> save_files(const fs::path& folder, Expected<void>& walked) {
  std::vector<SaveFile> files;
  walked = walk_files(folder, true, true, [&](const fs::directory_entry& entry, std::string name) {
    files.push_back({entry.path(), std::move(name)});
  });
  return files;
}

}  // namespace

Expected<std::uint64_t> save_files_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::optional<std::string> failure;
  auto walked = walk_files(folder, true, true, [&](const fs::directory_entry& entry, std::string) {
    std::error_code ec;
    const auto size = entry.file_size(ec);
    if (ec && !failure) failure = ec.message();
    total += ec ? 0 : size;
  });
  if (!walked) return std::unexpected(walked.error());
  if (failure) return std::unexpected(*failure);
  return total;
}

Expected<void> pack_save_folder(const fs::path& folder, const fs::path& archive) {
  Expected<void> walked;
  const std::vector<SaveFile> files = save_files(folder, walked);
  if (!walked) return walked;
  // libzip writes nothing at all for an archive without entries.
  if (files.empty()) return replace_file_bytes(archive, kEmptyArchive);

  int err = 0;
  std::unique_ptr<zip_t, ZipDiscard> za(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, err);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  // libzip reads each file only when the archive is closed, piece by piece.
  for (const SaveFile& file : files) {
    zip_source_t* src = zip_source_file(za.get(), file.path.c_str(), 0, -1);
    if (src == nullptr) return std::unexpected(std::string(zip_strerror(za.get())));
    const zip_int64_t index = zip_file_add(za.get(), file.name.c_str(), src, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(src);
      return std::unexpected(std::string(zip_strerror(za.get())));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za.get(), i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(za.get(), i, kDosTimeMidnight, kDosDate1980, 0) != 0 ||
        zip_file_set_external_attributes(za.get(), i, 0, ZIP_OPSYS_UNIX, kRegularFile644 << 16) != 0) {
      return std::unexpected(std::string(zip_strerror(za.get())));
    }
  }
  if (zip_close(za.get()) != 0) return std::unexpected(std::string(zip_strerror(za.get())));
  za.release();  // zip_close freed it
  return {};
}

std::uint64_t newest_save_file_ms(const fs::path& folder) {
  std::uint64_t newest = 0;
  (void)walk_files(folder, false, false, [&](const fs::directory_entry& entry, std::string) {
    std::error_code ec;
    const auto time = entry.last_write_time(ec);
    if (ec) return;
    newest = std::max(newest, save_time_ms(time).value_or(0));
  });
  return newest;
}

Expected<void> check_save_archive(std::string_view archive) { return check_zip_bytes(archive); }

Expected<void> unpack_save_archive(std::string_view archive, const fs::path& folder) {
  return unpack_zip_bytes(archive, folder, TopFolder::Keep);
}

}  // namespace halcyon
