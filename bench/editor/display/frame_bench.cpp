// One frame of an editor (layout, prepaint and paint) on the test platform: a large document
// scrolled to its middle with soft wrap on and off, a 20,000-column line and mixed bidirectional
// text, many carets, a keystroke into a large file while it is parsed, and the frame drawing a
// typed character in a highlighted 2 MB file. Documents of 10,000 to 1,000,000 lines show that a
// frame costs what the screen shows.
#include "editor/element.h"
#include "editor/view.h"
#include "support/editor_window.h"

#include "gui/test_app.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

// Allocations are counted by replacing the global operators with malloc and free; GCC cannot see
// that they pair up across the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> allocations{0};
} // namespace

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace kiv::editor;

using kiv::bench::open_editor_window;

std::string code_lines(std::size_t n) {
    std::string s;
    s.reserve(n * 40);
    for (std::size_t i = 0; i < n; ++i) {
        s += "    let value_" + std::to_string(i) + " = compute(x, y) + \t" + std::to_string(i * 7);
        if (i % 5 == 0)
            s += " // a longer comment that makes this line wrap when the window is narrow enough";
        s += '\n';
    }
    return s;
}

// Draws frames of an editor on `text`, 60 rows high, scrolling one row per frame from `first`.
void run(benchmark::State& state, std::string text, bool soft_wrap, std::size_t first,
         double scroll_x = 0, std::function<void(Editor&)> setup = {}) {
    gui::TestApp t;
    gui::Entity<Editor> editor;
    auto w = open_editor_window(t, text, kiv::syntax::LanguageId::PlainText, editor);
    gui::Window& win = t.window(w);
    editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) {
        if (e.soft_wrap != soft_wrap)
            e.toggle_soft_wrap(cx);
        e.autoscroll = false;
        if (setup)
            setup(e);
    });
    std::size_t lines = editor.read(t.app()).buffer().line_count();
    std::size_t step = 0, rows = 0, allocated = 0, frames = 0;
    for (auto _ : state) {
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>&) {
            e.scroll_line = std::min(first + step % 500, lines - 1);
            e.scroll_row = 0;
            e.scroll_x = scroll_x;
        });
        ++step;
        std::size_t before = allocations.load(std::memory_order_relaxed);
        win.refresh();
        win.draw();
        allocated += allocations.load(std::memory_order_relaxed) - before;
        ++frames;
        rows = editor.read(t.app()).layout.rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
    state.counters["allocs/frame"] = frames ? double(allocated) / double(frames) : 0;
}

void BM_FrameMiddleOfDocument(benchmark::State& state) {
    std::size_t n = static_cast<std::size_t>(state.range(0));
    run(state, code_lines(n), state.range(1) != 0, n / 2);
}
BENCHMARK(BM_FrameMiddleOfDocument)
    ->ArgNames({"lines", "wrap"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_FrameLongLine(benchmark::State& state) {
    std::string line;
    for (int i = 0; i < 20000 / 10; ++i)
        line += "abc\tdefg ";
    run(state, line, false, 0, 8.4 * 10000);
}
BENCHMARK(BM_FrameLongLine)->Unit(benchmark::kMicrosecond);

void BM_FrameMixedBidi(benchmark::State& state) {
    // Latin code with Hebrew and Arabic strings and comments on every line, and one long line of
    // mixed text drawn through display windows.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "let s" + std::to_string(i) +
                " = \"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D\"; // "
                "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 123 \xD9\xA1\xD9\xA2\n";
    std::string long_line;
    while (long_line.size() < 40000)
        long_line += "word \xD7\x90\xD7\x91\xD7\x92 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A 42 ";
    text += long_line + "\n";
    run(state, text, false, 1960);
}
BENCHMARK(BM_FrameMixedBidi)->Unit(benchmark::kMicrosecond);

void BM_FrameWithCarets(benchmark::State& state) {
    // Carets spread evenly over 20,000 lines, a third of them selecting a few characters.
    std::size_t carets = static_cast<std::size_t>(state.range(0));
    run(state, code_lines(20000), false, 10000, 0, [carets](Editor& e) {
        std::vector<kiv::text::Selection> list;
        std::size_t lines = e.buffer().line_count() - 1;
        for (std::size_t i = 0; i < carets; ++i) {
            std::size_t at = e.buffer().line_start(i * lines / carets) + 4 + i % 3;
            list.push_back({at, at + (i % 3 == 0 ? 3 : 0), std::nullopt});
        }
        e.selections.set(std::move(list), 0);
    });
}
BENCHMARK(BM_FrameWithCarets)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeWhileParsing(benchmark::State& state) {
    // One keystroke into a 1 MB Rust file, until the parse thread's tree is drawn: the frames it
    // costs, and the frames drawn in the 50 ms after it settled (idle: none).
    std::string text;
    while (text.size() < 1'000'000)
        text += "fn f" + std::to_string(text.size()) + "(x: u32) -> u32 { x + 1 } // note\n";
    gui::TestApp t;
    gui::Entity<Editor> editor;
    auto w = open_editor_window(t, text, kiv::syntax::LanguageId::Rust, editor);
    auto settled = [&] { return editor.read(t.app()).highlighter().is_settled(); };
    (void)t.run_until(settled, std::chrono::seconds(60));
    const gui::Window& win = t.window(w);
    std::uint64_t key_frames = 0, idle_frames = 0, keys = 0;
    for (auto _ : state) {
        std::uint64_t before = win.frame_count();
        editor.update(t.app(), [](Editor& e, gui::Context<Editor>& cx) {
            e.selections.set_single(kiv::text::Selection::caret(3));
            e.edit_selections("g", cx);
        });
        (void)t.run_until(settled, std::chrono::seconds(60));
        key_frames += win.frame_count() - before;
        state.PauseTiming();
        before = win.frame_count();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        t.run_until_parked();
        idle_frames += win.frame_count() - before;
        ++keys;
        state.ResumeTiming();
    }
    state.counters["frames/key"] = keys ? double(key_frames) / double(keys) : 0;
    state.counters["idle frames"] = keys ? double(idle_frames) / double(keys) : 0;
}
BENCHMARK(BM_KeystrokeWhileParsing)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_TypedCharacterFrame(benchmark::State& state) {
    // The frame that draws one typed character into the leading comment of a highlighted 2 MB
    // Rust file, with the colours of the tree as edited; the parse that follows, and its frame,
    // are left out of the time.
    std::string text = "// typing frame fixture\n";
    for (std::size_t i = 0; text.size() < 2'000'000; ++i)
        text += "pub fn item_" + std::to_string(i) + "(x: u64) -> u64 { x.wrapping_mul(" +
                std::to_string(i % 97) + ") }\n";
    gui::TestApp t;
    gui::Entity<Editor> editor;
    auto w = open_editor_window(t, text, kiv::syntax::LanguageId::Rust, editor);
    gui::Window& win = t.window(w);
    auto settled = [&] { return editor.read(t.app()).highlighter().is_settled(); };
    (void)t.run_until(settled, std::chrono::seconds(60));
    static constexpr std::string_view TYPED = "the quick brown fox 0123456789 ";
    std::size_t at = 3, allocated = 0, frames = 0;
    for (auto _ : state) {
        std::size_t before = allocations.load(std::memory_order_relaxed);
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) {
            e.selections.set_single(kiv::text::Selection::caret(at));
            e.edit_selections(TYPED.substr(frames % TYPED.size(), 1), cx);
        });
        win.draw();
        allocated += allocations.load(std::memory_order_relaxed) - before;
        ++frames;
        ++at;
        state.PauseTiming();
        (void)t.run_until(settled, std::chrono::seconds(60));
        t.run_until_parked();
        state.ResumeTiming();
    }
    state.counters["allocs/frame"] = frames ? double(allocated) / double(frames) : 0;
}
BENCHMARK(BM_TypedCharacterFrame)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The release benchmark's large fixture: a comment line and 1,999,999 short statements, 79 MB.
std::string large_fixture() {
    std::string text = "// release benchmark fixture, 2000000 lines\n";
    text.reserve(79'100'000);
    char line[64];
    for (int i = 1; i < 2'000'000; ++i) {
        int n = std::snprintf(line, sizeof line, "let value_%07d = %03d + 1234567890%d;%s\n", i,
                              i % 1000, i % 10, i % 2 ? " " : "");
        text.append(line, static_cast<std::size_t>(n));
    }
    return text;
}

// The large fixture in a window, highlighted and parsed to the end.
gui::WindowRef<kiv::bench::EditorHost> open_large_fixture(gui::TestApp& t,
                                                          gui::Entity<Editor>& editor) {
    auto w = open_editor_window(t, large_fixture(), kiv::syntax::LanguageId::Rust, editor);
    (void)t.run_until([&] { return editor.read(t.app()).highlighter().is_settled(); },
                      std::chrono::seconds(120));
    return w;
}

// Keys into the 79 MB fixture 50 ms apart, as the release benchmark types them: the parse thread
// re-parses beside the typing and is never waited for, so a frame may meet a tree arriving.
void BM_TypedCharacterFrameLarge(benchmark::State& state) {
    gui::TestApp t;
    gui::Entity<Editor> editor;
    auto w = open_large_fixture(t, editor);
    gui::Window& win = t.window(w);
    static constexpr std::string_view TYPED = "the quick brown fox 0123456789 ";
    std::size_t at = 3, frames = 0;
    for (auto _ : state) {
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) {
            e.selections.set_single(kiv::text::Selection::caret(at));
            e.edit_selections(TYPED.substr(frames % TYPED.size(), 1), cx);
        });
        win.draw();
        ++frames;
        ++at;
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)t.run_until([] { return false; }, std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TypedCharacterFrameLarge)->Iterations(100)->Unit(benchmark::kMicrosecond);

// Page Down through the highlighted 79 MB fixture, one frame per key.
void BM_PageDownFrameLarge(benchmark::State& state) {
    gui::TestApp t;
    gui::Entity<Editor> editor;
    auto w = open_large_fixture(t, editor);
    gui::Window& win = t.window(w);
    for (auto _ : state) {
        t.keystrokes(w, "pagedown");
        win.draw();
    }
}
BENCHMARK(BM_PageDownFrameLarge)->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace
