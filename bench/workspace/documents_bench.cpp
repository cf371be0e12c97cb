/*
 * Times two pieces of work over generated input: filtering a list of picker items, and computing
 * gutter hunks between two versions of a text. Each benchmark builds its input before its timed
 * loop.
 */
#include "workspace/services/gutters.h"
#include "workspace/pickers/picker.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace kiv::workspace;

std::vector<PickerItem> project_files(std::size_t n) {
    std::vector<PickerItem> items;
    items.reserve(n);
    // Directories repeat every 97 items, so file_100.cpp sits in src/module_3/sub.
    for (std::size_t i = 0; i < n; ++i)
        items.push_back({.label = "file_" + std::to_string(i) + ".cpp",
                         .detail = "src/module_" + std::to_string(i % 97) + "/sub"});
    return items;
}

// One keystroke's filtering in the file finder of a large project.
void BM_FilterItems(benchmark::State& state) {
    auto items = project_files(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(filter_items(items, "mod12"));
}
BENCHMARK(BM_FilterItems)->Arg(2000)->Arg(100000);

// The gutter of a 20,000-line file with an edit every 100 lines.
void BM_GutterHunks(benchmark::State& state) {
    std::string head, text;
    for (int i = 0; i < 20000; ++i) {
        std::string line = "line " + std::to_string(i) + " of the document\n";
        head += line;
        text += i % 100 == 0 ? "changed\n" : line;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(gutter_hunks_between(head, text));
}
BENCHMARK(BM_GutterHunks);

} // namespace
