#include "shell/context.hpp"

#include <fmt/format.h>

namespace ravlo::shell {

std::string SemVer::text() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

}  // namespace ravlo::shell
