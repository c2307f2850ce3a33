#include "support/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "support/out_file.h"

namespace halcyon {

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Expected<std::string> read_whole_file(const std::filesystem::path& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  std::string out;
  char buf[65536];
  errno = 0;
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  // fread on a folder fails with EISDIR.
  if (std::ferror(f.get())) return std::unexpected(std::string(std::strerror(errno != 0 ? errno : EIO)));
  return out;
}

namespace {

constexpr std::string_view kTempSuffix = ".part";

bool all_of(std::string_view text, bool (*pred)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "NAME.<16 hex digits>.part", or "NAME.<pid>-<count>.part" as earlier
// versions named them.
bool is_temp_name(std::string_view name) {
  if (!name.ends_with(kTempSuffix)) return false;
  name.remove_suffix(kTempSuffix.size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view tag = name.substr(dot + 1);
  if (tag.size() == 16 && all_of(tag, is_hex_digit)) return true;
  const std::size_t dash = tag.find('-');
  return dash != std::string_view::npos && all_of(tag.substr(0, dash), is_digit) &&
         all_of(tag.substr(dash + 1), is_digit);
}

// 16 random hexadecimal digits.
std::string random_tag() {
  static std::mutex mu;
  static std::mt19937_64 rng{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  std::uint64_t tag = 0;
  {
    std::lock_guard lock(mu);
    tag = rng();
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
  return hex;
}

// A fresh name beside `path`. Random rather than the process id: a file left
// by a killed process must never block a later one that got the same id.
std::filesystem::path temp_name_beside(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += "." + random_tag() + std::string(kTempSuffix);
  return tmp;
}

// Writes `bytes` into a new temporary file beside `path` with the requested
// mode; the caller moves it into place or removes it.
Expected<std::filesystem::path> write_temp_beside(const std::filesystem::path& path, std::string_view bytes,
                                                  ReplaceOptions options) {
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    tmp = temp_name_beside(path);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(options.mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(system_error_text(errno));
  auto fail = [&](int err) -> Expected<std::filesystem::path> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(system_error_text(err));
  };
  // The umask must not narrow or widen what the caller asked for.
  if (::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) return fail(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<size_t>(n);
  }
  if (options.durable && ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(system_error_text(err));
  }
  return tmp;
}

}  // namespace

Expected<void> replace_file_bytes(const std::filesystem::path& path, std::string_view bytes,
                                  ReplaceOptions options) {
  auto tmp = write_temp_beside(path, bytes, options);
  if (!tmp) return std::unexpected(tmp.error());
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->c_str());
    return std::unexpected(system_error_text(err));
  }
  return {};
}

Expected<bool> create_file_once(const std::filesystem::path& path, std::string_view bytes, ReplaceOptions options) {
  auto tmp = write_temp_beside(path, bytes, options);
  if (!tmp) return std::unexpected(tmp.error());
  // link, unlike rename, never replaces what is there.
  const int linked = ::link(tmp->c_str(), path.c_str());
  const int err = errno;
  ::unlink(tmp->c_str());
  if (linked == 0) return true;
  if (err == EEXIST) return false;
  return std::unexpected(system_error_text(err));
}

std::filesystem::path random_path_in(const std::filesystem::path& folder, std::string_view prefix,
                                     std::string_view suffix) {
  return folder / (std::string(prefix) + random_tag() + std::string(suffix));
}

void remove_stale_temp_files(const std::filesystem::path& folder, std::chrono::seconds min_age) {
  namespace fs = std::filesystem;
  const auto cutoff = fs::file_time_type::clock::now() - min_age;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!is_temp_name(it->path().filename().string()) || !it->is_regular_file(entry_ec)) continue;
    const auto written = it->last_write_time(entry_ec);
    if (!entry_ec && written < cutoff) fs::remove(it->path(), entry_ec);
  }
}

}  // namespace halcyon
