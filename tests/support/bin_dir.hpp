#pragma once
// Where the tests and the programs they start are built (the test main sets RAVLO_BIN_DIR).
#include <cstdlib>
#include <filesystem>

namespace ravlo::testing {

inline std::filesystem::path bin_dir() {
  if (const char* dir = std::getenv("RAVLO_BIN_DIR")) return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace ravlo::testing
