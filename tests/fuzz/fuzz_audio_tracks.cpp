// Any JSON value as the `audioTracks` list: a list of tracks or a cause, and the same answer
// when read through a call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "encoding/audio_track.hpp"
#include "shell/call.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto direct = ravlo::encoding::audio_tracks_from_json(value);
  if (direct) (void)ravlo::encoding::debug_text(*direct);

  ravlo::shell::CommandCall call;
  call.args = ravlo::shell::CallArgs::from_json(nlohmann::json{{"audioTracks", value}});
  auto through_call = ravlo::encoding::read_audio_tracks_arg(call, "start_streaming_encode", "audioTracks");
  // A list that reads directly reads through the call too (null means no list there).
  if (direct && !value.is_null()) {
    if (!through_call || !*through_call || **through_call != *direct) std::abort();
  }
  return 0;
}
