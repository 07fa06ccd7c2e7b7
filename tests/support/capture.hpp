#pragma once
// Runs a program the tests need (ffprobe, ffmpeg, the call driver) with an argument vector and reads
// its output; never through a shell line.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

/// How a program ended and what it wrote on stdout.
struct Ran {
  std::optional<int> exit_code;  // empty when it could not start or a signal ended it
  std::string out;
};

/// Runs `program` with `input` on its stdin (closed after it) and its stderr shared with the test.
/// The input is written on a thread of its own, so a child that answers as it reads never blocks.
inline Ran run_with_input(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::string_view input) {
  Ran ran;
  auto child =
      os::spawn_process(program, args, {.in = os::Stdio::Pipe, .out = os::Stdio::Pipe, .err = os::Stdio::Inherit});
  if (!child) return ran;
  std::thread writer([&] {
    for (std::size_t done = 0; done < input.size();) {
      ssize_t n = ::write(child->stdin_pipe().get(), input.data() + done, input.size() - done);
      if (n <= 0) break;  // the child stopped reading (SIGPIPE is ignored by the test main)
      done += static_cast<std::size_t>(n);
    }
    child->stdin_pipe().reset();
  });
  char chunk[65536];
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), chunk, sizeof chunk)) > 0;) ran.out.append(chunk, n);
  writer.join();
  if (auto status = child->wait()) ran.exit_code = status->code;
  return ran;
}

/// True when `program` ran to a successful end (stdin and stdout closed, stderr shared with the test).
inline bool runs_successfully(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto child =
      os::spawn_process(program, args, {.in = os::Stdio::Null, .out = os::Stdio::Null, .err = os::Stdio::Inherit});
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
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
