#include "shell/plugins/registry.hpp"

#include "shell/plugins/builtin.hpp"
#include "shell/plugins/resources.hpp"

namespace ravlo::shell {

// The native dialogs need the window; until they are built the group answers clearly.
std::unique_ptr<Plugin> dialog_plugin() {
  return unavailable_plugin("dialog");
}

std::vector<std::unique_ptr<Plugin>> builtin_plugins(const ApplicationContext& context) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(app_plugin(context.product_info, context.settings.app_identifier));
  plugins.push_back(path_plugin(context.settings.app_identifier));
  plugins.push_back(resources_plugin());
  plugins.push_back(unavailable_plugin("menu"));
  plugins.push_back(unavailable_plugin("tray"));
  return plugins;
}

}  // namespace ravlo::shell
