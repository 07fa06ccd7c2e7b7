/*
 * Checks the helpers behind the ffmpeg log: where the file lies, how lines are added to it, and
 * how the start line quotes its values. The append tests pass their own path in a scratch
 * directory, so they do not write to the log that TMPDIR points to.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "encoding/encoder_log.hpp"
#include "streaming_test_support.hpp"
#include "support/scoped_env.hpp"

namespace ravlo::encoding {
namespace {

using ravlo::testing::read_file;
using ravlo::testing::ScopedEnv;
using ravlo::testing::TempDir;

TEST(EncoderLog, PathIsInTheTemporaryDirectory) {
  {
    ScopedEnv tmpdir("TMPDIR", "/var/tmp/ravlo-x");
    EXPECT_EQ(ffmpeg_log_path(), "/var/tmp/ravlo-x/ravlo_ffmpeg.log");
  }
  // An empty optional removes the variable, which brings out the /tmp fallback.
  ScopedEnv no_tmpdir("TMPDIR", std::nullopt);
  EXPECT_EQ(ffmpeg_log_path(), "/tmp/ravlo_ffmpeg.log");
}

TEST(EncoderLog, AppendsLineByLineBelowEarlierContent) {
  TempDir dir;
  const auto path = dir.path() / "ravlo_ffmpeg.log";
  // The mask belongs to the whole process, so it is put back at once. Only the first append
  // creates the file, and the mode is settled then: 0666 without 022 is 0644.
  const mode_t old_mask = ::umask(022);
  append_ffmpeg_log(path, "first run");
  ::umask(old_mask);
  append_ffmpeg_log(path, "progress\rwith cr");
  append_ffmpeg_log(path, "");
  // Text is kept as it is and gets one line end, so the carriage return survives and an empty
  // message becomes a blank line.
  EXPECT_EQ(read_file(path), "first run\nprogress\rwith cr\n\n");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);  // 0666 under the mask
}

TEST(EncoderLog, UnwritableLocationLosesTheLineQuietly) {
  TempDir dir;
  // Missing parent folders are not created, and the caller gets no error.
  append_ffmpeg_log(dir.path() / "missing/dir/ravlo_ffmpeg.log", "lost");
  append_ffmpeg_log(dir.path(), "a directory cannot be appended to");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(EncoderLog, StartLineUsesDebugTexts) {
  struct Case {
    std::vector<AudioTrack> tracks;
    std::string ffmpeg;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "/usr/bin/ffmpeg", {}, "[StreamEncode] Starting ffmpeg with audio=[]: \"/usr/bin/ffmpeg\" []"},
      {{{"/a b.wav", 0}, {"/c\"d.wav", 250}},
       "/opt/it's/ffmpeg",
       {"-y", "a\"b", "tab\there", "/out put.mp4"},
       "[StreamEncode] Starting ffmpeg with audio=[AudioTrack { path: \"/a b.wav\", delay_ms: 0 }, "
       "AudioTrack { path: \"/c\\\"d.wav\", delay_ms: 250 }]: \"/opt/it\\'s/ffmpeg\" "
       "[\"-y\", \"a\\\"b\", \"tab\\there\", \"/out put.mp4\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(start_log_line(c.tracks, c.ffmpeg, c.args), c.expected);
}

}  // namespace
}  // namespace ravlo::encoding
