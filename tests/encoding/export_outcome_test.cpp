// What a viewer gets from an exported file, through the call driver and decoded as a player does:
// its colours and its length.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "driver_session.hpp"
#include "streaming_test_support.hpp"

namespace ravlo::encoding {
namespace {

using nlohmann::json;
using ravlo::testing::bin_dir;
using ravlo::testing::byte_array_text;
using ravlo::testing::capture_output;
using ravlo::testing::DriverSession;
using ravlo::testing::peak_between;
using ravlo::testing::TempDir;
namespace fs = std::filesystem;

using Rgb = std::array<int, 3>;

// Primary and secondary colours at full strength, with white and black: the bars a wrong
// conversion matrix shifts most.
const std::vector<Rgb> k_bars = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
constexpr std::uint32_t k_bar_width = 32;
constexpr std::uint32_t k_width = k_bar_width * 8;
constexpr std::uint32_t k_height = 32;

std::vector<std::uint8_t> bars_frame() {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::size_t{k_width} * k_height * 4);
  for (std::uint32_t y = 0; y < k_height; ++y) {
    for (std::uint32_t x = 0; x < k_width; ++x) {
      const Rgb& bar = k_bars[x / k_bar_width];
      for (int channel : bar) bytes.push_back(static_cast<std::uint8_t>(channel));
      bytes.push_back(255);
    }
  }
  return bytes;
}

// The start arguments the page sends, as JSON text.
std::string start_args(const fs::path& output, const std::string& format, std::uint32_t width, std::uint32_t height,
                       int total_frames, const json& tracks = nullptr) {
  json args = {{"outputPath", output.string()}, {"width", width},   {"height", height}, {"fps", 10},
               {"totalFrames", total_frames},   {"format", format}, {"useHw", false}};
  if (!tracks.is_null()) args["audioTracks"] = tracks;
  return args.dump();
}

// Streams `count` copies of one frame through the driver; the finish's answer.
json stream_frames(DriverSession& driver, const std::string& start, const std::vector<std::uint8_t>& frame, int count) {
  auto started = driver.call("start_streaming_encode", start);
  if (!started.contains("ok")) return started;
  const std::string id_arg = R"({"encoderId":")" + started["ok"].get<std::string>() + R"(")";
  const std::string send_args = id_arg + R"(,"frameData":)" + byte_array_text(frame) + "}";
  for (int i = 0; i < count; ++i) {
    auto sent = driver.call("send_frame", send_args);
    if (!sent.contains("ok")) return sent;
  }
  return driver.call("finish_streaming_encode", id_arg + "}");
}

// The first frame as a player shows it: decoded to RGB with ffmpeg's default settings.
std::string decoded_first_frame(const fs::path& file) {
  return capture_output(bin_dir() / "ffmpeg", {"-v", "error", "-i", file.string(), "-frames:v", "1", "-f", "rawvideo",
                                               "-pix_fmt", "rgb24", "-"});
}

TEST(ExportedColours, BarsComeBackWithinEightLevelsOnEveryPath) {
  TempDir dir;
  const std::vector<std::uint8_t> frame = bars_frame();
  const fs::path raw = dir.path() / "bars.rgba";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  const fs::path frames = dir.path() / "frames";
  fs::create_directory(frames);
  for (int i = 1; i <= 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", i);
    capture_output(bin_dir() / "ffmpeg", {"-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                                          std::to_string(k_width) + "x" + std::to_string(k_height), "-i", raw.string(),
                                          (frames / name).string()});
    ASSERT_TRUE(fs::exists(frames / name));
  }

  struct Case {
    std::string path;  // "one-shot" or "streamed"
    std::string format;
  };
  // mp4 (and mov when streamed) carry the BT.709 tags; one-shot mov and WebM carry none.
  const std::vector<Case> cases = {
      {"one-shot", "mp4"}, {"one-shot", "mov"}, {"streamed", "mp4"}, {"streamed", "mov"}, {"streamed", "webm"},
  };
  DriverSession driver(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.format);
    const fs::path output = dir.path() / (c.path + "." + c.format);
    json answer;
    if (c.path == "one-shot") {
      json args = {{"framesDir", frames.string()},
                   {"outputPath", output.string()},
                   {"fps", 10},
                   {"format", c.format},
                   {"width", k_width},
                   {"height", k_height},
                   {"useHw", false}};
      answer = driver.call("encode_video", args.dump());
    } else {
      answer = stream_frames(driver, start_args(output, c.format, k_width, k_height, 3), frame, 3);
    }
    ASSERT_EQ(answer, json({{"id", 1}, {"ok", nullptr}}));

    const std::string rgb = decoded_first_frame(output);
    ASSERT_EQ(rgb.size(), std::size_t{k_width} * k_height * 3);
    int worst = 0;
    std::ostringstream seen;
    for (std::size_t bar = 0; bar < k_bars.size(); ++bar) {
      const std::size_t offset = (std::size_t{k_height / 2} * k_width + bar * k_bar_width + k_bar_width / 2) * 3;
      seen << " (";
      for (std::size_t channel = 0; channel < 3; ++channel) {
        const int value = static_cast<std::uint8_t>(rgb[offset + channel]);
        worst = std::max(worst, std::abs(value - k_bars[bar][channel]));
        seen << value << (channel < 2 ? "," : ")");
      }
    }
    EXPECT_LE(worst, 8) << "decoded bars:" << seen.str();
  }
}

// When a stream of the file ends: its last packet's time plus its duration, in seconds.
double stream_end(const fs::path& file, const std::string& stream) {
  std::istringstream packets(
      capture_output(bin_dir() / "ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                             "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()}));
  double end = 0.0;
  for (std::string line; std::getline(packets, line);) {
    double pts = 0.0, duration = 0.0;
    if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) == 2) end = std::max(end, pts + duration);
  }
  return end;
}

double file_duration(const fs::path& file) {
  return std::atof(capture_output(bin_dir() / "ffprobe",
                                  {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()})
                       .c_str());
}

TEST(ExportedLength, AStreamedExportEndsWithItsVideo) {
  TempDir dir;
  const fs::path long_track = dir.path() / "long.wav", short_track = dir.path() / "short.wav";
  capture_output(bin_dir() / "ffmpeg",
                 {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=5", long_track.string()});
  capture_output(bin_dir() / "ffmpeg",
                 {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=660:duration=1", short_track.string()});
  ASSERT_TRUE(fs::exists(long_track) && fs::exists(short_track));

  struct Case {
    std::string name;
    std::string format;
    json tracks;
    bool sound_at_the_end;  // audible just before the video ends, or padded with silence
  };
  const std::string long_path = long_track.string(), short_path = short_track.string();
  const std::vector<Case> cases = {
      {"long track, delayed", "mp4", json::array({{{"path", long_path}, {"delay_ms", 1000}}}), true},
      {"long track", "mp4", json::array({{{"path", long_path}, {"delay_ms", 0}}}), true},
      {"short track", "mp4", json::array({{{"path", short_path}, {"delay_ms", 0}}}), false},
      {"short track, delayed", "webm", json::array({{{"path", short_path}, {"delay_ms", 500}}}), false},
      {"two short tracks", "mov",
       json::array({{{"path", short_path}, {"delay_ms", 0}}, {{"path", short_path}, {"delay_ms", 500}}}), false},
  };
  // 30 frames at 10 per second: a 3 s clip.
  const std::vector<std::uint8_t> frame(64 * 48 * 4, 128);
  DriverSession driver(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir.path() / ("clip." + c.format);
    ASSERT_EQ(stream_frames(driver, start_args(output, c.format, 64, 48, 30, c.tracks), frame, 30),
              json({{"id", 1}, {"ok", nullptr}}));
    const double video = stream_end(output, "v:0"), audio = stream_end(output, "a:0");
    // A container's time base may round the last picture's end by a few milliseconds; one frame
    // less would be 100 ms short.
    EXPECT_NEAR(video, 3.0, 0.02);
    // An audio frame may reach past the last picture by less than its own length.
    EXPECT_NEAR(audio, 3.0, 0.05);
    EXPECT_NEAR(file_duration(output), 3.0, 0.05);
    if (c.sound_at_the_end) {
      EXPECT_GT(peak_between(output, 2.6, 2.9), 1000);
    } else {
      EXPECT_LT(peak_between(output, 2.6, 2.9), 50);
    }
  }
}

}  // namespace
}  // namespace ravlo::encoding
