#pragma once
// Factories of the shell's plug-ins, each built with its defaults.
#include <memory>
#include <vector>

#include "shell/context.hpp"
#include "shell/plugin.hpp"

namespace ravlo::shell {

std::unique_ptr<Plugin> os_info_plugin();
std::unique_ptr<Plugin> http_client_plugin();
std::unique_ptr<Plugin> process_plugin();
std::unique_ptr<Plugin> file_system_plugin();
std::unique_ptr<Plugin> dialog_plugin();

/// The shell's own command groups besides "event" (application info, paths, resources...), which
/// `run_app` adds after the registered plug-ins.
std::vector<std::unique_ptr<Plugin>> builtin_plugins(const ApplicationContext& context);

}  // namespace ravlo::shell
