// Placeholders until the encoders land; each answers a clear error.
#include "encoding/audio_track.hpp"
#include "encoding/one_shot.hpp"
#include "encoding/streaming.hpp"
#include "shell/args.hpp"

namespace ravlo::encoding {

Result<std::optional<std::vector<AudioTrack>>> read_audio_tracks_arg(const shell::CommandCall& call,
                                                                     std::string_view command, std::string_view key) {
  const nlohmann::json* value = TRY(shell::read_arg_json(call, command, key, shell::Presence::Optional));
  if (value == nullptr) return std::optional<std::vector<AudioTrack>>{};
  return make_error(shell::arg_error(command, key, "audio tracks are not supported yet"));
}

Result<std::string> start_streaming_encode(StreamingStart) { return make_error("streaming export is not built yet"); }
Result<float> send_frame(std::string, std::vector<std::uint8_t>) { return make_error("streaming export is not built yet"); }
Result<void> finish_streaming_encode(std::string) { return make_error("streaming export is not built yet"); }
Result<void> cancel_streaming_encode(std::string) { return make_error("streaming export is not built yet"); }

asio::awaitable<void> encode_video_task(shell::CommandCall call) {
  shell::respond_to_call(call, make_error("one-shot export is not built yet"));
  co_return;
}

}  // namespace ravlo::encoding
