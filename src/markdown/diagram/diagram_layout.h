// From a parsed diagram to its layout record, whatever its kind.
#pragma once

#include "markdown/diagram/layout.h"
#include "markdown/diagram/model.h"

#include <expected>
#include <string>

namespace kiv::markdown::diagram::layout {

// Flowcharts and state diagrams are sized and placed (the only kind that can fail: the
// placement's message), sequence diagrams and pie charts laid out directly.
std::expected<DiagramLayout, std::string> layout(const parse::Diagram& diagram, Measure& measure);

} // namespace kiv::markdown::diagram::layout
