// Node outlines: one closed polygon per node (the last point not repeated), every curve already
// flattened. Drawing, meshing and edge routing all use the same outline, so edges attach exactly
// where the shape is drawn.
#pragma once

#include "markdown/diagram/model.h"
#include "markdown/diagram/ovalis/scene.h"

#include <optional>
#include <span>
#include <vector>

namespace kiv::markdown::diagram::shapes {

using layout::Point;
using ovalis::Rect;

// The outline of a node of `shape` in `box`.
std::vector<Point> outline(parse::NodeShape shape, const Rect& box);

// Appends 12 points of the quadratic Bézier curve from the last point through `control` to `end`.
void quadratic(std::vector<Point>& points, Point control, Point end);

// Appends 32 points of the cubic Bézier curve from the last point to `end`.
void cubic(std::vector<Point>& points, Point control1, Point control2, Point end);

// Appends the 25 points of half an ellipse turn from the angle `start` (y down).
void half_ellipse(std::vector<Point>& points, float cx, float cy, float rx, float ry, float start);

// The polyline with every inner corner, except those at `junctions`, replaced by a curve of at
// most `radius` (a NaN radius is no limit).
std::vector<Point> rounded_route(std::span<const Point> points, std::span<const Point> junctions,
                                 float radius);

// The corner radius of a shape drawn as a rounded rectangle (the rectangle family, `Round`,
// `Stadium`, `Fork`), or none for every other shape.
std::optional<float> corner_radius(parse::NodeShape shape, const Rect& box);

// How far apart the three copies of a stacked shape (`Documents`, `Processes`) are.
float stack_offset(const Rect& box);

// The cloud outline in `box`.
std::vector<Point> cloud(const Rect& box);

} // namespace kiv::markdown::diagram::shapes
