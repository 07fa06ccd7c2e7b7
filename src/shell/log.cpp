#include "shell/log.hpp"

namespace ravlo::log {

spdlog::logger& lib() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto created = std::make_shared<spdlog::logger>("ravlo_lib");
    created->set_level(spdlog::level::off);
    return created;
  }();
  return *logger;
}

}  // namespace ravlo::log
