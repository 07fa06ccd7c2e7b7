// One gate decision (grant match plus decision) per call, over every granted key and a set of
// refused names. The target is at most 2 us per decision.
#include <benchmark/benchmark.h>

#include "context/catalogue.hpp"
#include "context/grants.hpp"
#include "shell/permissions.hpp"

namespace {

using namespace ravlo;

// Built on the first call and shared by later ones. The run function takes its reference before
// the timed loop, so the cost of building never counts toward a decision.
std::shared_ptr<const shell::PermissionAuthority> authority() {
  static const auto built =
      shell::build_permission_authority(context::permission_catalogue(), context::grant_table().value());
  return built;
}

// One iteration decides every name once, with a default source and origin, so a figure averages
// over the whole list rather than one lucky name.
void run(benchmark::State& state, const std::vector<std::string>& names) {
  const auto& gate = *authority();
  shell::CallSource source;
  shell::CallOrigin origin;
  std::size_t admitted = 0;
  for (auto _ : state) {
    for (const auto& name : names) {
      auto decision = shell::decide_call(gate, name, source, origin);
      // The comparison adds 1 for a decision that is not a refusal and 0 otherwise.
      admitted += decision.route != shell::Route::Refuse;
      benchmark::DoNotOptimize(decision);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
  // Rate divides the count by the elapsed time and invert flips it, leaving seconds per decision:
  // 1,000,000 decisions in 0.5 s give 5e-7, shown as 500n.
  state.counters["ns_per_decision"] = benchmark::Counter(static_cast<double>(state.iterations() * names.size()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Averaged per pass over the list, so the refused list should show 0 here; anything above means
  // that a name got through.
  state.counters["admitted"] = static_cast<double>(admitted) / static_cast<double>(state.iterations());
}

void BM_GrantedKeys(benchmark::State& state) {
  std::vector<std::string> names;
  // The keys are copied out before timing, so the loop walks a plain vector and not the table
  // itself.
  for (const auto& [key, grants] : authority()->table().granted_commands) names.push_back(key);
  run(state, names);
}

void BM_RefusedNames(benchmark::State& state) {
  // Mixes near misses with strangers: a wrong capital in Os, a trailing underscore after
  // read_file, a plugin called unknown.
  const std::vector<std::string> names = {"plugin:os|hostname",
                                          "plugin:shell|kill",
                                          "plugin:fs|watch",
                                          "plugin:fs|size",
                                          "plugin:window|close",
                                          "plugin:webview|print",
                                          "plugin:app|app_hide",
                                          "plugin:Os|platform",
                                          "plugin:fs|read_file_",
                                          "plugin:unknown|command",
                                          "plugin:window|set_size_constraints_for_a_long_name"};
  run(state, names);
}

void BM_OriginOfOwnContent(benchmark::State& state) {
  // Built outside the loop, so only the classification is timed.
  shell::CallSource source{"main", "main", "ravlo://localhost/index.html"};
  for (auto _ : state) benchmark::DoNotOptimize(shell::classify_origin(source));
}

BENCHMARK(BM_GrantedKeys);
BENCHMARK(BM_RefusedNames);
BENCHMARK(BM_OriginOfOwnContent);

}  // namespace

BENCHMARK_MAIN();
