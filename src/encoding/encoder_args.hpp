#pragma once
// ffmpeg argument lists per format and hardware flag; pure functions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/audio_track.hpp"

namespace ravlo::encoding {

/// Filter and codec arguments of the one-shot export (after its input options, before the output path).
std::vector<std::string> get_encoder_args(std::string_view format, std::uint32_t width, std::uint32_t height,
                                          bool use_hw);

/// The streamed export's whole command line up to the output path.
std::vector<std::string> get_streaming_encoder_args(std::string_view format, std::uint32_t input_width,
                                                    std::uint32_t input_height, std::uint32_t width,
                                                    std::uint32_t height, std::uint32_t fps, bool use_hw,
                                                    std::vector<AudioTrack> audio_tracks);

}  // namespace ravlo::encoding
