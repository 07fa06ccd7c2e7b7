/*
 * Builds an AppBuilder by moving it through each rvalue-only call, then hands it with the context
 * to the window backend.
 */
#include "shell/app.hpp"

#include "shell/window/backend.hpp"

namespace ravlo::shell {

AppBuilder AppBuilder::register_plugin(std::unique_ptr<Plugin> plugin) && {
  // A null plug-in is dropped, keeping null entries out of m_plugins.
  if (plugin) m_plugins.push_back(std::move(plugin));
  return std::move(*this);
}

AppBuilder AppBuilder::set_command_handler(CommandHandler handler) && {
  m_handler = std::move(handler);
  return std::move(*this);
}

AppBuilder new_app_builder() {
  return AppBuilder{};
}

Result<void> run_app(AppBuilder builder, ApplicationContext context) {
  return window::run_window_app(std::move(builder), std::move(context));
}

}  // namespace ravlo::shell
