#pragma once
#include <gtk/gtk.h>

#include "shell/shell.h"

namespace halcyon {

// A dialog filter as GTK takes it (floating reference). Patterns match in any
// ASCII letter case. A filter for programs also takes the MIME types of
// native programs, which dialogs shown through the desktop portal use, and
// every file this system can start, which GTK's own dialog checks by name.
GtkFileFilter* make_gtk_file_filter(const FileFilter& filter);

}  // namespace halcyon
