/*
 * Picks the layout by the alternative the parsed variant holds, a flowchart being measured first
 * and then placed and drawn; the closing std::get throws if anything but a pie chart reaches it.
 */
#include "markdown/diagram/diagram_layout.h"

#include "markdown/diagram/flow_text.h"
#include "markdown/diagram/flowchart_draw.h"
#include "markdown/diagram/sequence_layout.h"

namespace kiv::markdown::diagram::layout {

std::expected<DiagramLayout, std::string> layout(const parse::Diagram& diagram, Measure& measure) {
    if (const auto* flow = std::get_if<parse::FlowGraph>(&diagram))
        return paint_flow(*flow, prepare_flow(*flow, measure));
    if (const auto* sequence = std::get_if<parse::SeqDiagram>(&diagram))
        return layout_sequence(*sequence, measure);
    return layout_pie(std::get<parse::PieChart>(diagram), measure);
}

} // namespace kiv::markdown::diagram::layout
