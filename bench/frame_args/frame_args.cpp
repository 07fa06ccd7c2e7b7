// Prints how long reading a send_frame call's arguments takes, compared with a plain loop that
// sums every byte of the same text and with a full DOM parse, and the peak memory it needs.
// Usage: frame_args [--tiny]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>

#include "shell/args.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ravlo::shell::Bytes;
using ravlo::shell::CallArgs;
using ravlo::shell::CommandCall;

std::string frame_text(std::size_t count) {
  std::mt19937 random(7);
  std::string text = R"({"encoderId":"enc-1","frameData":[)";
  text.reserve(count * 4 + 64);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += std::to_string(random() % 256);
  }
  text += "]}";
  return text;
}

[[gnu::noinline]] std::uint64_t sum_bytes(std::string_view text) {
  std::uint64_t sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  return sum;
}

// Reads the arguments the way send_frame does; gives the frame's size so nothing is optimised away.
std::size_t read_frame_args(std::string text) {
  CommandCall call;
  auto args = CallArgs::parse(std::move(text));
  if (!args) {
    std::fprintf(stderr, "parse failed: %s\n", args.error().c_str());
    std::exit(1);
  }
  call.args = std::move(*args);
  auto id = ravlo::shell::read_string_arg(call, "send_frame", "encoderId");
  auto frame = ravlo::shell::read_bytes_arg(call, "send_frame", "frameData");
  if (!id || !frame) {
    std::fprintf(stderr, "read failed\n");
    std::exit(1);
  }
  return frame->size();
}

// Best of `runs` wall times in seconds; `prepare` runs outside the timing.
template <class Prepare, class Work>
double best_time(int runs, Prepare prepare, Work work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto input = prepare();
    auto start = Clock::now();
    work(std::move(input));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
  }
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv) {
  bool tiny = argc > 1 && std::string_view(argv[1]) == "--tiny";
  std::size_t count = tiny ? 1000 : 1920u * 1080u * 4u;
  int runs = tiny ? 1 : 7;
  std::string text = frame_text(count);
  std::printf("send_frame arguments: %zu numbers, %.1f MB of text\n", count, static_cast<double>(text.size()) / 1e6);

  // Peak resident memory while reading, less the text (its copy is made before the reset) and the
  // output. Measured first, while large blocks still come fresh from the system, so that memory
  // freed by earlier runs cannot hide what one read needs.
  std::string copy = text;
  long before_kb = status_kb("VmRSS:");
  reset_peak();
  std::size_t output = read_frame_args(std::move(copy));
  long peak_kb = status_kb("VmHWM:");
  double extra_mb = (static_cast<double>(peak_kb - before_kb) * 1024.0 - static_cast<double>(output)) / 1e6;


  volatile std::uint64_t sink = 0;
  double sum_time = best_time(
      runs, [] { return 0; }, [&](int) { sink = sink + sum_bytes(text); });
  double read_time = best_time(
      runs, [&] { return text; }, [&](std::string copy) { sink = sink + read_frame_args(std::move(copy)); });
  double dom_time = best_time(
      tiny ? 1 : 2, [] { return 0; }, [&](int) { sink = sink + nlohmann::json::parse(text).size(); });

  double gbps = static_cast<double>(text.size()) / read_time / 1e9;
  std::printf("byte-sum pass:      %8.2f ms (%.2f GB/s)\n", sum_time * 1e3,
              static_cast<double>(text.size()) / sum_time / 1e9);
  std::printf("read arguments:     %8.2f ms (%.2f GB/s)\n", read_time * 1e3, gbps);
  std::printf("nlohmann parse:     %8.2f ms\n", dom_time * 1e3);
  std::printf("ratio read/byte-sum:     %6.2f (target <= 1.6)\n", read_time / sum_time);
  std::printf("ratio nlohmann/read:     %6.1f (target >= 30)\n", dom_time / read_time);
  std::printf("peak memory above text and output: %.1f MB (target < 16)\n", extra_mb);
  return 0;
}
