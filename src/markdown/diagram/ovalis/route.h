// Ovalis edge routing: which side of its end nodes every edge attaches to and where, shared
// trunks for three or more alike edges, grid routes for the rest, edge labels, group boxes grown
// around their own routes, and the scene moved clear of the top and left margins.
#pragma once

#include "markdown/diagram/model.h"
#include "markdown/diagram/ovalis/scene.h"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kiv::markdown::diagram::ovalis {

using EdgeEnds = std::pair<std::size_t, std::size_t>; // (from, to) node indices

// Routes every visible edge of the placed scene and places its labels; returns one padding
// request per group, or the message that fails the whole diagram. `parents` holds the container
// of every node and group (the root is nodes + groups).
std::expected<std::vector<Padding>, std::string>
route_edges(const parse::FlowGraph& graph, std::span<const EdgeEnds> edges,
            std::span<const std::size_t> parents, std::span<const Size> label_sizes,
            bool horizontal, bool reversed, Scene& scene);

// What an edge's route keeps away from: node rectangles (its own ends closer), group title boxes,
// and the boxes of groups that hold neither end.
std::vector<Rect> edge_obstacles(const Scene& scene, std::span<const std::size_t> parents,
                                 std::size_t from, std::size_t to);

// `side` when the point 22 px outside it is free, else the first free one of Left, Right, Top,
// Bottom (or `side` again when all are covered).
Side pick_free_side(std::span<const Rect> nodes, std::span<const Rect> obstacles, std::size_t node,
                    Side side);

// Grows each group box (innermost first) around the routes of the edges inside it when that
// clashes with nothing more than before; returns the paddings that would make room for them.
std::vector<Padding> enclose_routes(std::span<const EdgeEnds> edges,
                                    std::span<const std::size_t> parents, Scene& scene);

// The box of a label of size (w, h) on the route, clear of `obstacles`, or none.
std::optional<Rect> place_label(std::span<const Point> points, std::span<const Rect> obstacles,
                                float w, float h, bool horizontal);

// A label that fits nowhere near its route: the nearest free box farther out beside it, with the
// leader line that ties it to the route, else a box on the route's middle with no leader. Never
// fails, so a crowded spot cannot turn the whole diagram into an error.
struct LooseLabel {
    Rect box;
    std::vector<Point> leader;
};
LooseLabel place_label_loose(std::span<const Point> points, std::span<const Rect> obstacles,
                             float w, float h, bool horizontal);

} // namespace kiv::markdown::diagram::ovalis
