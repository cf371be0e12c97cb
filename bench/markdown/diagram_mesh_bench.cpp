// Laying out and meshing large sequence diagrams and pie charts at several sizes, with fixed text
// metrics: a sequence diagram of `participants` × `items` (messages with activations, notes and
// loop frames) and a pie chart of `slices`, up to the parser's caps. Both are laid out on the UI
// thread when the preview first shows them, and their meshes are built there too, at paint, for
// the primitives in view (a lifeline is one primitive as tall as the diagram); these figures
// size the caps.
#include "markdown/diagram/fixed_measure.h"
#include "markdown/diagram/layout.h"
#include "markdown/diagram/mesh.h"
#include "markdown/diagram/parse.h"
#include "markdown/diagram/sequence_layout.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kiv::markdown::diagram;

using layout::FixedMeasure;

parse::SeqDiagram big_sequence(int participants, int items) {
    std::string text = "sequenceDiagram\nautonumber\n";
    for (int p = 0; p < participants; ++p)
        text += "participant P" + std::to_string(p) + "\n";
    int count = 0;
    for (int i = 0; count + 5 <= items; ++i) {
        int a = i % participants, b = (i * 7 + 3) % participants;
        std::string from = "P" + std::to_string(a), to = "P" + std::to_string(b);
        if (i % 16 == 0) {
            text += "loop round " + std::to_string(i) + "\n";
            ++count;
        }
        text += from + "->>+" + to + ": request " + std::to_string(i) + "\n";
        text += to + "-->>-" + from + ": reply\n";
        text += "Note over " + from + "," + to + ": checked\n";
        count += 3;
        if (i % 16 == 15) {
            text += "end\n";
            ++count;
        }
    }
    auto parsed = parse::parse(text);
    return parsed ? std::get<parse::SeqDiagram>(*parsed) : parse::SeqDiagram{};
}

parse::PieChart big_pie(int slices) {
    std::string text = "pie showData\ntitle Slices\n";
    for (int i = 0; i < slices; ++i)
        text += "\"slice " + std::to_string(i) + "\" : " + std::to_string(1 + i % 17) + "\n";
    auto parsed = parse::parse(text);
    return parsed ? std::get<parse::PieChart>(*parsed) : parse::PieChart{};
}

void mesh_all(const layout::DiagramLayout& laid, benchmark::State& state) {
    std::size_t vertices = 0;
    for (auto _ : state)
        for (const layout::Prim& prim : laid.prims)
            for (const mesh::Mesh& m : mesh::build(prim))
                vertices += m.vertices.size();
    benchmark::DoNotOptimize(vertices);
    state.counters["vertices"] =
        static_cast<double>(vertices) / static_cast<double>(state.iterations());
    state.counters["prims"] = static_cast<double>(laid.prims.size());
    state.counters["width"] = laid.width;
}

void sequence_sizes(benchmark::internal::Benchmark* b) {
    for (int participants : {16, 64, 128, 256, 1000})
        for (int items : {512, 2048, 4096, 8192})
            if (participants * items <= 524'288)
                b->Args({participants, items});
}

void BM_SequenceLayout(benchmark::State& state) {
    parse::SeqDiagram d =
        big_sequence(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (d.participants.empty())
        state.SkipWithError("refused by the parser");
    for (auto _ : state) {
        FixedMeasure measure;
        benchmark::DoNotOptimize(layout::layout_sequence(d, measure));
    }
}
BENCHMARK(BM_SequenceLayout)
    ->Apply(sequence_sizes)
    ->ArgNames({"participants", "items"})
    ->Unit(benchmark::kMillisecond);

void BM_SequenceMeshes(benchmark::State& state) {
    FixedMeasure measure;
    layout::DiagramLayout laid = layout::layout_sequence(
        big_sequence(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))), measure);
    mesh_all(laid, state);
}
BENCHMARK(BM_SequenceMeshes)
    ->Apply(sequence_sizes)
    ->ArgNames({"participants", "items"})
    ->Unit(benchmark::kMillisecond);

void BM_PieLayout(benchmark::State& state) {
    parse::PieChart pie = big_pie(static_cast<int>(state.range(0)));
    if (pie.slices.empty())
        state.SkipWithError("refused by the parser");
    for (auto _ : state) {
        FixedMeasure measure;
        benchmark::DoNotOptimize(layout::layout_pie(pie, measure));
    }
}
BENCHMARK(BM_PieLayout)
    ->RangeMultiplier(2)
    ->Range(256, 2048)
    ->ArgName("slices")
    ->Unit(benchmark::kMillisecond);

void BM_PieMeshes(benchmark::State& state) {
    FixedMeasure measure;
    layout::DiagramLayout laid =
        layout::layout_pie(big_pie(static_cast<int>(state.range(0))), measure);
    mesh_all(laid, state);
}
BENCHMARK(BM_PieMeshes)
    ->RangeMultiplier(2)
    ->Range(256, 2048)
    ->ArgName("slices")
    ->Unit(benchmark::kMillisecond);

} // namespace
