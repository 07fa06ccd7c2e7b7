#pragma once
// The one-shot export: a directory of PNG frames through the ffmpeg sidecar.
#include <asio/awaitable.hpp>

#include "shell/call.hpp"

namespace ravlo::encoding {

/// The whole `encode_video` task: reads its arguments, runs ffmpeg, emits progress, answers.
asio::awaitable<void> encode_video_task(shell::CommandCall call);

}  // namespace ravlo::encoding
