#pragma once
// Files dropped onto the window from other programs. WebKit shows such a drop to the page without
// its files (no `dataTransfer.files`, an empty URI list), so the shell takes it and tells the page
// the paths instead. Main thread only.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/call.hpp"

namespace ravlo::shell::window {

/// The event that names the dropped files: {"paths": [absolute paths]} (empty when nothing dropped
/// was a local file).
inline constexpr const char* file_drop_event = "file-drop";

/// The local paths of a text/uri-list's URIs, in their order; other URIs, and names that are not
/// UTF-8, are left out.
std::vector<std::string> local_paths_of(const char* const* uris);

/// From now on a drop of files from another program onto `view` becomes a `file_drop_event` sent
/// through `runtime`; every other drag and drop stays WebKit's.
void take_file_drops(WebKitWebView* view, AppHandle runtime);

}  // namespace ravlo::shell::window
