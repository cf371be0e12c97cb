// Converting a large Markdown document into the model, against the parser's own HTML output of
// the same text, and the block diff of two versions of it. `bench_markdown --write-documents DIR`
// writes the 1 MB and 2 MB documents there, for the parser's command-line tool to read
// (scripts/bench-markdown).
#include "markdown/convert.h"
#include "markdown/diff.h"

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "sys/process.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace kiv::markdown;

// About `bytes` of headings, paragraphs with links and references, lists, task lists, tables and
// code blocks. `variant` changes a few paragraphs, as an edited version would.
std::string document(int variant = 0, std::size_t bytes = 1'000'000) {
    std::string out = "---\ntitle: Bench\n---\n\n# Benchmark document\n\n";
    int section = 0;
    while (out.size() < bytes) {
        ++section;
        out += "## Section " + std::to_string(section) + "\n\n";
        out += "Some *emphasis*, **strong** text and `inline code` with a [link](https://"
               "example.com/page/" +
               std::to_string(section) + ") and a reference to #" + std::to_string(section) +
               " and commit a1b2c3d" + std::to_string(section % 10) + ".\n";
        out += "A second line that wraps the paragraph with [[Wiki Page|alias]] and ==marks== "
               "plus a #tag.\n\n";
        if (variant && section % 97 == 0)
            out += "An inserted paragraph in the edited version.\n\n";
        out += "- first item with https://github.com/o/r/pull/" + std::to_string(section) +
               "\n- second item\n  - nested item\n- [ ] task item !" + std::to_string(section) +
               "\n\n";
        out += "| Name | Value | Notes |\n|:-----|------:|:-----:|\n";
        for (int r = 0; r < 4; ++r)
            out +=
                "| row " + std::to_string(r) + " | " + std::to_string(r * section) + " | *n* |\n";
        out += "\n```rust\nfn main() {\n    println!(\"hello\");\n}\n```\n\n";
        out += "> A quote with a [ref link][ref].\n\n";
    }
    out += "\n[ref]: https://example.com/ref\n";
    return out;
}

const std::string& text() {
    static const std::string t = document();
    return t;
}

// The document of `megabytes` million bytes; 2 MB stays within the conversion's size limit.
const std::string& text_of(std::int64_t megabytes) {
    static const std::string two = document(0, 2'000'000);
    return megabytes == 2 ? two : text();
}

void BM_ConvertToModel(benchmark::State& state) {
    render::HighlightCache cache;
    const std::string& t = text_of(state.range(0));
    render::parse_with_roots(t, cache, {});
    for (auto _ : state) {
        render::Doc doc = render::parse_with_roots(t, cache, {});
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ConvertToModel)->ArgName("MB")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The parser with the extensions and options the conversion uses, rendering HTML as its
// command-line tool does.
void BM_ParserToHtml(benchmark::State& state) {
    cmark_gfm_core_extensions_ensure_registered();
    const std::string& t = text_of(state.range(0));
    for (auto _ : state) {
        cmark_parser* parser =
            cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8);
        cmark_llist* exts = nullptr;
        for (const char* name : {"table", "strikethrough", "tasklist", "autolink"}) {
            cmark_syntax_extension* e = cmark_find_syntax_extension(name);
            cmark_parser_attach_syntax_extension(parser, e);
        }
        exts = cmark_parser_get_syntax_extensions(parser);
        cmark_parser_feed(parser, t.data(), t.size());
        cmark_node* root = cmark_parser_finish(parser);
        char* html = cmark_render_html(root, CMARK_OPT_DEFAULT, exts);
        benchmark::DoNotOptimize(html);
        free(html);
        cmark_node_free(root);
        cmark_parser_free(parser);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ParserToHtml)->ArgName("MB")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// What the review view pays when it draws a Markdown file again, for instance after a reload:
// both versions were rendered before, so this is finding them, their keys and the alignment.
void BM_BlockDiff(benchmark::State& state) {
    render::HighlightCache cache;
    const std::string& a = text();
    static const std::string b = document(1);
    diff::block_diff(a, b, cache);
    for (auto _ : state) {
        diff::BlockDiff d = diff::block_diff(a, b, cache);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_BlockDiff)->Unit(benchmark::kMillisecond);

// The first diff of two versions neither of which was rendered before: both parsed.
void BM_BlockDiffUnseen(benchmark::State& state) {
    render::HighlightCache cache;
    std::string a = text();
    std::string b = document(1);
    static int round = 0; // every repetition diffs texts not seen before
    for (auto _ : state) {
        state.PauseTiming();
        const std::string tail = "\nRound " + std::to_string(++round) + ".\n";
        a += tail;
        b += tail;
        state.ResumeTiming();
        diff::BlockDiff d = diff::block_diff(a, b, cache);
        benchmark::DoNotOptimize(d);
        state.PauseTiming();
        d = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BlockDiffUnseen)->Unit(benchmark::kMillisecond);

// The alignment alone, on the keys of the two versions.
void BM_BlockAlign(benchmark::State& state) {
    render::HighlightCache cache;
    const std::string& a = text();
    static const std::string b = document(1);
    auto ka = diff::block_keys(a, render::parse_with_roots(a, cache, {}));
    auto kb = diff::block_keys(b, render::parse_with_roots(b, cache, {}));
    for (auto _ : state)
        benchmark::DoNotOptimize(diff::align(ka, kb));
}
BENCHMARK(BM_BlockAlign)->Unit(benchmark::kMillisecond);

// Documents far past the conversion's size limit: 15 MB of prose, and a 55 MB table of eight
// columns. Run one at a time (--benchmark_filter): the peak resident size is the process's.
std::string large(bool table) {
    std::string out;
    if (table) {
        out = "| h | h | h | h | h | h | h | h |\n|---|---|---|---|---|---|---|---|\n";
        while (out.size() < 55u << 20)
            out += "| cell | cell | cell | cell | cell | cell | cell | cell |\n";
        return out;
    }
    while (out.size() < 15u << 20)
        out += document();
    return out;
}

// Converts `t` at each iteration; the process's peak resident size goes in peak_MB.
void convert_each_time(benchmark::State& state, const std::string& t) {
    render::HighlightCache cache;
    for (auto _ : state) {
        render::Doc doc = render::parse_with_roots(t, cache, {});
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
    if (auto peak = kiv::sys::peak_resident_bytes())
        state.counters["peak_MB"] = double(*peak) / double(1 << 20);
}

void BM_ConvertLarge(benchmark::State& state) {
    const std::string t = large(state.range(0) == 1);
    convert_each_time(state, t);
    state.counters["text_MB"] = double(t.size()) / double(1 << 20);
}
BENCHMARK(BM_ConvertLarge)->ArgName("table")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Prose at the conversion's limit, parsed a run of blocks at a time (pieces:1) or with the whole
// tree held at once (pieces:0). peak_per_byte is the process's peak resident size over the text's
// size, so run one case at a time:
//   bench_markdown --benchmark_filter='BM_ConvertAtLimit/pieces:1'
void BM_ConvertAtLimit(benchmark::State& state) {
    render::HighlightCache cache;
    std::string t;
    while (t.size() < render::MAX_CONVERTED_BYTES - document().size())
        t += document();
    const std::uint64_t before = kiv::sys::peak_resident_bytes().value_or(0);
    for (auto _ : state) {
        render::Doc doc = state.range(0) == 1 ? render::parse_with_roots(t, cache, {})
                                              : render::parse_whole_with_roots(t, cache, {});
        benchmark::DoNotOptimize(doc);
    }
    const std::uint64_t after = kiv::sys::peak_resident_bytes().value_or(0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
    state.counters["peak_per_byte"] = double(after - std::min(after, before)) / double(t.size());
    state.counters["text_MB"] = double(t.size()) / double(1 << 20);
}
BENCHMARK(BM_ConvertAtLimit)->ArgName("pieces")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One paragraph of lines that look like a table's delimiter row under a header of another
// number of cells (shape 0), beside prose of the same size (shape 1), at `kb` KiB of text. The
// peak resident size is the process's, so run one case at a time (scripts/bench-markdown-tables
// does, beside the parser's own command-line tool).
void BM_DelimiterParagraph(benchmark::State& state) {
    const std::string unit = state.range(1) == 0 ? "a | b | c\n--|--\n" : "a b c d e f\ng h i\n";
    std::string t;
    while (t.size() < std::size_t(state.range(0)) << 10)
        t += unit;
    convert_each_time(state, t);
}
BENCHMARK(BM_DelimiterParagraph)
    ->ArgNames({"kb", "shape"})
    ->ArgsProduct({{16, 32, 64, 256, 1024, 2048}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

int write_documents(const std::string& dir) {
    for (std::int64_t mb : {1, 2}) {
        const std::string path = dir + "/document_" + std::to_string(mb) + "mb.md";
        std::ofstream out(path, std::ios::binary);
        if (!(out << text_of(mb))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-documents")
        return write_documents(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
