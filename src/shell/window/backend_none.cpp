/*
 * Refuses to run a window app in builds configured without a backend.
 */
#include "shell/window/backend.hpp"

namespace ravlo::shell::window {

Result<void> run_window_app(AppBuilder, ApplicationContext) {
  return make_error("this build has no window backend (configured with RAVLO_BUILD_WINDOW=OFF)");
}

}  // namespace ravlo::shell::window
