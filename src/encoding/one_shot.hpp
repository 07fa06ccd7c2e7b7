#pragma once
// The one-shot export: a directory of PNG frames through the ffmpeg sidecar.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/call.hpp"
#include "shell/sidecar.hpp"

namespace ravlo::encoding {

/// The whole `encode_video` task: reads its arguments, runs ffmpeg, emits progress, answers.
asio::awaitable<void> encode_video_task(shell::CommandCall call);

/// Payload of "encode-video-progress".
struct ProgressPayload {
  float progress = 0.0f;
  std::string message;
};

/// Compact JSON, "progress" then "message"; a progress that is not finite is null.
std::string to_json(const ProgressPayload& payload);

/// The frame number of an ffmpeg "frame=" progress line.
std::optional<std::uint32_t> parse_frame(std::string_view line);

/// Frame count over frame rate, in 32-bit floats; below 0.01 (or NaN) it is 0.01.
float expected_duration(std::uint64_t frame_count, std::uint32_t fps);

/// Turns the sidecar's events into progress events and decides the answer once the stream ends.
class ExportProgress {
 public:
  ExportProgress(std::uint64_t frame_count, float expected_duration)
      : m_frame_count(frame_count), m_expected_duration(expected_duration) {}

  /// The progress event an event of the stream produces, if any.
  std::optional<ProgressPayload> on_event(shell::SidecarEvent event);
  /// The progress event a standard-output line produces, if any.
  std::optional<ProgressPayload> on_stdout_line(std::string text) const;
  /// After the end of the stream: the error answer, or nothing when the export is done.
  std::optional<std::string> failure() const;

 private:
  std::uint64_t m_frame_count;
  float m_expected_duration;
  std::optional<os::ExitStatus> m_status;
};

}  // namespace ravlo::encoding
