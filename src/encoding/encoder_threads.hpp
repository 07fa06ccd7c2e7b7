#pragma once
// The two threads beside every streaming encoder's ffmpeg: one drains its diagnostic output, the
// other feeds it frames.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/channel.hpp"
#include "shell/process.hpp"
#include "shell/result.hpp"

namespace ravlo::encoding {

/// The encoder's latest error text, shared by its entry, both threads and send_frame calls. ffmpeg's
/// last line and the writer's error are also kept apart: a broken pipe only says that ffmpeg has
/// gone, ffmpeg's line says why.
class LastError {
 public:
  void set_ffmpeg_line(std::string line) {
    std::lock_guard lock(m_mutex);
    m_ffmpeg_line = line;
    m_text = std::move(line);
  }
  void set_writer_error(std::string text) {
    std::lock_guard lock(m_mutex);
    m_writer_error = text;
    m_text = std::move(text);
  }
  /// Whichever of the two came last.
  std::optional<std::string> get() const {
    std::lock_guard lock(m_mutex);
    return m_text;
  }
  std::optional<std::string> ffmpeg_line() const {
    std::lock_guard lock(m_mutex);
    return m_ffmpeg_line;
  }
  /// "<writer error> (<ffmpeg's last line>)", or whichever of the two there is.
  std::optional<std::string> cause() const {
    std::lock_guard lock(m_mutex);
    if (m_writer_error && m_ffmpeg_line) return *m_writer_error + " (" + *m_ffmpeg_line + ")";
    if (m_writer_error) return m_writer_error;
    return m_ffmpeg_line;
  }

  /// Called by the stderr reader when ffmpeg's diagnostic output has ended.
  void mark_drained() {
    {
      std::lock_guard lock(m_mutex);
      m_drained = true;
    }
    m_drained_changed.notify_all();
  }
  /// Waits until the reader has taken ffmpeg's last line (bounded: a pipe could stay open).
  void wait_drained(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    m_drained_changed.wait_for(lock, limit, [this] { return m_drained; });
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_drained_changed;
  std::optional<std::string> m_text;
  std::optional<std::string> m_ffmpeg_line;
  std::optional<std::string> m_writer_error;
  bool m_drained = false;
};

/// A queued message: a raw frame, or nullopt as the end marker.
using FrameMessage = std::optional<std::vector<std::uint8_t>>;

inline constexpr std::size_t k_stderr_buffer_size = 8'192;
inline constexpr std::size_t k_write_buffer_size = 1'048'576;

/// Line reading from a pipe: LF ends a line and one CR before it is dropped; a CR elsewhere stays.
class LineReader {
 public:
  enum class Status { Line, Invalid, End };
  struct Item {
    Status status = Status::End;
    std::string line;
  };

  explicit LineReader(int fd, std::size_t buffer_size = k_stderr_buffer_size);
  /// The next line; Invalid for a line that is not UTF-8 (reading goes on after it); End at the
  /// end of the stream or on a read error.
  Item next();

 private:
  bool fill();

  int m_fd;
  std::vector<char> m_buffer;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  bool m_eof = false;
};

/// Buffered writes to a pipe: bytes reach the pipe only when the buffer is flushed; a write that
/// does not fit flushes first, and one at least as large as the buffer then goes straight through.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd, std::size_t capacity = k_write_buffer_size);
  Result<void> write(std::span<const std::uint8_t> bytes);
  Result<void> flush();

 private:
  int m_fd;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_used = 0;
};

/// Drains ffmpeg's stderr: each UTF-8 line becomes `last_error`, a "[FFmpeg] " log line and an
/// info record. Ends when the pipe ends.
void stderr_reader(os::Fd stderr_pipe, std::filesystem::path log_path, std::shared_ptr<LastError> last_error);

/// Writes queued frames into ffmpeg's stdin until the end marker or the closed queue, then closes
/// it. A failed write ends it with "Failed to write to ffmpeg stdin: <error>".
Result<void> frame_writer(shell::Receiver<FrameMessage> frames, std::filesystem::path log_path, os::Fd stdin_pipe,
                          std::shared_ptr<LastError> last_error);

}  // namespace ravlo::encoding
