#pragma once
// The encoder log: one append-only text file shared by every streaming encoder and every run.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/audio_track.hpp"

namespace ravlo::encoding {

/// The temporary directory joined with "ravlo_ffmpeg.log", computed afresh on every call.
std::filesystem::path ffmpeg_log_path();

/// Appends `line` and a line feed; a file that cannot be opened or written only loses the line.
void append_ffmpeg_log(const std::filesystem::path& log_path, std::string_view line);

/// "[StreamEncode] Starting ffmpeg with audio=[…]: \"<ffmpeg>\" [\"arg\", …]".
std::string start_log_line(const std::vector<AudioTrack>& tracks, const std::filesystem::path& ffmpeg,
                           const std::vector<std::string>& args);

}  // namespace ravlo::encoding
