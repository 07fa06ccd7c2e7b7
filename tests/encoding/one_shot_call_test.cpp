// encode_video end to end through the call driver, with the ffmpeg beside it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "sidecar_fixture.hpp"
#include "support/bin_dir.hpp"
#include "support/capture.hpp"

using namespace ravlo;
using nlohmann::json;

namespace {

using ravlo::testing::bin_dir;

// Every output line of the driver for one call line.
std::vector<json> call_driver(const json& call) {
  // The exit code is 0 even for a call answered with err: the failure travels in the output line,
  // not in the exit status.
  const auto ran = ravlo::testing::run_with_input(bin_dir() / "ravlo-call", {}, call.dump() + "\n");
  EXPECT_EQ(ran.exit_code, 0);
  std::vector<json> lines;
  std::istringstream output(ran.out);
  // The parser throws on text that is not JSON, so a stray or blank output line fails the test.
  for (std::string line; std::getline(output, line);) lines.push_back(json::parse(line));
  return lines;
}

// Gives each test thirty 64x48 frames and a call that encodes them at 10 fps, a clip of three
// seconds.
class OneShotThroughDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(m_frames);
    ASSERT_TRUE(fixture::make_frames(m_frames, 30));
  }
  json call(json extra) const {
    json args = {{"framesDir", m_frames.string()},
                 {"outputPath", (m_work.path() / "out.mp4").string()},
                 {"fps", 10},
                 {"width", 64},
                 {"height", 48}};
    // Keys in extra replace defaults of the same name, so a test can override an argument as well
    // as add one.
    args.update(extra);
    return {{"id", 7}, {"cmd", "encode_video"}, {"args", args}};
  }

  // Must stay above m_frames, whose initialiser reads this path: members are initialised in order
  // of declaration.
  fixture::TempDir m_work;
  std::filesystem::path m_frames = m_work.path() / "frames";
};

TEST_F(OneShotThroughDriver, ExportsAnMp4WithRisingProgressThenDone) {
  auto lines = call_driver(call({{"useHw", false}}));
  // Guards the index size() - 2 below, which would wrap around with fewer than two lines.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), (json{{"id", 7}, {"ok", nullptr}}));
  const json& done = lines[lines.size() - 2];
  // JSON numbers compare by value here, so a progress of 1 and one of 1.0 both match.
  EXPECT_EQ(done, (json{{"event", "encode-video-progress"}, {"payload", {{"progress", 1}, {"message", "done"}}}}));

  std::vector<double> frame_progress;
  // Stops before the last line, which is the answer and has no event key.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_EQ(lines[i]["event"], "encode-video-progress") << lines[i];
    const auto& payload = lines[i]["payload"];
    // The whole message must be one frame counter with its line end, so other ffmpeg output and
    // the closing done event add nothing to the list.
    if (std::regex_match(payload["message"].get<std::string>(), std::regex("frame=[0-9]+\n"))) {
      frame_progress.push_back(payload["progress"].get<double>());
    }
  }
  ASSERT_FALSE(frame_progress.empty());
  EXPECT_TRUE(std::is_sorted(frame_progress.begin(), frame_progress.end()));
  EXPECT_EQ(frame_progress.back(), 1.0);

  // If ffprobe finds no stream, the fixture returns an empty object and the defaults below make
  // the checks fail instead of throwing. The frame count is text in ffprobe's JSON, hence "30".
  auto stream = fixture::probe(m_work.path() / "out.mp4");
  EXPECT_EQ(stream.value("codec_name", ""), "h264");
  EXPECT_EQ(stream.value("width", 0), 64);
  EXPECT_EQ(stream.value("height", 0), 48);
  EXPECT_EQ(stream.value("nb_read_frames", ""), "30");
}

TEST_F(OneShotThroughDriver, HardwareEncoderMissingHereAnswersTheExitCode) {
  auto lines = call_driver(call(json::object()));  // useHw defaults to true
  ASSERT_FALSE(lines.empty());
  const json& answer = lines.back();
  EXPECT_EQ(answer["id"], 7);
  ASSERT_TRUE(answer.contains("err")) << answer;
  EXPECT_TRUE(std::regex_match(answer["err"].get<std::string>(), std::regex("ffmpeg exited with code [1-9][0-9]*")))
      << answer;
  bool saw_reason = false;
  // A failed export must not report any progress or a done event, and at least one forwarded
  // message has to name the encoder, so the user can see why it failed.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto& payload = lines[i]["payload"];
    EXPECT_EQ(payload["progress"], 0) << lines[i];
    EXPECT_NE(payload["message"], "done");
    saw_reason = saw_reason || payload["message"].get<std::string>().find("h264_videotoolbox") != std::string::npos;
  }
  EXPECT_TRUE(saw_reason);
}

}  // namespace
