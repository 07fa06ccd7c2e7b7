#pragma once
// The open window's GTK objects, for the command groups that answer from them. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace ravlo::shell::window {

struct OpenWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string window_label;
  std::string webview_label;
  // What GTK cannot tell: the configuration's word on these buttons, and on resizing (GTK's own
  // switch stays on, so that window managers offer maximize).
  bool maximizable = true;
  bool minimizable = true;
  bool resizable = false;
};

/// The open window, or nullptr before it opens and after it closes.
const OpenWindow* open_window();
/// True while a window is open; readable from any thread, so that calls made where no main loop
/// runs (the command-line driver) are answered at once instead of waiting for one.
bool window_is_open();
/// Set by the backend when the window exists, cleared (nullopt) when it goes.
void set_open_window(std::optional<OpenWindow> window);

}  // namespace ravlo::shell::window
