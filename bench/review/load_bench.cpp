// The review load of local changes, up to the rows of the first frame, beside the `git diff HEAD`
// that it runs, in the same run: each iteration times both, in alternating order, and the counters
// give the medians and their ratio (on a shared machine the ratio is the figure to compare).
#include "review/view_state.h"
#include "support/review_repo.h"
#include "sys/process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::review::diff_view;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The peer: git's own command, output collected as the view collects it.
double git_diff_ms(const bench::ChangedRepo& repo) {
    sys::Command cmd("git");
    cmd.cwd = repo.root;
    cmd.args = {"diff", "HEAD"};
    const auto start = Clock::now();
    auto out = sys::run(cmd);
    const double ms = ms_since(start);
    if (!out || out->stdout_bytes.empty())
        std::abort();
    return ms;
}

// What the view does up to its first frame of the diff: the background load as the view runs
// it (git included), then, as on the UI thread, the rows built from it. The frame itself is left
// out: the test platform runs every background job to its end before it draws, and so would
// count the symbol lookup that follows the first frame.
double load_ms(const bench::ChangedRepo& repo, std::size_t& rows) {
    const auto start = Clock::now();
    RefreshResult done = run_refresh(repo.root, LocalSource{}, {}, nullptr);
    if (!done.result)
        std::abort();
    DiffViewState view(repo.root, LocalSource{}, true, "split");
    auto loaded = std::make_shared<const Loaded>(std::move(*done.result));
    view.progress.reconcile(loaded->files, loaded->file_keys);
    view.show_load(loaded);
    view.rebuild_rows();
    const double ms = ms_since(start);
    rows = view.rows.size();
    return ms;
}

void BM_ReviewLoadBesideGitDiff(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    // 24 changed lines per file for the small repository, 50 for the large one.
    const auto repo =
        files <= 200 ? bench::changed_repo(files, 48, 6) : bench::changed_repo(files, 120, 5);
    std::vector<double> kiv, git;
    std::size_t rows = 0, round = 0;
    for (auto _ : state) {
        if (round++ % 2) {
            git.push_back(git_diff_ms(*repo));
            kiv.push_back(load_ms(*repo, rows));
        } else {
            kiv.push_back(load_ms(*repo, rows));
            git.push_back(git_diff_ms(*repo));
        }
    }
    const double kiv_ms = median(kiv), git_ms = median(git);
    state.counters["load_ms"] = kiv_ms;
    state.counters["git_diff_ms"] = git_ms;
    state.counters["ratio"] = git_ms > 0 ? kiv_ms / git_ms : 0;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["diff_bytes"] = static_cast<double>(repo->diff.size());
}
BENCHMARK(BM_ReviewLoadBesideGitDiff)
    ->Arg(200)
    ->Arg(1000)
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);

} // namespace
