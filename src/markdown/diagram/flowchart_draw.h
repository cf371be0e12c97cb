// Drawing a placed flowchart or state diagram: group boxes, edges with their heads, node outlines
// with decorations and labels, and the pills behind edge labels and group titles.
#pragma once

#include "markdown/diagram/layout.h"
#include "markdown/diagram/model.h"

#include <expected>
#include <string>

namespace kiv::markdown::diagram::layout {

// The drawing of the graph with its measured text, or the placement's message. Measures nothing,
// so it runs off the UI thread.
std::expected<DiagramLayout, std::string> paint_flow(const parse::FlowGraph& graph,
                                                     const FlowText& text);

} // namespace kiv::markdown::diagram::layout
