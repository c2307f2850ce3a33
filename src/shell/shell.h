#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace halcyon {

// Sends a named event with a JSON payload to every page the host shows.
// Safe to call from any thread; never waits for a listener.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const json& payload) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.exe", matched in any ASCII letter case; empty means any file
  // Also every file this system can start as a program (on Linux a native
  // program has no extension of its own).
  bool programs = false;
};

struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;
  int width = 800;
  int height = 600;
};

// The application handle commands receive: events, native dialogs, the second
// window, the system opener and the end of the program. Dialog and window calls block the calling
// worker thread while the window thread does the work.
class Shell : public EventSink {
 public:
  // nullopt when the player cancels.
  virtual Expected<std::optional<std::string>> pick_folder(const std::string& title,
                                                           const std::optional<std::string>& start) = 0;
  virtual Expected<std::optional<std::string>> pick_file(const std::string& title,
                                                         const std::vector<FileFilter>& filters,
                                                         const std::optional<std::string>& start) = 0;
  // Opens a window showing an outside page, or navigates and focuses the one
  // with the same label. Outside pages never reach the bridge.
  virtual Expected<void> show_window(const WindowSpec& spec) = 0;
  // Asks the window with `label` to close; nothing happens when there is none.
  virtual void close_window(const std::string& label) = 0;
  // Ends the program with `code` once the current call has been answered.
  virtual void exit(int code) = 0;
  // Hands a folder or an outside link to the desktop's default opener and
  // does not wait for it; fails only when the opener cannot be started.
  virtual Expected<void> open_external(const std::string& target);
};

}  // namespace halcyon
