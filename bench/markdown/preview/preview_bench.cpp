// The preview of a 1 MB Markdown document on the test platform: the first frame after opening
// (past the parse debounce), the whole document shown, the re-render after one typed character
// (past the debounce), and one scrolled frame; and one frame of a table of eight columns, as long
// as a top-level block may show and longer.
#include "config/keymap.h"
#include "editor/editor.h"
#include "gui/test_app.h"
#include "markdown/preview/preview.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace kiv;
using markdown::preview::MarkdownPreview;

std::string document() {
    std::string out = "# Benchmark document\n\n";
    int section = 0;
    while (out.size() < 1'000'000) {
        ++section;
        const std::string n = std::to_string(section);
        out += "## Section " + n + "\n\n";
        out += "Some *emphasis*, **strong** text and `code` with a [link](https://example.com/" +
               n + ") and a reference to #" + n + ".\n\n";
        out += "- item one\n- [x] done task\n- [ ] open task\n\n";
        out += "| a | b |\n|---|---|\n| " + n + " | two |\n\n";
        out += "```rust\nfn main() { let x = " + n + "; }\n```\n\n";
    }
    return out;
}

struct Fixture {
    gui::TestApp t;
    gui::Entity<editor::Editor> editor;
    gui::WindowRef<MarkdownPreview> w;
    explicit Fixture(const std::string& text, bool whole = true,
                     syntax::LanguageId language = syntax::LanguageId::Markdown)
        : editor(editor::Editor::create(t.app(), text::Buffer(text), language,
                                        editor::EditorMode::full())) {
        w = t.open_window<MarkdownPreview>({900, 700}, [&](gui::Window& win, gui::App& app) {
            return app.make<MarkdownPreview>([&](gui::Context<MarkdownPreview>& cx) {
                return MarkdownPreview::create(editor, std::nullopt, {}, win, cx);
            });
        });
        t.run_until_parked();
        t.advance_time(gui::Duration(40));
        if (whole)
            settle();
    }
    // Past the debounce and the start of the whole text's parse after a first part.
    void settle() {
        t.run_until_parked();
        t.advance_time(gui::Duration(50));
        t.run_until_parked();
    }
};

void BM_FirstFrame(benchmark::State& state) {
    const std::string text = document();
    for (auto _ : state) {
        auto f = std::make_unique<Fixture>(text, false);
        benchmark::DoNotOptimize(f->w.root(f->t.app())->read(f->t.app()).doc->blocks.size());
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_WholeDocument(benchmark::State& state) {
    const std::string text = document();
    for (auto _ : state) {
        auto f = std::make_unique<Fixture>(text);
        benchmark::DoNotOptimize(f->w.root(f->t.app())->read(f->t.app()).doc->blocks.size());
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WholeDocument)->Unit(benchmark::kMillisecond);

// The test platform runs background work on the calling thread, so with the source highlighted
// as Markdown the figure also holds the editor's own highlighting of the edit, which runs beside
// the preview in the program. The first argument 0 measures the preview's work alone (the source
// editor highlights nothing), 1 the two together; the second argument 1 types a new line instead
// of a letter, which moves every block after it down a line.
void BM_TypedCharacter(benchmark::State& state) {
    Fixture f(document(), true,
              state.range(0) ? syntax::LanguageId::Markdown : syntax::LanguageId::PlainText);
    const std::string typed = state.range(1) ? "\n" : "x";
    std::size_t at = 30;
    for (auto _ : state) {
        f.editor.update(f.t.app(), [&](editor::Editor& e, gui::Context<editor::Editor>& cx) {
            e.apply_edits({text::Edit{{at, at}, typed}}, text::EditKind::Typing, cx);
        });
        f.settle();
        ++at;
    }
}
BENCHMARK(BM_TypedCharacter)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ScrolledFrame(benchmark::State& state) {
    Fixture f(document());
    float dy = 120;
    for (auto _ : state) {
        (void)f.w.update(f.t.app(),
                         [&](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>& c) {
                             v.list_state.scroll_by(dy);
                             c.notify();
                         });
        f.t.run_until_parked();
        dy = -dy;
    }
}
BENCHMARK(BM_ScrolledFrame)->Unit(benchmark::kMillisecond);

void BM_TableFrame(benchmark::State& state) {
    std::string text = "| h | h | h | h | h | h | h | h |\n|---|---|---|---|---|---|---|---|\n";
    for (std::int64_t i = 0; i < state.range(0); ++i)
        text += "| cell | cell | cell | cell | cell | cell | cell | cell |\n";
    Fixture f(text);
    for (auto _ : state) {
        (void)f.w.update(f.t.app(), [&](MarkdownPreview&, gui::Window&,
                                        gui::Context<MarkdownPreview>& c) { c.notify(); });
        f.t.run_until_parked();
    }
}
BENCHMARK(BM_TableFrame)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
