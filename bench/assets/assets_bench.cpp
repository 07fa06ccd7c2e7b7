// Serving the largest background against a bare Brotli decode of the same stream, measured in one
// run. Every request decodes anew (nothing is cached), so serving should cost little more than the
// decode itself: the target is a ratio of at most 1.5.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "shell/assets.hpp"

namespace {

using namespace ravlo;

const shell::ApplicationContext& app() {
  static const shell::ApplicationContext context = context::build_app_context();
  return context;
}

// The background with the largest stored stream.
const context::AssetEntry& largest_background() {
  static const context::AssetEntry* largest = [] {
    const context::AssetEntry* best = nullptr;
    for (const auto& entry : context::embedded_assets().entries)
      if (entry.key.ends_with(".webp") && (best == nullptr || entry.data.size() > best->data.size())) best = &entry;
    return best;
  }();
  return *largest;
}

void BM_ServeLargestBackground(benchmark::State& state) {
  const std::string url = "ravlo://localhost" + std::string(largest_background().key);
  std::size_t bytes = 0;
  for (auto _ : state) {
    shell::AssetResponse response = shell::serve_asset(app(), url);
    if (response.status != 200) state.SkipWithError("background not served");
    bytes = response.body.size();
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// One-shot decode into a buffer already of the right size: the floor for any request.
bool bare_decode(std::string_view stream, std::size_t decoded_size) {
  std::vector<std::uint8_t> out(decoded_size);
  std::size_t size = out.size();
  auto result =
      BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &size, out.data());
  benchmark::DoNotOptimize(out.data());
  return result == BROTLI_DECODER_RESULT_SUCCESS;
}

void BM_BareBrotliDecode(benchmark::State& state) {
  std::string_view stream = largest_background().data;
  std::size_t decoded_size = context::decode_brotli(stream).value().size();
  for (auto _ : state)
    if (!bare_decode(stream, decoded_size)) state.SkipWithError("decode failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded_size));
}

BENCHMARK(BM_ServeLargestBackground)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_BareBrotliDecode)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// Prints as usual and keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

// The machine is shared: alternate the two in rounds so both see the same load, and take the
// median of the per-round ratios.
double interleaved_ratio() {
  using clock = std::chrono::steady_clock;
  const auto& entry = largest_background();
  const std::string url = "ravlo://localhost" + std::string(entry.key);
  std::size_t decoded_size = context::decode_brotli(entry.data).value().size();
  std::vector<double> ratios;
  for (int round = 0; round < 201; ++round) {
    auto t0 = clock::now();
    auto response = shell::serve_asset(app(), url);
    benchmark::DoNotOptimize(response.body.data());
    auto t1 = clock::now();
    bare_decode(entry.data, decoded_size);
    auto t2 = clock::now();
    ratios.push_back(std::chrono::duration<double>(t1 - t0) / std::chrono::duration<double>(t2 - t1));
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  return ratios[ratios.size() / 2];
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto serve = reporter.times.find("BM_ServeLargestBackground/min_time:0.500");
  auto bare = reporter.times.find("BM_BareBrotliDecode/min_time:0.500");
  if (serve == reporter.times.end() || bare == reporter.times.end() || bare->second <= 0) {
    for (const auto& [name, time] : reporter.times) std::printf("%s %.1f\n", name.c_str(), time);
    return 0;
  }
  const auto& entry = largest_background();
  std::printf("%s: %zu stored bytes; serve_asset / bare decode = %.2fx (target <= 1.5x)\n",
              std::string(entry.key).c_str(), entry.data.size(), serve->second / bare->second);
  std::printf("interleaved, median of 201 rounds: %.2fx\n", interleaved_ratio());
  benchmark::Shutdown();
  return 0;
}
