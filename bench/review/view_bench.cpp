// Frames of the review diff view on the test platform: a split-layout diff of 50,000 line rows
// scrolled a screen per frame, and a keystroke into the open comment editor beside the same
// keystroke into that editor alone. A frame builds only the rows the list shows, so its cost does
// not grow with the diff.
#include "editor/view.h"
#include "review/diff_view.h"

#include "gui/test_app.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace kiv::review::diff_view;

// Old and new texts whose every other line differs: one hunk, one split row per line pair.
SnapshotSource big_snapshot(std::size_t pairs) {
    std::string old_text, new_text;
    for (std::size_t i = 0; i < pairs; ++i) {
        std::string n = std::to_string(i);
        old_text += "    let value_" + n + " = compute(x, y) + " + n + ";\n";
        new_text += "    let value_" + n + " = compute(x, z) + " + n + ";\n";
        old_text += "    // unchanged " + n + "\n";
        new_text += "    // unchanged " + n + "\n";
    }
    return SnapshotSource{"big.txt", "big", std::move(old_text), std::move(new_text)};
}

gui::WindowRef<DiffView> open_view(gui::TestApp& t, std::size_t pairs) {
    auto w = t.open_window<DiffView>({1280, 900}, [&](gui::Window& win, gui::App& app) {
        auto v = app.make<DiffView>([&](gui::Context<DiffView>& cx) {
            return DiffView::with_trust("/", big_snapshot(pairs), true, cx);
        });
        v.read(app).focus_handle().focus(win);
        return v;
    });
    (void)t.run_until([&] { return !w.root(t.app())->read(t.app()).loading(); },
                      std::chrono::seconds(120));
    t.run_until_parked();
    return w;
}

// One frame scrolled to `top` (a function of its own so that instruction counts can take it
// alone).
[[gnu::noinline]] void scrolled_frame(gui::TestApp& t, gui::WindowRef<DiffView> w,
                                      std::size_t top) {
    (void)w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        v.state().list_state().scroll_to(top, 0);
        cx.notify();
    });
    gui::Window& win = t.window(w);
    win.refresh();
    win.draw();
}

// One keystroke and the frames it brings.
[[gnu::noinline]] void keystroke(gui::TestApp& t, gui::AnyWindowRef w) {
    t.type(w, "x");
    t.run_until_parked();
}

void scroll_split_diff(benchmark::State& state, bool replay) {
    gui::TestApp t;
    auto w = open_view(t, static_cast<std::size_t>(state.range(0)) / 2);
    gui::Window& win = t.window(w);
    win.set_replay_enabled(replay);
    const std::size_t rows = w.root(t.app())->read(t.app()).rows().size();
    std::size_t step = 0;
    for (auto _ : state)
        scrolled_frame(t, w, (step++ * 37) % (rows - 50));
    state.counters["rows"] = double(rows);
    state.counters["replayed"] =
        benchmark::Counter(double(win.replay_count()), benchmark::Counter::kAvgIterations);
    state.counters["frames"] =
        benchmark::Counter(double(win.frame_count()), benchmark::Counter::kAvgIterations);
}
void BM_ScrollSplitDiff(benchmark::State& state) {
    scroll_split_diff(state, true);
}
BENCHMARK(BM_ScrollSplitDiff)->Arg(50000)->Unit(benchmark::kMillisecond);
// The same over a fixed run of frames, so that instruction counts of runs compare.
BENCHMARK(BM_ScrollSplitDiff)
    ->Name("BM_ScrollSplitDiffFixedFrames")
    ->Arg(50000)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
// The same with every row built each frame, for comparison.
void BM_ScrollSplitDiffBuildingEveryRow(benchmark::State& state) {
    scroll_split_diff(state, false);
}
BENCHMARK(BM_ScrollSplitDiffBuildingEveryRow)->Arg(50000)->Unit(benchmark::kMillisecond);

void type_in_comment_editor(benchmark::State& state, bool replay) {
    gui::TestApp t;
    auto w = open_view(t, 25000);
    t.window(w).set_replay_enabled(replay);
    (void)w.update(t.app(), [&](DiffView& v, gui::Window& win, gui::Context<DiffView>& cx) {
        v.state().row_model().set_active(3);
        v.add_comment(win, cx);
    });
    t.run_until_parked();
    const uint64_t replayed = t.window(w).replay_count();
    const uint64_t frames = t.window(w).frame_count();
    for (auto _ : state)
        keystroke(t, w);
    state.counters["frames"] = benchmark::Counter(double(t.window(w).frame_count() - frames),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["replayed"] = benchmark::Counter(double(t.window(w).replay_count() - replayed),
                                                    benchmark::Counter::kAvgIterations);
}
void BM_TypeInCommentEditor(benchmark::State& state) {
    type_in_comment_editor(state, true);
}
BENCHMARK(BM_TypeInCommentEditor)->Unit(benchmark::kMillisecond);
// The same with every row built each frame, for comparison.
void BM_TypeInCommentEditorBuildingEveryRow(benchmark::State& state) {
    type_in_comment_editor(state, false);
}
BENCHMARK(BM_TypeInCommentEditorBuildingEveryRow)->Unit(benchmark::kMillisecond);

// The reference for the keystroke above: the same comment editor alone in a window of that size.
// public data: a bench window's root view: the gui framework calls render as a member, and the test
// sets what it shows
struct EditorHost {
    gui::Entity<kiv::editor::Editor> editor;
    gui::ElementPtr render(gui::Window&, gui::Context<EditorHost>&) {
        gui::Div root = gui::div();
        root.size_full().child(kiv::editor::editor_view(editor));
        return root;
    }
};

void BM_TypeInEditorAlone(benchmark::State& state) {
    gui::TestApp t;
    auto w = t.open_window<EditorHost>({1280, 900}, [&](gui::Window& win, gui::App& app) {
        auto editor =
            kiv::editor::Editor::create(app, kiv::text::Buffer(), kiv::syntax::LanguageId::Markdown,
                                        kiv::editor::EditorMode::auto_height(12), &win);
        editor.read(app).focus_handle.focus(win);
        return app.make<EditorHost>([&](gui::Context<EditorHost>&) { return EditorHost{editor}; });
    });
    t.run_until_parked();
    const uint64_t frames = t.window(w).frame_count();
    for (auto _ : state)
        keystroke(t, w);
    state.counters["frames"] = benchmark::Counter(double(t.window(w).frame_count() - frames),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TypeInEditorAlone)->Unit(benchmark::kMillisecond);

} // namespace
