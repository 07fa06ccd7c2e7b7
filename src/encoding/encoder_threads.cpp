#include "encoding/encoder_threads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "encoding/encoder_log.hpp"
#include "shell/log.hpp"
#include "shell/os.hpp"
#include "shell/utf8.hpp"

namespace ravlo::encoding {

LineReader::LineReader(int fd, std::size_t buffer_size) : m_fd(fd), m_buffer(buffer_size == 0 ? 1 : buffer_size) {}

bool LineReader::fill() {
  for (;;) {
    ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // A read error on a pipe does not go away; treat it as the end rather than spin on it.
    if (n <= 0) {
      m_eof = true;
      return false;
    }
    m_begin = 0;
    m_end = static_cast<std::size_t>(n);
    return true;
  }
}

LineReader::Item LineReader::next() {
  std::string line;
  bool any = false;
  for (;;) {
    if (m_begin == m_end && (m_eof || !fill())) break;
    any = true;
    const char* start = m_buffer.data() + m_begin;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', m_end - m_begin));
    if (newline == nullptr) {
      line.append(start, m_end - m_begin);
      m_begin = m_end;
      continue;
    }
    line.append(start, static_cast<std::size_t>(newline - start));
    m_begin += static_cast<std::size_t>(newline - start) + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return {utf8::is_valid(line) ? Status::Line : Status::Invalid, std::move(line)};
  }
  if (!any) return {Status::End, {}};
  // The last line, without a line feed: a CR at its end is text, not a terminator.
  return {utf8::is_valid(line) ? Status::Line : Status::Invalid, std::move(line)};
}

namespace {

Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os::error_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

BufferedWriter::BufferedWriter(int fd, std::size_t capacity) : m_fd(fd), m_buffer(capacity == 0 ? 1 : capacity) {}

Result<void> BufferedWriter::write(std::span<const std::uint8_t> bytes) {
  // An empty frame (a 0-sized input) writes nothing; its data pointer may be null.
  if (bytes.empty()) return {};
  if (bytes.size() > m_buffer.size() - m_used) {
    TRY_VOID(flush());
    if (bytes.size() >= m_buffer.size()) return write_all(m_fd, bytes.data(), bytes.size());
  }
  std::memcpy(m_buffer.data() + m_used, bytes.data(), bytes.size());
  m_used += bytes.size();
  return {};
}

Result<void> BufferedWriter::flush() {
  std::size_t used = m_used;
  // What could not be written is dropped, so a later flush does not repeat the failure.
  m_used = 0;
  return write_all(m_fd, m_buffer.data(), used);
}

void stderr_reader(os::Fd stderr_pipe, std::filesystem::path log_path, std::shared_ptr<LastError> last_error) {
  LineReader reader(stderr_pipe.get());
  for (;;) {
    LineReader::Item item = reader.next();
    if (item.status == LineReader::Status::End) break;
    if (item.status == LineReader::Status::Invalid) continue;
    last_error->set_ffmpeg_line(item.line);
    std::string text = "[FFmpeg] " + item.line;
    append_ffmpeg_log(log_path, text);
    log::lib().info("{}", text);
  }
  last_error->mark_drained();
}

Result<void> frame_writer(shell::Receiver<FrameMessage> frames, std::filesystem::path log_path, os::Fd stdin_pipe,
                          std::shared_ptr<LastError> last_error) {
  // A pipe as large as the write buffer lets ffmpeg take a whole buffer per wake-up instead of
  // 64 KiB at a time; the system may refuse, which only costs speed.
  (void)::fcntl(stdin_pipe.get(), F_SETPIPE_SZ, static_cast<int>(k_write_buffer_size));
  BufferedWriter writer(stdin_pipe.get());
  for (;;) {
    std::optional<FrameMessage> message = frames.recv();
    if (!message || !message->has_value()) break;
    std::vector<std::uint8_t> frame = std::move(**message);
    auto written = writer.write(frame);
    if (written) continue;

    const std::string& error = written.error();
    append_ffmpeg_log(log_path, "[StreamEncode] Worker write error: " + error);
    std::string text = "Failed to write to ffmpeg stdin: " + error;
    last_error->set_writer_error(text);
    frame = {};
    (void)writer.flush();
    stdin_pipe.reset();
    frames.reset();
    return make_error(std::move(text));
  }
  (void)writer.flush();
  stdin_pipe.reset();
  return {};
}

}  // namespace ravlo::encoding
