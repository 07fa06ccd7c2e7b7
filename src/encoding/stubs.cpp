// Placeholders until the encoders land; each answers a clear error.
#include "encoding/one_shot.hpp"

namespace ravlo::encoding {

asio::awaitable<void> encode_video_task(shell::CommandCall call) {
  shell::respond_to_call(call, make_error("one-shot export is not built yet"));
  co_return;
}

}  // namespace ravlo::encoding
