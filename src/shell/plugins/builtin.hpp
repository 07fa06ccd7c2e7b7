#pragma once
// The shell's built-in command groups that need no window.
#include <memory>
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "shell/plugin.hpp"

namespace ravlo::shell {

/// "app": the application's identity from the context, and the shell's own version.
std::unique_ptr<Plugin> app_plugin(ProductInfo product, std::string identifier);
/// "path": base directories (application ones under `identifier`) and lexical path operations.
std::unique_ptr<Plugin> path_plugin(std::string identifier);
/// A group this shell does not offer ("menu", "tray"): every command answers so, clearly.
std::unique_ptr<Plugin> unavailable_plugin(std::string key);

/// "<name> is not available in this shell".
std::string not_available(std::string_view name);

}  // namespace ravlo::shell
