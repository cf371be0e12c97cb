// Highlighting as a drawn editor meets it. Typing that breaks the syntax of a 2,000-line Rust
// file: the time from the keystroke to its painted frame, and how many frames later the colours
// caught up. Opening a 5 MB one-line JSON file: the time until highlighting settles beside the
// parsing library's own parse of the text, and the frames drawn meanwhile.
#include "support/editor_window.h"
#include "syntax/cache.h"
#include "syntax/highlighter/layer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace kiv::editor;

namespace {

std::string rust_source(std::size_t lines) {
    std::string out = "use std::collections::HashMap;\n\n";
    for (std::size_t i = 0; out.size() < lines * 32; ++i) {
        std::string n = std::to_string(i);
        out += "/// Totals of bucket " + n + ".\npub fn total_" + n +
               "(map: &HashMap<String, u64>, key: &str) -> u64 {\n    let base = map.get(key)"
               ".copied().unwrap_or(" +
               n +
               ");\n    if base > 10 {\n        println!(\"large {}\", base);\n    }\n"
               "    base * 2 + " +
               n + "\n}\n\n";
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Each odd keystroke opens a string literal in the middle of a function (the rest of the file
// becomes a string up to the next quote, so the parser recovers from errors); each even one
// removes it again.
void BM_SyntaxBreakingKeystroke(benchmark::State& state) {
    gui::TestApp t;
    gui::Entity<Editor> editor;
    std::string text = rust_source(2000);
    auto w = kiv::bench::open_editor_window(t, text, kiv::syntax::LanguageId::Rust, editor);
    gui::Window& win = t.window(w);
    auto settled = [&] { return editor.read(t.app()).highlighter().is_settled(); };
    (void)t.run_until(settled, std::chrono::seconds(60));
    std::size_t at = 0;
    editor.update(t.app(), [&](Editor& e, gui::Context<Editor>&) {
        std::size_t line = e.buffer().line_count() / 2;
        while (e.buffer().text_in(e.buffer().line_start(line), e.buffer().line_start(line) + 8) !=
               "    let ")
            ++line;
        at = e.buffer().line_start(line) + 4;
        e.scroll_line = line > 20 ? line - 20 : 0;
    });
    std::vector<double> key_ms;
    std::uint64_t colour_frames = 0, keys = 0;
    bool open = true;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) {
            if (open) {
                e.selections.set_single(kiv::text::Selection::caret(at));
            } else {
                kiv::text::Selection quote{at, at + 1, std::nullopt};
                e.selections.set_single(quote);
            }
            e.edit_selections(open ? "\"" : "", cx);
        });
        t.app().flush_effects();
        win.draw();
        key_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        state.PauseTiming();
        std::uint64_t before = win.frame_count();
        (void)t.run_until(settled, std::chrono::seconds(60));
        colour_frames += win.frame_count() - before;
        ++keys;
        open = !open;
        state.ResumeTiming();
    }
    state.counters["key_to_frame_p50_ms"] = percentile(key_ms, 0.5);
    state.counters["key_to_frame_p99_ms"] = percentile(key_ms, 0.99);
    state.counters["frames_until_coloured"] = keys ? double(colour_frames) / double(keys) : 0;
}
BENCHMARK(BM_SyntaxBreakingKeystroke)->Iterations(200)->Unit(benchmark::kMillisecond);

const std::string& one_line_json() {
    static const std::string text = [] {
        std::string out = "[";
        for (int i = 0; out.size() < (5u << 20); ++i)
            out += "{\"id\":" + std::to_string(i) +
                   ",\"name\":\"item\",\"tags\":[\"a\",\"b\"],\"ok\":true,\"score\":1.5},";
        out += "{}]";
        return out;
    }();
    return text;
}

// The yardstick: one parse of the whole text by the parsing library, from a flat string.
void BM_OneLineJsonLibraryParse(benchmark::State& state) {
    auto grammar = kiv::syntax::cache::grammar(kiv::syntax::LanguageId::Json);
    const std::string& text = one_line_json();
    kiv::syntax::highlighter::ParserPtr parser(ts_parser_new());
    ts_parser_set_language(parser.get(), grammar->language);
    for (auto _ : state) {
        kiv::syntax::highlighter::TreePtr tree(ts_parser_parse_string(
            parser.get(), nullptr, text.data(), static_cast<uint32_t>(text.size())));
        benchmark::DoNotOptimize(tree.get());
        // Freeing the tree is not part of the parse.
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OneLineJsonLibraryParse)->Iterations(3)->Unit(benchmark::kMillisecond);

// From the window's first frame to a settled highlighter, with the frames drawn in between.
void BM_OpenOneLineJsonUntilSettled(benchmark::State& state) {
    (void)kiv::syntax::cache::grammar(kiv::syntax::LanguageId::Json);
    const std::string& text = one_line_json();
    std::uint64_t frames = 0, opened = 0;
    for (auto _ : state) {
        gui::TestApp t;
        gui::Entity<Editor> editor;
        auto w = kiv::bench::open_editor_window(t, text, kiv::syntax::LanguageId::Json, editor);
        gui::Window& win = t.window(w);
        std::uint64_t before = win.frame_count();
        (void)t.run_until([&] { return editor.read(t.app()).highlighter().is_settled(); },
                          std::chrono::seconds(60));
        frames += win.frame_count() - before;
        ++opened;
        state.PauseTiming();
        editor = {};
        state.ResumeTiming();
    }
    state.counters["frames_while_waiting"] = opened ? double(frames) / double(opened) : 0;
}
BENCHMARK(BM_OpenOneLineJsonUntilSettled)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
