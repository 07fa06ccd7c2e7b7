/*
 * Routes command calls through the permission gate. deliver() classifies where the call came from,
 * lets decide_call pick a route, and then answers with an error, offers the call to the program's
 * handler or hands it to a plug-in with its scopes filled in.
 */
#include "shell/router.hpp"

#include "shell/permissions.hpp"

namespace ravlo::shell {

namespace {

// Without a permission set nothing is granted: plug-in commands are refused, own commands pass.
std::shared_ptr<const PermissionAuthority> empty_authority() {
  // Built on first use and shared by the routers given a null authority, so deliver() can
  // dereference m_authority without a check.
  static const auto authority = build_permission_authority({}, {});
  return authority;
}

}  // namespace

Router::Router(std::shared_ptr<const PermissionAuthority> authority, std::vector<std::unique_ptr<Plugin>> plugins,
               CommandHandler handler)
    : m_authority(authority ? std::move(authority) : empty_authority()),
      m_plugins(std::move(plugins)),
      m_handler(std::move(handler)) {}

Router::~Router() = default;

// The first plug-in with the key wins; the pointer stays owned by the router.
Plugin* Router::find_plugin(std::string_view key) const {
  for (const auto& plugin : m_plugins) {
    if (plugin->key() == key) return plugin.get();
  }
  return nullptr;
}

void Router::deliver(CommandCall call) {
  CallOrigin origin = classify_origin(call.source);
  GateDecision decision = decide_call(*m_authority, call.name, call.source, origin);
  switch (decision.route) {
    case Route::Refuse:
      respond_to_call(call, make_error(command_not_allowed(call.name)));
      return;
    case Route::Handler:
      // A missing handler and one that returns false end alike: the call is answered as not found.
      if (m_handler && m_handler(call)) return;
      respond_to_call(call, make_error(command_not_found(call.name)));
      return;
    case Route::Plugin:
      break;
  }
  Plugin* plugin = find_plugin(decision.plugin_key);
  if (plugin == nullptr) {
    respond_to_call(call, make_error(command_not_found(call.name)));
    return;
  }
  PluginRequest request;
  request.command = std::string(decision.command);
  // Both scopes are looked up before the grants and the call are moved away.
  request.command_scope = m_authority->command_scope(decision.grants);
  request.global_scope = m_authority->global_scope(decision.plugin_key);
  call.access = std::make_shared<const ResolvedAccess>(ResolvedAccess{m_authority, std::move(decision.grants)});
  request.call = std::move(call);
  plugin->handle(std::move(request));
}

}  // namespace ravlo::shell
