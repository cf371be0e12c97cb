// A local diff of 1,000 changed files and 50,000 changed lines: git producing it, the view's own
// work on git's answer (parse, keys, highlights, rows), and rebuilding the rows after a reviewed
// toggle. The repository is generated once per run in the temporary directory and removed at exit.
#include "git/diff.h"
#include "review/load.h"
#include "review/view_state.h"
#include "support/git_repo.h"
#include "support/review_repo.h"
#include "sys/files.h"
#include "sys/process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using namespace kiv;
using namespace kiv::review::diff_view;

// CPU time of the whole process, every thread included: on a shared machine the wall time of
// parallel work says little on its own.
double process_cpu_ms(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

using LocalRepo = bench::ChangedRepo;

// 1,000 files of 120 lines; 25 lines of each changed in five runs of five, so that git reports
// 25 removed and 25 added lines per file: 50,000 changed lines in 5,000 hunks.
LocalRepo& local_repo() {
    static std::unique_ptr<LocalRepo> repo = bench::changed_repo(1000, 120, 5);
    return *repo;
}

// git itself: the `git diff HEAD` command the local source runs.
void BM_GitDiffHead(benchmark::State& state) {
    LocalRepo& repo = local_repo();
    const double cpu_before = process_cpu_ms(RUSAGE_CHILDREN);
    for (auto _ : state)
        benchmark::DoNotOptimize(git::diff::run(repo.root, "HEAD", std::nullopt, 3));
    state.counters["diff_bytes"] = static_cast<double>(repo.diff.size());
    // git's own CPU time: it runs as a child process.
    state.counters["git_cpu_ms"] =
        (process_cpu_ms(RUSAGE_CHILDREN) - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GitDiffHead)->Unit(benchmark::kMillisecond);

// The view's own work on git's answer: parse, file and hunk keys, both sides' highlights,
// reconciling the progress and the rows. With `reload` set, the view's earlier load of the same
// diff is at hand, as on a refresh that finds nothing changed.
void view_work(benchmark::State& state, bool reload) {
    LocalRepo& repo = local_repo();
    std::shared_ptr<const Loaded> previous;
    std::size_t rows = 0, hunks = 0, highlighted = 0;
    double cpu_before = process_cpu_ms();
    for (auto _ : state) {
        auto loaded = std::make_shared<Loaded>();
        ParsedDiff parsed = parse_diff(repo.diff);
        loaded->files = std::move(parsed.files);
        loaded->file_keys = std::move(parsed.file_keys);
        {
            // As the load does it: the hunk keys are computed while the highlights are.
            HighlightJob highlighting(loaded->files, previous);
            fill_hunk_facts(*loaded);
            loaded->highlights = highlighting.finish().highlights;
        }
        DiffViewState view(repo.root, LocalSource{}, false, "split");
        view.row_model().update_progress([&](kiv::review::progress::Progress& progress) {
            progress.reconcile(loaded->files, loaded->file_keys);
        });
        view.show_load(loaded);
        view.rebuild_rows();
        rows = view.rows().size();
        hunks = 0;
        for (const auto& keys : loaded->hunk_keys)
            hunks += keys.size();
        highlighted = loaded->highlights.size();
        benchmark::DoNotOptimize(view.rows().data());
        if (reload && !previous) {
            // The first pass only makes the earlier load.
            previous = loaded;
            state.PauseTiming();
            cpu_before = process_cpu_ms();
            state.ResumeTiming();
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["hunks"] = static_cast<double>(hunks);
    state.counters["highlighted"] = static_cast<double>(highlighted);
    state.counters["process_cpu_ms"] =
        (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
}

void BM_ViewWorkAfterGit(benchmark::State& state) {
    view_work(state, false);
}
BENCHMARK(BM_ViewWorkAfterGit)->Unit(benchmark::kMillisecond);

void BM_ViewWorkAfterGitReload(benchmark::State& state) {
    view_work(state, true);
}
BENCHMARK(BM_ViewWorkAfterGitReload)->Unit(benchmark::kMillisecond);

// The parts of that work on their own: parsing with the keys, and highlighting.
void BM_ParseAndKeys(benchmark::State& state) {
    LocalRepo& repo = local_repo();
    for (auto _ : state) {
        Loaded loaded;
        ParsedDiff parsed = parse_diff(repo.diff);
        loaded.files = std::move(parsed.files);
        loaded.file_keys = std::move(parsed.file_keys);
        fill_hunk_facts(loaded);
        benchmark::DoNotOptimize(loaded.files.data());
    }
}
BENCHMARK(BM_ParseAndKeys)->Unit(benchmark::kMillisecond);

void BM_Highlights(benchmark::State& state) {
    LocalRepo& repo = local_repo();
    const auto files = git::diff::parse_unified(repo.diff);
    const double cpu_before = process_cpu_ms();
    for (auto _ : state)
        benchmark::DoNotOptimize(HighlightJob(files).finish());
    state.counters["process_cpu_ms"] =
        (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Highlights)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The whole background load of the local source, git included, beside the `git diff HEAD` it
// runs: each iteration times both, in alternating order, and the counters give the medians and
// their ratio (on a shared machine the ratio is the figure to compare).
void BM_LoadLocal(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    LocalRepo& repo = local_repo();
    std::vector<double> kiv, git;
    auto ms_since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    auto peer = [&] {
        state.PauseTiming();
        sys::Command cmd("git");
        cmd.cwd = repo.root;
        cmd.args = {"diff", "HEAD"};
        const auto start = Clock::now();
        auto out = sys::run(cmd);
        git.push_back(ms_since(start));
        if (!out || out->stdout_bytes.empty())
            std::abort();
        state.ResumeTiming();
    };
    std::size_t round = 0;
    for (auto _ : state) {
        const bool peer_first = round++ % 2;
        if (peer_first)
            peer();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(load(repo.root, LocalSource{}, {}));
        kiv.push_back(ms_since(start));
        if (!peer_first)
            peer();
    }
    const double kiv_ms = median(kiv), git_ms = median(git);
    state.counters["load_ms"] = kiv_ms;
    state.counters["git_diff_ms"] = git_ms;
    state.counters["ratio"] = git_ms > 0 ? kiv_ms / git_ms : 0;
}
BENCHMARK(BM_LoadLocal)->Iterations(11)->Unit(benchmark::kMillisecond);

// Marking a file reviewed and rebuilding the rows with the place kept.
void BM_RebuildRowsAfterToggle(benchmark::State& state) {
    LocalRepo& repo = local_repo();
    auto loaded = std::make_shared<Loaded>();
    loaded->files = git::diff::parse_unified(repo.diff);
    loaded->file_keys = file_keys_of(repo.diff);
    fill_hunk_facts(*loaded);
    DiffViewState view(repo.root, LocalSource{}, false, "split");
    view.show_load(loaded);
    view.rebuild_rows();
    view.row_model().set_active(view.rows().size() / 2);
    view.list_state().scroll_to(view.rows().size() / 2 - 10, 3);
    const auto& file = loaded->files[loaded->files.size() / 2];
    for (auto _ : state) {
        view.row_model().update_progress([&](kiv::review::progress::Progress& progress) {
            progress.toggle_file(file, std::string("key"));
        });
        view.rebuild_rows();
        benchmark::DoNotOptimize(view.rows().data());
    }
    state.counters["rows"] = static_cast<double>(view.rows().size());
}
BENCHMARK(BM_RebuildRowsAfterToggle)->Unit(benchmark::kMillisecond);

// What a mark costs the UI thread for its save: the whole write (two flushes to disk) as it was
// done in place (0), or the queueing that is done now, the write left to the pool (1).
void BM_MarkSaveOnTheUiThread(benchmark::State& state) {
    LocalRepo& repo = local_repo();
    const auto files = git::diff::parse_unified(repo.diff);
    kiv::review::progress::Store store;
    store.path = repo.root / ".git" / "kiv" / "reviews" / "bench.json";
    kiv::review::progress::SaveQueue queue;
    kiv::review::progress::Progress progress;
    std::size_t n = 0;
    for (auto _ : state) {
        progress.toggle_file(files[n++ % 20], std::string("key"));
        if (state.range(0) == 0) {
            if (!store.save(progress))
                std::abort();
        } else {
            queue.put(store.path, progress);
        }
    }
    (void)queue.write_queued();
}
BENCHMARK(BM_MarkSaveOnTheUiThread)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
