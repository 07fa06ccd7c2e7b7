/*
 * Runs streamed exports in process against a real ffmpeg and checks the output files, error texts
 * and log. Starting an export returns an id, frames are sent under that id, and finishing or
 * cancelling ends it, after which the id is unknown. A failing ffmpeg shows up late: in a later
 * send once the pipe breaks, or in the finish call as an exit status. The fixture points TMPDIR at
 * its scratch directory so that each test reads its own log. Some tests find and signal the child
 * through /proc, so they need Linux.
 */
#include "encoding/streaming.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/os.hpp"
#include "streaming_test_support.hpp"
#include "support/scoped_env.hpp"

namespace ravlo::encoding {
namespace {

using ravlo::testing::bin_dir;
using ravlo::testing::capture_output;
using ravlo::testing::LogCapture;
using ravlo::testing::peak_between;
using ravlo::testing::read_lines;
using ravlo::testing::ScopedEnv;
using ravlo::testing::TempDir;
using ravlo::testing::write_text;
namespace fs = std::filesystem;

// A fatal assertion in a helper leaves only the helper. As this one is called from SetUp, the
// recorded failure still keeps the test body from running.
void make_sine(const fs::path& path, int frequency) {
  capture_output(bin_dir() / "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=frequency=" + std::to_string(frequency) + ":duration=2", path.string()});
  ASSERT_TRUE(fs::exists(path));
}

// Makes a frame of four bytes per pixel whose third byte is the pixel index modulo 256. With shade
// 25 the first pixel is 25, 230, 0, 255, and a 64x48 frame has 12288 bytes.
std::vector<std::uint8_t> frame(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  // Widening the first factor makes the whole product a size_t, not a 32-bit one.
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = shade;
    bytes[i + 1] = static_cast<std::uint8_t>(255 - shade);
    bytes[i + 2] = static_cast<std::uint8_t>(i / 4 % 256);
    bytes[i + 3] = 255;
  }
  return bytes;
}

// Describes an export of ten frames at 10 fps. The input height is left unset, so the output
// height stands in for it and a frame must be 64 x 48 x 4 bytes. That is why most tests send
// frame(64, 48, ...).
StreamingStart small_start(const fs::path& output, std::string format = "mp4") {
  StreamingStart start;
  start.output_path = output.string();
  start.width = 63;  // made even by the scale filter
  start.height = 48;
  start.fps = 10;
  start.total_frames = 10;
  start.format = std::move(format);
  start.use_hw = false;
  start.input_width = 64;
  return start;
}

// Children started by this thread (the one that calls start) running ffmpeg with `marker` in their
// command line. A child can be seen mid-exec, before its new command line is in place: look again
// until it is (a scan of /proc instead would race with processes coming and going).
std::vector<pid_t> ffmpeg_children(const std::string& marker) {
  std::vector<pid_t> pids;
  // Stops at the first pass that finds a match and gives up after about five seconds (499 waits of
  // 10 ms) with an empty list, so callers must check the size before using an element.
  for (int attempt = 0; attempt < 500 && pids.empty(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream children_file("/proc/self/task/" + std::to_string(::gettid()) + "/children");
    for (pid_t pid = 0; children_file >> pid;) {
      // The arguments in cmdline are separated by NUL bytes, which a search in a std::string
      // passes over.
      const std::string cmdline = ravlo::testing::read_file("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmdline.find("ffmpeg") != std::string::npos && cmdline.find(marker) != std::string::npos) {
        pids.push_back(pid);
      }
    }
  }
  return pids;
}

struct Probe {
  std::string codec;
  int width = 0;
  int height = 0;
  int frames = 0;
  std::string audio_codec;
};

// Reads the first video and first audio stream with ffprobe, which decodes the file to count its
// frames. A video line such as "h264,64,48,10" fills the four fields. With no video stream they
// keep their empty and zero defaults, so the caller's comparisons fail.
Probe probe(const fs::path& file) {
  Probe result;
  std::string video = capture_output(
      bin_dir() / "ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", file.string()});
  // 64 bytes hold the 63 characters the format allows plus the terminating NUL.
  char codec[64] = {};
  std::sscanf(video.c_str(), "%63[^,],%d,%d,%d", codec, &result.width, &result.height, &result.frames);
  result.codec = codec;
  std::string audio = capture_output(bin_dir() / "ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                             "stream=codec_name", "-of", "csv=p=0", file.string()});
  while (!audio.empty() && (audio.back() == '\n' || audio.back() == '\r')) audio.pop_back();
  result.audio_codec = audio;
  return result;
}

class StreamingEncodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tmpdir.emplace("TMPDIR", m_scratch.path().string());
    make_sine(m_scratch.path() / "a.wav", 440);
    make_sine(m_scratch.path() / "b.wav", 660);
  }
  fs::path path(const std::string& name) const { return m_scratch.path() / name; }
  fs::path log_path() const { return m_scratch.path() / "ravlo_ffmpeg.log"; }
  std::string log_suffix() const { return " (log: " + log_path().string() + ")"; }

  // Declared before m_tmpdir and so destroyed after it: TMPDIR is restored while the scratch
  // directory object still exists.
  TempDir m_scratch;
  std::optional<ScopedEnv> m_tmpdir;
};

TEST_F(StreamingEncodeTest, RealExportsInEveryFormat) {
  struct Case {
    std::string format;
    std::vector<AudioTrack> tracks;
    std::string codec;
    int frames;
    std::string audio_codec;       // empty: no audio stream
    double delayed_until_s = 0.0;  // audio silent before this time
  };
  const std::string a = path("a.wav").string(), b = path("b.wav").string();
  // Ten frames at 10 fps last one second, which at the gif's 15 fps makes 15 frames.
  const std::vector<Case> cases = {
      {"mp4", {}, "h264", 10, ""},
      {"mp4", {{a, 500}}, "h264", 10, "aac", 0.5},
      {"mov", {{"file://" + a, 0}, {b, 300}}, "h264", 10, "aac"},
      {"webm", {}, "vp9", 10, ""},
      {"webm", {{a, 400}}, "vp9", 10, "opus", 0.4},
      {"gif", {}, "gif", 15, ""},  // resampled to 15 fps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + " with " + std::to_string(c.tracks.size()) + " tracks");
    // The track count in the name keeps the two mp4 rows, and the two webm rows, from writing over
    // each other.
    const fs::path output = path("out-" + std::to_string(c.tracks.size()) + "." + c.format);
    StreamingStart start = small_start(output, c.format);
    start.audio_tracks = c.tracks;
    auto id = start_streaming_encode(start);
    ASSERT_TRUE(id) << id.error();
    for (int i = 0; i < 10; ++i) {
      auto progress = send_frame(*id, frame(64, 48, static_cast<std::uint8_t>(i * 25)));
      ASSERT_TRUE(progress) << progress.error();
      EXPECT_FLOAT_EQ(*progress, static_cast<float>(i + 1) / 10.0f);
    }
    auto finished = finish_streaming_encode(*id);
    ASSERT_TRUE(finished) << finished.error();

    Probe result = probe(output);
    EXPECT_EQ(result.codec, c.codec);
    EXPECT_EQ(result.width, 64);
    EXPECT_EQ(result.height, 48);
    EXPECT_EQ(result.frames, c.frames);
    EXPECT_EQ(result.audio_codec, c.audio_codec);
    if (c.delayed_until_s > 0) {
      // The margins of 0.1 s keep the onset of the sound out of both windows. With a delay of 0.5
      // s, silence is checked from 0.0 to 0.4 s and sound from 0.6 to 1.0 s.
      EXPECT_LT(peak_between(output, 0.0, c.delayed_until_s - 0.1), 50);
      EXPECT_GT(peak_between(output, c.delayed_until_s + 0.1, c.delayed_until_s + 0.5), 1000);
    } else if (!c.audio_codec.empty()) {
      // In the mov row the second track starts at 0.3 s, so this window hears only the first one.
      EXPECT_GT(peak_between(output, 0.05, 0.3), 1000);
    }
  }
}

TEST_F(StreamingEncodeTest, AudioPathsAreStrippedTestedAndLogged) {
  // Must exist before the start call, which issues the warnings checked below.
  LogCapture capture;
  const std::string a = path("a.wav").string();
  StreamingStart start = small_start(path("audio.mp4"));
  start.audio_tracks = std::vector<AudioTrack>{
      {"file://" + a, 250}, {"FILE://" + a, 0}, {path("missing.wav").string(), 0}, {"file://", 0}};
  auto id = start_streaming_encode(start);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(send_frame(*id, frame(64, 48, 1)));
  ASSERT_TRUE(finish_streaming_encode(*id));

  const std::string no_file = "No such file or directory (os error 2)";
  const auto lines = read_lines(log_path());
  ASSERT_FALSE(lines.empty());
  const std::string start_line = lines.front();
  EXPECT_TRUE(start_line.starts_with("[StreamEncode] Starting ffmpeg with audio=[AudioTrack { path: \"" + a +
                                     "\", delay_ms: 250 }]: \""))
      << start_line;
  EXPECT_TRUE(start_line.ends_with(", \"" + path("audio.mp4").string() + "\"]")) << start_line;
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("[FFmpeg] ")) << lines[i];

  const auto records = capture.records();
  // Three warnings, the start line, the started record and the finished record make six. The fixed
  // indexes below rely on it.
  ASSERT_GE(records.size(), 6u);
  EXPECT_EQ(records[0], "warn: [StreamEncode] Audio path not accessible, skipping: FILE://" + a + " (" + no_file + ")");
  EXPECT_EQ(records[1], "warn: [StreamEncode] Audio path not accessible, skipping: " + path("missing.wav").string() +
                            " (" + no_file + ")");
  // The two spaces surround the empty path left after the prefix was removed.
  EXPECT_EQ(records[2], "warn: [StreamEncode] Audio path not accessible, skipping:  (" + no_file + ")");
  EXPECT_EQ(records[3], "info: " + start_line);
  EXPECT_EQ(records[4], "info: [StreamEncode] Encoder started: " + *id);
  // The finish record follows everything but ffmpeg's last lines, which the detached reader may
  // still be taking when finish answers.
  const auto finished =
      std::find(records.begin(), records.end(), "info: [StreamEncode] Encoder finished: " + *id + " (1 frames)");
  ASSERT_NE(finished, records.end());
  for (auto later = finished + 1; later != records.end(); ++later) {
    EXPECT_TRUE(later->starts_with("info: [FFmpeg] ")) << *later;
  }
  EXPECT_EQ(probe(path("audio.mp4")).audio_codec, "aac");
}

TEST_F(StreamingEncodeTest, ProgressIsFramesSentOverFramesAnnounced) {
  struct Case {
    std::uint32_t total;
    std::vector<float> expected;  // infinity: answered as JSON null
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {{2, {0.5f, 1.0f, 1.5f}}, {0, {inf, inf}}, {3, {1.0f / 3.0f}}};
  for (const auto& c : cases) {
    StreamingStart start = small_start(path("progress.mp4"));
    start.total_frames = c.total;
    auto id = start_streaming_encode(start);
    ASSERT_TRUE(id) << id.error();
    for (float expected : c.expected) {
      auto progress = send_frame(*id, frame(64, 48, 9));
      ASSERT_TRUE(progress) << progress.error();
      // Exact comparison works because the expected values are the same single-precision
      // quotients, such as 1.0f / 3.0f.
      EXPECT_EQ(*progress, expected);
    }
    ASSERT_TRUE(finish_streaming_encode(*id));
  }
}

TEST_F(StreamingEncodeTest, FrameSizeMustMatchTheInputSize) {
  struct Case {
    std::optional<std::uint32_t> input_width, input_height;
    std::uint32_t width, height;
    std::vector<std::size_t> sizes;
    std::vector<std::string> expected;  // "" = accepted
  };
  // In the first row 1440 x 720 x 4 = 4147200, tried one byte short, one byte over and then exact.
  // The sides in the fourth row multiply to 2^62 + 1, so the frame size is 2^64 + 4, and a 4-byte
  // frame would pass if the size were cut to 64 bits. In the last row a width of 0 makes the empty
  // frame the right one, and it is accepted and counted.
  const std::vector<Case> cases = {
      {1440,
       720,
       64,
       48,
       {4'147'199, 4'147'201, 4'147'200, 4'147'200},
       {"Invalid frame data size: expected 4147200, got 4147199",
        "Invalid frame data size: expected 4147200, got 4147201", "", ""}},
      {65536, 65536, 64, 48, {0}, {"Invalid frame data size: expected 17179869184, got 0"}},
      // True sizes past 64 bits: wrapped, they would be 0 and 4 bytes.
      {2147483648u, 2147483648u, 64, 48, {0}, {"Invalid frame data size: expected 18446744073709551616, got 0"}},
      {2147418113u,
       2147549185u,
       64,
       48,
       {4, 0},
       {"Invalid frame data size: expected 18446744073709551620, got 4",
        "Invalid frame data size: expected 18446744073709551620, got 0"}},
      {4294967295u, 4294967295u, 64, 48, {0}, {"Invalid frame data size: expected 73786976260478468100, got 0"}},
      // inputHeight absent: the output height counts.
      {16, std::nullopt, 64, 8, {16 * 48 * 4, 16 * 8 * 4}, {"Invalid frame data size: expected 512, got 3072", ""}},
      {0, 48, 64, 48, {0, 0, 4}, {"", "", "Invalid frame data size: expected 0, got 4"}},
  };
  for (const auto& c : cases) {
    StreamingStart start = small_start(path("sizes.mp4"));
    start.input_width = c.input_width;
    start.input_height = c.input_height;
    start.width = c.width;
    start.height = c.height;
    start.total_frames = 4;
    auto id = start_streaming_encode(start);
    ASSERT_TRUE(id) << id.error();
    int accepted = 0;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      auto progress = send_frame(*id, std::vector<std::uint8_t>(c.sizes[i], 128));
      if (c.expected[i].empty()) {
        ASSERT_TRUE(progress) << progress.error();
        EXPECT_EQ(*progress, static_cast<float>(++accepted) / 4.0f);  // refused frames are not counted
      } else {
        ASSERT_FALSE(progress);
        EXPECT_EQ(progress.error(), c.expected[i]);
      }
    }
    // Cancelling has to succeed even in the rows whose encoder never accepted a frame.
    EXPECT_TRUE(cancel_streaming_encode(*id));
  }
}

TEST_F(StreamingEncodeTest, UnknownAndEndedIdsAnswerAsTheirCommandSays) {
  auto finished_id = start_streaming_encode(small_start(path("ended1.mp4")));
  ASSERT_TRUE(finished_id);
  ASSERT_TRUE(finish_streaming_encode(*finished_id));
  auto cancelled_id = start_streaming_encode(small_start(path("ended2.mp4")));
  ASSERT_TRUE(cancelled_id);
  ASSERT_TRUE(cancel_streaming_encode(*cancelled_id));

  // After a finish or a cancel an id behaves like one that never existed. Sending and finishing
  // report it, while cancelling succeeds, so a caller may cancel twice or after the end.
  for (const std::string& id : {std::string("encoder_0"), std::string(""), *finished_id, *cancelled_id}) {
    auto sent = send_frame(id, frame(64, 48, 0));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Encoder not found: " + id);
    auto finished = finish_streaming_encode(id);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), "Encoder not found: " + id);
    EXPECT_TRUE(cancel_streaming_encode(id));
  }
}

TEST_F(StreamingEncodeTest, StartsInARowGetTheirOwnIdsAndFrames) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto id = start_streaming_encode(small_start(path("row" + std::to_string(i) + ".mp4")));
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(id->starts_with("encoder_"));
    // 8 is the length of "encoder_", so everything behind the prefix must be digits.
    EXPECT_EQ(id->find_first_not_of("0123456789", 8), std::string::npos) << *id;
    ids.push_back(*id);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[2]);
  // Each encoder counts only its own frames.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // All three encoders are open at once and get 1, 2 and 3 frames, so a frame that went to the
    // wrong encoder would show in the counts below.
    for (std::size_t n = 0; n <= i; ++n) ASSERT_TRUE(send_frame(ids[i], frame(64, 48, 3)));
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(finish_streaming_encode(ids[i]));
    EXPECT_EQ(probe(path("row" + std::to_string(i) + ".mp4")).frames, static_cast<int>(i + 1));
  }
}

// The id is the given millisecond, counted up until the callback reports it free. From 5, with 5
// and 6 taken, the result is 7, and the taken 8 is never reached. Going from 9 to 10 shows that
// the number is raised, not the text.
TEST(EncoderId, TakesTheNextFreeMillisecond) {
  struct Case {
    std::uint64_t ms;
    std::vector<std::string> taken;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {1766210400123, {}, "encoder_1766210400123"},
      {1766210400123, {"encoder_1766210400123"}, "encoder_1766210400124"},
      {5, {"encoder_5", "encoder_6", "encoder_8"}, "encoder_7"},
      {9, {"encoder_9"}, "encoder_10"},
  };
  for (const auto& c : cases) {
    auto taken = [&](std::string_view id) { return std::find(c.taken.begin(), c.taken.end(), id) != c.taken.end(); };
    EXPECT_EQ(free_encoder_id(c.ms, taken), c.expected);
  }
}

// ffmpeg ends while frames are still coming, so the write to its input breaks. The same cause must
// then appear in this send, in later sends and in the finish call, together with ffmpeg's own last
// line.
TEST_F(StreamingEncodeTest, FfmpegThatExitsEarlyFailsSendsAndFinishWithItsReason) {
  write_text(path("notes.txt"), "not a sound\n", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string name;
    StreamingStart start;
    std::string reason;  // ffmpeg's last line
  };
  StreamingStart text_track = small_start(path("text-track.mp4"));
  text_track.audio_tracks = std::vector<AudioTrack>{{path("notes.txt").string(), 0}};
  // Root ignores mode bits, but sysfs takes no new files from anyone.
  const std::string unwritable = "/sys/ravlo-" + std::to_string(::getpid()) + ".mp4";
  const std::vector<Case> cases = {
      {"missing folder", small_start(path("missing/out.mp4")),
       path("missing/out.mp4").string() + ": No such file or directory"},
      {"unwritable place", small_start(unwritable), unwritable + ": Permission denied"},
      {"text file as audio", text_track, path("notes.txt").string() + ": Invalid data found when processing input"},
  };
  const std::string broken_pipe = "Broken pipe (os error 32)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = start_streaming_encode(c.start);
    // The start succeeds although ffmpeg is bound to fail, because its exit is not yet known at
    // this point.
    ASSERT_TRUE(id) << id.error();
    std::optional<std::string> send_error;
    // Frames go through a queue to a writer thread, so several sends can succeed before the broken
    // pipe is noticed. The limit keeps the test from running forever if it never is.
    for (int i = 0; i < 1000 && !send_error; ++i) {
      auto sent = send_frame(*id, frame(64, 48, 5));
      if (!sent) send_error = sent.error();
    }
    ASSERT_TRUE(send_error) << "no send failed";
    const std::string cause = "Failed to write to ffmpeg stdin: " + broken_pipe + " (" + c.reason + ")";
    EXPECT_EQ(*send_error, "Failed to send frame to worker thread: " + cause + log_suffix());
    // The encoder stays registered with its writer ended.
    auto again = send_frame(*id, frame(64, 48, 5));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), *send_error);

    auto finished = finish_streaming_encode(*id);
    ASSERT_FALSE(finished);
    // Finish gives the bare cause. Only the send error puts the worker thread prefix in front of
    // it.
    EXPECT_EQ(finished.error(), cause + log_suffix());
    const auto lines = read_lines(log_path());
    // The log line carries the system error alone, without the reason that is added to the
    // answers.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[StreamEncode] Worker write error: " + broken_pipe), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[FFmpeg] " + c.reason), lines.end());
    // The failed finish has still removed the encoder, so the id is now unknown.
    auto after = finish_streaming_encode(*id);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "Encoder not found: " + *id);
  }
}

// With no frame sent there is no failed write to report, so finish falls back on ffmpeg's exit
// status. The missing folder therefore gives a different text here than in the test above, though
// the last line of ffmpeg is the same.
TEST_F(StreamingEncodeTest, FfmpegThatFailsWithoutFramesReportsItsStatus) {
  struct Case {
    std::string name;
    StreamingStart start;
    std::string diagnostic;  // ffmpeg's last line
  };
  StreamingStart missing_dir = small_start(path("missing/out.mp4"));
  StreamingStart hardware = small_start(path("hw.mp4"));
  hardware.use_hw = std::nullopt;  // defaults to the hardware encoder, which this ffmpeg lacks
  const std::vector<Case> cases = {
      {"missing dir", missing_dir, path("missing/out.mp4").string() + ": No such file or directory"},
      {"no hardware encoder", hardware, "Unknown encoder 'h264_videotoolbox'"},
  };
  for (const auto& c : cases) {
    auto id = start_streaming_encode(c.start);
    ASSERT_TRUE(id) << id.error();
    auto finished = finish_streaming_encode(*id);
    ASSERT_FALSE(finished) << c.name;
    EXPECT_EQ(finished.error(), "ffmpeg exited with status: exit status: 1 (" + c.diagnostic + ")" + log_suffix())
        << c.name;
  }
}

TEST_F(StreamingEncodeTest, FfmpegKilledWhileFramesAreQueued) {
  const fs::path output = path("killed.mp4");
  auto id = start_streaming_encode(small_start(output));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(send_frame(*id, frame(64, 48, 1)));
  // The output path is unique to this test and picks out its own child. The call must come from
  // the thread that started the encoder.
  auto children = ffmpeg_children(output.string());
  // Has to be fatal, as the signal below goes to the first element.
  ASSERT_EQ(children.size(), 1u);
  ::kill(children[0], SIGKILL);
  std::optional<std::string> send_error;
  for (int i = 0; i < 1000 && !send_error; ++i) {
    auto sent = send_frame(*id, frame(64, 48, 2));
    if (!sent) send_error = sent.error();
  }
  ASSERT_TRUE(send_error) << "no send failed";
  // The texts carry the last line ffmpeg wrote before it was killed, if it wrote any.
  std::string cause = "Failed to write to ffmpeg stdin: Broken pipe (os error 32)";
  std::optional<std::string> last_line;
  // The last matching line wins, because the answers quote only that one. The prefix "[FFmpeg] "
  // is 9 characters long, which substr cuts off.
  for (const auto& line : read_lines(log_path())) {
    if (line.starts_with("[FFmpeg] ")) last_line = line.substr(9);
  }
  if (last_line) cause += " (" + *last_line + ")";
  EXPECT_EQ(*send_error, "Failed to send frame to worker thread: " + cause + log_suffix());
  auto finished = finish_streaming_encode(*id);
  ASSERT_FALSE(finished);
  // Once the pipe has broken, finish reports the write error and not the kill signal that ended
  // ffmpeg.
  EXPECT_EQ(finished.error(), cause + log_suffix());
}

TEST_F(StreamingEncodeTest, CancelWithAFullQueueWritesItThenKillsFfmpeg) {
  const fs::path output = path("cancel.mp4");
  StreamingStart start = small_start(output);
  // 256 x 256 x 4 bytes is 256 KiB per frame, the size on which the count of waiting frames below
  // is based.
  start.input_width = 256;
  start.input_height = 256;
  auto id = start_streaming_encode(start);
  ASSERT_TRUE(id) << id.error();
  auto children = ffmpeg_children(output.string());
  ASSERT_EQ(children.size(), 1u);
  // A stopped ffmpeg reads nothing: the writer holds at most five 256 KiB frames (its 1 MiB buffer
  // and one blocked write), so after 65 sends 60 frames wait in the queue.
  ::kill(children[0], SIGSTOP);
  // These sends must return while ffmpeg is stopped. If they waited for it to read, the loop would
  // hang here.
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(send_frame(*id, frame(256, 256, static_cast<std::uint8_t>(i))));
  ::kill(children[0], SIGCONT);
  // ffmpeg has to be running again before this call: the queued frames are written out first, and
  // a stopped process would not read them.
  EXPECT_TRUE(cancel_streaming_encode(*id));
  EXPECT_EQ(send_frame(*id, frame(256, 256, 0)).error(), "Encoder not found: " + *id);
  // Cancelling leaves the partial output file in place.
  EXPECT_TRUE(fs::exists(output));
  // The killed child is reaped in the background rather than left a zombie.
  for (int i = 0; i < 1000 && fs::exists("/proc/" + std::to_string(children[0])); ++i) {
    // Waits up to ten seconds. A zombie keeps its /proc entry, so the entry going away shows that
    // the child was reaped and not merely dead.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(children[0])));
}

// The file carries the first candidate name in the first directory searched but has no execute
// bit, so the start itself fails and no id is handed out.
TEST_F(StreamingEncodeTest, FirstCandidateNotRunnableFailsTheStart) {
  const fs::path exe_dir = path("app/MacOS");
  write_text(exe_dir / "ffmpeg-x86_64-apple-darwin", "not a program", fs::perms::owner_read | fs::perms::owner_write);
  os::set_executable_path_for_tests(exe_dir / "ravlo");
  auto id = start_streaming_encode(small_start(path("never.mp4")));
  // Reset before the assertions: a fatal one returns at once, and the override, which is not tied
  // to a scope, would stay in force for later tests.
  os::set_executable_path_for_tests({});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "ffmpeg binary not found or not runnable");
  EXPECT_FALSE(fs::exists(log_path()));  // nothing started, nothing logged
}

}  // namespace
}  // namespace ravlo::encoding
