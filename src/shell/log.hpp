#pragma once
// The logging facade: logger "ravlo_lib" with no sink and every level filtered out, so records are
// composed only when someone adds a sink and lowers the level (tests do).
#include <memory>

#include <spdlog/logger.h>

namespace ravlo::log {

/// The process-wide "ravlo_lib" logger.
spdlog::logger& lib();

}  // namespace ravlo::log
