#include "shell/log.hpp"

namespace ravlo::log {

spdlog::logger& lib() {
  // Never destroyed: detached threads (ffmpeg's stderr readers) may still log while the process exits.
  static spdlog::logger* const logger = [] {
    auto* created = new spdlog::logger("ravlo_lib");
    created->set_level(spdlog::level::off);
    return created;
  }();
  return *logger;
}

}  // namespace ravlo::log
