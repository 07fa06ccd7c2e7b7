#pragma once
// One audio file mixed into a streamed video, and how a list of them is read from a call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/call.hpp"

namespace ravlo::encoding {

struct AudioTrack {
  std::string path;
  std::uint64_t delay_ms = 0;
  bool operator==(const AudioTrack&) const = default;
};

/// Reads the optional `audioTracks` argument: absent/null gives no list.
Result<std::optional<std::vector<AudioTrack>>> read_audio_tracks_arg(const shell::CommandCall& call,
                                                                     std::string_view command, std::string_view key);

/// Reads one JSON value as a list of tracks (the bare cause on failure).
Result<std::vector<AudioTrack>> audio_tracks_from_json(const nlohmann::json& value);

/// `AudioTrack { path: "…", delay_ms: 250 }`.
std::string debug_text(const AudioTrack& track);
/// `[AudioTrack { … }, …]`.
std::string debug_text(const std::vector<AudioTrack>& tracks);

}  // namespace ravlo::encoding
