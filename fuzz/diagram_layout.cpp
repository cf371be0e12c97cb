// A diagram block's text through the parser and, for flowcharts and state diagrams, the whole
// Ovalis layout (placement, routing, labels, drawing) with fixed text metrics.
#include "check.h"
#include "markdown/diagram/fixed_measure.h"
#include "markdown/diagram/flow_text.h"
#include "markdown/diagram/flowchart_draw.h"
#include "markdown/diagram/parse.h"

#include <cmath>

namespace {

using namespace kiv::markdown::diagram;

bool finite(layout::Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parse::parse(kiv::fuzz::text_of(data, size));
    if (!parsed) {
        kiv::fuzz::check(!parsed.error().empty(), "a parse error has a message");
        return 0;
    }
    // The other diagram kinds end here, having passed through the parser alone.
    auto* flow = std::get_if<parse::FlowGraph>(&*parsed);
    if (!flow)
        return 0;
    layout::FixedMeasure measure;
    // The labels are measured first because paint_flow takes the prepared text along with the
    // graph.
    layout::FlowText text = layout::prepare_flow(*flow, measure);
    auto laid = layout::paint_flow(*flow, text);
    if (!laid) {
        kiv::fuzz::check(!laid.error().empty(), "a layout error has a message");
        return 0;
    }
    // A finite size could still be negative, hence the separate sign tests; zero is accepted.
    kiv::fuzz::check(std::isfinite(laid->width) && std::isfinite(laid->height) &&
                         laid->width >= 0 && laid->height >= 0,
                     "a flowchart has a finite size");
    // The anchors are optional, so their presence is tested before the count is read. One entry
    // comes on top of those for the graph's parts: three nodes, two edges and one subgraph need 1
    // + 3 + 2 + 1 = 7.
    kiv::fuzz::check(laid->anchors && laid->anchors->size() == 1 + flow->nodes.size() +
                                                                   flow->edges.size() +
                                                                   flow->subgraphs.size(),
                     "one anchor per node, edge and group");
    // Only the points of polylines are examined; a primitive of another type is passed over.
    for (const layout::Prim& prim : laid->prims)
        if (const auto* line = std::get_if<layout::Polyline>(&prim))
            for (layout::Point p : line->points)
                kiv::fuzz::check(finite(p), "edge points are finite");
    return 0;
}
