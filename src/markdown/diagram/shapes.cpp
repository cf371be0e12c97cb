/*
 * Computes the outlines of flowchart node shapes as lists of points, and the rounded path of a
 * polyline. outline() first asks corner_radius() whether the shape is a plain rounded rectangle
 * and otherwise builds it from corners, arcs or curves. The curve helpers append to a shared list:
 * quadratic() and cubic() continue from its last point, so the order of calls traces the outline.
 * Closed shapes drop a repeated start point, leaving the closing edge implied.
 */
#include "markdown/diagram/shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kiv::markdown::diagram::shapes {

namespace {

using parse::NodeShape;
constexpr float PI = std::numbers::pi_v<float>;

float distance(Point a, Point b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Four quarter arcs of 13 points, from the top-right corner clockwise.
std::vector<Point> rounded_rect(const Rect& b, float r) {
    std::vector<Point> points;
    points.reserve(52);
    const Point centres[4] = {{b.x + b.w - r, b.y + r},
                              {b.x + b.w - r, b.y + b.h - r},
                              {b.x + r, b.y + b.h - r},
                              {b.x + r, b.y + r}};
    for (int c = 0; c < 4; ++c) {
        // The top-right arc runs from the top side (-90 degrees) to the right side (0).
        for (int i = 0; i <= 12; ++i) {
            // Twelve steps of 7.5 degrees make 90. With y growing downwards, rising angles run
            // clockwise on screen, so the arcs follow the order of the centres.
            float degrees = static_cast<float>(c - 1) * 90.0f + static_cast<float>(i) * 7.5f;
            float theta = degrees * PI / 180.0f;
            points.push_back(
                {centres[c].x + r * std::cos(theta), centres[c].y + r * std::sin(theta)});
        }
    }
    return points;
}

// rounded_route() leaves the two ends of a path sharp, so the ring is padded with the last corner
// in front and the first one behind. Every real corner is then an interior point and gets rounded,
// and the two padding points are removed.
std::vector<Point> rounded_polygon(std::vector<Point> corners, float r) {
    if (corners.size() < 3)
        return corners;
    std::vector<Point> ring;
    ring.reserve(corners.size() + 2);
    ring.push_back(corners.back());
    ring.insert(ring.end(), corners.begin(), corners.end());
    ring.push_back(corners.front());
    std::vector<Point> out = rounded_route(ring, {}, r);
    out.erase(out.begin());
    out.pop_back();
    return out;
}

std::vector<Point> ellipse(const Rect& b) {
    std::vector<Point> points;
    points.reserve(64);
    // Stops before 64, which would repeat the starting point at the right-hand side.
    for (int i = 0; i < 64; ++i) {
        float theta = static_cast<float>(i) / 64.0f * 2.0f * PI;
        points.push_back({b.x + b.w / 2 + (b.w / 2) * std::cos(theta),
                          b.y + b.h / 2 + (b.h / 2) * std::sin(theta)});
    }
    return points;
}

// A box with two rounded top corners and a wavy bottom, traced from the lower left up and round
// clockwise.
std::vector<Point> document(const Rect& b) {
    const float x = b.x, y = b.y, w = b.w, h = b.h;
    float r = std::min({h / 3, w / 2, 10.0f});
    float yb = y + h - 7;
    std::vector<Point> p{{x, yb}, {x, y + r}};
    quadratic(p, {x, y}, {x + r, y});
    p.push_back({x + w - r, y});
    quadratic(p, {x + w, y}, {x + w, y + r});
    p.push_back({x + w, yb});
    cubic(p, {x + 0.75f * w, yb + 13}, {x + 0.25f * w, yb - 13}, {x, yb});
    // The wave ends on the very first point, which must not appear twice.
    p.pop_back();
    return p;
}

// The box shrunk to the front copy of a stacked shape (documents, processes).
Rect stacked_front(const Rect& b) {
    // A 120 by 60 box has d = 6, so the front copy is 108 by 48, starting 12 in and 12 down. Its
    // right and bottom edges stay on those of the box.
    float d = stack_offset(b);
    return {b.x + 2 * d, b.y + 2 * d, b.w - 2 * d, b.h - 2 * d};
}

} // namespace

// Appends 12 points of a quadratic Bezier curve that starts at the list's last point. The start
// itself is not added again, and the last sample is the end point. On an empty list the curve
// starts at its own end.
void quadratic(std::vector<Point>& points, Point control, Point end) {
    // A copy, not a reference: push_back may reallocate the list.
    const Point start = points.empty() ? end : points.back();
    for (int k = 1; k <= 12; ++k) {
        float t = static_cast<float>(k) / 12.0f;
        float a = (1 - t) * (1 - t), m = 2 * (1 - t) * t, c = t * t;
        points.push_back(
            {a * start.x + m * control.x + c * end.x, a * start.y + m * control.y + c * end.y});
    }
}

// Works like quadratic(), with two controls and 32 points.
void cubic(std::vector<Point>& points, Point control1, Point control2, Point end) {
    const Point start = points.empty() ? end : points.back();
    for (int k = 1; k <= 32; ++k) {
        float t = static_cast<float>(k) / 32.0f, s = 1 - t;
        float a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
        points.push_back({a * start.x + b * control1.x + c * control2.x + d * end.x,
                          a * start.y + b * control1.y + c * control2.y + d * end.y});
    }
}

// Appends 25 points over half a turn from the angle start, in radians and clockwise on screen.
// Unlike the Bezier helpers it includes its first point and ignores what is already in the list,
// so a straight edge joins the two.
void half_ellipse(std::vector<Point>& points, float cx, float cy, float rx, float ry, float start) {
    for (int k = 0; k <= 24; ++k) {
        float theta = start + static_cast<float>(k) * PI / 24.0f;
        points.push_back({cx + rx * std::cos(theta), cy + ry * std::sin(theta)});
    }
}

// Replaces each interior corner with a short curve and keeps both end points. A NaN radius means
// no fixed limit: each corner then takes half of its shorter leg. Paths of fewer than three points
// have no corner and come back unchanged.
std::vector<Point> rounded_route(std::span<const Point> points, std::span<const Point> junctions,
                                 float radius) {
    if (points.size() < 3)
        return {points.begin(), points.end()};
    std::vector<Point> out{points.front()};
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        const Point p = points[i - 1], q = points[i], n = points[i + 1];
        // Junctions stay sharp. They are matched by equality, so they must carry the same
        // coordinates as the route's points.
        if (std::find(junctions.begin(), junctions.end(), q) != junctions.end()) {
            out.push_back(q);
            continue;
        }
        // Half a leg at most, so the curves at both ends of a segment cannot overlap. Legs of 20
        // and 50 with radius 9 give min(10, 25) = 10, then 9.
        float m = std::min(distance(p, q) / 2, distance(n, q) / 2);
        if (!std::isnan(radius))
            m = std::min(m, radius);
        // Catches repeated points, where a leg has length 0 and the divisions below would fail.
        // Written as a negation so that a NaN m lands here too.
        if (!(m >= 0.01f)) {
            out.push_back(q);
            continue;
        }
        float lp = distance(p, q), ln = distance(n, q);
        // u and v lie m away from the corner on its two legs. With the corner as control point,
        // the curve leaves and joins the legs without a kink.
        Point u{q.x + (p.x - q.x) / lp * m, q.y + (p.y - q.y) / lp * m};
        Point v{q.x + (n.x - q.x) / ln * m, q.y + (n.y - q.y) / ln * m};
        // About one step per 2 units of m, within limits: m = 9 would give 5 and is raised to 8, m
        // = 40 gives 20.
        int steps = std::clamp(static_cast<int>(std::ceil(m / 2)), 8, 32);
        for (int j = 0; j <= steps; ++j) {
            float t = static_cast<float>(j) / static_cast<float>(steps);
            float a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
            out.push_back({a * u.x + b * q.x + c * v.x, a * u.y + b * q.y + c * v.y});
        }
    }
    out.push_back(points.back());
    return out;
}

// Nine quadratic curves in fixed coordinates, stretched to the box. Each entry is a control point
// and an end point, and starts where the previous one ended.
std::vector<Point> cloud(const Rect& b) {
    auto map = [&](Point p) {
        // Maps x from -69.81 to 69.82 onto the width and y from -32.85 to 34.75 onto the height.
        // Controls such as x = 82.2 lie outside that range, but the curve only bends towards them.
        return Point{b.x + b.w * (p.x + 69.81f) / 139.63f, b.y + b.h * (p.y + 32.85f) / 67.6f};
    };
    static constexpr Point CURVES[9][2] = {
        {{28.6f, -43.7f}, {39.5f, -18.8f}},
        {{72.3f, -23.3f}, {60.6f, -4.3f}},
        {{82.2f, 8.1f}, {53.3f, 12.2f}},
        {{53.7f, 35.6f}, {21, 23}},
        {{0, 46.5f}, {-21, 23}},
        {{-53.7f, 35.6f}, {-53.3f, 12.3f}},
        {{-82.2f, 8.1f}, {-60.6f, -4.3f}},
        {{-72.3f, -23.3f}, {-39.5f, -18.8f}},
        {{-28.6f, -43.7f}, {0, -24.5f}},
    };
    std::vector<Point> points{map({0, -24.5f})};
    for (const auto& curve : CURVES)
        quadratic(points, map(curve[0]), map(curve[1]));
    // The last curve ends where the outline starts.
    points.pop_back();
    return points;
}

// The radius of the shapes that are plain rounded rectangles, or none for the rest. outline()
// relies on this split: a shape given a radius here never reaches its switch.
std::optional<float> corner_radius(NodeShape shape, const Rect& b) {
    switch (shape) {
    case NodeShape::Rect:
    case NodeShape::Subroutine:
    case NodeShape::LinedRect:
    case NodeShape::DividedRect:
    case NodeShape::InternalStorage:
        return std::min({b.w / 2, b.h / 2, 10.0f});
    case NodeShape::Round:
        return std::min({b.w / 2, b.h / 2, 16.5f});
    case NodeShape::Stadium:
    case NodeShape::Fork:
        // Half the shorter side turns the short ends into half circles: a 100 by 40 box gets 20,
        // where a Rect would get 10.
        return std::min(b.w, b.h) / 2;
    default:
        return std::nullopt;
    }
}

// The step between stacked copies: 6 for a 120 by 60 box, but 4 for a 30 by 24 one, so small boxes
// keep most of their area.
float stack_offset(const Rect& b) {
    return std::min({b.w / 6, b.h / 6, 6.0f});
}

std::vector<Point> outline(NodeShape shape, const Rect& b) {
    const float x = b.x, y = b.y, w = b.w, h = b.h;
    // Tests whether there is a radius, not whether it is non-zero, so a box of zero size still
    // takes this path.
    if (auto radius = corner_radius(shape, b))
        return rounded_rect(b, *radius);
    switch (shape) {
    // Stacked shapes are represented by their front copy alone.
    case NodeShape::Processes: {
        Rect f = stacked_front(b);
        return rounded_rect(f, std::min({f.w / 2, f.h / 2, 10.0f}));
    }
    case NodeShape::Documents:
        return document(stacked_front(b));
    case NodeShape::Brace:
    case NodeShape::BraceRight:
    case NodeShape::Braces:
    case NodeShape::Text:
        return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    case NodeShape::Circle:
    case NodeShape::DoubleCircle:
    case NodeShape::CrossCircle:
    case NodeShape::StateDot:
    case NodeShape::EndCircle:
    case NodeShape::Junction:
        return ellipse(b);
    case NodeShape::Cylinder:
    case NodeShape::LinedCylinder: {
        std::vector<Point> p;
        // The first half runs from the left over the top to the right, the second from the right
        // under the bottom to the left. The sides are the straight joins between them.
        half_ellipse(p, x + w / 2, y + 7, w / 2, 7, PI);
        half_ellipse(p, x + w / 2, y + h - 7, w / 2, 7, 0);
        return p;
    }
    case NodeShape::HorizontalCylinder: {
        std::vector<Point> p;
        // The same idea turned sideways: down the right cap, then up the left one.
        half_ellipse(p, x + w - 9, y + h / 2, 9, h / 2, -PI / 2);
        half_ellipse(p, x + 9, y + h / 2, 9, h / 2, PI / 2);
        return p;
    }
    case NodeShape::Diamond:
        return rounded_polygon(
            {{x + w / 2, y}, {x + w, y + h / 2}, {x + w / 2, y + h}, {x, y + h / 2}}, 9);
    case NodeShape::Hexagon:
        // The slant depends on the height alone: at h = 40 the upper and lower corners sit 12 in
        // from the sides, however wide the box is.
        return rounded_polygon({{x + 0.3f * h, y},
                                {x + w - 0.3f * h, y},
                                {x + w, y + h / 2},
                                {x + w - 0.3f * h, y + h},
                                {x + 0.3f * h, y + h},
                                {x, y + h / 2}},
                               7);
    case NodeShape::Asymmetric:
        // The last corner lies 16 inside the left edge and cuts the notch.
        return rounded_polygon(
            {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x + 16, y + h / 2}}, 6);
    case NodeShape::Parallelogram: {
        float s = 0.4f * h;
        return rounded_polygon({{x + s, y}, {x + w, y}, {x + w - s, y + h}, {x, y + h}}, 7);
    }
    case NodeShape::ParallelogramAlt: {
        float s = 0.4f * h;
        return rounded_polygon({{x, y}, {x + w - s, y}, {x + w, y + h}, {x + s, y + h}}, 7);
    }
    case NodeShape::Trapezoid: {
        float s = 0.4f * h;
        return rounded_polygon({{x + s, y}, {x + w - s, y}, {x + w, y + h}, {x, y + h}}, 7);
    }
    case NodeShape::TrapezoidAlt: {
        float s = 0.4f * h;
        return rounded_polygon({{x, y}, {x + w, y}, {x + w - s, y + h}, {x + s, y + h}}, 7);
    }
    case NodeShape::Triangle:
        return rounded_polygon({{x + w / 2, y}, {x + w, y + h}, {x, y + h}}, 8);
    case NodeShape::FlippedTriangle:
        return rounded_polygon({{x, y}, {x + w, y}, {x + w / 2, y + h}}, 8);
    case NodeShape::ManualInput:
        return rounded_polygon({{x, y + 12}, {x + w, y}, {x + w, y + h}, {x, y + h}}, 7);
    case NodeShape::Card:
        return rounded_polygon({{x + 14, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y + 14}},
                               6);
    case NodeShape::TaggedRect:
        return rounded_polygon(
            {{x, y}, {x + w, y}, {x + w, y + h - 14}, {x + w - 14, y + h}, {x, y + h}}, 7);
    case NodeShape::Loop:
        return rounded_polygon({{x + 13, y},
                                {x + w - 13, y},
                                {x + w, y + 13},
                                {x + w, y + h},
                                {x, y + h},
                                {x, y + 13}},
                               6);
    case NodeShape::Hourglass:
        // The middle is listed twice, once for the right side and once for the left. Rounding
        // pulls the two passes apart and leaves a narrow neck.
        return rounded_polygon({{x, y},
                                {x + w, y},
                                {x + w / 2, y + h / 2},
                                {x + w, y + h},
                                {x, y + h},
                                {x + w / 2, y + h / 2}},
                               3);
    case NodeShape::Bolt: {
        // Fractions of the box's width and height, so the bolt stretches with it.
        static constexpr Point BOLT[] = {{0.477f, 0},   {0.931f, 0},    {0.596f, 0.43f},
                                         {1.0f, 0.43f}, {0.165f, 1.0f}, {0.427f, 0.58f},
                                         {0.0f, 0.58f}};
        std::vector<Point> corners;
        for (Point p : BOLT)
            corners.push_back({x + p.x * w, y + p.y * h});
        return rounded_polygon(std::move(corners), 2);
    }
    case NodeShape::Document:
    case NodeShape::LinedDocument:
    case NodeShape::TaggedDocument:
        return document(b);
    case NodeShape::StoredData: {
        std::vector<Point> p{{x + 8, y}, {x + w, y}};
        // At mid-height a quadratic reaches half-way to its control: the right side caves in by 7,
        // and the left one bulges from x + 8 out to exactly x.
        quadratic(p, {x + w - 14, y + h / 2}, {x + w, y + h});
        p.push_back({x + 8, y + h});
        quadratic(p, {x - 8, y + h / 2}, {x + 8, y});
        p.pop_back();
        return p;
    }
    case NodeShape::Flag: {
        std::vector<Point> p{{x, y + 3}};
        // The controls lie 10 above and below a line at y + 3, which moves the curve by about 2.9
        // at most and keeps it inside the box. The bottom edge is traced backwards with its
        // controls mirrored in order, so both edges wave in parallel.
        cubic(p, {x + w / 3, y - 7}, {x + 2 * w / 3, y + 13}, {x + w, y + 3});
        p.push_back({x + w, y + h - 3});
        cubic(p, {x + 2 * w / 3, y + h + 7}, {x + w / 3, y + h - 13}, {x, y + h - 3});
        p.pop_back();
        return p;
    }
    case NodeShape::Delay: {
        std::vector<Point> p;
        // A half circle as high as the box, ending on its right edge; the left corners are then
        // rounded by 10.
        half_ellipse(p, x + w - h / 2, y + h / 2, h / 2, h / 2, -PI / 2);
        p.push_back({x + 10, y + h});
        quadratic(p, {x, y + h}, {x, y + h - 10});
        p.push_back({x, y + 10});
        quadratic(p, {x, y}, {x + 10, y});
        return p;
    }
    case NodeShape::Display: {
        std::vector<Point> p;
        half_ellipse(p, x + w - h / 2, y + h / 2, h / 2, h / 2, -PI / 2);
        p.push_back({x + 18, y + h});
        // The curves stop 7.9 below and above the middle, and straight edges run from there to the
        // tip on the left side.
        quadratic(p, {x + 10, y + h}, {x + 4, y + h / 2 + 7.9f});
        p.push_back({x, y + h / 2});
        p.push_back({x + 4, y + h / 2 - 7.9f});
        quadratic(p, {x + 10, y}, {x + 18, y});
        return p;
    }
    case NodeShape::Cloud:
        return cloud(b);
    default: // the rounded rectangles, above
        break;
    }
    return rounded_rect(b, std::min({w / 2, h / 2, 10.0f}));
}

} // namespace kiv::markdown::diagram::shapes
