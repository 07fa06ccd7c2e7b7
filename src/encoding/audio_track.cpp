/*
 * Turns a JSON argument into a list of audio tracks, and tracks back into text for messages.
 * Elements are parsed one by one, each as an object or as a two-element array, and the first
 * failure ends the whole list, so a caller gets all tracks or an error. The parsing functions
 * report the bare cause; read_audio_tracks_arg adds the command and argument names to it.
 */
#include "encoding/audio_track.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "shell/args.hpp"
#include "shell/json_text.hpp"

namespace ravlo::encoding {

namespace {

// Caps the memory reserved up front, not the list: a longer one still parses and the vector grows
// as needed.
constexpr std::size_t k_reserve_limit = 32768;

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_text::describe_unexpected(value), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

// The object's keys come sorted, so "delay_ms" is checked before "path".
Result<AudioTrack> track_from_object(const nlohmann::json& object) {
  std::optional<std::uint64_t> delay_ms;
  std::optional<std::string> path;
  // Unknown keys are skipped. A value of the wrong type fails here, before the checks for missing
  // fields below.
  for (const auto& [key, value] : object.items()) {
    if (key == "delay_ms") {
      delay_ms = TRY(shell::json_to_u64(value));
    } else if (key == "path") {
      path = TRY(shell::json_to_string(value));
    }
  }
  if (!path) return make_error("missing field `path`");
  if (!delay_ms) return make_error("missing field `delay_ms`");
  return AudioTrack{std::move(*path), *delay_ms};
}

// Reads by position, path first. Length checks sit between the reads, so a bad first element is
// reported ahead of a wrong length, and a third element is counted but its type is not looked at.
Result<AudioTrack> track_from_array(const nlohmann::json& array) {
  constexpr std::string_view expected_two = "struct AudioTrack with 2 elements";
  const std::size_t length = array.size();
  if (length == 0) return make_error(invalid_length(0, expected_two));
  std::string path = TRY(shell::json_to_string(array[0]));
  if (length == 1) return make_error(invalid_length(1, expected_two));
  std::uint64_t delay_ms = TRY(shell::json_to_u64(array[1]));
  if (length > 2) return make_error(invalid_length(length, "fewer elements in array"));
  return AudioTrack{std::move(path), delay_ms};
}

Result<AudioTrack> track_from_json(const nlohmann::json& value) {
  if (value.is_object()) return track_from_object(value);
  if (value.is_array()) return track_from_array(value);
  return make_error(invalid_type(value, "struct AudioTrack"));
}

}  // namespace

Result<std::vector<AudioTrack>> audio_tracks_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return make_error(invalid_type(value, "a sequence"));
  std::vector<AudioTrack> tracks;
  tracks.reserve(std::min(value.size(), k_reserve_limit));
  for (const auto& element : value) tracks.push_back(TRY(track_from_json(element)));
  return tracks;
}

Result<std::optional<std::vector<AudioTrack>>> read_audio_tracks_arg(const shell::CommandCall& call,
                                                                     std::string_view command, std::string_view key) {
  const nlohmann::json* value = TRY(shell::read_arg_json(call, command, key, shell::Presence::Optional));
  // Success without a list, which differs from the engaged but empty list that [] gives.
  if (value == nullptr) return std::optional<std::vector<AudioTrack>>{};
  auto tracks = audio_tracks_from_json(*value);
  if (!tracks) return make_error(shell::arg_error(command, key, tracks.error()));
  return std::optional<std::vector<AudioTrack>>(std::move(*tracks));
}

// Doubled braces are fmt's escape for literal ones.
std::string debug_text(const AudioTrack& track) {
  return fmt::format("AudioTrack {{ path: {}, delay_ms: {} }}", json_text::quoted(track.path), track.delay_ms);
}

std::string debug_text(const std::vector<AudioTrack>& tracks) {
  std::string text = "[";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (i > 0) text += ", ";
    text += debug_text(tracks[i]);
  }
  text += "]";
  return text;
}

}  // namespace ravlo::encoding
