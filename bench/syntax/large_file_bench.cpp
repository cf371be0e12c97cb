// A large Rust file of the release benchmark's form (a comment line, then top-level `let` lines of
// 39 or 40 bytes) on the parse thread: the first parse, a keystroke near the start once it is
// done (beside the parsing library alone), and the same keystroke while the first parse runs.
#include "syntax/buffer_document.h"
#include "syntax/cache.h"
#include "syntax/highlighter.h"
#include "text/buffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace kiv::syntax;
using namespace kiv::syntax::highlighter;

namespace {

using Ms = std::chrono::duration<double, std::milli>;
using SteadyClock = std::chrono::steady_clock;

// The keystroke lands at byte 3, inside the leading comment, as the release benchmark's does.
constexpr std::size_t EDIT_AT = 3;

std::string release_fixture(std::size_t lines) {
    std::string out = "// release benchmark fixture, " + std::to_string(lines) + " lines\n";
    out.reserve(lines * 40);
    char line[64];
    for (std::size_t i = 1; i < lines; ++i) {
        std::snprintf(line, sizeof line, "let value_%07zu = %03zu + 1234567890%zu;%s\n", i,
                      i % 1000, i % 10, i % 2 ? " " : "");
        out += line;
    }
    return out;
}

// About `megabytes` MB of fixture: 25,316 lines make one MB (79 MB is 2,000,000 lines).
std::size_t lines_for(std::int64_t megabytes) {
    return static_cast<std::size_t>(megabytes) * 25'316;
}

// Resident memory of the process now, in MB.
double resident_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096 / 1e6;
}

void settle(Highlighter& h, kiv::text::Buffer& buffer) {
    while (!h.update(buffer))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void type_at_start(kiv::text::Buffer& buffer, bool insert) {
    auto applied =
        insert ? buffer.edit({{{EDIT_AT, EDIT_AT}, "B"}}, {}, kiv::text::EditKind::Typing)
               : buffer.edit({{{EDIT_AT, EDIT_AT + 1}, ""}}, {}, kiv::text::EditKind::Typing);
    benchmark::DoNotOptimize(applied);
}

// Opening until the parse thread delivers the tree.
void first_parse(benchmark::State& state) {
    (void)cache::grammar(LanguageId::Rust);
    kiv::text::Buffer buffer(release_fixture(lines_for(state.range(0))));
    // Kept to the end: a tree dropped is freed on its parse thread, beside the next parse.
    std::vector<Highlighter> done;
    const double before = resident_mb();
    for (auto _ : state) {
        auto start = SteadyClock::now();
        Highlighter h(LanguageId::Rust);
        settle(h, buffer);
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
        done.push_back(std::move(h));
    }
    // What each kept tree (and its parse thread's arena) holds resident.
    state.counters["resident_mb_per_parse"] =
        (resident_mb() - before) / static_cast<double>(state.iterations());
}

// The parsing library alone parsing the whole text from scratch: from a flat string, and through
// the rope's chunks as the parse thread reads it, without any progress callback.
void library_first_parse(benchmark::State& state) {
    (void)cache::grammar(LanguageId::Rust);
    std::string text = release_fixture(lines_for(state.range(0)));
    kiv::text::Buffer buffer(text);
    BufferDocument document(buffer);
    const bool from_rope = state.range(1) != 0;
    // The rope's reads are counted: the library should read whole leaves, not a byte at a time.
    struct Counted {
        TSInput inner;
        std::size_t reads = 0;
    } counted{document.input()};
    TSInput input = counted.inner;
    input.payload = &counted;
    input.read = [](void* payload, uint32_t byte, TSPoint point, uint32_t* read) {
        auto* c = static_cast<Counted*>(payload);
        ++c->reads;
        return c->inner.read(c->inner.payload, byte, point, read);
    };
    for (auto _ : state) {
        ParserPtr parser(ts_parser_new());
        ts_parser_set_language(parser.get(), cache::grammar(LanguageId::Rust)->language);
        auto start = SteadyClock::now();
        TreePtr tree(from_rope ? ts_parser_parse(parser.get(), nullptr, input)
                               : ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                                        static_cast<uint32_t>(text.size())));
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
        state.counters["resident_mb"] = resident_mb();
        benchmark::DoNotOptimize(tree);
    }
    if (from_rope)
        state.counters["bytes_per_read"] =
            static_cast<double>(text.size()) * state.iterations() /
            static_cast<double>(std::max<std::size_t>(counted.reads, 1));
}

// One keystroke after the first parse until the thread's tree is current, and the library's
// own edit and incremental parse of the same keystroke on a flat string, in turns.
void keystroke_after_first_parse(benchmark::State& state) {
    (void)cache::grammar(LanguageId::Rust);
    std::string base = release_fixture(lines_for(state.range(0)));
    std::string inserted = base.substr(0, EDIT_AT) + "B" + base.substr(EDIT_AT);
    kiv::text::Buffer buffer(base);
    Highlighter h(LanguageId::Rust);
    settle(h, buffer);

    ParserPtr parser(ts_parser_new());
    ts_parser_set_language(parser.get(), cache::grammar(LanguageId::Rust)->language);
    TreePtr tree(ts_parser_parse_string(parser.get(), nullptr, base.data(),
                                        static_cast<uint32_t>(base.size())));
    double library_ms = 0;
    bool insert = true;
    for (auto _ : state) {
        type_at_start(buffer, insert);
        auto start = SteadyClock::now();
        settle(h, buffer);
        auto ours = SteadyClock::now();

        TSInputEdit edit{};
        edit.start_byte = EDIT_AT;
        edit.start_point = {0, EDIT_AT};
        edit.old_end_byte = EDIT_AT + (insert ? 0 : 1);
        edit.old_end_point = {0, edit.old_end_byte};
        edit.new_end_byte = EDIT_AT + (insert ? 1 : 0);
        edit.new_end_point = {0, edit.new_end_byte};
        ts_tree_edit(tree.get(), &edit);
        const std::string& text = insert ? inserted : base;
        tree.reset(ts_parser_parse_string(parser.get(), tree.get(), text.data(),
                                          static_cast<uint32_t>(text.size())));
        library_ms += Ms(SteadyClock::now() - ours).count();

        state.SetIterationTime(std::chrono::duration<double>(ours - start).count());
        insert = !insert;
    }
    state.counters["library_ms"] = library_ms / static_cast<double>(state.iterations());
}

// A keystroke some milliseconds into the first parse (100: it restarts the parse; 600: past the
// time a first parse is kept), timed from the keystroke until the thread's tree is current.
void keystroke_during_first_parse(benchmark::State& state) {
    (void)cache::grammar(LanguageId::Rust);
    std::string base = release_fixture(lines_for(state.range(0)));
    std::vector<Highlighter> done;
    for (auto _ : state) {
        kiv::text::Buffer buffer(base);
        Highlighter h(LanguageId::Rust);
        (void)h.update(buffer);
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(1)));
        type_at_start(buffer, true);
        auto start = SteadyClock::now();
        settle(h, buffer);
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
        done.push_back(std::move(h));
    }
}

} // namespace

BENCHMARK(first_parse)
    ->Arg(2)
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
// The release benchmark's 79 MB file: each kept tree holds nearly 3 GB, so one at a time.
BENCHMARK(first_parse)->Arg(79)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(library_first_parse)
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({79, 0})
    ->Args({79, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(keystroke_after_first_parse)
    ->Arg(2)
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(keystroke_during_first_parse)
    ->Args({10, 100})
    ->Args({10, 600})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
