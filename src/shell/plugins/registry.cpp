/*
 * Assembles the shell's own command groups in a fixed order, each made by its factory and owned by
 * the returned vector. Only the application and path groups take values from the context; "menu"
 * and "tray" get unavailable_plugin entries.
 */
#include "shell/plugins/registry.hpp"

#include "shell/plugins/builtin.hpp"
#include "shell/plugins/resources.hpp"
#include "shell/plugins/window_groups.hpp"

namespace ravlo::shell {

std::vector<std::unique_ptr<Plugin>> builtin_plugins(const ApplicationContext& context) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(app_plugin(context.product_info, context.settings.app_identifier));
  plugins.push_back(path_plugin(context.settings.app_identifier));
  plugins.push_back(resources_plugin());
  plugins.push_back(window_group());
  plugins.push_back(webview_group());
  plugins.push_back(image_group());
  plugins.push_back(unavailable_plugin("menu"));
  plugins.push_back(unavailable_plugin("tray"));
  return plugins;
}

}  // namespace ravlo::shell
