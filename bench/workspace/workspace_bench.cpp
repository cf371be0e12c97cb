// The cost of a workspace frame with many tabs, of rearranging panes, of path identity, and of
// the status bar's position query on a long line and a large selection.
#include "fake_views.h"

#include "workspace/panes/editor_item.h"

#include <benchmark/benchmark.h>
#include <gui/test_app.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace gui;
using namespace kiv::workspace;
using namespace kiv::workspace::testing;

namespace {

// The windows never touch the user's recovery store: they get an empty one of their own.
const bool RECOVERY_ISOLATED = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "kiv-bench-XXXXXX").string();
    return ::mkdtemp(dir.data()) && ::setenv("KIV_RECOVERY_DIR", dir.c_str(), 1) == 0;
}();

WindowRef<Workspace> open_full(TestApp& t, int panes, int tabs) {
    auto w = t.open_window<Workspace>({1600, 1000}, [](Window& win, App& app) {
        return app.make<Workspace>(
            [&](Context<Workspace>& cx) { return Workspace::create(std::nullopt, win, cx); });
    });
    (void)w.update(t.app(), [&](Workspace& ws, Window& win, Context<Workspace>& cx) {
        ws.set_layout(LayoutKind::Columns, std::size_t(panes), win, cx);
        for (auto& p : ws.root().panes()) {
            ws.set_active_pane(p, cx);
            for (int i = 0; i < tabs; ++i)
                ws.add_item(Item::of(t.app().make<Doc>([&](Context<Doc>& c) {
                                Doc d;
                                d.name = "file" + std::to_string(i) + ".rs";
                                d.path = "/project/src/" + d.name;
                                d.dirty = i % 3 == 0;
                                d.focus = c->new_focus_handle();
                                return d;
                            })),
                            win, cx);
        }
    });
    t.run_until_parked();
    return w;
}

void BM_FrameWithManyTabs(benchmark::State& state) {
    TestApp t;
    auto w = open_full(t, 4, int(state.range(0)));
    for (auto _ : state) {
        t.window(w).refresh();
        t.run_until_parked();
    }
    state.SetLabel("4 panes");
}
BENCHMARK(BM_FrameWithManyTabs)->Arg(10)->Arg(50);

void BM_LayoutSwitch(benchmark::State& state) {
    TestApp t;
    auto w = open_full(t, 4, 20);
    bool grid = false;
    for (auto _ : state) {
        (void)w.update(t.app(), [&](Workspace& ws, Window& win, Context<Workspace>& cx) {
            ws.set_layout(grid ? LayoutKind::Grid : LayoutKind::Columns, 2, win, cx);
        });
        t.run_until_parked();
        grid = !grid;
    }
}
BENCHMARK(BM_LayoutSwitch);

void BM_NormalizeMissingPath(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(normalize("/tmp/kiv-bench-missing/a/b/c/file.rs"));
}
BENCHMARK(BM_NormalizeMissingPath);

// The status query as the status bar makes it every frame: the caret at the end of a 1 MB line
// (arg 0) or the whole 5 MB text selected (arg 1); the query between frames sees no change.
void BM_EditorStatusQuery(benchmark::State& state) {
    TestApp t;
    bool select_all = state.range(0) == 1;
    std::string text;
    if (select_all) {
        for (int i = 0; i < 100'000; ++i)
            text += "    let café_" + std::to_string(i) + " = compute(x, y); // ok\n";
    } else {
        text.assign(1'000'000, 'x');
    }
    auto e = kiv::editor::Editor::create(t.app(), kiv::text::Buffer(text),
                                         kiv::syntax::LanguageId::PlainText,
                                         kiv::editor::EditorMode::full());
    e.update(t.app(), [&](kiv::editor::Editor& ed, Context<kiv::editor::Editor>&) {
        std::size_t len = ed.buffer().len();
        ed.selections.set_single({select_all ? 0 : len, len, std::nullopt});
    });
    Item item = Item::of(e);
    for (auto _ : state)
        benchmark::DoNotOptimize(item.editor_status(t.app()));
    state.SetLabel(select_all ? "5 MB selected" : "caret after 1 MB line");
}
BENCHMARK(BM_EditorStatusQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
