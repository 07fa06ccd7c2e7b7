#pragma once
#include "shell/call.hpp"

namespace ravlo {

/// Routes a call to one of the program's eight commands. False when the name is none of them.
bool dispatch_command(shell::CommandCall& call);

}  // namespace ravlo
