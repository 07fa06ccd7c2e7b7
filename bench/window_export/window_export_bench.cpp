// The streamed export in the real window under Xvfb with openbox: a clip of N frames (1080x1080
// unless a size is given) at 30 fps exported as MP4 through the composer (clicks and Ctrl+E, as a
// user would), next to ffmpeg alone encoding as many raw frames with the same arguments. Also
// prints where a frame's time goes on the way (the page's transport of one frame-sized body, and
// whole send_frame calls) and the shell's peak memory during the export.
// Usage: bench_window_export [frames] [width height]
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "encoding/encoder_args.hpp"
#include "shell/process.hpp"
#include "shell/window/x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr unsigned k_fps = 30;

// Monotonic seconds: only the difference between two calls means anything, and changes to the wall
// clock do not disturb it.
double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The peak resident memory of a running process, in MiB (0 when unknown).
double peak_rss_mib(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return 0;
  char line[256];
  double kib = 0;
  // Lines other than VmHWM fail the match and leave kib at 0, so a status without that line gives
  // 0, the same as a file that cannot be opened.
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib / 1024;
}

// Runs the probe once with the config passed through the environment and returns its report with
// the shell's peak memory added. Failures come back as values: an object with "error" when the
// start fails or no report arrives, a discarded value when the report is not valid JSON.
nlohmann::json play(ravlo::testing::XSession& session, const fs::path& probe, const nlohmann::json& config) {
  setenv("RAVLO_E2E_CONFIG", config.dump().c_str(), 1);
  auto child = ravlo::testing::Child::start(
      probe, ravlo::os::Stdio::Pipe,
      std::getenv("RAVLO_IPC_TIMING") ? ravlo::os::Stdio::Inherit : ravlo::os::Stdio::Null);
  // Removed as soon as the child has started, so the setting does not linger in this process's
  // environment for later launches.
  unsetenv("RAVLO_E2E_CONFIG");
  if (!child) return nlohmann::json{{"error", child.error()}};
  auto line = child->line_starting("E2E-REPORT ", 600s);
  // Read while the probe is still up: once a process has exited, its status no longer lists memory
  // figures.
  double peak = peak_rss_mib(child->pid());
  if (auto window = session.find_window("Ravlo")) session.close(*window);
  (void)child->wait_exit(30s);
  // Checked only after the window was closed and the exit awaited, so a run without a report goes
  // through the same shutdown.
  if (!line) return nlohmann::json{{"error", "no report"}};
  // 11 is the length of "E2E-REPORT ". With exceptions off, bad text yields a discarded value,
  // which is not an object and so gets no peak.
  auto report = nlohmann::json::parse(line->substr(11), nullptr, false);
  if (report.is_object()) report["peakRssMiB"] = peak;
  return report;
}

// ffmpeg alone: test frames rendered by one ffmpeg as raw RGBA, copied into the encoder's input.
double ffmpeg_alone(int frames, unsigned width, unsigned height, const fs::path& output) {
  auto args = ravlo::encoding::get_streaming_encoder_args("mp4", width, height, width, height, k_fps, false, {});
  args.push_back(output.string());
  auto source = ravlo::os::spawn_process(
      "/usr/bin/ffmpeg",
      {"-v", "error", "-f", "lavfi", "-i",
       "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30", "-frames:v",
       std::to_string(frames), "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"},
      {.in = ravlo::os::Stdio::Null, .out = ravlo::os::Stdio::Pipe, .err = ravlo::os::Stdio::Null});
  // The clock starts before the encoder is spawned and stops after it has exited, so its start-up
  // and the finishing of the file count too.
  double start = now_s();
  auto encoder = ravlo::os::spawn_process(
      "/usr/bin/ffmpeg", args,
      {.in = ravlo::os::Stdio::Pipe, .out = ravlo::os::Stdio::Null, .err = ravlo::os::Stdio::Null});
  if (!source || !encoder) return -1;
  std::vector<char> chunk(1 << 20);
  // A read returns whatever the pipe holds, so chunks do not line up with frames: one 1080x1080
  // RGBA frame is 4,665,600 bytes and needs at least five reads of 1 MiB.
  for (ssize_t n; (n = ::read(source->stdout_pipe().get(), chunk.data(), chunk.size())) > 0;) {
    // A pipe may accept only part of a chunk, so the rest is offered again from where the last
    // write stopped.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(encoder->stdin_pipe().get(), chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return -1;
      done += w;
    }
  }
  // Closing the pipe is how the encoder learns that the input has ended; without it the wait below
  // would not return.
  encoder->stdin_pipe().reset();
  (void)source->wait();
  auto status = encoder->wait();
  return status && status->success() ? now_s() - start : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number counts as 0 and is raised to 30 frames, one second of video.
  int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;
  // A size counts only when both numbers are given; a width alone leaves 1080x1080.
  unsigned width = argc > 3 ? static_cast<unsigned>(std::max(16, std::atoi(argv[2]))) : 1080;
  unsigned height = argc > 3 ? static_cast<unsigned>(std::max(16, std::atoi(argv[3]))) : 1080;
  bool square = width == 1080 && height == 1080;
  auto session = ravlo::testing::XSession::start();
  if (!session) {
    std::fprintf(stderr, "window export bench: %s\n", session.error().c_str());
    return 1;
  }
  auto bin = fs::read_symlink("/proc/self/exe").parent_path();
  auto work = fs::temp_directory_path() / ("ravlo-window-bench-" + std::to_string(getpid()));
  fs::create_directories(work);

  // A separate short run that only supplies the per-frame transport figures; the export measured
  // below has its own process.
  auto transport = play(**session, bin / "ravlo-e2e-probe",
                        {{"bench", true},
                         {"width", width},
                         {"height", height},
                         {"frames", 30},
                         {"outputPath", (work / "transport.mp4").string()}});
  // 300 frames at 30 fps make a duration of 10 s. The 590 s timeout stays below the 600 s that
  // play waits for the report line.
  nlohmann::json scenario{{"format", "mp4"},
                          {"duration", frames / static_cast<double>(k_fps)},
                          {"fps", k_fps},
                          {"outputPath", (work / "window.mp4").string()},
                          {"timeoutMs", 590000}};
  if (!square) {
    scenario["width"] = width;
    scenario["height"] = height;
  }
  auto report = play(**session, bin / "ravlo-e2e-probe", scenario);
  double alone = ffmpeg_alone(frames, width, height, work / "alone.mp4");
  std::error_code ignored;
  fs::remove_all(work, ignored);

  // The discarded check must come first, because value() throws on anything but an object. An
  // "error" object has no outcome and fails the second test.
  if (report.is_discarded() || report.value("outcome", "") != "export-done" || alone <= 0) {
    std::fprintf(stderr, "window export bench: run failed: %s\n", report.dump().c_str());
    return 1;
  }
  double window_s = report.value("exportMs", 0.0) / 1000.0;
  double window_fps = frames / window_s;
  double alone_fps = frames / alone;
  // The ratio compares speeds, so higher is better for the window: 300 frames in 10 s against 6 s
  // alone is 30 / 50 = 0.60.
  std::printf("%d frames of %ux%u MP4: window %.2f s (%.1f fps), ffmpeg alone %.2f s (%.1f fps), ratio %.2f", frames,
              width, height, window_s, window_fps, alone, alone_fps, window_fps / alone_fps);
  if (square)
    std::printf("; target 60 fps and 0.5 %s", window_fps >= 60 && window_fps >= 0.5 * alone_fps ? "(met)" : "(MISSED)");
  std::printf("\nshell's peak memory: %.0f MiB\n", report.value("peakRssMiB", 0.0));
  if (report.contains("stages") && report["stages"].is_object()) {
    std::printf("page's work per frame (ms):");
    // Stage figures are totals over the whole export, hence the division by the frame count.
    for (const auto& [name, total] : report["stages"].items())
      std::printf(" %s %.1f", name.c_str(), total.get<double>() / frames);
    std::printf("\n");
  }
  // A failed transport run only drops these lines; the export result above still stands.
  if (!transport.is_discarded() && transport.contains("sendMs")) {
    std::printf("per frame (%.1f MiB of JSON text): transport of the body %.1f ms, whole send_frame %.1f ms\n",
                transport.value("bodyBytes", 0.0) / 1048576.0, transport.value("rawTransferMs", 0.0),
                transport.value("sendMs", 0.0));
    std::printf("handover of that body as the page sees it (ms, 5 calls): %s; a call without a body %.1f ms\n",
                transport.value("handoverMs", nlohmann::json::array()).dump().c_str(),
                transport.value("emptyCallMs", 0.0));
    if (transport.contains("sweep"))
      std::printf("transport by body size (MiB: ms): %s\n", transport["sweep"].dump().c_str());
  }
  return 0;
}
