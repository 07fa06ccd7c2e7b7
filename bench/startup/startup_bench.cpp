// Time from process start to the page's first paint, under Xvfb with openbox. Starts the probe
// build of the application (the real start-up and window plus the page driver) several times and
// reads the moment the page's second animation frame after DOMContentLoaded reached the shell.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/window/x_session.hpp"

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto session = ravlo::testing::XSession::start();
  if (!session) {
    std::fprintf(stderr, "startup bench: %s\n", session.error().c_str());
    return 1;
  }
  auto probe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ravlo-window-probe";
  setenv("RAVLO_PROBE_DRIVER", "1", 1);

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    long long start = monotonic_ns();
    auto child = ravlo::testing::Child::start(probe, ravlo::os::Stdio::Pipe, ravlo::os::Stdio::Null);
    if (!child) {
      std::fprintf(stderr, "startup bench: %s\n", child.error().c_str());
      return 1;
    }
    auto line = child->line_starting("PROBE-PAINTED ", 30s);
    if (!line) {
      std::fprintf(stderr, "startup bench: run %d reported no paint\n", i + 1);
      return 1;
    }
    long long painted = std::stoll(line->substr(14));
    ms.push_back(static_cast<double>(painted - start) / 1e6);
    if (i + 1 == runs) {
      // The page also times an 8 MiB binary call echoed back: body to C++ and answer to the page.
      auto report = child->line_starting("PROBE-REPORT ", 30s);
      if (report) {
        auto json = nlohmann::json::parse(report->substr(13), nullptr, false);
        if (json.is_object() && json.contains("bigMs") && json.contains("bigInMs")) {
          std::printf("8 MiB binary call from the page, small answer: %.1f ms; echoed back: %.1f ms\n",
                      json["bigInMs"].get<double>(), json["bigMs"].get<double>());
        }
      }
    }
    // The child is killed and reaped when it goes out of scope.
  }
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  std::printf("startup to first paint over %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", runs, ms.front(),
              median, ms.back());
  std::printf("median / target (1000 ms): %.3f %s\n", median / 1000.0, median < 1000.0 ? "(met)" : "(MISSED)");
  // A number to read, not a verdict: a busy machine must not fail the build.
  return 0;
}
