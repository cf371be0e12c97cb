// Editor costs per operation: typing into a 100,000-line document, selecting 10,000 occurrences,
// replacing 50,000 matches and searching as you type (synchronous and background sizes).
#include "editor/editor.h"

#include "gui/test_app.h"

#include <benchmark/benchmark.h>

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
        std::size_t at = middle ? e.buffer.line_start(50'000) : e.buffer.len();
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

} // namespace
