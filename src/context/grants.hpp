#pragma once
// The permission set compiled into the program: which plug-in commands the page may call.
#include <string>
#include <vector>

#include "shell/permissions.hpp"
#include "shell/result.hpp"

namespace ravlo::context {

/// The three hosts the page may reach over HTTPS, set when the program is built.
struct HttpHosts {
  std::string backend;
  std::string font_css;
  std::string font_files;
};
HttpHosts http_hosts();

/// The grant table, built in table order. Fails only if a window pattern does not compile.
[[nodiscard]] Result<shell::GrantTable> grant_table();

}  // namespace ravlo::context
