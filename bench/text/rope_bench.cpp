// Rope operations the highlighter and the editor lean on: chunked reads from an offset, cheap
// copies, and typing at one place in a large document.
#include "text/buffer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kiv::text;

const Rope& ten_megabytes() {
    static const Rope rope = [] {
        std::string text;
        for (int i = 0; text.size() < (10u << 20); ++i)
            text += "    let value_" + std::to_string(i) + " = compute(x, y); // caf\xC3\xA9\n";
        return Rope(text);
    }();
    return rope;
}

// Reading the whole text the way a parser's input callback does: one chunk_at per chunk.
void ChunkAtSequentialRead(benchmark::State& state) {
    const Rope& rope = ten_megabytes();
    for (auto _ : state) {
        std::size_t offset = 0, sum = 0;
        while (offset < rope.len()) {
            Chunk c = rope.chunk_at(offset);
            sum += static_cast<unsigned char>(c.text[offset - c.start]);
            offset = c.end();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rope.len()));
}
BENCHMARK(ChunkAtSequentialRead)->Unit(benchmark::kMillisecond);

// The same read with a cursor stepping from chunk to chunk.
void ChunkCursorSequentialRead(benchmark::State& state) {
    const Rope& rope = ten_megabytes();
    for (auto _ : state) {
        std::size_t sum = 0;
        for (ChunkCursor c = rope.chunks(0); c.valid(); c.next())
            sum += c.chunk().text.size();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rope.len()));
}
BENCHMARK(ChunkCursorSequentialRead)->Unit(benchmark::kMillisecond);

// A fork for another editor or a parse snapshot: shares every chunk.
void ForkBuffer(benchmark::State& state) {
    Buffer buffer;
    buffer.text = ten_megabytes();
    buffer.saved_text = buffer.text;
    for (auto _ : state) {
        Buffer copy = buffer.fork();
        benchmark::DoNotOptimize(copy.text.len());
    }
}
BENCHMARK(ForkBuffer);

// Typing 1,000 characters in the middle of a 10 MB document, one batch per character.
void TypingInTheMiddle(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Buffer buffer;
        buffer.text = ten_megabytes();
        std::size_t at = buffer.len() / 2;
        while (!buffer.text.is_char_boundary(at))
            --at;
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i) {
            auto done = buffer.edit({Edit{{at, at}, "x"}}, {{at, at}}, EditKind::Typing);
            benchmark::DoNotOptimize(done);
            ++at;
        }
    }
}
BENCHMARK(TypingInTheMiddle)->Unit(benchmark::kMillisecond);

} // namespace
