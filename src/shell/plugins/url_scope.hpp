#pragma once
// How the HTTP plug-in reads its scope rules: URL patterns matched against parsed URLs.
#include <string>
#include <string_view>

#include "shell/plugin.hpp"
#include "shell/result.hpp"

namespace ravlo::shell {

/// The global scope's lists followed by the command scope's.
ScopeLists join_scopes(const ScopeLists& global, const ScopeLists& command);

/// Whether the request URL is admitted: no `deny` pattern matches and some `allow` pattern does.
/// Both sides are parsed first; scheme, host (case-insensitive) and port must be equal, the path
/// must match the pattern's path glob, and a URL with user information is never admitted.
[[nodiscard]] Result<void> admit_url(const ScopeLists& scope, std::string_view url);

}  // namespace ravlo::shell
