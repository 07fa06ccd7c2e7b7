#pragma once
// The shell's built-in groups that answer from the window or from gdk-pixbuf: "window",
// "webview" and "image". Without the window backend they answer that they are not available.
#include <memory>

#include "shell/plugin.hpp"

namespace ravlo::shell {

std::unique_ptr<Plugin> window_group();
std::unique_ptr<Plugin> webview_group();
std::unique_ptr<Plugin> image_group();

}  // namespace ravlo::shell
