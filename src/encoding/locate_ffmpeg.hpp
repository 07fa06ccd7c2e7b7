#pragma once
// Finding the ffmpeg executable that ships beside the application.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace ravlo::encoding {

/// Path of a runnable ffmpeg near the running executable (or in the source tree's bin/).
Result<std::filesystem::path> locate_ffmpeg();

/// The search itself, given the executable's path (or its error) and the source directory.
Result<std::filesystem::path> locate_ffmpeg_from(const Result<std::filesystem::path>& exe_path,
                                                 const std::filesystem::path& build_source_dir);

/// The four file names in search order, with this build's architecture and OS words.
std::vector<std::string> ffmpeg_candidate_names();

}  // namespace ravlo::encoding
