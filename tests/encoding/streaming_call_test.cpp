// Streamed exports through the call driver, with the arguments' JSON text as the page sends it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver_session.hpp"
#include "streaming_test_support.hpp"

namespace ravlo::encoding {
namespace {

using nlohmann::json;
using ravlo::testing::bin_dir;
using ravlo::testing::capture_output;
using ravlo::testing::DriverSession;
using ravlo::testing::TempDir;
namespace fs = std::filesystem;

// Writes a JSON array of byte values in which each fourth one is 255 and the others count up from
// shade, wrapping at 256. For example, frame_text(5, 40) gives [40,41,42,255,44]. The length need
// not be a whole number of pixels, which the size check below relies on.
std::string frame_text(std::size_t bytes, int shade) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes; ++i) {
    if (i > 0) text += ',';
    text += std::to_string((i % 4 == 3) ? 255 : (shade + static_cast<int>(i)) % 256);
  }
  return text + "]";
}

TEST(StreamingThroughTheDriver, ExportsAnswerAsThePageExpects) {
  TempDir dir;
  capture_output(bin_dir() / "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                                        (dir.path() / "a.wav").string()});
  struct Case {
    std::string format;
    std::string audio;  // the audioTracks JSON, or empty
    std::string codec;
    std::string audio_codec;
  };
  const std::string wav = (dir.path() / "a.wav").string();
  const std::vector<Case> cases = {
      {"mp4", R"([{"path":"file://)" + wav + R"(","delay_ms":300}])", "h264", "aac"},
      {"mov", R"([[")" + wav + R"(",0]])", "h264", "aac"},
      {"webm", "", "vp9", ""},
      {"gif", "", "gif", ""},
  };
  // One session serves all rows, because an encoder started by one call must still be known to the
  // calls after it.
  DriverSession driver(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const fs::path output = dir.path() / ("out." + c.format);
    // Paths are pasted in without JSON escaping, so the scratch path must hold no quotes or
    // backslashes. The object stays open here to let audioTracks be added, and the closing brace
    // comes with the call.
    std::string args = R"({"outputPath":")" + output.string() +
                       R"(","width":32,"height":24,"fps":10,"totalFrames":2,)" + R"("format":")" + c.format +
                       R"(","useHw":false)";
    if (!c.audio.empty()) args += R"(,"audioTracks":)" + c.audio;
    auto started = driver.call("start_streaming_encode", args + "}");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const std::string id = started["ok"];
    const std::string id_arg = R"({"encoderId":")" + id + R"(")";

    // A 32x24 frame takes 32 x 24 x 4 = 3072 bytes. The refused frame is not counted, so the next
    // one still answers 1 / 2 = 0.5.
    EXPECT_EQ(driver.call("send_frame", id_arg + R"(,"frameData":)" + frame_text(32 * 24 * 4 - 1, 0) + "}"),
              json({{"id", 1}, {"err", "Invalid frame data size: expected 3072, got 3071"}}));
    // The announced total of 2 is no limit: a third frame is taken and answers 1.5.
    for (double expected : {0.5, 1.0, 1.5}) {
      EXPECT_EQ(driver.call("send_frame", id_arg + R"(,"frameData":)" + frame_text(32 * 24 * 4, 40) + "}"),
                json({{"id", 1}, {"ok", expected}}));
    }
    EXPECT_EQ(driver.call("finish_streaming_encode", id_arg + "}"), json({{"id", 1}, {"ok", nullptr}}));
    // The first finish removed the encoder, so a second one fails, while cancelling an unknown id
    // still answers ok.
    EXPECT_EQ(driver.call("finish_streaming_encode", id_arg + "}"),
              json({{"id", 1}, {"err", "Encoder not found: " + id}}));
    EXPECT_EQ(driver.call("cancel_streaming_encode", id_arg + "}"), json({{"id", 1}, {"ok", nullptr}}));

    const std::string codec =
        capture_output(bin_dir() / "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "stream=codec_name,width", "-of", "csv=p=0", output.string()});
    EXPECT_EQ(codec, c.codec + ",32\n");
    const std::string audio =
        capture_output(bin_dir() / "ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                               "stream=codec_name", "-of", "csv=p=0", output.string()});
    // ffprobe prints nothing when no audio stream matches, so a silent format expects empty text
    // without a line end.
    EXPECT_EQ(audio, c.audio_codec.empty() ? "" : c.audio_codec + "\n");
  }
}

TEST(StreamingThroughTheDriver, ZeroAnnouncedFramesAnswerNull) {
  TempDir dir;
  DriverSession driver(dir.path());
  const std::string output = (dir.path() / "zero.mp4").string();
  auto started =
      driver.call("start_streaming_encode",
                  R"({"outputPath":")" + output + R"(","width":2,"height":2,"fps":5,"totalFrames":0,"useHw":false})");
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id_arg = R"({"encoderId":")" + started["ok"].get<std::string>() + R"(")";
  // One frame over zero announced frames is infinite as a float. JSON has no infinity, so the
  // answer is null. The frame is 2 x 2 x 4 = 16 bytes.
  EXPECT_EQ(driver.call("send_frame", id_arg + R"(,"frameData":)" + frame_text(16, 1) + "}"),
            json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(driver.call("cancel_streaming_encode", id_arg + "}"), json({{"id", 1}, {"ok", nullptr}}));
  // The log lies in the directory the session was given and outlives the cancelled encoder.
  EXPECT_TRUE(fs::exists(dir.path() / "ravlo_ffmpeg.log"));
}

}  // namespace
}  // namespace ravlo::encoding
