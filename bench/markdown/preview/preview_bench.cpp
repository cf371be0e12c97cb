// The preview of a 1 MB Markdown document on the test platform: the first frame after opening
// (past the parse debounce), the whole document shown, the re-render after one typed character
// (past the debounce), and one scrolled frame; one frame of a table of eight columns, as long
// as a top-level block may show and longer; the wrapping of the longest paragraph; and documents
// of megabytes opened.
#include "config/keymap.h"
#include "editor/editor.h"
#include "gui/test_app.h"
#include "markdown/convert.h"
#include "markdown/preview/preview.h"
#include "sys/process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace kiv;
using markdown::preview::MarkdownPreview;

std::string document(std::size_t bytes = 1'000'000) {
    std::string out;
    out.reserve(bytes + 4096);
    out = "# Benchmark document\n\n";
    int section = 0;
    while (out.size() < bytes) {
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

// public data: a bench fixture: the bench drives the app, window or sandbox it holds directly, and
// its members are the steps each run repeats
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
        benchmark::DoNotOptimize(f->w.root(f->t.app())->read(f->t.app()).doc()->blocks.size());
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
        benchmark::DoNotOptimize(f->w.root(f->t.app())->read(f->t.app()).doc()->blocks.size());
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
        (void)f.w.update(f.t.app(), [&](MarkdownPreview& v, gui::Window&,
                                        gui::Context<MarkdownPreview>& c) { v.scroll_by(dy, c); });
        f.t.run_until_parked();
        dy = -dy;
    }
}
BENCHMARK(BM_ScrolledFrame)->Unit(benchmark::kMillisecond);

// A table of eight columns, of `rows` rows or, with `bytes`, as many as fill that size.
std::string table(std::size_t rows, std::size_t bytes = 0) {
    std::string out;
    out.reserve(bytes + 4096);
    out = "| h | h | h | h | h | h | h | h |\n|---|---|---|---|---|---|---|---|\n";
    for (std::size_t i = 0; i < rows || out.size() < bytes; ++i)
        out += "| cell | cell | cell | cell | cell | cell | cell | cell |\n";
    return out;
}

void BM_TableFrame(benchmark::State& state) {
    Fixture f(table(std::size_t(state.range(0))));
    for (auto _ : state) {
        (void)f.w.update(f.t.app(), [&](MarkdownPreview&, gui::Window&,
                                        gui::Context<MarkdownPreview>& c) { c.notify(); });
        f.t.run_until_parked();
    }
}
BENCHMARK(BM_TableFrame)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The text of one paragraph as long as a top-level block may show (a table broken by a typed
// character), wrapped as the preview's layout asks for it on the frame that first shows it: at
// its narrowest (every character a row) and at the column's width. Nothing is cached between
// iterations. The argument 1 gives every 64 bytes a style of their own, as emphasis would.
void BM_LongParagraphWrap(benchmark::State& state) {
    gui::TestConfig config;
    gui::TestText platform(config);
    std::string text;
    while (text.size() < markdown::render::MAX_BLOCK_TEXT)
        text += "| cell | cell | cell | cell | cell | cell | cell | cell | ";
    const gui::SharedText shared(text);
    std::vector<gui::TextRun> runs{gui::TextRun{text.size(), gui::Font{}, {}, {}, {}, {}}};
    if (state.range(0)) {
        runs.clear();
        for (std::size_t at = 0; at < text.size(); at += 64) {
            gui::Font font;
            font.weight = runs.size() % 2 ? 700 : 400;
            runs.push_back(
                gui::TextRun{std::min<std::size_t>(64, text.size() - at), font, {}, {}, {}, {}});
        }
    }
    for (auto _ : state) {
        gui::TextSystem text_system(platform);
        benchmark::DoNotOptimize(text_system.shape_wrapped(shared, 15, runs, 0.f, std::nullopt));
        benchmark::DoNotOptimize(text_system.shape_wrapped(shared, 15, runs, 796.f, std::nullopt));
    }
}
BENCHMARK(BM_LongParagraphWrap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Runs the test platform to rest like TestApp::run_until_parked, timing each UI step.
class Driver {
public:
    explicit Driver(gui::TestApp& t) : t_(t) {}

    void park() {
        auto& p = t_.platform();
        for (;;) {
            if (timed([&] { return p.run_one_main(); }))
                continue;
            if (p.run_one_background())
                continue;
            timed([&] {
                t_.app().flush_effects();
                return true;
            });
            bool drew = false;
            for (auto* w : std::vector<gui::TestWindow*>(p.windows_))
                if (w->frame_requested_) {
                    w->frame_requested_ = false;
                    if (w->events_.draw) {
                        timed([&] {
                            w->events_.draw();
                            return true;
                        });
                        drew = true;
                    }
                }
            if (!drew && !timed([&] { return p.run_one_main(); }))
                return;
        }
    }

    // Parks, then fires timers one deadline at a time until `done` holds or none is left.
    template <class Pred> bool run_until(Pred done) {
        for (;;) {
            park();
            if (done())
                return true;
            auto next = t_.app().next_timer_deadline();
            if (!next)
                return false;
            if (*next > t_.platform().now())
                t_.platform().set_now(*next);
            timed([&] { return t_.app().fire_due_timers(t_.platform().now()); });
        }
    }

    // The longest single UI step so far.
    double longest_ms() const { return longest_ms_; }

private:
    template <class F> bool timed(F f) {
        const auto start = std::chrono::steady_clock::now();
        const bool ran = f();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (ran)
            longest_ms_ = std::max(longest_ms_, took.count());
        return ran;
    }
    gui::TestApp& t_;
    double longest_ms_ = 0;
};

// Megabytes of prose or of one table opened. The test platform runs background jobs on the
// calling thread, so this drives it step by step and times only what the program runs on its UI
// thread (main-queue jobs, effects, timers and frames); background jobs run untimed.
// Counters: ui_longest_ms, the longest single UI step from opening to the whole document shown
// and through one typed character after it; peak_per_byte, the growth of the process's peak
// resident size over the document's size (the source editor highlights nothing, so the figure
// is the preview's own); text_MB and blocks. The peak is the process's: run one case at a time,
//   bench_markdown_preview --benchmark_filter='BM_OpenLarge/shape:1/MB:55/'
void BM_OpenLarge(benchmark::State& state) {
    const bool is_table = state.range(0) == 1;
    const std::size_t bytes = std::size_t(state.range(1)) << 20;
    for (auto _ : state) {
        auto t = std::make_unique<gui::TestApp>();
        auto editor = std::make_unique<gui::Entity<editor::Editor>>(editor::Editor::create(
            t->app(), text::Buffer(is_table ? table(0, bytes) : document(bytes)),
            syntax::LanguageId::PlainText, editor::EditorMode::full()));
        t->run_until_parked();
        const std::uint64_t before = kiv::sys::peak_resident_bytes().value_or(0);
        Driver d(*t);
        gui::WindowRef<MarkdownPreview> w;
        w = t->open_window<MarkdownPreview>({900, 700}, [&](gui::Window& win, gui::App& app) {
            return app.make<MarkdownPreview>([&](gui::Context<MarkdownPreview>& cx) {
                return MarkdownPreview::create(*editor, std::nullopt, {}, win, cx);
            });
        });
        auto view = [&]() -> const MarkdownPreview& { return w.root(t->app())->read(t->app()); };
        const bool shown =
            d.run_until([&] { return view().installs() > 0 && !view().shows_first_part(); });
        // One character typed at the top, and its re-render.
        const std::uint64_t installs = view().installs();
        editor->update(t->app(), [&](editor::Editor& e, gui::Context<editor::Editor>& cx) {
            e.apply_edits({text::Edit{{0, 0}, "x"}}, text::EditKind::Typing, cx);
        });
        const bool typed = d.run_until([&] { return view().installs() > installs; });
        if (!shown || !typed)
            state.SkipWithError("the preview never showed the whole document");
        const std::uint64_t after = kiv::sys::peak_resident_bytes().value_or(0);
        state.counters["ui_longest_ms"] = d.longest_ms();
        state.counters["peak_per_byte"] = double(after - std::min(after, before)) / double(bytes);
        state.counters["text_MB"] = double(bytes) / double(1 << 20);
        state.counters["blocks"] = double(view().doc()->blocks.size());
        state.PauseTiming();
        editor.reset();
        t.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenLarge)
    ->ArgNames({"shape", "MB"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({0, 4})
    ->Args({0, 11})
    ->Args({0, 20})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 4})
    ->Args({1, 55})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The first frame of a document holding one sequence diagram of `participants` × `items`
// messages (or, with `participants` 0, a pie chart of `items` slices): the diagram is laid out
// on the UI thread and the meshes in view are built at paint. Each run changes a comment line,
// so the diagram cache never serves it.
void BM_DiagramFirstFrame(benchmark::State& state) {
    const auto participants = static_cast<int>(state.range(0));
    const auto items = static_cast<int>(state.range(1));
    std::string body;
    if (participants == 0) {
        body = "pie\n";
        for (int i = 0; i < items; ++i)
            body += "\"slice " + std::to_string(i) + "\" : " + std::to_string(1 + i % 17) + "\n";
    } else {
        body = "sequenceDiagram\n";
        for (int p = 0; p < participants; ++p)
            body += "participant P" + std::to_string(p) + "\n";
        for (int i = 0; i < items; ++i)
            body += "P" + std::to_string(i % participants) + "->>P" +
                    std::to_string((i * 7 + 3) % participants) + ": request " + std::to_string(i) +
                    "\n";
    }
    int run = 0;
    for (auto _ : state) {
        const std::string text =
            "# Diagram\n\n```mermaid\n%% run " + std::to_string(run++) + "\n" + body + "```\n";
        auto f = std::make_unique<Fixture>(text);
        benchmark::DoNotOptimize(f->w.root(f->t.app())->read(f->t.app()).doc()->blocks.size());
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DiagramFirstFrame)
    ->ArgNames({"participants", "items"})
    ->Args({16, 256})
    ->Args({128, 2048})
    ->Args({128, 4096})
    ->Args({1000, 524})
    ->Args({64, 8192})
    ->Args({0, 256})
    ->Args({0, 2048})
    ->Unit(benchmark::kMillisecond);

} // namespace
