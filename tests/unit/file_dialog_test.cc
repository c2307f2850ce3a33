// The filters the launcher's file dialogs get, as GTK applies them.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "shell/gtk/file_filter.h"
#include "testing/host.h"

namespace halcyon {
namespace {

using test::TestHost;
using test::write_file;

struct Candidate {
  const char* what;
  std::string name;
  bool executable;
  const char* mime;
  bool shown;
};

// What GTK's own dialog asks of a filter (the file's path, name and type),
// and what a portal dialog knows (name and type only).
bool passes(GtkFileFilter* filter, const std::string& path, const std::string& name, const char* mime,
            bool with_path) {
  GtkFileFilterInfo info{};
  info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE |
                                                  (with_path ? GTK_FILE_FILTER_FILENAME : 0));
  info.filename = with_path ? path.c_str() : nullptr;
  info.display_name = name.c_str();
  info.mime_type = mime;
  return gtk_file_filter_filter(filter, &info) == TRUE;
}

TEST(FileDialogs, TheProgramPickerOffersNativeProgramsAndExeFiles) {
  TestHost host;
  host.shell.dialog_answer = std::optional<std::string>();
  ASSERT_TRUE(host.call("pick_exe"));
  ASSERT_EQ(host.shell.dialogs.size(), 1u);
  ASSERT_EQ(host.shell.dialogs[0].filters.size(), 1u);
  GtkFileFilter* filter = g_object_ref_sink(make_gtk_file_filter(host.shell.dialogs[0].filters[0]));
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Programs");

  const std::vector<Candidate> cases = {
      {"a native program", "game.x86_64", true, "application/x-executable", true},
      {"a native program without any extension", "start", true, "application/x-pie-executable", true},
      {"a start script", "run.sh", true, "application/x-shellscript", true},
      {"a Windows program", "Setup.exe", false, "application/x-ms-dos-executable", true},
      {"a Windows program in capitals", "GAME.EXE", false, "application/octet-stream", true},
      {"a text file", "readme.txt", false, "text/plain", false},
      {"a picture", "cover.png", false, "image/png", false},
  };
  for (const auto& c : cases) {
    const auto path = host.dir / c.name;
    write_file(path, "content");
    fs::permissions(path, c.executable ? fs::perms(0755) : fs::perms(0644));
    EXPECT_EQ(passes(filter, path.string(), c.name, c.mime, true), c.shown) << c.what;
    EXPECT_EQ(passes(filter, path.string(), c.name, c.mime, false), c.shown) << c.what << ", through the portal";
  }
  // A program the shared MIME database does not know as one is still found
  // by GTK's own dialog.
  const auto tool = host.dir / "launcher.py";
  write_file(tool, "#!/usr/bin/env python3\n");
  fs::permissions(tool, fs::perms(0755));
  EXPECT_TRUE(passes(filter, tool.string(), "launcher.py", "text/x-python3", true));
  g_object_unref(filter);
}

TEST(FileDialogs, DiscImagesByTheirExtensionInAnyLetterCase) {
  TestHost host;
  host.shell.dialog_answer = std::optional<std::string>();
  ASSERT_TRUE(host.call("pick_disc"));
  GtkFileFilter* filter = g_object_ref_sink(make_gtk_file_filter(host.shell.dialogs.at(0).filters.at(0)));
  const auto image = host.dir / "disc.BIN";
  write_file(image, "x");
  fs::permissions(image, fs::perms(0755));
  EXPECT_TRUE(passes(filter, image.string(), "disc.BIN", "application/octet-stream", true));
  EXPECT_TRUE(passes(filter, "/x/disc.img", "disc.img", "application/octet-stream", false));
  EXPECT_FALSE(passes(filter, image.string(), "run", "application/x-executable", true)) << "programs are not discs";
  g_object_unref(filter);
}

}  // namespace
}  // namespace halcyon
