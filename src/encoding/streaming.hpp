#pragma once
// Streaming encoders: raw RGBA frames, call by call, into an ffmpeg child.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/audio_track.hpp"
#include "shell/result.hpp"

namespace ravlo::encoding {

struct StreamingStart {
  std::string output_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t total_frames = 0;
  std::optional<std::string> format;
  std::optional<bool> use_hw;
  std::optional<std::vector<AudioTrack>> audio_tracks;
  std::optional<std::uint32_t> input_width;
  std::optional<std::uint32_t> input_height;
};

Result<std::string> start_streaming_encode(StreamingStart start);
Result<float> send_frame(std::string encoder_id, std::vector<std::uint8_t> frame_data);
Result<void> finish_streaming_encode(std::string encoder_id);
Result<void> cancel_streaming_encode(std::string encoder_id);

/// "encoder_<ms>", or the first later millisecond whose id is not `taken`, so that two starts
/// within one millisecond never share an id.
std::string free_encoder_id(std::uint64_t ms, const std::function<bool(std::string_view)>& taken);

}  // namespace ravlo::encoding
