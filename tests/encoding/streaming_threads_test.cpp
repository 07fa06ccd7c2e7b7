/*
 * Gives four worker threads one encoder each while a further thread keeps sending stray calls, and
 * checks that the encoders stay independent. Workers don't assert; they leave error texts in a
 * slot of their own, which the main thread reads once every thread is joined. The frame counts of
 * the finished files then show whether a frame was lost or went astray.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "encoding/streaming.hpp"
#include "streaming_test_support.hpp"
#include "support/scoped_env.hpp"

namespace ravlo::encoding {
namespace {

using ravlo::testing::ScopedEnv;
using ravlo::testing::TempDir;

// Several encoders at once from several threads: each thread starts its own, sends its frames and
// finishes or cancels it; others poke at ids that are not theirs meanwhile.
TEST(StreamingThreads, EncodersRunSideBySide) {
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().string());
  constexpr int k_threads = 4;
  constexpr int k_frames = 30;
  std::vector<std::string> ids(k_threads);
  std::vector<std::string> failures(k_threads);
  std::atomic<bool> done = false;

  std::thread intruder([&] {
    while (!done.load()) {
      (void)send_frame("encoder_1", std::vector<std::uint8_t>(4));
      (void)cancel_streaming_encode("encoder_2");
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < k_threads; ++t) {
    // The loop changes t while workers run, so it is captured by value. Each worker writes only
    // element t of vectors sized beforehand, which needs no lock.
    workers.emplace_back([&, t] {
      StreamingStart start;
      start.output_path = (dir.path() / ("out" + std::to_string(t) + ".mp4")).string();
      start.width = 32;
      start.height = 24;
      start.fps = 30;
      start.total_frames = k_frames;
      start.use_hw = false;
      auto id = start_streaming_encode(start);
      if (!id) {
        failures[t] = id.error();
        return;
      }
      ids[t] = *id;
      for (int i = 0; i < k_frames; ++i) {
        // One 32x24 frame at 4 bytes per pixel is 3072 bytes. The fill value peaks at 29 * 8 =
        // 232, so it never wraps.
        auto sent = send_frame(*id, std::vector<std::uint8_t>(32 * 24 * 4, static_cast<std::uint8_t>(i * 8)));
        if (!sent) {
          failures[t] = sent.error();
          return;
        }
      }
      // Threads 0 and 2 finish, 1 and 3 cancel; only the finished outputs are counted below.
      auto ended = t % 2 == 0 ? finish_streaming_encode(*id) : cancel_streaming_encode(*id);
      if (!ended) failures[t] = ended.error();
    });
  }
  for (auto& worker : workers) worker.join();
  // Set after the workers are joined, so stray calls go on as long as they do, and before the
  // intruder's join, which would otherwise wait forever.
  done = true;
  intruder.join();

  for (int t = 0; t < k_threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  // A frame that went to another encoder would change these counts.
  for (int t = 0; t < k_threads; t += 2) {
    const auto output = dir.path() / ("out" + std::to_string(t) + ".mp4");
    EXPECT_EQ(ravlo::testing::capture_output(ravlo::testing::bin_dir() / "ffprobe",
                                             {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                              "stream=nb_read_frames", "-of", "csv=p=0", output.string()}),
              std::to_string(k_frames) + "\n");
  }
}

}  // namespace
}  // namespace ravlo::encoding
