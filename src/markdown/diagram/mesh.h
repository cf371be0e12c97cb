// Triangle meshes of the drawing primitives: fills through the GLU tessellator (odd winding),
// strokes with miter joins and butt caps and dashes from our own stroker. Each mesh carries its
// bounds so the painter can skip what lies outside the visible area.
#pragma once

#include "markdown/diagram/layout.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kiv::markdown::diagram::mesh {

using layout::ColorRole;
using layout::Point;

// An axis-aligned box: smallest and largest coordinates.
struct Bounds {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Triangles in diagram pixels: three 16-bit indices per triangle, one paint role.
struct Mesh {
    std::vector<Point> vertices;
    std::vector<std::uint16_t> indices;
    ColorRole role;
    Bounds bounds;
};

// 16-bit indices reach this many vertices; a bigger piece is split over several meshes, so an
// index never wraps around to a wrong vertex.
inline constexpr std::size_t MAX_MESH_VERTICES = 65'535;

// The points with the first appended at the end.
std::vector<Point> closed(std::span<const Point> points);

// The polygon through the points, closed, filled with the odd winding rule. Empty for no
// points, non-finite coordinates or a tessellator failure; several meshes only past
// MAX_MESH_VERTICES.
std::vector<Mesh> fill_mesh(std::span<const Point> points, ColorRole role);

// Several contours filled together with the odd winding rule, so an inner contour cuts a hole.
std::vector<Mesh> fill_contours(std::span<const std::vector<Point>> contours, ColorRole role);

// The polyline stroked `width` wide with miter joins (limit 4, bevel beyond) and butt caps; a
// polyline whose last point repeats its first is joined there too. `dashed` strokes only the
// pieces 0-6, 11-17, 22-28 ... px along it. Bounds are those of the points grown by width / 2
// (and by the miters that reach further). Empty for fewer than 2 points.
std::vector<Mesh> stroke_mesh(std::span<const Point> points, float width, bool dashed,
                              ColorRole role);

// The stretches [start, end] along a polyline of `length` px that a dashed stroke draws.
std::vector<std::pair<float, float>> dash_ranges(float length);

// The box a primitive's meshes stay inside, or none for text and empty primitives.
std::optional<Bounds> bounds(const layout::Prim& prim);

// The meshes of one primitive in paint order (an outline over its own fill); framework quads
// and text give none.
std::vector<Mesh> build(const layout::Prim& prim);

// Whether two boxes share no point.
inline bool disjoint(const Bounds& a, const Bounds& b) {
    return a.max_x < b.min_x || a.min_x > b.max_x || a.max_y < b.min_y || a.min_y > b.max_y;
}

} // namespace kiv::markdown::diagram::mesh
