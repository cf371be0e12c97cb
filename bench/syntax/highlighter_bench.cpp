// Parsing and highlighting of large documents: initial parse, one keystroke (also beside the
// parsing library alone), visible spans.
#include "syntax/cache.h"
#include "syntax/highlighter.h"
#include "text/buffer.h"
#if __has_include("syntax/memory.h")
#include "syntax/memory.h"
#endif

#include "support/memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace kiv::syntax;
using namespace kiv::syntax::highlighter;

namespace {

constexpr std::size_t FIVE_MB = 5u << 20;
constexpr std::size_t VISIBLE_ROWS = 60;

std::string cpp_source(std::size_t bytes) {
    std::string out = "#include <vector>\n#include <string>\n\nnamespace app {\n";
    for (int i = 0; out.size() < bytes; ++i) {
        std::string n = std::to_string(i);
        out += "// Item " + n + " keeps a list of values.\nclass Item" + n +
               " {\npublic:\n    explicit Item" + n +
               "(int seed) : seed_(seed) {}\n    int total() const {\n        int sum = 0;\n"
               "        for (int v : values_) sum += v * seed_;\n        return sum + " +
               n + ";\n    }\n    std::string name() const { return \"item-" + n +
               "\\n\"; }\nprivate:\n    int seed_;\n    std::vector<int> values_;\n};\n\n";
    }
    return out + "} // namespace app\n";
}

std::string json_source(std::size_t bytes) {
    std::string out = "[\n";
    for (int i = 0; out.size() < bytes; ++i)
        out += "  {\"id\": " + std::to_string(i) +
               ", \"name\": \"item\", \"tags\": [\"a\", \"b\"], \"ok\": true, \"score\": 1.5},\n";
    return out + "  {}\n]\n";
}

const std::string& source(LanguageId id) {
    static const std::string cpp = cpp_source(FIVE_MB);
    static const std::string json = json_source(FIVE_MB);
    return id == LanguageId::Cpp ? cpp : json;
}

void settle(Highlighter& h, kiv::text::Buffer& buffer) {
    while (!h.update(buffer)) {
    }
}

// Byte range of the 60 rows starting at the middle of the document.
Range visible_rows(const kiv::text::Buffer& buffer) {
    std::size_t line = buffer.line_count() / 2;
    return {buffer.line_start(line), buffer.line_start(line + VISIBLE_ROWS)};
}

void initial_parse_and_highlight(benchmark::State& state, LanguageId id) {
    (void)cache::grammar(id);
    kiv::text::Buffer buffer(source(id));
    for (auto _ : state) {
        Highlighter h = Highlighter::new_blocking(id);
        settle(h, buffer);
        benchmark::DoNotOptimize(h.highlights(visible_rows(buffer), buffer));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.len()));
}

// One keystroke in the middle, re-parsed incrementally on the calling thread, then only the
// changed ranges re-queried (clipped to the visible rows, as a view would).
void keystroke_reparse(benchmark::State& state, LanguageId id) {
    (void)cache::grammar(id);
    kiv::text::Buffer buffer(source(id));
    Highlighter h = Highlighter::new_blocking(id);
    settle(h, buffer);
    std::size_t middle = buffer.line_start(buffer.line_count() / 2) + 4;
    bool insert = true;
    std::size_t slices = 0, updates = 0;
    for (auto _ : state) {
        auto applied =
            insert ? buffer.edit({{{middle, middle}, "1"}}, {}, kiv::text::EditKind::Typing)
                   : buffer.edit({{{middle, middle + 1}, ""}}, {}, kiv::text::EditKind::Typing);
        benchmark::DoNotOptimize(applied);
        insert = !insert;
        do {
            ++slices;
        } while (!h.update(buffer));
        ++updates;
        Range rows = visible_rows(buffer);
        for (Range changed : h.changed_ranges()) {
            Range clipped{std::max(changed.start, rows.start), std::min(changed.end, rows.end)};
            if (clipped.start < clipped.end)
                benchmark::DoNotOptimize(h.highlights(clipped, buffer));
        }
    }
    state.counters["slices_per_keystroke"] =
        benchmark::Counter(static_cast<double>(slices) / static_cast<double>(updates));
}

// The parsing library alone on one keystroke: the tree edit and an incremental parse of a flat
// string, no budget, no queries.
class LibraryKeystroke {
public:
    LibraryKeystroke(LanguageId id, std::size_t at, TSPoint point)
        : base_(source(id)), inserted_(base_), at_(at), point_(point) {
        inserted_.insert(at, "1");
        ts_parser_set_language(parser_.get(), cache::grammar(id)->language);
        tree_.reset(ts_parser_parse_string(parser_.get(), nullptr, base_.data(),
                                           static_cast<uint32_t>(base_.size())));
    }
    void type(bool insert) {
        TSInputEdit edit{};
        edit.start_byte = static_cast<uint32_t>(at_);
        edit.start_point = point_;
        edit.old_end_byte = static_cast<uint32_t>(at_ + (insert ? 0 : 1));
        edit.old_end_point = {point_.row, point_.column + (insert ? 0u : 1u)};
        edit.new_end_byte = static_cast<uint32_t>(at_ + (insert ? 1 : 0));
        edit.new_end_point = {point_.row, point_.column + (insert ? 1u : 0u)};
        ts_tree_edit(tree_.get(), &edit);
        const std::string& text = insert ? inserted_ : base_;
        tree_.reset(ts_parser_parse_string(parser_.get(), tree_.get(), text.data(),
                                           static_cast<uint32_t>(text.size())));
    }

private:
    const std::string& base_;
    std::string inserted_;
    std::size_t at_;
    TSPoint point_;
    ParserPtr parser_{ts_parser_new()};
    TreePtr tree_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Our re-highlight of one keystroke beside the library's: deltas applied, budgeted slices over
// the rope until settled, and the visible rows queried as the editor draws them. The rope edit
// is the buffer's cost and is left out. The two run in turns, so that the load of a shared
// machine weighs on both alike; the time reported is ours, the counters give both medians.
void keystroke_rehighlight(benchmark::State& state, LanguageId id) {
    kiv::text::Buffer buffer(source(id));
    Highlighter h = Highlighter::new_blocking(id);
    settle(h, buffer);
    std::size_t line = buffer.line_count() / 2;
    std::size_t middle = buffer.line_start(line) + 4;
    LibraryKeystroke library(id, middle, {static_cast<uint32_t>(line), 4});
    bool insert = true;
    std::vector<double> ours, theirs, ratios;
    using Ms = std::chrono::duration<double, std::milli>;
    for (auto _ : state) {
        auto applied =
            insert ? buffer.edit({{{middle, middle}, "1"}}, {}, kiv::text::EditKind::Typing)
                   : buffer.edit({{{middle, middle + 1}, ""}}, {}, kiv::text::EditKind::Typing);
        benchmark::DoNotOptimize(applied);
        auto start = std::chrono::steady_clock::now();
        settle(h, buffer);
        benchmark::DoNotOptimize(h.highlights(visible_rows(buffer), buffer));
        auto ended = std::chrono::steady_clock::now();
        library.type(insert);
        auto library_ended = std::chrono::steady_clock::now();
        ours.push_back(Ms(ended - start).count());
        theirs.push_back(Ms(library_ended - ended).count());
        ratios.push_back(ours.back() / std::max(theirs.back(), 1e-9));
        state.SetIterationTime(std::chrono::duration<double>(ended - start).count());
        insert = !insert;
    }
    double a = median(ours), b = median(theirs);
    state.counters["ours_ms"] = a;
    state.counters["library_ms"] = b;
    // The median of each keystroke's own ratio: both halves of a pair ran moments apart.
    state.counters["ratio"] = median(ratios);
}

// The UI thread's share of a keystroke in a document with a parse thread: apply the deltas, post
// the request, collect a result if one is there.
void keystroke_ui_thread(benchmark::State& state, LanguageId id) {
    (void)cache::grammar(id);
    kiv::text::Buffer buffer(source(id));
    Highlighter h(id);
    while (!h.update(buffer)) {
    }
    std::size_t middle = buffer.line_start(buffer.line_count() / 2) + 4;
    bool insert = true;
    for (auto _ : state) {
        auto applied =
            insert ? buffer.edit({{{middle, middle}, "1"}}, {}, kiv::text::EditKind::Typing)
                   : buffer.edit({{{middle, middle + 1}, ""}}, {}, kiv::text::EditKind::Typing);
        benchmark::DoNotOptimize(applied);
        insert = !insert;
        benchmark::DoNotOptimize(h.update(buffer));
    }
}

void visible_spans(benchmark::State& state, LanguageId id) {
    (void)cache::grammar(id);
    kiv::text::Buffer buffer(source(id));
    Highlighter h = Highlighter::new_blocking(id);
    settle(h, buffer);
    Range rows = visible_rows(buffer);
    std::size_t spans = 0;
    for (auto _ : state) {
        auto result = h.highlights(rows, buffer);
        spans = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["spans"] = static_cast<double>(spans);
}

std::string markdown_source(std::size_t bytes) {
    std::string out = "---\ntitle: Notes\n---\n\n";
    for (int i = 0; out.size() < bytes; ++i) {
        std::string n = std::to_string(i);
        out += "## Section " + n + "\n\nSome *text* with `code` and a [link](https://x/" + n +
               ").\n\n```rust\nfn f" + n + "() -> u32 { " + n + " }\n```\n\n";
    }
    return out;
}

// A keystroke in a 200 KB Markdown file (under the parse-thread threshold): host slices on this
// thread, then the injection pass re-parses only the region that changed.
void markdown_keystroke(benchmark::State& state) {
    (void)cache::grammar(LanguageId::Markdown);
    (void)cache::grammar(LanguageId::MarkdownInline);
    (void)cache::grammar(LanguageId::Rust);
    (void)cache::grammar(LanguageId::Yaml);
    kiv::text::Buffer buffer(markdown_source(200'000));
    Highlighter h(LanguageId::Markdown);
    while (!h.update(buffer) || h.continue_injections()) {
    }
    std::size_t middle = buffer.line_start(buffer.line_count() / 2);
    bool insert = true;
    std::size_t calls = 0, keystrokes = 0;
    for (auto _ : state) {
        auto applied =
            insert ? buffer.edit({{{middle, middle}, "x"}}, {}, kiv::text::EditKind::Typing)
                   : buffer.edit({{{middle, middle + 1}, ""}}, {}, kiv::text::EditKind::Typing);
        benchmark::DoNotOptimize(applied);
        insert = !insert;
        do {
            ++calls;
        } while (!h.update(buffer) || h.continue_injections());
        ++keystrokes;
    }
    state.counters["frames_per_keystroke"] =
        benchmark::Counter(static_cast<double>(calls) / static_cast<double>(keystrokes));
}

// One Markdown line of `kb` KiB: nested emphasis ("*a **a " repeated, shape 0), a run of
// asterisks after a word (shape 1), plain words (shape 2), or the nested emphasis of shape 0
// wrapped into a paragraph of 70-byte lines (shape 3), highlighted in an editor's highlighter
// until settled and drawn whole. ui_ms is the longest single call on the calling thread (a
// frame's stall). The peak resident size is the process's, so run one case at a time
// (scripts/bench-markdown-lines does).
void markdown_one_line(benchmark::State& state) {
    (void)cache::grammar(LanguageId::Markdown);
    (void)cache::grammar(LanguageId::MarkdownInline);
    const std::size_t bytes = std::size_t(state.range(0)) << 10;
    const int shape = int(state.range(1));
    const char* unit = shape == 1 ? "*" : shape == 2 ? "word a " : "*a **a ";
    // A line of asterisks alone would be a thematic break.
    std::string line = shape == 1 ? "a " : "";
    while (line.size() < bytes) {
        line += unit;
        if (shape == 3 && line.size() % 71 >= 64)
            line += "\n";
    }
    kiv::text::Buffer buffer("# Title\n\n" + line + "\n\nAfter *the* line.\n");
    double longest = 0;
    std::size_t spans = 0;
    auto timed = [&](auto&& f) {
        auto start = std::chrono::steady_clock::now();
        f();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        longest = std::max(longest, took.count());
    };
    for (auto _ : state) {
        Highlighter h(LanguageId::Markdown);
        for (bool more = true; more;)
            timed([&] { more = !h.update(buffer) || h.continue_injections(); });
        timed([&] {
            auto result = h.highlights({0, buffer.len()}, buffer);
            spans = result.size();
            benchmark::DoNotOptimize(result);
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.len()));
    state.counters["ui_ms"] = longest;
    state.counters["spans"] = double(spans);
    state.counters["peak_MB"] = double(kiv::bench::status_kib("VmHWM:")) / 1024.0;
}

// Highlighting memory against size: `files` editor highlighters of `mb` MB each, C (language 0)
// or Markdown (language 1), opened together and highlighted until settled on their parse threads.
// peak_MB is the process's peak resident size, so run one case at a time
// (scripts/bench-highlight-memory does, under an address-space cap). Set KIV_BENCH_MEMORY_MB to
// bound highlighting as a machine of that much memory would.
std::string memory_source(int language, std::size_t bytes) {
    return language == 0 ? cpp_source(bytes) : markdown_source(bytes);
}

void highlight_memory(benchmark::State& state) {
    const auto files = std::size_t(state.range(0));
    const std::size_t bytes = std::size_t(state.range(1)) << 20;
    const LanguageId id = state.range(2) == 0 ? LanguageId::Cpp : LanguageId::Markdown;
    for (LanguageId l : {id, LanguageId::MarkdownInline, LanguageId::Rust, LanguageId::Yaml})
        (void)cache::grammar(l);
#if __has_include("syntax/memory.h")
    if (const char* machine = std::getenv("KIV_BENCH_MEMORY_MB")) {
        const std::uint64_t total = std::stoull(machine) << 20;
        memory::set_limits_for_testing(total / 4, total / 2);
    }
#endif
    std::vector<kiv::text::Buffer> buffers;
    for (std::size_t i = 0; i < files; ++i)
        buffers.emplace_back(memory_source(int(state.range(2)), bytes) + std::to_string(i));
    std::size_t plain = 0;
    for (auto _ : state) {
        std::vector<Highlighter> highlighters;
        for (std::size_t i = 0; i < files; ++i)
            highlighters.emplace_back(id);
        for (bool more = true; more;) {
            more = false;
            for (std::size_t i = 0; i < files; ++i)
                if (!highlighters[i].update(buffers[i]) || highlighters[i].continue_injections())
                    more = true;
            if (more)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        plain = 0;
        for (const Highlighter& h : highlighters)
            plain += h.tree() == nullptr;
    }
    state.counters["text_MB"] = double(files * bytes) / double(1 << 20);
    state.counters["plain_files"] = double(plain);
    state.counters["peak_MB"] = double(kiv::bench::status_kib("VmHWM:")) / 1024.0;
}

} // namespace

BENCHMARK(markdown_keystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(highlight_memory)
    ->ArgNames({"files", "mb", "language"})
    ->ArgsProduct({{1}, {1, 2, 5, 10, 20, 40}, {0, 1}})
    ->Args({10, 10, 0})
    ->Args({50, 10, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(markdown_one_line)
    ->ArgNames({"kb", "shape"})
    ->ArgsProduct({{7, 14, 28, 112, 240}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(initial_parse_and_highlight, cpp_5mb, LanguageId::Cpp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(initial_parse_and_highlight, json_5mb, LanguageId::Json)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(keystroke_reparse, cpp_5mb, LanguageId::Cpp)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystroke_reparse, json_5mb, LanguageId::Json)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystroke_rehighlight, cpp_5mb, LanguageId::Cpp)
    ->UseManualTime()
    ->Iterations(80)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystroke_rehighlight, json_5mb, LanguageId::Json)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystroke_ui_thread, cpp_5mb, LanguageId::Cpp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(keystroke_ui_thread, json_5mb, LanguageId::Json)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(visible_spans, cpp_5mb, LanguageId::Cpp)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(visible_spans, json_5mb, LanguageId::Json)->Unit(benchmark::kMicrosecond);
