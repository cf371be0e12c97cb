// The drawing record every diagram is laid out into: primitives in diagram pixels (x right,
// y down, origin top-left), its size, and what the preview needs for scroll synchronisation.
// Text is measured only through `Measure`, so layout runs without a window.
#pragma once

#include "markdown/diagram/color_role.h"
#include "markdown/diagram/model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kiv::markdown::diagram::layout {

struct Point {
    float x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// An axis-aligned rectangle; a dashed border is drawn as a 1 px dashed mesh instead.
struct Quad {
    bool dashed_border = false;
    float x = 0, y = 0, w = 0, h = 0;
    float radius = 0;
    float border_width = 0;
    ColorRole fill;
    ColorRole border;
    friend bool operator==(const Quad&, const Quad&) = default;
};

// A closed outline, filled and then stroked 1.25 px wide.
struct Polygon {
    ColorRole fill;
    ColorRole stroke;
    std::vector<Point> points;
    friend bool operator==(const Polygon&, const Polygon&) = default;
};

struct Ellipse {
    float cx = 0, cy = 0, rx = 0, ry = 0;
    ColorRole fill;
    ColorRole stroke;
    friend bool operator==(const Ellipse&, const Ellipse&) = default;
};

// An open stroked path: edges, lifelines, rules.
struct Polyline {
    std::uint8_t dash = 0; // 0 solid, 1 dashed
    float width = 1;
    ColorRole stroke;
    std::vector<Point> points;
    friend bool operator==(const Polyline&, const Polyline&) = default;
};

// An arrow head at (x, y), the end of the shortened line, pointing along the unit (dx, dy).
struct Arrow {
    parse::ArrowKind kind = parse::ArrowKind::Arrow;
    float size = 0;
    float x = 0, y = 0, dx = 1, dy = 0;
    ColorRole stroke;
    friend bool operator==(const Arrow&, const Arrow&) = default;
};

// Lines of text shaped at paint time; each line is font_size * 19 / 14 below the previous, and
// centred in [x, x + box_width] unless `left`.
struct Text {
    bool bold = false;
    bool left = false;
    float x = 0, y = 0;
    float box_width = 0;
    float font_size = 14;
    ColorRole color;
    std::vector<std::string> lines;
    friend bool operator==(const Text&, const Text&) = default;
};

// A pie slice from angle `start` to `end` (radians, clockwise from +x since y grows down).
struct Wedge {
    float cx = 0, cy = 0, r = 0;
    float start = 0, end = 0;
    ColorRole fill;
    friend bool operator==(const Wedge&, const Wedge&) = default;
};

// One drawing primitive; the alternative order is the stored tag.
using Prim = std::variant<Quad, Polygon, Ellipse, Polyline, Arrow, Text, Wedge>;

// A laid-out diagram.
struct DiagramLayout {
    std::vector<Prim> prims; // paint order
    // Sequence diagrams: the heights of the header band and of each item's band; they add up to
    // `height`.
    std::optional<std::vector<float>> row_heights;
    // Flowcharts: 0, then the top of every node, the route start of every edge (none without a
    // route) and the top of every group, in model order.
    std::optional<std::vector<std::optional<float>>> anchors;
    float width = 0, height = 0;

    // A copy with positions and sizes multiplied by `factor`; stroke widths, arrow sizes and
    // angles stay.
    DiagramLayout scaled(float factor) const;

    friend bool operator==(const DiagramLayout&, const DiagramLayout&) = default;
};

// One piece of an arrow head as the mesh builder draws it.
struct ArrowFill {
    std::vector<Point> points;
    ColorRole role;
    friend bool operator==(const ArrowFill&, const ArrowFill&) = default;
};
struct ArrowStroke {
    std::vector<Point> points;
    ColorRole role;
    float width = 1;
    bool closed = false;
    friend bool operator==(const ArrowStroke&, const ArrowStroke&) = default;
};
using ArrowPart = std::variant<ArrowFill, ArrowStroke>;

// The pieces of an arrow head, in drawing order.
std::vector<ArrowPart> arrow_parts(const Arrow& arrow);

// Text measuring in the diagram font; implemented over the window's text system by AppMeasure
// and by fixed metrics in tests.
class Measure {
public:
    virtual ~Measure() = default;
    // The width of the widest line (split at line feeds) at regular weight and `font_size`.
    virtual float width(std::string_view text, float font_size) = 0;
    // The width of a group title: every grapheme cluster in bold 11 px, plus 0.88 px per gap.
    virtual float title_width(std::string_view text) = 0;
};

// Lines of text with their extent; height is line count * font size * 19 / 14.
struct MeasuredText {
    std::vector<std::string> lines;
    float width = 0;
    float height = 0;
    friend bool operator==(const MeasuredText&, const MeasuredText&) = default;
};

struct Size {
    float w = 0, h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The measured text of a flowchart, one entry per node, edge and group in model order.
struct FlowText {
    std::vector<Size> node_sizes;
    std::vector<Size> label_sizes; // (0, 0) without a label
    std::vector<float> title_widths;
    std::vector<MeasuredText> node_text;
    std::vector<MeasuredText> label_text;
    std::vector<std::string> titles; // upper-cased
    friend bool operator==(const FlowText&, const FlowText&) = default;
};

// The layout of a pie chart: wedges, percentage labels and the legend.
DiagramLayout layout_pie(const parse::PieChart& pie, Measure& measure);

} // namespace kiv::markdown::diagram::layout
