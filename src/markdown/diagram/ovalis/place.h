// Ovalis placement: a layered placement for small flowcharts and state diagrams. Cycles are
// broken, nodes layered by longest path, groups packed across the layers, ranks spaced along
// them, single-predecessor chains straightened, and the edges routed last.
#pragma once

#include "markdown/diagram/model.h"
#include "markdown/diagram/ovalis/scene.h"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kiv::markdown::diagram::ovalis {

inline constexpr std::size_t MAX_NODES = 256;
inline constexpr std::size_t MAX_EDGES = 1024;
inline constexpr std::size_t MAX_GROUPS = 64;

// A scene, and one padding request per group for a second placement.
struct Placement {
    Scene scene;
    std::vector<Padding> paddings;
};

// Places the graph with the measured node sizes, edge label sizes and group title widths (one per
// node, edge and group) and the given group paddings, then routes its edges. The same input always
// gives the same scene.
std::expected<Placement, std::string> place(const parse::FlowGraph& graph,
                                            std::span<const Size> node_sizes,
                                            std::span<const Size> label_sizes,
                                            std::span<const float> title_widths,
                                            std::span<const Padding> paddings);

// How many group boxes clash with foreign rectangles or sit on a node's port zone. `rects` holds
// the node rectangles, then the group boxes (from `first_group` on); `parent` gives every node's
// and group's container, the root being `rects.size()`.
std::size_t group_conflicts(std::span<const Rect> rects, std::span<const std::size_t> parent,
                            std::size_t first_group, std::span<const float> title_widths,
                            bool horizontal);

} // namespace kiv::markdown::diagram::ovalis
