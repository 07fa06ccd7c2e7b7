#include "shell/router.hpp"

namespace ravlo::shell {

Router::Router(std::shared_ptr<const PermissionAuthority> authority, std::vector<std::unique_ptr<Plugin>> plugins,
               CommandHandler handler)
    : m_authority(std::move(authority)), m_plugins(std::move(plugins)), m_handler(std::move(handler)) {}

Router::~Router() = default;

Plugin* Router::find_plugin(std::string_view key) const {
  for (const auto& plugin : m_plugins) {
    if (plugin->key() == key) return plugin.get();
  }
  return nullptr;
}

// Placeholder routing without the gate: plug-in commands by key, the rest to the handler.
void Router::deliver(CommandCall call) {
  std::string_view name = call.name;
  constexpr std::string_view prefix = "plugin:";
  if (name.starts_with(prefix)) {
    auto rest = name.substr(prefix.size());
    auto bar = rest.find('|');
    Plugin* plugin = bar == std::string_view::npos ? nullptr : find_plugin(rest.substr(0, bar));
    if (plugin == nullptr) {
      respond_to_call(call, make_error(command_not_found(call.name)));
      return;
    }
    auto command = std::string(rest.substr(bar + 1));
    plugin->handle(PluginRequest{std::move(call), std::move(command), {}, {}});
    return;
  }
  if (m_handler && m_handler(call)) return;
  respond_to_call(call, make_error(command_not_found(call.name)));
}

}  // namespace ravlo::shell
