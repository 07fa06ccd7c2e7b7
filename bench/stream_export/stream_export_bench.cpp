// A streamed export through the call driver (arguments as JSON text, as the page sends them)
// against ffmpeg alone encoding the same raw frames from a file with the same arguments.
// Usage: bench_stream_export [frames] [formats...]   (default: 300 frames, mp4 webm gif)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encoding/encoder_args.hpp"
#include "encoding/encoder_threads.hpp"
#include "encoding/streaming.hpp"
#include "shell/process.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t k_size = 1080;
constexpr std::uint32_t k_fps = 30;
// Frame i reuses prepared frame i % 10, so a 300-frame run shows each picture 30 times and no time
// goes into drawing during the measurement.
constexpr int k_distinct_frames = 10;

// The monotonic clock does not jump when the wall clock is set, so differences between two calls
// are valid durations.
double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A moving gradient with some texture, so the encoders have real work but not noise.
std::vector<std::uint8_t> make_frame(int index) {
  // Starting the product with a size_t keeps it out of 32-bit arithmetic; it comes to 4,665,600
  // bytes, four for each pixel.
  std::vector<std::uint8_t> bytes(std::size_t{k_size} * k_size * 4);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < k_size; ++y) {
    for (std::uint32_t x = 0; x < k_size; ++x) {
      // The gradient shifts by 7 per frame and wraps at 256: x = 250 in frame 2 gives 264, stored
      // as 8.
      bytes[i++] = static_cast<std::uint8_t>((x + static_cast<std::uint32_t>(index) * 7) & 0xFF);
      bytes[i++] = static_cast<std::uint8_t>((y + static_cast<std::uint32_t>(index) * 3) & 0xFF);
      // A checkerboard of 40-pixel squares, 0 or 128, brightened by 10 per frame. With ten frames
      // the highest value is 128 + 90 = 218, which still fits a byte.
      bytes[i++] = static_cast<std::uint8_t>(((x / 40 + y / 40) % 2) * 128 + index * 10);
      bytes[i++] = 255;
    }
  }
  return bytes;
}

std::string json_array(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // A byte needs at most three digits and a comma, and the brackets add two, so the text never has
  // to grow while it is being built.
  text.reserve(bytes.size() * 4 + 2);
  text += '[';
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ',';
    int value = bytes[i];
    int n = 0;
    // Digits come out lowest first and are appended in reverse: 205 is stored as 5, 0, 2 and
    // written as 205. The test comes last so that 0 still yields one digit.
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (n > 0) text += digits[--n];
  }
  text += ']';
  return text;
}

// A pipe may take only part of a large text, so the rest is offered again until nothing is left.
// An interrupted call is retried; any other failure, or a write of nothing, gives false.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Works only while the process has not been reaped, because its proc entry goes away with it.
// Gives -1 when the field cannot be read.
long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A run that returns early leaves ok false, so the other fields mean something only when ok is
// true.
struct Timing {
  double seconds = 0;
  long peak_rss_kib = 0;
  bool ok = false;
};

Timing ffmpeg_alone(const fs::path& ffmpeg, std::vector<std::string> args, const fs::path& raw_file) {
  // The arguments name standard input as the source; swapping in the raw file lets ffmpeg read the
  // frames itself, with no feeding process in the measured time.
  for (auto& arg : args) {
    if (arg == "pipe:0") arg = raw_file.string();
  }
  Timing timing;
  double start = now_s();
  auto process =
      ravlo::os::spawn_process(ffmpeg, args, {ravlo::os::Stdio::Null, ravlo::os::Stdio::Null, ravlo::os::Stdio::Null});
  if (!process) return timing;
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and reports the usage of that one child, whereas getrusage would mix in
  // other children. On Linux ru_maxrss is in KiB, the same unit as the value read from proc.
  if (::wait4(process->pid(), &status, 0, &usage) < 0) return timing;
  timing.seconds = now_s() - start;
  timing.peak_rss_kib = usage.ru_maxrss;
  timing.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return timing;
}

// Plays the page's part over the driver's pipes, one JSON call per line. The start call is
// answered first, because its answer holds the encoder id that later calls need; then all frames
// and the finish call are written, and only after that are the remaining answers read.
Timing streamed(const fs::path& driver, const std::string& format, const fs::path& output, int frames,
                const std::vector<std::string>& frame_texts) {
  Timing timing;
  auto process =
      ravlo::os::spawn_process(driver, {}, {ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Inherit});
  if (!process) return timing;
  ravlo::encoding::LineReader answers(process->stdout_pipe().get());
  const int in = process->stdin_pipe().get();
  // The page hands the web view whole messages; a larger pipe keeps this driver-side road from
  // measuring 64 KiB pipe hops instead.
  (void)::fcntl(in, F_SETPIPE_SZ, 1 << 20);
  // Timing starts once the driver process has been spawned and runs until the finish call is
  // answered.
  double start = now_s();
  // Size and rate are spelled out in this text, so they must be changed together with k_size and
  // k_fps, from which the frames are made. The path and format go in unescaped and must not
  // contain quotes or backslashes.
  const std::string start_line = R"({"id":0,"cmd":"start_streaming_encode","args":{"outputPath":")" + output.string() +
                                 R"(","width":1080,"height":1080,"fps":30,"totalFrames":)" + std::to_string(frames) +
                                 R"(,"format":")" + format + R"(","useHw":false}})" + "\n";
  if (!write_all(in, start_line)) return timing;
  auto started = answers.next();
  const std::string prefix = R"({"id":0,"ok":")";
  if (!started.line.starts_with(prefix)) {
    std::fprintf(stderr, "start failed: %s\n", started.line.c_str());
    return timing;
  }
  // Takes what lies between the prefix and the next quote: an answer of {"id":0,"ok":"abc"} gives
  // abc.
  const std::string id = started.line.substr(prefix.size(), started.line.find('"', prefix.size()) - prefix.size());
  // Begins with the quote that closes the call's id and stops just before the array, so this part
  // is built once for all frames. Frame 0 is sent with the id "1", as a string.
  const std::string head = R"(","cmd":"send_frame","args":{"encoderId":")" + id + R"(","frameData":)";
  for (int i = 0; i < frames; ++i) {
    // Three writes form one line. The large array goes out directly from the prepared text instead
    // of being joined into a new string for each frame.
    if (!write_all(in, R"({"id":")" + std::to_string(i + 1) + head) ||
        !write_all(in, frame_texts[static_cast<std::size_t>(i % k_distinct_frames)]) || !write_all(in, "}}\n")) {
      return timing;
    }
  }
  if (!write_all(in, R"({"id":-1,"cmd":"finish_streaming_encode","args":{"encoderId":")" + id + "\"}}\n")) {
    return timing;
  }
  int failed = 0;
  for (;;) {
    auto answer = answers.next();
    // Output that ends before the finish answer leaves ok false.
    if (answer.status == ravlo::encoding::LineReader::Status::End) break;
    // Every error is counted, but only the first three are printed, each cut to 300 characters, so
    // a run in which all frames fail stays readable.
    if (answer.line.find("\"err\"") != std::string::npos && failed++ < 3) {
      std::fprintf(stderr, "%s\n", answer.line.substr(0, 300).c_str());
    }
    // Only the finish call carries the number -1 as its id, so this answer marks the end. Success
    // needs a null result and no failed call before it.
    if (answer.line.starts_with(R"({"id":-1,)")) {
      timing.ok = failed == 0 && answer.line.find("\"ok\":null") != std::string::npos;
      break;
    }
  }
  timing.seconds = now_s() - start;
  // Read before the input is closed and the driver is waited for, while its proc entry still
  // exists.
  timing.peak_rss_kib = peak_rss_kib(process->pid());
  // Closing the pipe gives the driver end of input; the wait below relies on it to finish.
  process->stdin_pipe().reset();
  (void)process->wait();
  return timing;
}

// The same export through the streaming functions themselves, without the JSON road: what the
// queue and the writer thread cost on their own (each send copies one prepared frame).
Timing streamed_direct(const std::string& format, const fs::path& output, int frames,
                       const std::vector<std::vector<std::uint8_t>>& distinct) {
  Timing timing;
  double start = now_s();
  ravlo::encoding::StreamingStart request;
  request.output_path = output.string();
  request.width = request.height = k_size;
  request.fps = k_fps;
  request.total_frames = static_cast<std::uint32_t>(frames);
  request.format = format;
  request.use_hw = false;
  auto id = ravlo::encoding::start_streaming_encode(request);
  if (!id) return timing;
  for (int i = 0; i < frames; ++i) {
    if (!ravlo::encoding::send_frame(*id, distinct[static_cast<std::size_t>(i % k_distinct_frames)])) return timing;
  }
  // Finishing belongs to the measured time, as it does in the piped run.
  timing.ok = ravlo::encoding::finish_streaming_encode(*id).has_value();
  timing.seconds = now_s() - start;
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a driver that has died then fails with an error, which write_all reports as false,
  // instead of ending the bench by signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Text that is not a number reads as 0 and is raised to 1 frame.
  int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  std::vector<std::string> formats;
  for (int i = 2; i < argc; ++i) formats.emplace_back(argv[i]);
  if (formats.empty()) formats = {"mp4", "webm", "gif"};

  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path ffmpeg = bin / "ffmpeg";
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char pattern[] = "/tmp/ravlo-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;

  std::vector<std::string> frame_texts;
  std::vector<std::vector<std::uint8_t>> distinct;
  {
    // The enclosing block closes the stream, so the whole file is flushed before ffmpeg opens it.
    std::ofstream raw(dir / "frames.raw", std::ios::binary);
    for (int i = 0; i < k_distinct_frames; ++i) distinct.push_back(make_frame(i));
    for (const auto& frame : distinct) frame_texts.push_back(json_array(frame));
    for (int i = 0; i < frames; ++i) {
      const auto& frame = distinct[static_cast<std::size_t>(i % k_distinct_frames)];
      raw.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
  }
  // 1080 * 1080 * 4 bytes is about 4.45 MiB, which puts the 60-frame queue bound printed below at
  // about 267 MiB.
  const double frame_mib = static_cast<double>(k_size) * k_size * 4 / 1048576.0;
  std::printf("%d frames of %ux%u (%.1f MiB raw, about %.1f MiB as JSON text each)\n", frames, k_size, k_size,
              frame_mib, static_cast<double>(frame_texts[0].size()) / 1048576.0);

  int status = 0;
  for (const auto& format : formats) {
    auto args = ravlo::encoding::get_streaming_encoder_args(format, k_size, k_size, k_size, k_size, k_fps, false, {});
    args.push_back((dir / ("alone." + format)).string());
    // The three runs follow one another, so they do not compete for the processor.
    Timing alone = ffmpeg_alone(ffmpeg, args, dir / "frames.raw");
    Timing ours = streamed(bin / "ravlo-call", format, dir / ("streamed." + format), frames, frame_texts);
    Timing direct = streamed_direct(format, dir / ("direct." + format), frames, distinct);
    // The direct run is extra: its failure only drops its own line, while a failure of either
    // other run skips the format and makes the exit status 1.
    if (!alone.ok || !ours.ok) {
      std::printf("%s: run failed (ffmpeg alone %s, streamed %s)\n", format.c_str(), alone.ok ? "ok" : "failed",
                  ours.ok ? "ok" : "failed");
      status = 1;
      continue;
    }
    const double target = format == "mp4" ? 1.3 : 1.05;
    // Time over time, so lower is better: 26 s against 20 s gives 1.3, which just meets the mp4
    // target.
    const double ratio = ours.seconds / alone.seconds;
    std::printf("%-4s ffmpeg alone %.2f s (%.1f fps), streamed %.2f s (%.1f fps): ratio %.3f, target %.2f %s\n",
                format.c_str(), alone.seconds, frames / alone.seconds, ours.seconds, frames / ours.seconds, ratio,
                target, ratio <= target ? "(met)" : "(MISSED)");
    if (direct.ok) {
      std::printf("     without the JSON road (functions called directly): %.2f s (%.1f fps), ratio %.3f\n",
                  direct.seconds, frames / direct.seconds, direct.seconds / alone.seconds);
    }
    std::printf("     peak RSS: driver %.1f MiB (queue bound 60 frames = %.1f MiB), ffmpeg alone %.1f MiB\n",
                static_cast<double>(ours.peak_rss_kib) / 1024.0, 60 * frame_mib,
                static_cast<double>(alone.peak_rss_kib) / 1024.0);
  }
  // With an error code the removal does not throw on a file system error, so leftover files cannot
  // change the result.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
