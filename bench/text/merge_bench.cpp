// Three-way merge of two 10,000-line edits of one base, and a line diff cut by its deadline.
#include "text/diff.h"
#include "text/merge.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using namespace kiv::text;

std::string base_text(std::size_t lines) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i)
        out +=
            "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ");\n";
    return out;
}

// Changes about one line in `every`, inserting and deleting some, chosen by `seed`.
std::string edited(const std::string& base, std::size_t every, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    std::size_t start = 0;
    while (start < base.size()) {
        std::size_t end = base.find('\n', start) + 1;
        std::string_view line(base.data() + start, end - start);
        switch (rng() % every) {
        case 0:
            out += "    changed(" + std::to_string(rng()) + ");\n";
            break;
        case 1:
            break; // deleted
        case 2:
            out += "    inserted();\n";
            out += line;
            break;
        default:
            out += line;
        }
        start = end;
    }
    return out;
}

void Merge3TenThousandLines(benchmark::State& state) {
    const std::string base = base_text(10000);
    const std::string ours = edited(base, static_cast<std::size_t>(state.range(0)), 1);
    const std::string theirs = edited(base, static_cast<std::size_t>(state.range(0)), 2);
    merge::MergeOutcome outcome;
    for (auto _ : state) {
        outcome = merge::merge3(base, ours, theirs);
        benchmark::DoNotOptimize(outcome.text.data());
    }
    state.counters["conflicts"] = static_cast<double>(outcome.conflicts);
    state.counters["merged"] = static_cast<double>(outcome.merged);
}
BENCHMARK(Merge3TenThousandLines)->Arg(20)->Arg(4)->Unit(benchmark::kMillisecond);

// The same 10,000 lines in another order: every line matches somewhere, so the diff must search
// hard; run without a limit and with a 5 ms deadline.
void LineDiffShuffled(benchmark::State& state) {
    std::string a = base_text(10000);
    auto la = kiv::split_lines(a, kiv::LineEnds::keep_any);
    auto lb = la;
    std::shuffle(lb.begin(), lb.end(), std::mt19937(7));
    bool complete = true;
    for (auto _ : state) {
        DiffDeadline deadline;
        if (state.range(0) > 0)
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(state.range(0));
        Diff d = diff_lines(la, lb, deadline);
        complete = d.complete;
        benchmark::DoNotOptimize(d.ops.data());
    }
    state.counters["complete"] = complete ? 1 : 0;
}
BENCHMARK(LineDiffShuffled)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

} // namespace
