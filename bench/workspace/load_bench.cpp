// Opening a large file as a window does: load_document on a 79 MB, 2-million-line file, with LF
// and with CR LF line ends. Reports the time and the peak memory the load added, as a multiple of
// the file's size, read in slices on the machine's cores (threads:0) and in one piece (threads:1).
// Run one case per process (--benchmark_filter=crlf:0/threads:0) for a clean peak.
#include "support/memory.h"
#include "workspace/services/loading.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace kiv;
using Clock = std::chrono::steady_clock;

constexpr std::size_t target_bytes = 79u << 20;
constexpr std::size_t target_lines = 2'000'000;

// Code-like lines of varying length with some non-ASCII, written once per run and line style.
std::filesystem::path write_fixture(bool crlf) {
    auto path = std::filesystem::temp_directory_path() /
                ("kiv-bench-load-" + std::to_string(::getpid()) + (crlf ? "-crlf" : "") + ".txt");
    std::mt19937 rng(7);
    std::string text;
    text.reserve(target_bytes + 4096);
    const std::size_t average = target_bytes / target_lines;
    const char* words[] = {"let", "value",   "=",           "compute(",        "x,",
                           "y);", "// note", "caf\xC3\xA9", "return",          "{",
                           "}",   "if",      "for",         "\xF0\x9F\x98\x80"};
    for (std::size_t line = 0; line < target_lines; ++line) {
        std::size_t want = average / 2 + rng() % average;
        std::size_t start = text.size();
        text.append(rng() % 4 * 4, ' ');
        while (text.size() - start + 1 < want) {
            text += words[rng() % std::size(words)];
            text += ' ';
        }
        if (crlf)
            text.back() = '\r', text += '\n';
        else
            text.back() = '\n';
    }
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

using kiv::bench::status_kib;

void LoadDocument(benchmark::State& state) {
    const bool crlf = state.range(0) != 0;
    const workspace::SliceOptions slices{.threads = static_cast<unsigned>(state.range(1))};
    const std::filesystem::path path = write_fixture(crlf);
    const double file_bytes = static_cast<double>(std::filesystem::file_size(path));
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5"; // peak := current resident size
        const std::size_t before = status_kib("VmRSS:") * 1024;
        auto start = Clock::now();
        auto outcome = workspace::load_document({path, true}, slices);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const std::size_t peak = status_kib("VmHWM:") * 1024 - before;
        const std::size_t kept = status_kib("VmRSS:") * 1024 - before;
        if (!outcome || !std::holds_alternative<text::Buffer>(*outcome)) {
            state.SkipWithError("the file did not load");
            break;
        }
        state.counters["load_ms"] = ms;
        state.counters["file_MB"] = file_bytes / (1 << 20);
        state.counters["peak_x_file"] = static_cast<double>(peak) / file_bytes;
        state.counters["kept_x_file"] = static_cast<double>(kept) / file_bytes;
    }
    std::filesystem::remove(path);
}

BENCHMARK(LoadDocument)
    ->ArgNames({"crlf", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
