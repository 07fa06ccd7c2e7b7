#include "lib/commands.hpp"

namespace ravlo {

bool dispatch_command(shell::CommandCall&) { return false; }

}  // namespace ravlo
