// Scoring a picker's whole list: 100,000 project paths against a six-letter query.
#include "ui/fuzzy.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> project_paths(std::size_t count, bool with_accents) {
    static const char* const dirs[] = {"src",  "tests", "crates", "lib",    "app",   "docs",
                                       "core", "ui",    "server", "client", "tools", "vendor"};
    static const char* const words[] = {"buffer", "editor", "render", "parser", "picker", "theme",
                                        "layout", "window", "widget", "search", "config", "keymap",
                                        "worker", "diff",   "review", "history"};
    static const char* const exts[] = {".rs", ".cpp", ".h", ".ts", ".md", ".toml", ".json"};
    std::mt19937 rng(42);
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string path = dirs[rng() % std::size(dirs)];
        const int depth = 1 + static_cast<int>(rng() % 4);
        for (int d = 0; d < depth; ++d) {
            path += '/';
            path += words[rng() % std::size(words)];
            if (rng() % 3 == 0)
                path += "_" + std::string(words[rng() % std::size(words)]);
        }
        if (with_accents && i % 4 == 0)
            path += "_r\xc3\xa9sum\xc3\xa9";
        path += std::to_string(i % 97);
        path += exts[rng() % std::size(exts)];
        paths.push_back(std::move(path));
    }
    return paths;
}

void score_all(benchmark::State& state, bool with_accents) {
    const auto paths = project_paths(100'000, with_accents);
    std::size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (const auto& path : paths) {
            auto match = kiv::ui::fuzzy_score("edrend", path);
            matches += match.has_value();
            benchmark::DoNotOptimize(match);
        }
    }
    state.counters["matches"] = static_cast<double>(matches);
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
