// The large-document workload: load a 100 MB, 2-million-line file, insert a character at 1,000
// random positions, undo them all, and convert 1,000,000 random offsets to points and back; once
// with the rope-backed Buffer and once with a flat std::string, in the same run.
#include "support/memory.h"
#include "text/buffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kiv::text;
using Clock = std::chrono::steady_clock;

constexpr std::size_t target_bytes = 100u << 20;
constexpr std::size_t target_lines = 2'000'000;
constexpr int inserts = 1000;
constexpr int conversions = 1'000'000;

// The fixture file, written once per run: code-like lines of varying length with some non-ASCII.
const std::filesystem::path& large_file() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("kiv-bench-large-" + std::to_string(::getpid()) + ".txt");
        std::mt19937 rng(42);
        std::string text;
        text.reserve(target_bytes + 4096);
        const std::size_t average = target_bytes / target_lines; // 52 bytes
        const char* words[] = {"let",         "value",  "=", "compute(", "x,", "y);", "// note",
                               "caf\xC3\xA9", "return", "{", "}",        "if", "for", "self.items"};
        for (std::size_t line = 0; line < target_lines; ++line) {
            std::size_t want = average / 2 + rng() % average;
            std::size_t start = text.size();
            text.append(rng() % 4 * 4, ' ');
            while (text.size() - start + 1 < want) {
                text += words[rng() % std::size(words)];
                text += ' ';
            }
            text.back() = '\n';
        }
        std::ofstream(p, std::ios::binary) << text;
        std::atexit([] { std::filesystem::remove(large_file()); });
        return p;
    }();
    return path;
}

using kiv::bench::status_kib;

// Resident set size now and its peak since the last reset, in bytes (Linux /proc).
std::size_t rss_bytes() {
    return status_kib("VmRSS:") * 1024;
}
std::size_t peak_bytes() {
    return status_kib("VmHWM:") * 1024;
}
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Report {
    double load_ms = 0, insert_ms = 0, undo_ms = 0, convert_ms = 0;
    std::size_t file_bytes = 0, loaded_bytes = 0, peak = 0;
};

void publish(const Report& r, benchmark::State& state) {
    state.counters["load_ms"] = r.load_ms;
    state.counters["insert_ms"] = r.insert_ms;
    state.counters["undo_ms"] = r.undo_ms;
    state.counters["convert_ms"] = r.convert_ms;
    state.counters["file_MB"] = static_cast<double>(r.file_bytes) / (1 << 20);
    state.counters["loaded_MB"] = static_cast<double>(r.loaded_bytes) / (1 << 20);
    state.counters["loaded_x_file"] =
        static_cast<double>(r.loaded_bytes) / static_cast<double>(r.file_bytes);
    state.counters["peak_MB"] = static_cast<double>(r.peak) / (1 << 20);
}

std::vector<std::size_t> random_offsets(std::size_t count, std::size_t limit, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::size_t> out(count);
    for (auto& o : out)
        o = rng() % (limit + 1);
    return out;
}

void RopeBuffer(benchmark::State& state) {
    const auto& path = large_file();
    for (auto _ : state) {
        Report r;
        r.file_bytes = std::filesystem::file_size(path);
        reset_peak();
        std::size_t before = rss_bytes();
        auto t = Clock::now();
        Buffer buffer = Buffer::from_file(path).value();
        r.load_ms = ms_since(t);
        r.loaded_bytes = rss_bytes() - before;

        auto positions = random_offsets(inserts, r.file_bytes, 1);
        t = Clock::now();
        for (std::size_t at : positions) {
            at = std::min(at, buffer.len());
            while (!buffer.text.is_char_boundary(at))
                --at;
            auto done = buffer.edit({Edit{{at, at}, "x"}}, {{at, at}}, EditKind::Other);
            benchmark::DoNotOptimize(done);
        }
        r.insert_ms = ms_since(t);

        t = Clock::now();
        while (buffer.undo()) {
        }
        r.undo_ms = ms_since(t);
        if (buffer.len() != r.file_bytes)
            state.SkipWithError("undo did not restore the text");
        buffer.pending_deltas.clear();
        buffer.pending_edits.clear();

        auto offsets = random_offsets(conversions, buffer.len(), 2);
        t = Clock::now();
        std::size_t mismatches = 0;
        for (std::size_t o : offsets) {
            Point p = buffer.offset_to_point(o);
            mismatches += buffer.point_to_offset(p.line, p.column) != o;
        }
        r.convert_ms = ms_since(t);
        if (mismatches)
            state.SkipWithError("point conversion did not round-trip");
        r.peak = peak_bytes() - before;
        state.counters["rope_tree_MB"] =
            static_cast<double>(buffer.text.memory_usage()) / (1 << 20);
        publish(r, state);
    }
}

// The same workload on one flat string with a line-start index rebuilt when it is stale.
void FlatString(benchmark::State& state) {
    const auto& path = large_file();
    for (auto _ : state) {
        Report r;
        r.file_bytes = std::filesystem::file_size(path);
        reset_peak();
        std::size_t before = rss_bytes();
        auto t = Clock::now();
        std::string text;
        {
            std::ifstream in(path, std::ios::binary);
            text.resize(r.file_bytes);
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
        }
        std::vector<std::size_t> line_starts{0};
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                line_starts.push_back(i + 1);
        r.load_ms = ms_since(t);
        r.loaded_bytes = rss_bytes() - before;

        auto positions = random_offsets(inserts, r.file_bytes, 1);
        std::vector<std::size_t> undo;
        t = Clock::now();
        for (std::size_t at : positions) {
            at = std::min(at, text.size());
            while (at > 0 && at < text.size() &&
                   (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                --at;
            text.insert(at, 1, 'x');
            undo.push_back(at);
        }
        r.insert_ms = ms_since(t);
        t = Clock::now();
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
            text.erase(*it, 1);
        r.undo_ms = ms_since(t);

        auto offsets = random_offsets(conversions, text.size(), 2);
        t = Clock::now();
        // The edits moved every line start after them: rebuild the index once.
        line_starts.assign(1, 0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                line_starts.push_back(i + 1);
        std::size_t mismatches = 0;
        for (std::size_t o : offsets) {
            auto it = std::upper_bound(line_starts.begin(), line_starts.end(), o);
            std::size_t line = static_cast<std::size_t>(it - line_starts.begin()) - 1;
            std::size_t column = o - line_starts[line];
            // Back to an offset as the rope does it: the column clamped to the line's content.
            std::size_t content_end =
                line + 1 < line_starts.size() ? line_starts[line + 1] - 1 : text.size();
            mismatches += std::min(line_starts[line] + column, content_end) != o;
        }
        r.convert_ms = ms_since(t);
        benchmark::DoNotOptimize(mismatches);
        r.peak = peak_bytes() - before;
        publish(r, state);
    }
}

BENCHMARK(RopeBuffer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FlatString)->Iterations(1)->Unit(benchmark::kMillisecond);

// The conversions alone, on the loaded file untouched by edits: 1,000,000 random offsets to a
// point and back, with the rope-backed Buffer and with a flat string's line-start index (built
// outside the timing), one right after the other.
void OffsetConversions(benchmark::State& state) {
    const bool rope = state.range(0) == 0;
    static const Buffer buffer = Buffer::from_file(large_file()).value();
    static const std::vector<std::size_t> line_starts = [] {
        std::string text = buffer.text.to_string();
        std::vector<std::size_t> starts{0};
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                starts.push_back(i + 1);
        return starts;
    }();
    const std::size_t len = buffer.len();
    auto offsets = random_offsets(conversions, len, 2);
    std::size_t mismatches = 0;
    for (auto _ : state) {
        if (rope) {
            for (std::size_t o : offsets) {
                Point p = buffer.offset_to_point(o);
                mismatches += buffer.point_to_offset(p.line, p.column) != o;
            }
        } else {
            for (std::size_t o : offsets) {
                auto it = std::upper_bound(line_starts.begin(), line_starts.end(), o);
                std::size_t line = static_cast<std::size_t>(it - line_starts.begin()) - 1;
                std::size_t column = o - line_starts[line];
                std::size_t content_end =
                    line + 1 < line_starts.size() ? line_starts[line + 1] - 1 : len;
                mismatches += std::min(line_starts[line] + column, content_end) != o;
            }
        }
    }
    if (mismatches)
        state.SkipWithError("point conversion did not round-trip");
    state.SetLabel(rope ? "rope" : "flat string with a line index");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * conversions);
}
BENCHMARK(OffsetConversions)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One typed character at each of many carets spread over 100,000 lines, as the editor applies
// it: one batch, with the text before it still held elsewhere (the display and the status bar
// keep a copy), so every touched chunk is shared when the batch comes.
void TypeWithCarets(benchmark::State& state) {
    const auto carets = static_cast<std::size_t>(state.range(0));
    Buffer buffer([] {
        std::string text;
        for (std::size_t i = 0; i < 100'000; ++i)
            text += "    let value_" + std::to_string(i) + " = compute(x, y);\n";
        return text;
    }());
    std::vector<std::size_t> lines;
    for (std::size_t i = 0; i < carets; ++i)
        lines.push_back(i * (buffer.line_count() - 1) / carets);
    const bool first_key = state.range(1) != 0;
    const Rope loaded = buffer.text;
    Rope previous = buffer.text;
    for (auto _ : state) {
        // The first keystroke after placing the carets: every touched chunk is one of the loaded
        // text's, full size, so each edit splits it.
        if (first_key)
            buffer.text = loaded;
        std::vector<Edit> edits;
        std::vector<Range> before;
        edits.reserve(carets);
        for (std::size_t line : lines) {
            std::size_t at = buffer.line_start(line) + 8;
            edits.push_back({{at, at}, "a"});
            before.push_back({at, at});
        }
        auto done = buffer.edit(std::move(edits), std::move(before), EditKind::Typing);
        benchmark::DoNotOptimize(done);
        previous = buffer.text;
        buffer.pending_deltas.clear();
        buffer.display_changes.clear();
    }
    state.SetLabel(first_key ? "first keystroke" : "per keystroke");
}
BENCHMARK(TypeWithCarets)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace
