#pragma once
// The permissions that the shell's command groups and the registered plug-ins publish.
#include "shell/permissions.hpp"

namespace ravlo::context {

/// The 15 manifests in key order, built from compact lists of command names.
shell::PermissionCatalogue permission_catalogue();

}  // namespace ravlo::context
