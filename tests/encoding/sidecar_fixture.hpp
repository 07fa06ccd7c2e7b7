#pragma once
// Helpers for tests that run child processes through the sidecar facility.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/os.hpp"
#include "shell/runtime.hpp"
#include "support/bin_dir.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"

namespace ravlo::fixture {

using ravlo::testing::TempDir;

/// Writes an executable shell script.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
}

/// Makes sidecars resolve to `dir` (the running executable seems to live there) until destroyed.
class SidecarDirOverride {
 public:
  explicit SidecarDirOverride(const std::filesystem::path& dir) { os::set_executable_path_for_tests(dir / "ravlo"); }
  ~SidecarDirOverride() { os::set_executable_path_for_tests({}); }
  SidecarDirOverride(const SidecarDirOverride&) = delete;
  SidecarDirOverride& operator=(const SidecarDirOverride&) = delete;
};

/// Runs a coroutine on the run time and waits for its value.
template <class T>
T run_to_end(const shell::AppHandle& app, asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(app->io(), std::move(task), [&promise](std::exception_ptr error, T value) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value(std::move(value));
    }
  });
  return future.get();
}

/// True when this process has no child left, running or unreaped.
inline bool no_children_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

/// The first video stream of a file as ffprobe sees it (codec_name, width, height, nb_read_frames).
inline nlohmann::json probe(const std::filesystem::path& file) {
  const std::string text =
      ravlo::testing::capture_output(ravlo::testing::bin_dir() / "ffprobe",
                                     {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                      "stream=codec_name,width,height,nb_read_frames", "-of", "json", file.string()});
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("streams") || parsed["streams"].empty())
    return nlohmann::json::object();
  return parsed["streams"][0];
}

/// Writes `count` 64x48 test-pattern PNG frames at 10 per second, named as the export expects.
inline bool make_frames(const std::filesystem::path& dir, int count) {
  return ravlo::testing::runs_successfully(ravlo::testing::bin_dir() / "ffmpeg",
                                           {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                            "-frames:v", std::to_string(count), (dir / "frame_%05d.png").string()});
}

}  // namespace ravlo::fixture
