// Our cost per ffmpeg progress line: bytes through the line splitter, each line decoded and turned
// into its progress payload, as the one-shot export does. Target: at least 2 million lines per second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "encoding/one_shot.hpp"
#include "shell/sidecar.hpp"

namespace {

using namespace ravlo;

constexpr std::size_t k_lines = 100000;

// What `-progress pipe:1` writes: blocks of 12 lines per report.
std::string progress_stream() {
  std::string text;
  std::size_t lines = 0;
  for (std::uint64_t block = 1; lines < k_lines; ++block) {
    const std::uint64_t us = block * 500000;
    const std::string report[] = {
        fmt::format("frame={}\n", block * 15),
        "fps=29.97\n",
        "stream_0_0_q=28.0\n",
        "bitrate=1520.3kbits/s\n",
        fmt::format("total_size={}\n", block * 95000),
        fmt::format("out_time_us={}\n", us),
        fmt::format("out_time_ms={}\n", us),
        fmt::format("out_time=00:00:{:02}.{:06}\n", (us / 1000000) % 60, us % 1000000),
        "dup_frames=0\n",
        "drop_frames=0\n",
        "speed=1.01x\n",
        "progress=continue\n",
    };
    for (const auto& line : report) {
      if (lines == k_lines) break;
      text += line;
      ++lines;
    }
  }
  return text;
}

void BM_ProgressLines(benchmark::State& state) {
  const std::string stream = progress_stream();
  std::size_t events = 0;
  for (auto _ : state) {
    encoding::ExportProgress progress(9000, encoding::expected_duration(9000, 30));
    shell::LineSplitter splitter;
    std::size_t offset = 0;
    for (;;) {
      std::optional<shell::Bytes> line = splitter.next_line();
      if (line) {
        auto payload = progress.on_event(shell::SidecarStdout{std::move(*line)});
        if (payload) {
          std::string json = encoding::to_json(*payload);
          benchmark::DoNotOptimize(json.data());
          ++events;
        }
        continue;
      }
      if (offset == stream.size()) break;
      auto space = splitter.input_space();
      const std::size_t count = std::min(space.size(), stream.size() - offset);
      std::memcpy(space.data(), stream.data() + offset, count);
      splitter.commit(count);
      offset += count;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * k_lines));
  // Above 1 when the target of 2 million lines per second is met.
  state.counters["vs_target"] =
      benchmark::Counter(static_cast<double>(state.iterations() * k_lines) / 2e6, benchmark::Counter::kIsRate);
  state.counters["events_per_pass"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProgressLines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
