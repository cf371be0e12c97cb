// Frame cost: a 1,000-row fixed-row list, a bushy tree of nested divs and long chains of divs (with
// and without ids), laid out and painted.
#include "gui/test_app.h"

#include <benchmark/benchmark.h>

using namespace gui;

namespace {

// public data: a bench window's root view: the gui framework calls render as a member, and the test
// sets what it shows
struct Fn {
    std::function<ElementPtr(Window&, Context<Fn>&)> f;
    ElementPtr render(Window& w, Context<Fn>& cx) { return f(w, cx); }
};

// Draws frames of `render` in a window of `size`, scrolling by `scroll` px per frame.
void run_frames(benchmark::State& state, Size size,
                std::function<ElementPtr(Window&, Context<Fn>&)> render, float scroll) {
    TestApp t;
    auto w = t.open_window<Fn>(size, [&](Window&, App& a) {
        return a.make<Fn>([&](Context<Fn>&) { return Fn{render}; });
    });
    Window& win = t.window(w);
    size_t prims = 0;
    for (auto _ : state) {
        if (scroll != 0)
            t.scroll(w, {size.width / 2, size.height / 2}, PixelDelta{0, -scroll});
        win.refresh();
        win.draw();
        prims = win.last_scene().primitives().size();
        benchmark::DoNotOptimize(prims);
    }
    state.counters["primitives"] = double(prims);
}

void BM_FixedRowList1000(benchmark::State& state) {
    ScrollControl scroll;
    run_frames(
        state, {1280, 820},
        [scroll](Window&, Context<Fn>&) -> ElementPtr {
            return div().size_full().child(
                fixed_row_list("rows", 1000, [](Range r, Window&, App&) {
                    std::vector<ElementPtr> rows;
                    for (size_t i = r.start; i < r.end; ++i)
                        rows.push_back(div()
                                           .flex_row()
                                           .height(px(20))
                                           .padding_x(px(8))
                                           .child(icon("icons/file.svg"))
                                           .child(div().grow().child("row " + std::to_string(i)))
                                           .child("12 KB"));
                    return rows;
                }).track(scroll));
        },
        7);
}
BENCHMARK(BM_FixedRowList1000);

ElementPtr nest(int depth, int fanout) {
    Div d;
    d.flex_row().padding(px(1)).gap(px(1)).bg(rgb(0x202020 + depth)).border(depth % 2 ? 1.f : 0.f);
    if (depth == 0)
        return d.child("leaf");
    for (int i = 0; i < fanout; ++i)
        d.child(nest(depth - 1, fanout)).flex_col();
    return d;
}

void BM_DeepNestedDivs(benchmark::State& state) {
    int depth = int(state.range(0));
    run_frames(
        state, {1280, 820}, [depth](Window&, Context<Fn>&) -> ElementPtr { return nest(depth, 2); },
        0);
}
BENCHMARK(BM_DeepNestedDivs)->Arg(8)->Arg(10)->Arg(12);

void BM_LongChain(benchmark::State& state) {
    int depth = int(state.range(0));
    run_frames(
        state, {1280, 820}, [depth](Window&, Context<Fn>&) -> ElementPtr { return nest(depth, 1); },
        0);
}
BENCHMARK(BM_LongChain)->Arg(64)->Arg(256)->Arg(1024);

// A chain of divs that each carry an id: global ids are as long as the chain is deep.
ElementPtr nest_ids(int depth) {
    Div d;
    d.id(ElementId(std::string("n"), uint64_t(depth))).padding(px(1)).bg(rgb(0x202020 + depth));
    if (depth == 0)
        return d.child("leaf");
    return d.child(nest_ids(depth - 1));
}

void BM_LongChainWithIds(benchmark::State& state) {
    int depth = int(state.range(0));
    run_frames(
        state, {1280, 820},
        [depth](Window&, Context<Fn>&) -> ElementPtr { return nest_ids(depth); }, 0);
}
BENCHMARK(BM_LongChainWithIds)->Arg(64)->Arg(256)->Arg(1024);

} // namespace
