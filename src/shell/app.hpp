#pragma once
// The application builder and the entry that runs the application until it quits.
#include <memory>
#include <vector>

#include "shell/call.hpp"
#include "shell/context.hpp"
#include "shell/plugin.hpp"
#include "shell/result.hpp"

namespace ravlo::shell {

/// Collects plug-ins and the program's command handler; passed by value through each registration.
class AppBuilder {
 public:
  AppBuilder() = default;
  AppBuilder(AppBuilder&&) noexcept = default;
  AppBuilder& operator=(AppBuilder&&) noexcept = default;
  AppBuilder(const AppBuilder&) = delete;
  AppBuilder& operator=(const AppBuilder&) = delete;

  [[nodiscard]] AppBuilder register_plugin(std::unique_ptr<Plugin> plugin) &&;
  /// Replaces the current handler (the default one answers nothing, so the router reports "not found").
  [[nodiscard]] AppBuilder set_command_handler(CommandHandler handler) &&;

  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return m_plugins; }
  std::vector<std::unique_ptr<Plugin>> take_plugins() && { return std::move(m_plugins); }
  CommandHandler take_handler() && { return std::move(m_handler); }

 private:
  std::vector<std::unique_ptr<Plugin>> m_plugins;
  CommandHandler m_handler = [](CommandCall&) { return false; };
};

/// A builder with the shell's default settings: no plug-ins, the default handler.
[[nodiscard]] AppBuilder new_app_builder();

/// Adds the built-in command groups, opens the configured window and runs the event loop on the
/// calling thread until the window closes. Fails when there is no display or no window to create.
[[nodiscard]] Result<void> run_app(AppBuilder builder, ApplicationContext context);

}  // namespace ravlo::shell
