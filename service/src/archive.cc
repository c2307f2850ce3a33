/*
 * Packs one program into a zip for download and caches it per game. write_game_zip writes a top
 * folder, each folder on the way to exe, and the program itself as top/exe, all with Unix modes.
 * GameArchives::get picks the program for a game id and reuses dir_/id.zip while its key file
 * still matches the program's size, modification time, path and exe name. Otherwise it rebuilds
 * through a temporary file that is renamed into place.
 */
#include "archive.h"

#include <zip.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "private_files.h"
#include "support/file_bytes.h"

namespace halcyon::store {

namespace {

// In a zip made on Unix the upper 16 bits of the external attributes hold the file mode; these
// mark a regular file and a directory, both with mode 755.
constexpr zip_uint32_t kUnixFile = 0100755u << 16;
constexpr zip_uint32_t kUnixDir = 040755u << 16;

std::string zip_error_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// A missing or unreadable file reads as an empty string, which never equals a cache key.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace

// Accepts only relative paths of non-empty parts joined by single slashes, rejecting ".", "..",
// backslashes, NUL and colons in any part: "bin/game.exe" passes, while "bin//game.exe" and
// "a/../b" fail.
bool safe_relative_path(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  std::size_t start = 0;
  // The last part ends at path.size(); start then becomes size + 1 and the loop stops.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
        part.find('\0') != std::string::npos || part.find(':') != std::string::npos)
      return false;
    start = end + 1;
  }
  return true;
}

Expected<void> write_game_zip(const std::filesystem::path& out, const std::string& top, const std::string& exe,
                              const std::filesystem::path& program) {
  if (!safe_relative_path(top) || !safe_relative_path(exe)) return std::unexpected("unsafe name in the archive: " + exe);
  int err = 0;
  zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return std::unexpected(out.string() + ": " + text);
  }
  // zip_discard drops the archive without writing it, so a failed build leaves nothing at out.
  auto fail = [&](std::string text) -> Expected<void> {
    zip_discard(za);
    return std::unexpected(std::move(text));
  };

  // Each folder on the path gets its own entry: top "g" and exe "bin/x/game.exe" give "g/",
  // "g/bin/" and "g/bin/x/".
  std::vector<std::string> folders{top + "/"};
  for (auto slash = exe.find('/'); slash != std::string::npos; slash = exe.find('/', slash + 1))
    folders.push_back(top + "/" + exe.substr(0, slash + 1));
  for (const auto& f : folders) {
    zip_int64_t idx = zip_dir_add(za, f.c_str(), ZIP_FL_ENC_UTF_8);
    if (idx < 0 || zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, kUnixDir) < 0)
      return fail(zip_error_text(za));
  }

  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec)) return fail(program.string() + ": not a file");
  zip_source_t* src = zip_source_file(za, program.c_str(), 0, -1);
  if (!src) return fail(zip_error_text(za));
  std::string name = top + "/" + exe;
  zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  // When zip_file_add fails the source still belongs to the caller, so it is freed here.
  if (idx < 0) {
    zip_source_free(src);
    return fail(zip_error_text(za));
  }
  auto i = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6) < 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kUnixFile) < 0)
    return fail(zip_error_text(za));
  // The archive file is written only at zip_close; an error there also goes through fail.
  if (zip_close(za) < 0) return fail(zip_error_text(za));
  return {};
}

const std::filesystem::path* GameArchives::program(const std::string& id) const {
  if (auto it = programs_.find(id); it != programs_.end()) return &it->second;
  return standin_ ? &*standin_ : nullptr;
}

Expected<std::filesystem::path> GameArchives::get(const std::string& id, const std::string& exe) {
  const std::filesystem::path* packed = program(id);
  if (!packed) return std::unexpected("no program for " + id + " was given (--standin, --program)");
  // Held across the check and the build so two requests never write the same files at once.
  std::lock_guard lock(mu_);
  std::error_code ec;
  auto size = std::filesystem::file_size(*packed, ec);
  if (ec) return std::unexpected(packed->string() + ": " + ec.message());
  auto mtime = std::filesystem::last_write_time(*packed, ec).time_since_epoch().count();
  // Rebuilt whenever the program or the catalog's exe name changes.
  std::string key = std::to_string(size) + " " + std::to_string(mtime) + " " + packed->string() + "\n" + exe + "\n";

  auto zip = dir_ / (id + ".zip");
  auto key_file = dir_ / (id + ".zip.key");
  if (std::filesystem::exists(zip, ec) && read_all(key_file) == key) return zip;

  if (auto made = make_private_dir(dir_); !made) return std::unexpected(made.error());
  // Built under a temporary name and renamed, so the final name never holds a half-written
  // archive.
  auto tmp = dir_ / (id + ".zip.part");
  if (auto w = write_game_zip(tmp, id, exe, *packed); !w) {
    std::filesystem::remove(tmp, ec);
    return std::unexpected(w.error());
  }
  // libzip gives a new archive the umask's mode.
  tighten_file(tmp);
  std::filesystem::rename(tmp, zip, ec);
  if (ec) return std::unexpected(zip.string() + ": " + ec.message());
  // Written only after the archive is in place, so a key file never describes an archive that is
  // not there yet.
  if (auto w = replace_file_bytes(key_file, key, {.mode = 0600}); !w) return std::unexpected(key_file.string() + ": " + w.error());
  return zip;
}

}  // namespace halcyon::store
