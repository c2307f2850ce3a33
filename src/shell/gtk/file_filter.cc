#include "shell/gtk/file_filter.h"

#include <cctype>
#include <string>

#include "platform/platform.h"

namespace halcyon {

namespace {

// "*.exe" as "*.[eE][xX][eE]": GTK 3 matches patterns letter case and all.
std::string any_case(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Native programs as the shared MIME database names them.
constexpr const char* kProgramTypes[] = {
    "application/x-executable",  "application/x-pie-executable", "application/x-sharedlib",
    "application/x-shellscript", "application/x-ms-dos-executable", "application/vnd.microsoft.portable-executable",
};

gboolean is_program(const GtkFileFilterInfo* info, gpointer) {
  return info->filename != nullptr && platform::is_program_file(info->filename) ? TRUE : FALSE;
}

}  // namespace

GtkFileFilter* make_gtk_file_filter(const FileFilter& filter) {
  GtkFileFilter* out = gtk_file_filter_new();
  gtk_file_filter_set_name(out, filter.name.c_str());
  if (filter.patterns.empty() && !filter.programs) gtk_file_filter_add_pattern(out, "*");
  for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(out, any_case(pattern).c_str());
  if (filter.programs) {
    for (const char* type : kProgramTypes) gtk_file_filter_add_mime_type(out, type);
    gtk_file_filter_add_custom(out, GTK_FILE_FILTER_FILENAME, is_program, nullptr, nullptr);
  }
  return out;
}

}  // namespace halcyon
