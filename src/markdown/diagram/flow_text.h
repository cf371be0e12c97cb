// Sizes of everything a flowchart places: node boxes from their wrapped labels, edge-label
// pills and group titles, all measured through `Measure` before placement starts.
#pragma once

#include "markdown/diagram/layout.h"
#include "markdown/diagram/model.h"

#include <string_view>

namespace kiv::markdown::diagram::layout {

// Every node, edge label and group title of the graph, measured.
FlowText prepare_flow(const parse::FlowGraph& graph, Measure& measure);

// Greedy word wrapping to `max_width`; a word longer than a line is broken between grapheme
// clusters. Every line feed starts a paragraph, and every paragraph gives at least one line.
MeasuredText wrapped_text(Measure& measure, std::string_view text, float font_size,
                          float max_width);

// The lines of `text` at 13 px, unwrapped.
MeasuredText text_block(Measure& measure, std::string_view text);

// The box of a node around text of the given extent; `horizontal` for left-right layouts.
Size node_size(parse::NodeShape shape, float text_width, float text_height, bool horizontal);

} // namespace kiv::markdown::diagram::layout
