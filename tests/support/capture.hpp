#pragma once
// Runs a program the tests need (ffprobe, ffmpeg) with an argument vector and reads its output.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/process.hpp"
#include "support/bin_dir.hpp"

namespace ravlo::testing {

/// What `program` wrote on stdout (empty if it could not start).
inline std::string capture_output(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto child =
      os::spawn_process(program, args, {.in = os::Stdio::Null, .out = os::Stdio::Pipe, .err = os::Stdio::Null});
  if (!child) return {};
  std::string out;
  char chunk[65536];
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  (void)child->wait();
  return out;
}

/// The frames of a file's first video stream, counted by decoding it as a player does; -1 when
/// ffprobe reads none.
inline int counted_frames(const std::filesystem::path& file) {
  auto out = capture_output(bin_dir() / "ffprobe",
                            {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", file.string()});
  return out.empty() ? -1 : std::atoi(out.c_str());
}

}  // namespace ravlo::testing
