// A diagram block's text: the parser of every diagram kind, then the text sizing of flowcharts,
// the pie and sequence layouts with fixed text metrics, and the meshes of their primitives.
#include "check.h"
#include "markdown/diagram/fixed_measure.h"
#include "markdown/diagram/flow_text.h"
#include "markdown/diagram/layout.h"
#include "markdown/diagram/mesh.h"
#include "markdown/diagram/parse.h"
#include "markdown/diagram/sequence_layout.h"

#include <cmath>
#include <numeric>

namespace {

// Every mesh index names one of its mesh's vertices.
void check_meshes(const kiv::markdown::diagram::layout::DiagramLayout& laid) {
    for (const auto& prim : laid.prims)
        for (const auto& m : kiv::markdown::diagram::mesh::build(prim)) {
            kiv::fuzz::check(m.vertices.size() <= kiv::markdown::diagram::mesh::MAX_MESH_VERTICES,
                             "a mesh fits 16-bit indices");
            // A mesh without vertices passes only if it has no indices either, since even index 0
            // fails the comparison with a size of 0.
            for (std::uint16_t i : m.indices)
                kiv::fuzz::check(i < m.vertices.size(), "a mesh index names a vertex");
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::markdown::diagram;
    auto parsed = parse::parse(kiv::fuzz::text_of(data, size));
    if (!parsed) {
        // Text that is no diagram is an ordinary outcome here; the run stops only when the refusal
        // comes without a message.
        kiv::fuzz::check(!parsed.error().empty(), "a parse error has a message");
        return 0;
    }
    layout::FixedMeasure measure;
    // Each get_if gives null unless the parsed variant holds that kind, so at most one branch
    // runs, and a kind without a branch has only its parser exercised.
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
            // The list holds one band more than there are items: three items need four bands, and
            // a diagram without items still needs one.
            kiv::fuzz::check(rows.size() == seq->items.size() + 1, "one band per item");
            // The float start value matters: accumulate sums in the type of its initial value, so
            // a plain 0 would cut every partial sum to an integer.
            float sum = std::accumulate(rows.begin(), rows.end(), 0.f);
            // Rounding grows with the height, so the tolerance does too: a height of 500 allows a
            // difference of 0.5, while heights below 1 keep a fixed 0.001.
            kiv::fuzz::check(std::abs(sum - laid.height) <= 1e-3f * std::max(laid.height, 1.f),
                             "the bands add up to the height");
        }
        check_meshes(laid);
    }
    return 0;
}
