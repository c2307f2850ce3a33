#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/out_file.h"

namespace halcyon {

// Writes folders and files below one root folder without ever following a
// link below it: every part of a path is opened relative to the one before,
// and a link where a folder belongs is replaced by a real folder (its target
// untouched), as OutFile replaces a link where a file belongs. The root itself
// may be a link. Paths are relative, "/"-separated, without "." or ".."
// parts. Errors are the system's texts.
class TreeWriter {
 public:
  static Expected<TreeWriter> open(const std::filesystem::path& root);
  ~TreeWriter();
  TreeWriter(TreeWriter&& other) noexcept;
  TreeWriter& operator=(TreeWriter&& other) noexcept;
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;

  // Creates the folder and its missing ancestors.
  Expected<void> make_folder(std::string_view rel);
  // Creates or truncates the file, creating its missing folders.
  Expected<OutFile> create_file(std::string_view rel, bool executable);

 private:
  explicit TreeWriter(int root) : root_(root) {}
  // The folder's descriptor, owned by this writer; the last one is kept open
  // because archives list a folder's files together.
  Expected<int> folder(std::string_view rel);
  void close_cached();

  int root_ = -1;
  std::string cached_rel_;
  int cached_ = -1;
};

}  // namespace halcyon
