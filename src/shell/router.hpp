#pragma once
// Delivers a call: the gate first, then a plug-in or the program's own command handler.
#include <memory>
#include <string>
#include <vector>

#include "shell/call.hpp"
#include "shell/plugin.hpp"

namespace ravlo::shell {

class PermissionAuthority;

class Router {
 public:
  Router(std::shared_ptr<const PermissionAuthority> authority, std::vector<std::unique_ptr<Plugin>> plugins,
         CommandHandler handler);
  ~Router();

  /// Answers refusals and unknown names itself; everything else goes to its plug-in or the handler.
  void deliver(CommandCall call);

  Plugin* find_plugin(std::string_view key) const;

 private:
  std::shared_ptr<const PermissionAuthority> m_authority;
  std::vector<std::unique_ptr<Plugin>> m_plugins;
  CommandHandler m_handler;
};

}  // namespace ravlo::shell
