// Placeholders until the encoders land; each answers a clear error.
#include "encoding/audio_track.hpp"
#include "encoding/one_shot.hpp"
#include "encoding/streaming.hpp"

namespace ravlo::encoding {

Result<std::string> start_streaming_encode(StreamingStart) {
  return make_error("streaming export is not built yet");
}
Result<float> send_frame(std::string, std::vector<std::uint8_t>) {
  return make_error("streaming export is not built yet");
}
Result<void> finish_streaming_encode(std::string) {
  return make_error("streaming export is not built yet");
}
Result<void> cancel_streaming_encode(std::string) {
  return make_error("streaming export is not built yet");
}

asio::awaitable<void> encode_video_task(shell::CommandCall call) {
  shell::respond_to_call(call, make_error("one-shot export is not built yet"));
  co_return;
}

}  // namespace ravlo::encoding
