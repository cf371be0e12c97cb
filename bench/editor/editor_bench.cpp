// Editor costs per operation: typing into a 100,000-line document, selecting 10,000 occurrences,
// replacing 50,000 matches, searching as you type (synchronous and background sizes), and moving
// and clicking on a 5 MB line of minified JSON; and keystrokes to their drawn frame (typing in
// the long line, with many carets, extending a whole-file selection) with their p50 and p99.
#include "editor/editor.h"
#include "support/editor_window.h"

#include "gui/test_app.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace kiv::editor;

namespace {

std::string lines(std::size_t n) {
    std::string text;
    text.reserve(n * 40);
    for (std::size_t i = 0; i < n; ++i)
        text += "    let value_" + std::to_string(i) + " = compute(x, y);\n";
    return text;
}

gui::Entity<Editor> make(gui::App& app, const std::string& text) {
    return Editor::create(app, kiv::text::Buffer(text), kiv::syntax::LanguageId::PlainText,
                          EditorMode::full());
}

void typing(benchmark::State& state, bool middle) {
    gui::TestApp t;
    auto editor = make(t.app(), lines(100'000));
    editor.update(t.app(), [&](Editor& e, gui::Context<Editor>&) {
        std::size_t at = middle ? e.buffer().line_start(50'000) : e.buffer().len();
        e.selections.set_single(kiv::text::Selection::caret(at));
    });
    for (auto _ : state) {
        // One keystroke: the edit with its after-edit step, as the input handler runs it.
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) {
            e.replace_text_in_range(std::nullopt, "a", cx);
        });
        t.app().flush_effects();
    }
    state.SetLabel("per keystroke");
}

void BM_TypeAtEndOf100kLines(benchmark::State& state) {
    typing(state, false);
}
void BM_TypeInMiddleOf100kLines(benchmark::State& state) {
    typing(state, true);
}
BENCHMARK(BM_TypeAtEndOf100kLines)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeInMiddleOf100kLines)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_SelectAllOf10kOccurrences(benchmark::State& state) {
    gui::TestApp t;
    std::string text;
    for (int i = 0; i < 10'000; ++i)
        text += "word other\n";
    auto editor = make(t.app(), text);
    for (auto _ : state) {
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) {
            e.selections.set_single(kiv::text::Selection::caret(1));
            e.select_all_matches(cx);
            benchmark::DoNotOptimize(e.selections.size());
        });
    }
}
BENCHMARK(BM_SelectAllOf10kOccurrences)->Unit(benchmark::kMillisecond);

void BM_ReplaceAll50kMatches(benchmark::State& state) {
    gui::TestApp t;
    std::string text;
    for (int i = 0; i < 50'000; ++i)
        text += "foo bar\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto editor = make(t.app(), text);
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>&) {
            e.search.query = "foo";
            e.search.matched_revision = STALE;
        });
        state.ResumeTiming();
        editor.update(t.app(),
                      [&](Editor& e, gui::Context<Editor>& cx) { e.replace_all_from_bar(cx); });
    }
}
BENCHMARK(BM_ReplaceAll50kMatches)->Unit(benchmark::kMillisecond);

void search_as_you_type(benchmark::State& state, std::size_t bytes) {
    std::string text = lines(bytes / 40);
    const char* queries[] = {"c", "co", "com", "comp", "compu"};
    for (auto _ : state)
        for (const char* q : queries)
            benchmark::DoNotOptimize(compute_matches(text, q, false, false, false));
    state.SetLabel("5 keystrokes");
}
void BM_SearchAsYouType200KiB(benchmark::State& state) {
    search_as_you_type(state, 200 * 1024);
}
void BM_SearchAsYouType20MB(benchmark::State& state) {
    search_as_you_type(state, 20'000'000);
}
BENCHMARK(BM_SearchAsYouType200KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAsYouType20MB)->Unit(benchmark::kMillisecond)->Iterations(2);

// "{", one 5 MB line of minified JSON records, "}". With `unicode` every record holds a
// non-ASCII name, so measuring the line whole would mean shaping it.
std::string minified_json(bool unicode) {
    std::string text = "{\n[";
    for (std::size_t i = 0; text.size() < 5'000'000; ++i)
        text += "{\"id\":" + std::to_string(i) + ",\"name\":\"" +
                (unicode ? "caf\xC3\xA9" : "cafe") + "_" + std::to_string(i) +
                "\",\"tags\":[\"a\",\"b\"]},";
    text += "{}]\n}\n";
    return text;
}

// An editor on the JSON with the caret in the middle of the long line, measuring as the view's
// measurer does (with the window's text system).
gui::Entity<Editor> long_line_editor(gui::App& app, bool unicode, bool wrap = false) {
    auto editor = make(app, minified_json(unicode));
    editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        e.get_measurer(cx).window_text_system = true;
        if (wrap) {
            // About 120 columns per row; the line's rows are wrapped once, outside the timing.
            e.soft_wrap = true;
            e.wrap_width = e.get_measurer(cx).cell_width * 120;
            (void)e.rows_for_line(1, cx);
        }
        std::size_t mid =
            e.buffer().line_start(1) + (e.buffer().line_start(2) - e.buffer().line_start(1)) / 2;
        e.selections.set_single(kiv::text::Selection::caret(mid));
    });
    return editor;
}

void BM_MoveUpDownAcross5MBLine(benchmark::State& state) {
    gui::TestApp t;
    auto editor = long_line_editor(t.app(), state.range(0) != 0, state.range(1) != 0);
    for (auto _ : state) {
        // Up onto line 0 and back down into the long line at the remembered x.
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) {
            e.move_up_down(-1, cx);
            e.move_up_down(1, cx);
            benchmark::DoNotOptimize(e.selections.primary().head);
        });
    }
    std::string label = state.range(0) ? "non-ASCII" : "ASCII";
    state.SetLabel(label + (state.range(1) ? ", wrapped" : "") + ", up+down");
}
BENCHMARK(BM_MoveUpDownAcross5MBLine)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ClickIn5MBLine(benchmark::State& state) {
    gui::TestApp t;
    auto editor = long_line_editor(t.app(), state.range(0) != 0);
    editor.update(t.app(), [&](Editor& e, gui::Context<Editor>&) {
        // One drawn row of the long line, scrolled sideways to its middle.
        std::size_t start = e.buffer().line_start(1), end = e.buffer().text.line_content_end(1);
        e.layout.rows = {RowLayout{nullptr, 1, 0, start, end, 0, 0, true}};
        e.layout.cell_width = 8;
        e.scroll_x = static_cast<double>(end - start) / 2 * 8;
    });
    float x = 0;
    for (auto _ : state) {
        x = x > 800 ? 0 : x + 37;
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) {
            benchmark::DoNotOptimize(e.offset_for_position(x, 5, cx));
        });
    }
    state.SetLabel(state.range(0) ? "non-ASCII, per click" : "ASCII, per click");
}
BENCHMARK(BM_ClickIn5MBLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TypeAndRevealIn5MBLine(benchmark::State& state) {
    gui::TestApp t;
    auto editor = long_line_editor(t.app(), state.range(0) != 0);
    for (auto _ : state) {
        // One keystroke in the middle of the line, then the caret's position as the view's
        // reveal asks for it.
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) {
            e.insert("x", cx);
            benchmark::DoNotOptimize(e.display_position(e.selections.primary().head, cx));
        });
    }
    state.SetLabel(state.range(0) ? "non-ASCII, per keystroke" : "ASCII, per keystroke");
}
BENCHMARK(BM_TypeAndRevealIn5MBLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Keystrokes to their drawn frame, in a window 60 rows high. Each iteration is one key: the
// handler's work, then one frame; the spread of the iterations gives p50 and p99.
void keys_to_frames(benchmark::State& state, const std::string& text,
                    kiv::syntax::LanguageId language, const std::function<void(Editor&)>& setup,
                    const std::function<void(Editor&, gui::Context<Editor>&)>& key) {
    gui::TestApp t;
    gui::Entity<Editor> editor;
    auto w = kiv::bench::open_editor_window(t, text, language, editor);
    gui::Window& win = t.window(w);
    editor.update(t.app(), [&](Editor& e, gui::Context<Editor>&) { setup(e); });
    win.refresh();
    win.draw();
    std::vector<double> times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        editor.update(t.app(), key);
        t.app().flush_effects();
        win.refresh();
        win.draw();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    if (std::getenv("KIV_BENCH_TIMES"))
        for (double ms : times)
            std::fprintf(stderr, "%.1f ", ms);
    std::sort(times.begin(), times.end());
    auto at = [&](double q) {
        return times.empty()
                   ? 0.0
                   : times[std::min(times.size() - 1, std::size_t(q * double(times.size())))];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
}

void BM_KeyToFrameIn5MBJsonLine(benchmark::State& state) {
    std::string text = minified_json(false);
    keys_to_frames(
        state, text, kiv::syntax::LanguageId::PlainText,
        [](Editor& e) {
            std::size_t mid = e.buffer().line_start(1) +
                              (e.buffer().line_start(2) - e.buffer().line_start(1)) / 2;
            e.selections.set_single(kiv::text::Selection::caret(mid));
        },
        [](Editor& e, gui::Context<Editor>& cx) {
            e.replace_text_in_range(std::nullopt, "x", cx);
        });
}
BENCHMARK(BM_KeyToFrameIn5MBJsonLine)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_KeyToFrameWithCarets(benchmark::State& state) {
    // Carets spread evenly over 100,000 lines, one typed character each.
    std::size_t carets = static_cast<std::size_t>(state.range(0));
    keys_to_frames(
        state, lines(100'000), kiv::syntax::LanguageId::PlainText,
        [carets](Editor& e) {
            std::vector<kiv::text::Selection> list;
            std::size_t n = e.buffer().line_count() - 1;
            for (std::size_t i = 0; i < carets; ++i)
                list.push_back(
                    kiv::text::Selection::caret(e.buffer().line_start(i * n / carets) + 8));
            e.selections.set(std::move(list), 0);
            e.autoscroll = false;
        },
        [](Editor& e, gui::Context<Editor>& cx) {
            e.replace_text_in_range(std::nullopt, "a", cx);
        });
    state.SetLabel("per keystroke");
}
BENCHMARK(BM_KeyToFrameWithCarets)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

void BM_KeyToFrameSelectLeftWithAllSelected(benchmark::State& state) {
    // About 79 MB in 2,000,000 lines, all selected; shift-left moves the head one back, and the
    // status bar counts the selection's characters as it does on every frame.
    keys_to_frames(
        state, lines(2'000'000), kiv::syntax::LanguageId::PlainText,
        [](Editor& e) {
            e.selections.set_single({0, e.buffer().len(), std::nullopt});
            benchmark::DoNotOptimize(e.caret_counts());
        },
        [](Editor& e, gui::Context<Editor>& cx) {
            e.move_by(Editor::Motion::Left, true, cx);
            benchmark::DoNotOptimize(e.caret_counts());
        });
}
BENCHMARK(BM_KeyToFrameSelectLeftWithAllSelected)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace
