/*
 * Builds the layout record for pie charts, rescales finished layouts and breaks arrow heads into
 * strokes and fills. layout_pie appends primitives in paint order and takes text widths from the
 * caller's Measure. DiagramLayout::scaled works on a copy, sending each primitive through one
 * visitor and then scaling the numbers kept beside them. arrow_parts works from an Arrow alone: it
 * places a flattened template or a few fixed points around the arrow's position. Nothing here
 * changes its input layout or arrow.
 */
#include "markdown/diagram/layout.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace kiv::markdown::diagram::layout {

namespace {

using Tag = ColorRole::Tag;

// public data: a visitor: std::visit calls its operator() overloads as members, and the caller
// gives the factor
struct ScalePrim {
    float k;
    void point(Point& p) const { p.x *= k, p.y *= k; }
    void operator()(Quad& q) const { q.x *= k, q.y *= k, q.w *= k, q.h *= k, q.radius *= k; }
    void operator()(Polygon& p) const {
        for (Point& point_ : p.points)
            point(point_);
    }
    void operator()(Ellipse& e) const { e.cx *= k, e.cy *= k, e.rx *= k, e.ry *= k; }
    void operator()(Polyline& p) const {
        for (Point& point_ : p.points)
            point(point_);
    }
    void operator()(Arrow& a) const { a.x *= k, a.y *= k; }
    // Line spacing follows from the font size, so scaling that size also scales the distance
    // between lines.
    void operator()(Text& t) const { t.x *= k, t.y *= k, t.box_width *= k, t.font_size *= k; }
    void operator()(Wedge& w) const { w.cx *= k, w.cy *= k, w.r *= k; }
};

// The 12 x 12 template of the arrow head, flattened: its start, then per segment either a line
// end or a quadratic curve (control, end).
struct Segment {
    bool curve;
    // Stays (0, 0) for a line, which never reads it.
    Point control;
    Point end;
};
constexpr Point ARROW_START{2.5f, 2.2f};
constexpr Segment ARROW_PATH[] = {
    {true, {2.0f, 1.6f}, {2.8f, 1.9f}},   {false, {}, {10.0f, 5.4f}},
    {true, {10.8f, 6.0f}, {10.0f, 6.6f}}, {false, {}, {2.8f, 10.1f}},
    {true, {2.0f, 10.4f}, {2.5f, 9.8f}},  {false, {}, {4.4f, 6.6f}},
    {true, {4.8f, 6.0f}, {4.4f, 5.4f}},
};

std::vector<Point> arrow_template() {
    std::vector<Point> points{ARROW_START};
    Point current = ARROW_START;
    for (const Segment& segment : ARROW_PATH) {
        if (segment.curve) {
            // Samples the curve at t = 1/8 to 7/8; the push after the loop adds t = 1 exactly, so
            // rounding cannot shift the joint with the next segment.
            for (int i = 1; i <= 7; ++i) {
                float t = static_cast<float>(i) / 8.0f;
                float a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
                points.push_back({a * current.x + b * segment.control.x + c * segment.end.x,
                                  a * current.y + b * segment.control.y + c * segment.end.y});
            }
        }
        points.push_back(segment.end);
        current = segment.end;
    }
    return points;
}

} // namespace

DiagramLayout DiagramLayout::scaled(float factor) const {
    DiagramLayout copy = *this;
    ScalePrim scale{factor};
    for (Prim& prim : copy.prims)
        std::visit(scale, prim);
    if (copy.row_heights)
        for (float& h : *copy.row_heights)
            h *= factor;
    // An edge without a route keeps its empty entry, so indices still match model order.
    if (copy.anchors)
        for (std::optional<float>& anchor : *copy.anchors)
            if (anchor)
                *anchor *= factor;
    copy.width *= factor;
    copy.height *= factor;
    return copy;
}

std::vector<ArrowPart> arrow_parts(const Arrow& arrow) {
    // Turns template axes into diagram axes: u runs along the arrow's direction, v across it. For
    // direction (0, 1), (u, v) lands at (x - v, y + u).
    auto local = [&](float u, float v) {
        return Point{arrow.x + u * arrow.dx - v * arrow.dy, arrow.y + u * arrow.dy + v * arrow.dx};
    };
    std::vector<ArrowPart> parts;
    switch (arrow.kind) {
    case parse::ArrowKind::None:
        break;
    case parse::ArrowKind::Arrow: {
        static const std::vector<Point> TEMPLATE = arrow_template();
        float s = arrow.size / 12.0f;
        std::vector<Point> outline;
        outline.reserve(TEMPLATE.size());
        // The template's centre (6, 6) lands on the arrow's position. At size 12 the rounded tip,
        // sampled at (10.4, 6), reaches 4.4 px past it.
        for (Point p : TEMPLATE)
            outline.push_back(local((p.x - 6) * s, (p.y - 6) * s));
        float width = arrow.size <= 10 ? s * 0.9f : s * 0.7f;
        // The fill copies the outline before the stroke moves it away, so these two lines cannot
        // be swapped.
        parts.emplace_back(ArrowFill{outline, arrow.stroke});
        parts.emplace_back(ArrowStroke{std::move(outline), arrow.stroke, width, true});
        break;
    }
    // Neither size nor direction matters here: the radius is fixed, and so stays the same in a
    // scaled layout. The first point is not repeated, because the closed flag joins the ends.
    case parse::ArrowKind::Circle: {
        std::vector<Point> points;
        for (int i = 0; i < 32; ++i) {
            float theta = static_cast<float>(i) / 32.0f * 2.0f * std::numbers::pi_v<float>;
            points.push_back(
                {arrow.x + 2.97f * std::cos(theta), arrow.y + 2.97f * std::sin(theta)});
        }
        parts.emplace_back(ArrowFill{points, ColorRole::backdrop(0)});
        parts.emplace_back(ArrowStroke{std::move(points), arrow.stroke, 1.26f, true});
        break;
    }
    case parse::ArrowKind::Cross:
        parts.emplace_back(
            ArrowStroke{{local(-2.8f, -2.8f), local(2.8f, 2.8f)}, arrow.stroke, 1.3f, false});
        parts.emplace_back(
            ArrowStroke{{local(-2.8f, 2.8f), local(2.8f, -2.8f)}, arrow.stroke, 1.3f, false});
        break;
    }
    return parts;
}

DiagramLayout layout_pie(const parse::PieChart& pie, Measure& measure) {
    // Only finite positive values count: an infinite or NaN part would turn every angle into NaN.
    auto part = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
    double total = 0;
    for (const auto& slice : pie.slices)
        total += part(slice.second);

    DiagramLayout out;
    float top = 28;
    if (pie.title) {
        out.prims.emplace_back(
            Text{true, false, 28, 28, 220, 15, ColorRole::of(Tag::Ink), {*pie.title}});
        top = 57;
    }
    // The left and top margins are both 28 px without a title: 138 - 110 = 28.
    const float cx = 138, cy = top + 110, r = 110;
    // Starts at twelve o'clock. With values 3 and 1 the first wedge runs clockwise from -pi/2 to
    // pi, and the second from pi to 3pi/2.
    float start = -std::numbers::pi_v<float> / 2;
    float widest = 0;
    for (std::size_t i = 0; i < pie.slices.size(); ++i) {
        const auto& [label, value] = pie.slices[i];
        // Finite values can still add up to infinity; then, as with a zero total, every share is 0
        // and the wedges have no sweep, while the legend is still laid out.
        float f = total > 0 && std::isfinite(total) ? static_cast<float>(part(value) / total) : 0;
        float end = start + f * 2 * std::numbers::pi_v<float>;
        out.prims.emplace_back(Wedge{cx, cy, r, start, end, ColorRole::pie_slice(i)});
        // Shares of 4% or less go unlabelled unless the chart shows its data, in which case even
        // an empty slice gets "0%".
        if (f > 0.04f || pie.show_data) {
            std::string text = fmt::format("{:.0f}%", f * 100);
            float w = measure.width(text, 13);
            float mid = (start + end) / 2;
            float lx = std::cos(mid) * r * 0.62f + cx;
            float ly = std::sin(mid) * r * 0.62f + cy - 9.5f;
            out.prims.emplace_back(
                Text{true, false, lx - w / 2, ly, w, 13, ColorRole::of(Tag::Ink), {text}});
        }
        float y = top + 25 * static_cast<float>(i);
        out.prims.emplace_back(Quad{false, 278, y + 2, 12, 12, 2, 0, ColorRole::pie_slice(i),
                                    ColorRole::of(Tag::None)});
        // Prints the value as given, so a negative one that counts as 0 in the wedges still
        // appears unchanged here.
        std::string legend = pie.show_data ? fmt::format("{} ({})", label, value) : label;
        float w = measure.width(legend, 14);
        widest = std::max(widest, w);
        out.prims.emplace_back(
            Text{false, true, 296, y, 300, 14, ColorRole::of(Tag::Ink), {std::move(legend)}});
        start = end;
    }
    auto count = static_cast<float>(pie.slices.size());
    out.width = pie.slices.empty() ? 324 : 296 + widest + 28;
    // The legend sets the height only from nine rows on, as 9 * 25 = 225 exceeds the pie's 220 px
    // diameter.
    out.height = std::max(top + 25 * count, top + 220) + 28;
    return out;
}

} // namespace kiv::markdown::diagram::layout
