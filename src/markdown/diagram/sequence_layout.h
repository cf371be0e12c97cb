// The layout of a sequence diagram: participants become columns spaced to fit the message texts,
// every item moves a cursor down, and frames and activation bars are collected on the way and
// drawn at the end.
#pragma once

#include "markdown/diagram/layout.h"
#include "markdown/diagram/model.h"

namespace kiv::markdown::diagram::layout {

// Lays the diagram out in one top-to-bottom pass; never fails. `row_heights` holds the header
// band and one band per item (0 for an item that draws nothing), adding up to the height.
DiagramLayout layout_sequence(const parse::SeqDiagram& diagram, Measure& measure);

} // namespace kiv::markdown::diagram::layout
