// The result of the Ovalis placement engine: node rectangles, group boxes and their title boxes,
// one orthogonal route per edge and the canvas size, all in diagram pixels (y down).
#pragma once

#include "markdown/diagram/layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kiv::markdown::diagram::ovalis {

using layout::Point;
using layout::Size;

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;

    float right() const { return x + w; }
    float bottom() const { return y + h; }
    float cx() const { return x + w / 2; }
    float cy() const { return y + h / 2; }
    Rect grown(float d) const { return {x - d, y - d, w + 2 * d, h + 2 * d}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A side of a node box, clockwise from the top.
enum class Side : std::uint8_t { Top = 0, Right = 1, Bottom = 2, Left = 3 };

// The routed polyline of one edge, from the source border to the target border; consecutive
// points differ in one coordinate only.
struct Route {
    std::vector<Point> points;
    // The tee points of a bundle trunk, drawn as sharp corners.
    std::vector<Point> junctions;
    std::optional<Rect> label;
    // A line from the route to a label that had to be set away from it; empty otherwise.
    std::vector<Point> leader;
    friend bool operator==(const Route&, const Route&) = default;
};

// One visible edge end on a node side, before ports are assigned.
struct Attachment {
    std::optional<std::uint64_t> bundle;
    std::size_t node = 0;
    std::size_t edge = 0;
    float order_key = 0; // where the far end lies along this side
    float span = 0;      // distance of the two end nodes along the flow axis
    bool is_source = false;
    Side side = Side::Top;
};

struct Scene {
    std::vector<Rect> nodes;
    std::vector<Rect> groups;
    std::vector<Rect> labels; // group title boxes
    std::vector<Route> routes;
    Size size;
    friend bool operator==(const Scene&, const Scene&) = default;
};

// Extra room inside a group box, requested when its own edges did not fit.
struct Padding {
    float left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Padding&, const Padding&) = default;
};

// Whether any side asks for room.
inline bool is_padded(const Padding& p) {
    return p.left > 0 || p.top > 0 || p.right > 0 || p.bottom > 0;
}

// The IEEE 754 total order of floats, so sorting is the same for every input (NaN included).
inline std::int32_t total_order_key(float f) {
    auto bits = std::bit_cast<std::int32_t>(f);
    return bits < 0 ? bits ^ 0x7fffffff : bits;
}
inline bool total_less(float a, float b) {
    return total_order_key(a) < total_order_key(b);
}

// Strict overlap of two rectangles, each edge pulled in by `tolerance`.
inline bool overlaps(const Rect& a, const Rect& b, float tolerance = 0) {
    return a.x < b.x + b.w - tolerance && b.x < a.x + a.w - tolerance &&
           a.y < b.y + b.h - tolerance && b.y < a.y + a.h - tolerance;
}

// Whether the axis-aligned piece from p to q passes through the interior of `r` (0.01 tolerance);
// running along a side is allowed.
inline bool crosses_interior(const Rect& r, Point p, Point q) {
    if (std::abs(q.x - p.x) < 0.01f)
        return r.x + 0.01f < p.x && p.x < r.x + r.w - 0.01f && std::max(p.y, q.y) > r.y + 0.01f &&
               std::min(p.y, q.y) < r.y + r.h - 0.01f;
    return r.y + 0.01f < p.y && p.y < r.y + r.h - 0.01f && std::max(p.x, q.x) > r.x + 0.01f &&
           std::min(p.x, q.x) < r.x + r.w - 0.01f;
}

// Whether `p` lies strictly inside `r` shrunk by 0.01.
inline bool strictly_inside(const Rect& r, Point p) {
    return r.x + 0.01f < p.x && p.x < r.x + r.w - 0.01f && r.y + 0.01f < p.y &&
           p.y < r.y + r.h - 0.01f;
}

} // namespace kiv::markdown::diagram::ovalis
