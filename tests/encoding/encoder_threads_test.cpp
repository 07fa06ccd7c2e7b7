/*
 * Drives the reading and writing ends of an encoder's pipes without starting an encoder. Real
 * pipes take the place of its stdin and stderr: a test fills or closes one end, runs LineReader,
 * BufferedWriter, stderr_reader or frame_writer on the other, then checks the bytes, the log file
 * and the shared LastError. Most bodies run on the test's own thread, so their input must be
 * queued and its source closed, or an end marker sent, before the call; otherwise it would wait
 * forever.
 */
#include "encoding/encoder_threads.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/thread.hpp"
#include "shell/utf8.hpp"
#include "streaming_test_support.hpp"

namespace ravlo::encoding {
namespace {

using ravlo::testing::LogCapture;
using ravlo::testing::read_lines;
using ravlo::testing::TempDir;

// Owns both ends. A test resets or moves away an end to close it at a chosen moment.
struct Pipe {
  os::Fd read, write;
};

// The kernel puts the read end first. Close-on-exec keeps a child process from holding a copy of
// the write end, which would delay end of input.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  return {os::Fd(fds[0]), os::Fd(fds[1])};
}

// An in-memory file holding `bytes`, positioned at its start.
os::Fd memory_file(const std::string& bytes) {
  // Unlike a pipe, a memory file takes input of any length without a reader on the other side, so
  // a long case cannot block.
  os::Fd fd(::memfd_create("lines", MFD_CLOEXEC));
  // Writing leaves the offset at the end; without the rewind that follows, a reader would see an
  // empty file.
  EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

// Counts what waits in the pipe without consuming it, so successive checks see running totals.
int pending_bytes(const os::Fd& read_end) {
  int count = 0;
  ::ioctl(read_end.get(), FIONREAD, &count);
  return count;
}

// Returns once the pipe is empty and its write end is closed; with a write end still open, the
// read would block.
std::string drain(const os::Fd& read_end) {
  std::string all;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(n));
  }
}

// "L:" a line, "X" a skipped (not UTF-8) line.
std::vector<std::string> read_all_lines(const std::string& bytes, std::size_t buffer_size) {
  // Must outlive the reader, which is given just the descriptor number.
  os::Fd fd = memory_file(bytes);
  LineReader reader(fd.get(), buffer_size);
  std::vector<std::string> items;
  for (;;) {
    auto item = reader.next();
    if (item.status == LineReader::Status::End) return items;
    items.push_back(item.status == LineReader::Status::Line ? "L:" + item.line : "X");
  }
}

// A line ends at a line feed, and one carriage return directly before it is dropped. Other
// carriage returns are text, which keeps ffmpeg's progress updates together in one line. Text
// after the last line feed still counts as a line, but an empty remainder does not.
TEST(LineReader, SplitsOnLineFeedsOnly) {
  const std::string long_line(20'000, 'a');
  struct Case {
    std::string name, input;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain", "one\ntwo\n", {"L:one", "L:two"}},
      {"crlf", "one\r\ntwo\r\n", {"L:one", "L:two"}},
      {"cr inside stays", "frame=1\rframe=2\rdone\r\n", {"L:frame=1\rframe=2\rdone"}},
      {"only one cr removed", "x\r\r\n", {"L:x\r"}},
      {"last line without lf", "one\ntail", {"L:one", "L:tail"}},
      {"cr at the very end is text", "tail\r", {"L:tail\r"}},
      {"empty lines", "\n\r\n", {"L:", "L:"}},
      {"nothing", "", {}},
      {"not utf-8 skipped", "ok\n\xff\xfe bad\nafter\n", {"L:ok", "X", "L:after"}},
      {"non-ascii utf-8 kept", "caf\xc3\xa9\n", {"L:caf\xc3\xa9"}},
      {"long line", long_line + "\nend", {"L:" + long_line, "L:end"}},
  };
  // A 3-byte buffer makes lines span reads: "one\r\ntwo\r\n" splits as "one", "\r\nt", "wo\r",
  // "\n", so the last carriage return and its line feed arrive apart.
  for (std::size_t buffer_size : {std::size_t{3}, k_stderr_buffer_size}) {
    for (const auto& c : cases) {
      EXPECT_EQ(read_all_lines(c.input, buffer_size), c.expected) << c.name << ", buffer " << buffer_size;
    }
  }
}

TEST(LineReader, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The rejected sequences have plausible lead bytes but break a rule: c0 af would be "/" in two
  // bytes, ed a0 80 would be U+D800, and f4 90 80 80 would be U+110000.
  const std::vector<Case> cases = {
      {"", true},
      {"ascii", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // stray continuation
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ravlo::utf8::is_valid(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

// Nothing is read between steps, so the pending counts add up. The 11th byte pushes out the first
// 10; the next 10 flush that single byte and then go straight through, giving 21; the last 3 wait
// for the flush, giving 24.
TEST(BufferedWriter, BytesReachThePipeOnlyWhenTheBufferIsFlushed) {
  Pipe pipe = make_pipe();
  BufferedWriter writer(pipe.write.get(), 10);
  struct Step {
    std::size_t write_size;  // 0: flush
    int pending_after;
  };
  const std::vector<Step> steps = {
      {4, 0},                      // buffered
      {6, 0},                      // exactly fills the buffer
      {1, 10},                     // does not fit: the full buffer is flushed, the byte buffered
      {10, 21},                    // as large as the buffer: flush, then straight through
      {3, 21},  {0, 24}, {0, 24},  // nothing left to flush
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Each step has its own letter, so the final text also proves that direct writes do not
    // overtake buffered bytes.
    std::vector<std::uint8_t> bytes(steps[i].write_size, static_cast<std::uint8_t>('a' + i));
    auto result = steps[i].write_size == 0 ? writer.flush() : writer.write(bytes);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(pending_bytes(pipe.read), steps[i].pending_after) << "step " << i;
  }
  // Closing the write end lets drain finish. The buffer was flushed before this, so no bytes are
  // lost.
  pipe.write.reset();
  EXPECT_EQ(drain(pipe.read), "aaaabbbbbbcddddddddddeee");
}

// The invalid line is left out of all three places, and the last line counts although it has no
// line feed.
TEST(StderrReader, EveryUtf8LineBecomesLastErrorALogLineAndARecord) {
  TempDir dir;
  LogCapture capture;
  const auto log_path = dir.path() / "ravlo_ffmpeg.log";
  Pipe pipe = make_pipe();
  const std::string output = "first\r\nframe=1\rframe=2\n\xff\xfe\nlast line";
  ASSERT_EQ(::write(pipe.write.get(), output.data(), output.size()), static_cast<ssize_t>(output.size()));
  // The reader runs on this thread and returns at end of input, so the write end has to be closed
  // first.
  pipe.write.reset();

  auto last_error = std::make_shared<LastError>();
  stderr_reader(std::move(pipe.read), log_path, last_error);

  EXPECT_EQ(last_error->get(), "last line");
  const std::vector<std::string> expected = {"[FFmpeg] first", "[FFmpeg] frame=1\rframe=2", "[FFmpeg] last line"};
  EXPECT_EQ(read_lines(log_path), expected);
  EXPECT_EQ(capture.records(), (std::vector<std::string>{"info: [FFmpeg] first", "info: [FFmpeg] frame=1\rframe=2",
                                                         "info: [FFmpeg] last line"}));
}

TEST(StderrReader, InvalidLineLeavesLastErrorAlone) {
  TempDir dir;
  const auto log_path = dir.path() / "ravlo_ffmpeg.log";
  Pipe pipe = make_pipe();
  // The byte c3 needs a continuation byte, and "(" is not one. The bad line comes last, so an
  // overwritten or cleared error would show.
  const std::string output = "good\n\xc3(\n";
  ASSERT_EQ(::write(pipe.write.get(), output.data(), output.size()), static_cast<ssize_t>(output.size()));
  pipe.write.reset();
  auto last_error = std::make_shared<LastError>();
  stderr_reader(std::move(pipe.read), log_path, last_error);
  EXPECT_EQ(last_error->get(), "good");
  EXPECT_EQ(read_lines(log_path), std::vector<std::string>{"[FFmpeg] good"});
}

// There are two layers: the outer value tells whether the body returned at all, the inner one is
// the body's own result. A body that returns an error still joins normally; one that throws leaves
// the outer value empty.
TEST(JoinHandle, JoinGivesTheBodysResultOrItsAbnormalEnd) {
  auto returns = shell::JoinHandle<Result<void>>::start([]() -> Result<void> { return make_error("write failed"); });
  auto returned = returns.join();
  ASSERT_TRUE(returned);
  EXPECT_EQ(returned->error(), "write failed");

  auto throws = shell::JoinHandle<Result<void>>::start([]() -> Result<void> { throw std::runtime_error("boom"); });
  EXPECT_FALSE(throws.join());
}

// Size 0 gives an empty frame, which is a different message from a default FrameMessage, the end
// marker.
std::vector<std::uint8_t> frame_of(std::size_t size, char fill) {
  return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(fill));
}

TEST(FrameWriter, WritesFramesUntilTheEndMarkerOrTheClosedQueue) {
  struct Case {
    std::string name;
    std::vector<FrameMessage> messages;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"end marker stops, frames behind it are dropped", {frame_of(3, 'a'), FrameMessage(), frame_of(2, 'b')}, "aaa"},
      {"closed queue writes everything queued", {frame_of(2, 'a'), frame_of(3, 'b')}, "aabbb"},
      {"empty frame does not end the input", {frame_of(0, 'x'), frame_of(2, 'c'), FrameMessage()}, "cc"},
      {"nothing at all", {}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Pipe pipe = make_pipe();
    auto [sender, receiver] = shell::bounded_channel<FrameMessage>(60);
    // Everything is queued before the writer starts, which works because no case comes near the 60
    // slots; a full queue would block this thread.
    for (const auto& message : c.messages) ASSERT_TRUE(sender.send(message));
    // Closes the queue. Cases without an end marker depend on it to stop the writer.
    sender.reset();
    auto last_error = std::make_shared<LastError>();
    auto result = frame_writer(std::move(receiver), dir.path() / "log", std::move(pipe.write), last_error);
    EXPECT_TRUE(result) << c.name;
    EXPECT_EQ(drain(pipe.read), c.expected) << c.name;  // drain ends: the write end was closed
    EXPECT_EQ(last_error->get(), std::nullopt) << c.name;
  }
}

TEST(FrameWriter, SmallFrameStaysBufferedUntilTheEndMarker) {
  TempDir dir;
  Pipe pipe = make_pipe();
  auto [sender, receiver] = shell::bounded_channel<FrameMessage>(60);
  auto last_error = std::make_shared<LastError>();
  // Needs its own thread, because the sends below outnumber the queue's slots. The lambda is
  // mutable so that it can move the receiver and the write end on into frame_writer.
  auto writer = shell::JoinHandle<Result<void>>::start(
      [frames = std::move(receiver), log = dir.path() / "log", write_end = std::move(pipe.write),
       last_error]() mutable { return frame_writer(std::move(frames), log, std::move(write_end), last_error); });
  ASSERT_TRUE(sender.send(frame_of(4000, 'f')));
  // 62 messages cannot all wait in a 60-slot queue: once these sends return, the writer has taken
  // at least two, so the 4,000-byte frame has gone through its buffer.
  for (int i = 0; i < 61; ++i) ASSERT_TRUE(sender.send(frame_of(0, 'x')));
  // Empty frames add no bytes, so anything pending here would be the first frame leaving the
  // buffer early.
  EXPECT_EQ(pending_bytes(pipe.read), 0);
  ASSERT_TRUE(sender.send(FrameMessage()));
  auto result = writer.join();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(drain(pipe.read), std::string(4000, 'f'));
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process, so the
// signal must be ignored or blocked for the write to return error 32 instead.
TEST(FrameWriter, BrokenPipeEndsTheWriterWithItsErrorText) {
  struct Case {
    std::string name;
    std::size_t frame_size;
    bool fails;
  };
  const std::vector<Case> cases = {
      // A large frame goes straight to the pipe and fails there.
      {"large frame", k_write_buffer_size, true},
      // A small one stays buffered; the failing final flush is ignored.
      {"small frame", 16, false},
  };
  const std::string error = "Broken pipe (os error 32)";
  for (const auto& c : cases) {
    TempDir dir;
    const auto log_path = dir.path() / "ravlo_ffmpeg.log";
    Pipe pipe = make_pipe();
    pipe.read.reset();
    auto [sender, receiver] = shell::bounded_channel<FrameMessage>(60);
    ASSERT_TRUE(sender.send(frame_of(c.frame_size, 'z')));
    ASSERT_TRUE(sender.send(frame_of(c.frame_size, 'z')));
    // A second sender, used after the writer has returned. The queue therefore stays open during
    // the run, and the small case stops at the end marker.
    shell::Sender<FrameMessage> kept = sender;
    ASSERT_TRUE(sender.send(FrameMessage()));
    auto last_error = std::make_shared<LastError>();
    auto result = frame_writer(std::move(receiver), log_path, std::move(pipe.write), last_error);
    // Two 16-byte frames fit the buffer, so the closed pipe is first met by the final flush, which
    // changes neither the result nor LastError.
    if (!c.fails) {
      EXPECT_TRUE(result) << c.name;
      EXPECT_EQ(last_error->get(), std::nullopt) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    // The result and LastError carry the same text, while the log line puts its own prefix before
    // the system error.
    EXPECT_EQ(result.error(), "Failed to write to ffmpeg stdin: " + error);
    EXPECT_EQ(last_error->get(), "Failed to write to ffmpeg stdin: " + error);
    EXPECT_EQ(read_lines(log_path), std::vector<std::string>{"[StreamEncode] Worker write error: " + error});
    // The receiving end is gone: further sends fail at once.
    EXPECT_FALSE(kept.send(frame_of(1, 'q')));
  }
}

}  // namespace
}  // namespace ravlo::encoding
