#pragma once

namespace ravlo {

/// Starts the application and runs it until it quits.
void run();

}  // namespace ravlo
