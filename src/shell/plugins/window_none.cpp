// Built without the window backend: the groups that need GTK say so when called.
#include "shell/plugins/builtin.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/plugins/window_groups.hpp"

namespace ravlo::shell {

std::unique_ptr<Plugin> dialog_plugin() {
  return unavailable_plugin("dialog");
}

std::unique_ptr<Plugin> window_group() {
  return unavailable_plugin("window");
}

std::unique_ptr<Plugin> webview_group() {
  return unavailable_plugin("webview");
}

std::unique_ptr<Plugin> image_group() {
  return unavailable_plugin("image");
}

}  // namespace ravlo::shell
