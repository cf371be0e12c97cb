// A diagram block's text: the parser of every diagram kind, then the text sizing of flowcharts,
// the pie and sequence layouts with fixed text metrics, and the meshes of their primitives.
#include "check.h"
#include "markdown/diagram/flow_text.h"
#include "markdown/diagram/layout.h"
#include "markdown/diagram/mesh.h"
#include "markdown/diagram/parse.h"
#include "markdown/diagram/sequence_layout.h"

#include <cmath>
#include <numeric>

namespace {

class FixedMeasure final : public kiv::markdown::mermaid::layout::Measure {
public:
    float width(std::string_view text, float font_size) override {
        std::size_t widest = 0, run = 0;
        for (char c : text) {
            run = c == '\n' ? 0 : run + 1;
            widest = std::max(widest, run);
        }
        return static_cast<float>(widest) * font_size * 0.6f;
    }
    float title_width(std::string_view text) override {
        return static_cast<float>(text.size()) * 7.0f;
    }
};

// Every mesh index names one of its mesh's vertices.
void check_meshes(const kiv::markdown::mermaid::layout::DiagramLayout& laid) {
    for (const auto& prim : laid.prims)
        for (const auto& m : kiv::markdown::mermaid::mesh::build(prim)) {
            kiv::fuzz::check(m.vertices.size() <= kiv::markdown::mermaid::mesh::MAX_MESH_VERTICES,
                             "a mesh fits 16-bit indices");
            for (std::uint16_t i : m.indices)
                kiv::fuzz::check(i < m.vertices.size(), "a mesh index names a vertex");
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::markdown::mermaid;
    auto parsed = parse::parse(kiv::fuzz::text_of(data, size));
    if (!parsed) {
        kiv::fuzz::check(!parsed.error().empty(), "a parse error has a message");
        return 0;
    }
    FixedMeasure measure;
    if (auto* flow = std::get_if<parse::FlowGraph>(&*parsed)) {
        (void)layout::prepare_flow(*flow, measure);
    } else if (auto* pie = std::get_if<parse::PieChart>(&*parsed)) {
        layout::DiagramLayout laid = layout::layout_pie(*pie, measure);
        kiv::fuzz::check(std::isfinite(laid.width) && std::isfinite(laid.height),
                         "a pie chart has a finite size");
        check_meshes(laid);
    } else if (auto* seq = std::get_if<parse::SeqDiagram>(&*parsed)) {
        layout::DiagramLayout laid = layout::layout_sequence(*seq, measure);
        kiv::fuzz::check(std::isfinite(laid.width) && std::isfinite(laid.height),
                         "a sequence diagram has a finite size");
        if (laid.row_heights) {
            const auto& rows = *laid.row_heights;
            kiv::fuzz::check(rows.size() == seq->items.size() + 1, "one band per item");
            float sum = std::accumulate(rows.begin(), rows.end(), 0.f);
            kiv::fuzz::check(std::abs(sum - laid.height) <= 1e-3f * std::max(laid.height, 1.f),
                             "the bands add up to the height");
        }
        check_meshes(laid);
    }
    return 0;
}
