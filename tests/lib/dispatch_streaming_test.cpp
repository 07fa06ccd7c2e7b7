// The streaming commands through dispatch_command, with a real ffmpeg: the values read from the
// call reach the encoder and its results come back as the answers the page expects.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "call_harness.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using ravlo::testing::CallHarness;
using ravlo::testing::json_string;
using ravlo::testing::ScopedEnv;

namespace {

std::string frame_json(std::size_t bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes; ++i) text += (i ? "," : "") + std::to_string(i % 256);
  return text + "]";
}

class DispatchStreaming : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(m_dir.path());
    m_tmp.emplace("TMPDIR", root.string());  // the encoder log goes here
  }
  fs::path root;

 private:
  ravlo::testing::TempDir m_dir;
  std::optional<ScopedEnv> m_tmp;
};

}  // namespace

TEST_F(DispatchStreaming, StartSendFinishAnswers) {
  CallHarness harness;
  const fs::path output = root / "out.mp4";
  // Encoded at 4x2 from 2x2 input frames: inputWidth/inputHeight must reach the encoder, or the
  // 16-byte frames would not fit.
  auto started = harness.call("start_streaming_encode",
                              R"({"outputPath":)" + json_string(output.string()) +
                                  R"(,"width":4,"height":2,"fps":2,"totalFrames":2,"format":null,"useHw":false,)"
                                  R"("audioTracks":[],"inputWidth":2,"inputHeight":2})");
  ASSERT_TRUE(started.answer);
  ASSERT_TRUE(started.answer->ok) << started.text();
  const std::string id = nlohmann::json::parse(started.answer->body).get<std::string>();
  EXPECT_TRUE(id.starts_with("encoder_")) << id;

  const std::string frame = R"(,"frameData":)" + frame_json(16) + "}";
  EXPECT_EQ(harness.call("send_frame", R"({"encoderId":)" + json_string(id) + frame).text(), "ok 0.5");
  EXPECT_EQ(harness.call("send_frame", R"({"encoderId":)" + json_string(id) + frame).text(), "ok 1");
  EXPECT_EQ(harness.call("finish_streaming_encode", R"({"encoderId":)" + json_string(id) + "}").text(), "ok null");
  EXPECT_GT(fs::file_size(output), 0u);
}

TEST_F(DispatchStreaming, ZeroAnnouncedFramesAnswerNull) {
  CallHarness harness;
  auto started =
      harness.call("start_streaming_encode", R"({"outputPath":)" + json_string((root / "z.mp4").string()) +
                                                 R"(,"width":2,"height":2,"fps":1,"totalFrames":0,"useHw":false})");
  ASSERT_TRUE(started.answer);
  ASSERT_TRUE(started.answer->ok) << started.text();
  const std::string id = nlohmann::json::parse(started.answer->body).get<std::string>();
  // The fraction of zero announced frames is not finite: the answer is null.
  EXPECT_EQ(harness.call("send_frame", R"({"encoderId":)" + json_string(id) + R"(,"frameData":)" + frame_json(16) + "}")
                .text(),
            "ok null");
  EXPECT_EQ(harness.call("cancel_streaming_encode", R"({"encoderId":)" + json_string(id) + "}").text(), "ok null");
}
