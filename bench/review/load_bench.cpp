// The review load of local changes, up to the first painted frame, beside the `git diff HEAD`
// that it runs, in the same run: each iteration times both, in alternating order, and the counters
// give the medians and their ratio (on a shared machine the ratio is the figure to compare).
#include "review/diff_view.h"
#include "support/review_repo.h"
#include "sys/process.h"

#include "gui/test_app.h"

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

// What the view does up to its first painted frame: trust is granted to a view of the
// repository, its load runs off the UI side as the view runs it (git included), the completion
// lands and one frame is drawn. What follows the first frame (the rest of the highlights, the
// symbol lookup) is timed apart, until the view settles.
struct Timings {
    double first_frame_ms = 0;
    double settled_ms = 0;
    std::size_t rows = 0;
};

Timings view_load(const bench::ChangedRepo& repo) {
    gui::TestApp t;
    auto w = t.open_window<DiffView>({1280, 900}, [&](gui::Window& win, gui::App& app) {
        auto v = app.make<DiffView>([&](gui::Context<DiffView>& cx) {
            return DiffView::with_trust(repo.root, LocalSource{}, false, cx);
        });
        v.read(app).focus_handle().focus(win);
        return v;
    });
    gui::TestPlatform& platform = t.platform();
    const DiffView& view = w.root(t.app())->read(t.app());
    Timings out;
    const auto start = Clock::now();
    (void)w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        v.set_trusted(true, cx);
    });
    while (view.loading() || !view.loaded())
        if (!platform.run_one_main() && !platform.run_one_background())
            std::abort();
    gui::Window& win = t.window(w);
    win.refresh();
    win.draw();
    out.first_frame_ms = ms_since(start);
    t.run_until_parked();
    out.settled_ms = ms_since(start);
    out.rows = view.rows().size();
    if (!view.loaded()->deferred_highlights.empty() || !view.loaded()->enriched)
        std::abort();
    return out;
}

void BM_ReviewLoadBesideGitDiff(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    // 24 changed lines per file for the small repository, 50 for the large one.
    const auto repo =
        files <= 200 ? bench::changed_repo(files, 48, 6) : bench::changed_repo(files, 120, 5);
    std::vector<double> kiv, settled, git;
    std::size_t rows = 0, round = 0;
    auto view = [&] {
        const Timings timings = view_load(*repo);
        kiv.push_back(timings.first_frame_ms);
        settled.push_back(timings.settled_ms);
        rows = timings.rows;
    };
    for (auto _ : state) {
        if (round++ % 2) {
            git.push_back(git_diff_ms(*repo));
            view();
        } else {
            view();
            git.push_back(git_diff_ms(*repo));
        }
    }
    const double kiv_ms = median(kiv), git_ms = median(git);
    state.counters["first_frame_ms"] = kiv_ms;
    state.counters["settled_ms"] = median(settled);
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
