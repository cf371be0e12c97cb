// Laying out and meshing large diagrams: a sequence diagram at the parser's caps (128
// participants, 2,048 items with frames, notes and activations) and a pie chart of 256 slices,
// with fixed text metrics.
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

parse::SeqDiagram big_sequence() {
    std::string text = "sequenceDiagram\nautonumber\n";
    for (int p = 0; p < 128; ++p)
        text += "participant P" + std::to_string(p) + "\n";
    int items = 0;
    for (int i = 0; items < 2040; ++i) {
        int a = i % 128, b = (i * 7 + 3) % 128;
        std::string from = "P" + std::to_string(a), to = "P" + std::to_string(b);
        if (i % 16 == 0) {
            text += "loop round " + std::to_string(i) + "\n";
            ++items;
        }
        text += from + "->>+" + to + ": request " + std::to_string(i) + "\n";
        text += to + "-->>-" + from + ": reply\n";
        text += "Note over " + from + "," + to + ": checked\n";
        items += 3;
        if (i % 16 == 15) {
            text += "end\n";
            ++items;
        }
    }
    auto parsed = parse::parse(text);
    return parsed ? std::get<parse::SeqDiagram>(*parsed) : parse::SeqDiagram{};
}

parse::PieChart big_pie() {
    std::string text = "pie showData\ntitle Slices\n";
    for (int i = 0; i < 256; ++i)
        text += "\"slice " + std::to_string(i) + "\" : " + std::to_string(1 + i % 17) + "\n";
    auto parsed = parse::parse(text);
    return parsed ? std::get<parse::PieChart>(*parsed) : parse::PieChart{};
}

void mesh_all(const layout::DiagramLayout& laid, benchmark::State& state) {
    std::size_t vertices = 0;
    for (const layout::Prim& prim : laid.prims)
        for (const mesh::Mesh& m : mesh::build(prim))
            vertices += m.vertices.size();
    benchmark::DoNotOptimize(vertices);
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["prims"] = static_cast<double>(laid.prims.size());
}

void BM_SequenceLayout(benchmark::State& state) {
    parse::SeqDiagram d = big_sequence();
    for (auto _ : state) {
        FixedMeasure measure;
        benchmark::DoNotOptimize(layout::layout_sequence(d, measure));
    }
}
BENCHMARK(BM_SequenceLayout)->Unit(benchmark::kMillisecond);

void BM_SequenceMeshes(benchmark::State& state) {
    FixedMeasure measure;
    layout::DiagramLayout laid = layout::layout_sequence(big_sequence(), measure);
    for (auto _ : state)
        mesh_all(laid, state);
}
BENCHMARK(BM_SequenceMeshes)->Unit(benchmark::kMillisecond);

void BM_PieMeshes(benchmark::State& state) {
    FixedMeasure measure;
    layout::DiagramLayout laid = layout::layout_pie(big_pie(), measure);
    for (auto _ : state)
        mesh_all(laid, state);
}
BENCHMARK(BM_PieMeshes)->Unit(benchmark::kMillisecond);

} // namespace
