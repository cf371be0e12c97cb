// Laying out flowcharts with the Ovalis engine: one at the engine's limit (256 nodes, 1,024
// edges, 64 groups) and one of 50 nodes, stage by stage. Text is measured with fixed metrics, as
// the window's text system is not available here. With a file argument (`bench_diagram
// chart.mmd`) it times each stage of that diagram once instead: parsing, sizing, layout and
// meshes, for any diagram kind (with `--routes` after the file it also prints every drawn line's
// points); `bench_diagram --write-charts DIR` writes the limit chart, one of half its size (128
// nodes) and the 50-node one there.
#include "markdown/diagram/diagram_layout.h"
#include "markdown/diagram/fixed_measure.h"
#include "markdown/diagram/flow_charts.h"
#include "markdown/diagram/flow_text.h"
#include "markdown/diagram/flowchart_draw.h"
#include "markdown/diagram/mesh.h"
#include "markdown/diagram/parse.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace kiv::markdown::diagram;

using charts::Chart;

const std::string& at_limit() {
    static const std::string text = charts::at_limit().mermaid;
    return text;
}
const std::string& fifty() {
    static const std::string text = charts::fifty().mermaid;
    return text;
}

void bench_parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(parse::parse(text));
}

void bench_layout(benchmark::State& state, const std::string& text) {
    auto parsed = parse::parse(text);
    const auto& graph = std::get<parse::FlowGraph>(*parsed);
    layout::FixedMeasure measure;
    layout::FlowText sizes = layout::prepare_flow(graph, measure);
    for (auto _ : state) {
        auto laid = layout::paint_flow(graph, sizes);
        if (!laid)
            state.SkipWithError(laid.error().c_str());
        benchmark::DoNotOptimize(laid);
    }
}

void bench_sizing(benchmark::State& state, const std::string& text) {
    auto parsed = parse::parse(text);
    const auto& graph = std::get<parse::FlowGraph>(*parsed);
    for (auto _ : state) {
        layout::FixedMeasure measure;
        benchmark::DoNotOptimize(layout::prepare_flow(graph, measure));
    }
}

// The meshes of every primitive of the laid-out diagram, as the painter asks for them.
void bench_meshes(benchmark::State& state, const std::string& text) {
    auto parsed = parse::parse(text);
    const auto& graph = std::get<parse::FlowGraph>(*parsed);
    layout::FixedMeasure measure;
    auto laid = layout::paint_flow(graph, layout::prepare_flow(graph, measure));
    if (!laid) {
        state.SkipWithError(laid.error().c_str());
        return;
    }
    for (auto _ : state)
        for (const layout::Prim& prim : laid->prims)
            benchmark::DoNotOptimize(mesh::build(prim));
}

void BM_ParseAtLimit(benchmark::State& state) {
    bench_parse(state, at_limit());
}
void BM_SizingAtLimit(benchmark::State& state) {
    bench_sizing(state, at_limit());
}
void BM_LayoutAtLimit(benchmark::State& state) {
    bench_layout(state, at_limit());
}
void BM_MeshesAtLimit(benchmark::State& state) {
    bench_meshes(state, at_limit());
}
void BM_Parse50(benchmark::State& state) {
    bench_parse(state, fifty());
}
void BM_Layout50(benchmark::State& state) {
    bench_layout(state, fifty());
}

BENCHMARK(BM_ParseAtLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SizingAtLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutAtLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshesAtLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout50)->Unit(benchmark::kMillisecond);

int time_file(const char* path, bool with_routes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    auto t0 = Clock::now();
    auto parsed = parse::parse(text);
    auto t1 = Clock::now();
    std::printf("parse   %9.3f ms\n", ms(t0, t1));
    if (!parsed) {
        std::printf("mermaid: %s\n", parsed.error().c_str());
        return 0;
    }
    layout::FixedMeasure measure;
    std::expected<layout::DiagramLayout, std::string> laid;
    auto t2 = t1;
    if (const auto* graph = std::get_if<parse::FlowGraph>(&*parsed)) {
        layout::FlowText sizes = layout::prepare_flow(*graph, measure);
        t2 = Clock::now();
        laid = layout::paint_flow(*graph, sizes);
    } else {
        laid = layout::layout(*parsed, measure);
    }
    auto t3 = Clock::now();
    std::printf("sizing  %9.3f ms\nlayout  %9.3f ms\n", ms(t1, t2), ms(t2, t3));
    if (!laid) {
        std::printf("mermaid: %s\n", laid.error().c_str());
        return 0;
    }
    std::size_t meshes = 0;
    for (const layout::Prim& prim : laid->prims)
        meshes += mesh::build(prim).size();
    auto t4 = Clock::now();
    std::printf("meshes  %9.3f ms\n%zu primitives, %zu meshes, %.0f x %.0f px\n", ms(t3, t4),
                laid->prims.size(), meshes, laid->width, laid->height);
    if (with_routes) {
        // The drawn lines, one per line of output, for the comparison script's metrics.
        for (const layout::Prim& prim : laid->prims)
            if (const auto* line = std::get_if<layout::Polyline>(&prim)) {
                std::printf("route");
                for (const layout::Point& p : line->points)
                    std::printf(" %.2f %.2f", p.x, p.y);
                std::printf("\n");
            }
    }
    return 0;
}

// Writes the benchmark charts, as diagram source and as the layered layout tool's input.
int write_charts(const std::string& dir) {
    const std::pair<const char*, Chart> written[] = {
        {"at_limit", charts::at_limit()}, {"half", charts::half()}, {"fifty", charts::fifty()}};
    for (const auto& [name, c] : written)
        for (const auto& [ext, text] : {std::pair{".mmd", &c.mermaid}, {".dot", &c.dot}}) {
            const std::string path = dir + "/" + name + ext;
            std::ofstream out(path, std::ios::binary);
            if (!(out << *text)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-charts")
        return write_charts(argv[2]);
    if (argc == 2 && argv[1][0] != '-')
        return time_file(argv[1], false);
    if (argc == 3 && argv[1][0] != '-' && std::string(argv[2]) == "--routes")
        return time_file(argv[1], true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
