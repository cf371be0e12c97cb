// Scoring a picker's whole list: 100,000 project paths against a six-letter query.
#include "support/project_paths.h"
#include "ui/fuzzy.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Both benchmarks share this body; the path list is built before the timed loop, so only scoring
// and counting are measured.
void score_all(benchmark::State& state, bool with_accents) {
    const auto paths = kiv::bench::project_paths(100'000, with_accents);
    std::size_t matches = 0;
    for (auto _ : state) {
        // Starting from zero on each pass keeps the counter at one pass's matches, however many
        // iterations the library runs.
        matches = 0;
        for (const auto& path : paths) {
            auto match = kiv::ui::fuzzy_score("edrend", path);
            matches += match.has_value();
            benchmark::DoNotOptimize(match);
        }
    }
    state.counters["matches"] = static_cast<double>(matches);
    // Counting each path as an item makes the reported rate paths per second: 10 iterations give
    // 1,000,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

void BM_FuzzyScore100kAsciiPaths(benchmark::State& state) {
    score_all(state, false);
}
void BM_FuzzyScore100kPathsQuarterAccented(benchmark::State& state) {
    score_all(state, true);
}

BENCHMARK(BM_FuzzyScore100kAsciiPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FuzzyScore100kPathsQuarterAccented)->Unit(benchmark::kMillisecond);

} // namespace
