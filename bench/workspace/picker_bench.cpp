// Typing in a picker over 200,000 project paths: the filtering a keystroke starts (run in the
// background), and what the keystroke itself costs the UI thread while that filter runs.
#include "support/project_paths.h"
#include "workspace/pickers/picker.h"

#include <benchmark/benchmark.h>
#include <gui/test_app.h>

#include <string>
#include <vector>

namespace {

using namespace kiv::workspace;

constexpr std::size_t PATHS = 200'000;

std::vector<PickerItem> finder_rows() {
    std::vector<PickerItem> rows;
    rows.reserve(PATHS);
    for (auto& path : kiv::bench::project_paths(PATHS, true))
        rows.push_back({.label = std::move(path)});
    return rows;
}

const char* const QUERIES[] = {"s", "ed", "edren", "src/picker", "rendertheme.rs"};

// The background job of one keystroke: scoring, dropping and sorting the whole list.
void BM_FilterPaths(benchmark::State& state) {
    static const auto rows = finder_rows();
    const char* query = QUERIES[state.range(0)];
    std::size_t shown = 0;
    for (auto _ : state) {
        auto matches = filter_items(rows, query);
        shown = matches.size();
        benchmark::DoNotOptimize(matches);
    }
    state.SetLabel(std::string("\"") + query + "\"");
    state.counters["matches"] = static_cast<double>(shown);
}
BENCHMARK(BM_FilterPaths)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Freeing the rows a result replaces (177,000 matches of "s"): the cost that applying a result
// would put on the UI thread, which is why the picker frees them on the pool.
void BM_FreeReplacedRows(benchmark::State& state) {
    static const auto rows = finder_rows();
    for (auto _ : state) {
        state.PauseTiming();
        auto matches = filter_items(rows, "s");
        state.ResumeTiming();
        std::vector<PickerMatch>().swap(matches);
    }
}
BENCHMARK(BM_FreeReplacedRows)->Unit(benchmark::kMillisecond);

// public data: a bench window's root view: the gui framework calls render as a member, and the test
// sets what it shows
struct Host {
    gui::Entity<Picker> picker;
    gui::ElementPtr render(gui::Window&, gui::Context<Host>&) {
        gui::Div root;
        root.size_full().child(gui::view(picker));
        return root;
    }
};

// A window showing a picker over every path, as the file finder shows them.
gui::Entity<Picker> open_finder(gui::TestApp& t) {
    gui::Entity<Picker> picker;
    (void)t.open_window<Host>({800, 600}, [&](gui::Window& win, gui::App& a) {
        return a.make<Host>([&](gui::Context<Host>&) {
            picker =
                Picker::make(a, win, "Search files by name", finder_rows(),
                             [](std::size_t, bool, const std::string&, gui::Window&, gui::App&) {});
            return Host{picker};
        });
    });
    return picker;
}

// The UI thread's share of a keystroke over 200,000 rows: the refilter call, which hands the
// filter to the background and returns, and applying the result when it lands (the filter and
// the freeing of the replaced rows run on the pool, outside the timing).
void BM_KeystrokeOnTheUiThread(benchmark::State& state) {
    gui::TestApp t;
    gui::Entity<Picker> picker = open_finder(t);
    std::size_t n = 0;
    for (auto _ : state) {
        picker.update(t.app(), [&](Picker& p, gui::Context<Picker>& cx) {
            p.refilter(QUERIES[n++ % std::size(QUERIES)], cx);
        });
        state.PauseTiming();
        t.run_until_parked();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeystrokeOnTheUiThread)->Unit(benchmark::kMicrosecond)->Iterations(50);

// One frame of the picker while every path is listed (empty query) or most are ("s").
void BM_FrameOverAllRows(benchmark::State& state) {
    gui::TestApp t;
    gui::Entity<Picker> picker = open_finder(t);
    if (state.range(0))
        picker.update(t.app(), [&](Picker& p, gui::Context<Picker>& cx) { p.refilter("s", cx); });
    t.run_until_parked();
    for (auto _ : state) {
        picker.notify(t.app());
        t.run_until_parked();
    }
    state.SetLabel(state.range(0) ? "\"s\"" : "empty query");
    state.counters["rows"] = static_cast<double>(picker.read(t.app()).matches().size());
}
BENCHMARK(BM_FrameOverAllRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
