/*
 * Turns a measured flowchart into a flat list of drawing primitives. paint_flow has the graph
 * placed, a second time if the first pass asks for group padding, and then walks the scene from
 * back to front: group boxes, edges with their heads, nodes, edge-label pills, group titles. For a
 * node, node_outline, node_decorations and label_area share one box and must agree on where its
 * parts lie. Scene, graph and text are matched by index, and colours are given as roles, so
 * nothing here depends on the theme.
 */
#include "markdown/diagram/flowchart_draw.h"

#include "markdown/diagram/ovalis/place.h"
#include "markdown/diagram/shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kiv::markdown::diagram::layout {

namespace {

using ovalis::Rect;
using parse::ArrowKind;
using parse::EdgeStyle;
using parse::NodeShape;
using Tag = ColorRole::Tag;

constexpr float PI = std::numbers::pi_v<float>;
constexpr float STROKE = 1.25f;

ColorRole role(Tag tag) {
    return ColorRole::of(tag);
}

Quad quad(const Rect& r, float radius, float border, ColorRole fill, ColorRole stroke) {
    return Quad{false, r.x, r.y, r.w, r.h, radius, border, fill, stroke};
}

// The angle stops one step short of a full turn, so the first point is not repeated at the end:
// with 64 points the last lies at 63/64 of the circle.
std::vector<Point> ellipse_points(float cx, float cy, float rx, float ry, int count) {
    std::vector<Point> points;
    for (int i = 0; i < count; ++i) {
        float theta = static_cast<float>(i) / static_cast<float>(count) * 2 * PI;
        points.push_back({cx + rx * std::cos(theta), cy + ry * std::sin(theta)});
    }
    return points;
}

// Gives 25 points with both ends included. As y grows downwards, a positive sweep turns clockwise
// on screen; start PI with sweep -PI runs from the left end through the lowest point to the right
// end.
std::vector<Point> arc(float cx, float cy, float rx, float ry, float start, float sweep) {
    std::vector<Point> points;
    for (int i = 0; i <= 24; ++i) {
        float theta = start + sweep * static_cast<float>(i) / 24;
        points.push_back({cx + rx * std::cos(theta), cy + ry * std::sin(theta)});
    }
    return points;
}

// A curly brace whose point touches the box side at `a` (s = 1 for the left brace, -1 right).
Polyline brace(const Rect& b, float a, float s) {
    // The factor s mirrors the offsets. A left brace at a = 0 has its spine at x = 6 and its ends
    // at 13; a right brace at a = 100 has them at 94 and 87. The tip sits at half the height.
    const float sx = a + 6 * s, ex = a + 13 * s, mid = b.y + b.h / 2;
    std::vector<Point> p{{ex, b.y}};
    shapes::quadratic(p, {sx, b.y}, {sx, b.y + 7});
    p.push_back({sx, mid - 5});
    shapes::quadratic(p, {sx, mid}, {a, mid});
    shapes::quadratic(p, {sx, mid}, {sx, mid + 5});
    p.push_back({sx, b.y + b.h - 7});
    shapes::quadratic(p, {sx, b.y + b.h}, {ex, b.y + b.h});
    return Polyline{0, STROKE, role(Tag::EdgeLabel), std::move(p)};
}

// The order is top, left, bottom, right, which the brace-initialised returns below depend on.
struct Insets {
    float top = 0, left = 0, bottom = 0, right = 0;
};

// The room a shape's decoration or slant takes from its box, so that the label is centred in what
// remains. These values pair with the margins in node_size: a manual input is th + 36 high and
// gives up 12, leaving th + 24. Changing one side alone shifts the text or lets it touch a line.
Insets label_insets(NodeShape shape, const Rect& b) {
    switch (shape) {
    case NodeShape::Cylinder:
    case NodeShape::DividedRect:
        return {14, 0, 0, 0};
    case NodeShape::LinedCylinder:
        return {22, 0, 0, 0};
    case NodeShape::ManualInput:
        return {12, 0, 0, 0};
    case NodeShape::InternalStorage:
        return {13, 13, 0, 0};
    case NodeShape::Asymmetric:
        return {0, 16, 0, 0};
    case NodeShape::LinedRect:
        return {0, 10, 0, 0};
    case NodeShape::Brace:
        return {0, 8, 0, 0};
    case NodeShape::BraceRight:
        return {0, 0, 0, 8};
    case NodeShape::Braces:
        return {0, 13, 0, 13};
    case NodeShape::StoredData:
        return {0, 5.5f, 0, 11.5f};
    case NodeShape::HorizontalCylinder:
        return {0, 9, 0, 19};
    case NodeShape::Delay:
    case NodeShape::Display:
        return {0, 0, 0, 12};
    case NodeShape::TaggedRect:
        return {0, 0, 0, 6};
    case NodeShape::Document:
    case NodeShape::TaggedDocument:
        return {0, 0, 7, 0};
    case NodeShape::LinedDocument:
        return {0, 10, 7, 0};
    // Two thirds of each dimension remain, at the wide end of the triangle. A box of 154 by 84 has
    // its label area 28 below the top, about 103 wide and 56 high.
    case NodeShape::Triangle:
        return {b.h / 3, b.w / 6, 0, b.w / 6};
    case NodeShape::FlippedTriangle:
        return {0, b.w / 6, b.h / 3, b.w / 6};
    default:
        return {};
    }
}

// Shapes for which corner_radius has a value become a quad; the others reach the switch and are
// mostly drawn as polygons.
void node_outline(std::vector<Prim>& out, NodeShape shape, const Rect& b) {
    const ColorRole fill = role(Tag::NodeFill), stroke = ColorRole::node_stroke(shape);
    // Tested before the general radius case because the bar is solid ink without a border.
    if (shape == NodeShape::Fork) {
        out.emplace_back(
            quad(b, *shapes::corner_radius(shape, b), 0, role(Tag::Ink), role(Tag::None)));
        return;
    }
    if (auto radius = shapes::corner_radius(shape, b)) {
        out.emplace_back(quad(b, *radius, STROKE, fill, stroke));
        return;
    }
    switch (shape) {
    case NodeShape::StateDot:
    case NodeShape::Junction:
        out.emplace_back(Polygon{role(Tag::Ink), role(Tag::None), shapes::outline(shape, b)});
        return;
    case NodeShape::EndCircle: {
        // The offset d makes the inner radius b.w / 2 + d come out as 6 whatever the width. For a
        // box 20.6 wide d is -4.3: the ring has radius 10.3 and the dot 6.
        const float cx = b.cx(), cy = b.cy(), d = 6 - b.w / 2;
        out.emplace_back(
            Polygon{fill, role(Tag::Ink), ellipse_points(cx, cy, b.w / 2, b.h / 2, 64)});
        out.emplace_back(Polygon{role(Tag::Ink), role(Tag::None),
                                 ellipse_points(cx, cy, b.w / 2 + d, b.h / 2 + d, 64)});
        return;
    }
    case NodeShape::Documents: {
        // Three equal copies, each smaller than the box by 2k, step from the upper right at the
        // back to the lower left in front. With k = 5 a box of 100 by 80 holds copies of 90 by 70
        // at (10, 0), (5, 5) and (0, 10). The front one comes last so that it covers the others,
        // and label_area relies on its position.
        const float k = shapes::stack_offset(b);
        for (Point at : {Point{b.x + 2 * k, b.y}, Point{b.x + k, b.y + k}, Point{b.x, b.y + 2 * k}})
            out.emplace_back(Polygon{
                fill, stroke,
                shapes::outline(NodeShape::Document, {at.x, at.y, b.w - 2 * k, b.h - 2 * k})});
        return;
    }
    case NodeShape::Processes: {
        const float k = shapes::stack_offset(b);
        const float w = b.w - 2 * k, h = b.h - 2 * k;
        // Same stacking as for documents, but with quads whose radius is capped at 10 and at half
        // of the shorter side.
        for (Point at : {Point{b.x + 2 * k, b.y}, Point{b.x + k, b.y + k}, Point{b.x, b.y + 2 * k}})
            out.emplace_back(quad({at.x, at.y, w, h}, std::min(h / 2, std::min(w / 2, 10.0f)),
                                  STROKE, fill, stroke));
        return;
    }
    case NodeShape::Brace:
        out.emplace_back(brace(b, b.x, 1));
        return;
    case NodeShape::BraceRight:
        out.emplace_back(brace(b, b.x + b.w, -1));
        return;
    case NodeShape::Braces:
        out.emplace_back(brace(b, b.x, 1));
        out.emplace_back(brace(b, b.x + b.w, -1));
        return;
    // Bare text has no outline; only its label is emitted.
    case NodeShape::Text:
        return;
    default:
        out.emplace_back(Polygon{fill, stroke, shapes::outline(shape, b)});
        return;
    }
}

// Adds the inner lines of a shape. It must run after node_outline, whose fill would otherwise
// cover them. The offsets match label_insets, so a line moved here needs its inset changed too.
void node_decorations(std::vector<Prim>& out, NodeShape shape, const Rect& b) {
    const ColorRole stroke = ColorRole::node_stroke(shape);
    const float x = b.x, y = b.y, w = b.w, h = b.h;
    auto line = [&](std::vector<Point> points) {
        out.emplace_back(Polyline{0, STROKE, stroke, std::move(points)});
    };
    switch (shape) {
    case NodeShape::Subroutine:
        line({{x + 10, y + 5}, {x + 10, y + h - 5}});
        line({{x + w - 10, y + 5}, {x + w - 10, y + h - 5}});
        break;
    case NodeShape::Cylinder:
        // The lower half of the top ellipse, from (x, y + 7) down to y + 14 in the middle and up
        // again at the right. The label inset of 14 begins just at its lowest point.
        line(arc(x + w / 2, y + 7, w / 2, 7, PI, -PI));
        break;
    case NodeShape::LinedCylinder:
        line(arc(x + w / 2, y + 7, w / 2, 7, PI, -PI));
        line(arc(x + w / 2, y + 14, w / 2, 7, PI, -PI));
        break;
    case NodeShape::HorizontalCylinder:
        // Bulges to the left, from the top down to the bottom, and reaches x + w - 18 at
        // mid-height; the right label inset of 19 keeps the text clear of it.
        line(arc(x + w - 9, y + h / 2, 9, h / 2, -PI / 2, -PI));
        break;
    case NodeShape::DoubleCircle:
        out.emplace_back(Ellipse{b.cx(), b.cy(), w / 2 - 5, h / 2 - 5, role(Tag::None), stroke});
        break;
    case NodeShape::LinedDocument:
        line({{x + 10, y}, {x + 10, y + h - 9}});
        break;
    case NodeShape::TaggedDocument:
        line({{x + w - 14, y}, {x + w - 14, y + 12}, {x + w, y + 12}});
        break;
    case NodeShape::LinedRect:
        line({{x + 10, y}, {x + 10, y + h}});
        break;
    case NodeShape::DividedRect:
        line({{x, y + 14}, {x + w, y + 14}});
        break;
    case NodeShape::TaggedRect:
        line({{x + w, y + h - 14}, {x + w - 14, y + h - 14}, {x + w - 14, y + h}});
        break;
    case NodeShape::InternalStorage:
        line({{x, y + 13}, {x + w, y + 13}});
        line({{x + 13, y}, {x + 13, y + h}});
        break;
    case NodeShape::CrossCircle:
        // The factors are (1 - sqrt(1/2)) / 2 and its complement, so the strokes end on the circle
        // at 45 degrees: for w = 30 they run from about 4.4 to 25.6.
        line({{x + 0.14645f * w, y + 0.14645f * h}, {x + 0.85355f * w, y + 0.85355f * h}});
        line({{x + 0.14645f * w, y + 0.85355f * h}, {x + 0.85355f * w, y + 0.14645f * h}});
        break;
    default:
        break;
    }
}

Rect label_area(NodeShape shape, const Rect& b) {
    // The label belongs on the front copy of the stack, which starts 2k below the top; the further
    // 7 matches the bottom inset of a single document.
    if (shape == NodeShape::Documents) {
        const float k = shapes::stack_offset(b);
        return {b.x, b.y + 2 * k, b.w - 2 * k, b.h - 2 * k - 7};
    }
    if (shape == NodeShape::Processes) {
        const float k = shapes::stack_offset(b);
        return {b.x, b.y + 2 * k, b.w - 2 * k, b.h - 2 * k};
    }
    Insets in = label_insets(shape, b);
    return {b.x + in.left, b.y + in.top, b.w - in.left - in.right, b.h - in.top - in.bottom};
}

// How many group boxes hold the point (borders included): the nesting depth of its backdrop.
std::uint64_t depth_at(const std::vector<Rect>& groups, float x, float y) {
    // The result counts every box that holds the point, whatever the order of the groups: a label
    // inside a group that is itself inside another gets 2.
    std::uint64_t depth = 0;
    for (const Rect& g : groups)
        if (x >= g.x && x <= g.right() && y >= g.y && y <= g.bottom())
            ++depth;
    return depth;
}

// How far the line is pulled back to make room for its head. Only the arrow scales with its size:
// 10 gives 4.5 and 13 gives 5.7.
float head_inset(ArrowKind kind, float size) {
    switch (kind) {
    case ArrowKind::Arrow:
        return size * 4.8f / 12 + 0.5f;
    case ArrowKind::Circle:
        return 4.1f;
    case ArrowKind::Cross:
        return 4.0f;
    case ArrowKind::None:
        break;
    }
    return 0;
}

// Moves the end point back by the head's inset and records the head there.
void head_at(std::vector<Arrow>& heads, ArrowKind kind, float size, Point& end, Point before) {
    if (kind == ArrowKind::None)
        return;
    float dx = end.x - before.x, dy = end.y - before.y;
    // The floor avoids a division by zero. If both points coincide, the direction becomes (0, 0)
    // and the end stays where it is.
    float length = std::max(std::hypot(dx, dy), 0.0001f);
    dx /= length;
    dy /= length;
    float inset = head_inset(kind, size);
    // With an arrow of size 10, an end at (100, 50) reached from (100, 20) moves to (100, 45.5),
    // and the head is recorded there with direction (0, 1).
    end = {end.x - inset * dx, end.y - inset * dy};
    heads.push_back(Arrow{kind, size, end.x, end.y, dx, dy, role(Tag::Line)});
}

} // namespace

std::expected<DiagramLayout, std::string> paint_flow(const parse::FlowGraph& graph,
                                                     const FlowText& text) {
    const std::size_t groups = graph.subgraphs.size();
    // One entry for each subgraph. The first placement runs with these defaults and may report in
    // its result the padding that the groups need.
    std::vector<ovalis::Padding> paddings(groups);
    auto placed =
        ovalis::place(graph, text.node_sizes, text.label_sizes, text.title_widths, paddings);
    if (!placed)
        return std::unexpected(placed.error());
    if (std::any_of(placed->paddings.begin(), placed->paddings.end(),
                    [](const ovalis::Padding& p) { return ovalis::is_padded(p); })) {
        // The paddings are copied out before placed is overwritten. There is one repeat at most:
        // whatever the second placement reports is not looked at again.
        paddings = placed->paddings;
        placed =
            ovalis::place(graph, text.node_sizes, text.label_sizes, text.title_widths, paddings);
        if (!placed)
            return std::unexpected(placed.error());
    }
    const ovalis::Scene& scene = placed->scene;

    DiagramLayout out;
    out.width = scene.size.w;
    out.height = scene.size.h;
    std::vector<Prim>& prims = out.prims;

    for (const Rect& box : scene.groups)
        prims.emplace_back(quad(box, 18, STROKE, role(Tag::GroupFill), role(Tag::GroupBorder)));

    for (std::size_t e = 0; e < graph.edges.size() && e < scene.routes.size(); ++e) {
        const ovalis::Route& route = scene.routes[e];
        // A head needs a neighbouring point for its direction, and a line needs two points.
        if (route.points.size() < 2)
            continue;
        const parse::FlowEdge& edge = graph.edges[e];
        const bool thick = edge.style == EdgeStyle::Thick;
        const float size = thick ? 13 : 10;
        // A copy, because head_at shortens the ends; the anchors below still read the unshortened
        // start from the scene.
        std::vector<Point> points = route.points;
        std::vector<Arrow> heads;
        // Both ends must be shortened before the line is built from the points, so that the stroke
        // stops at its heads. The heads are emitted after it.
        head_at(heads, edge.start_head, size, points.front(), points[1]);
        head_at(heads, edge.end_head, size, points.back(), points[points.size() - 2]);
        prims.emplace_back(
            Polyline{static_cast<std::uint8_t>(edge.style == EdgeStyle::Dotted ? 1 : 0),
                     thick ? 2.375f : STROKE, role(Tag::Line),
                     shapes::rounded_route(points, route.junctions,
                                           std::numeric_limits<float>::infinity())});
        for (Arrow& head : heads)
            prims.emplace_back(head);
        // The leader is a separate thin line and is skipped unless it has two points.
        if (route.leader.size() >= 2)
            prims.emplace_back(Polyline{0, 1, role(Tag::Line), route.leader});
    }

    for (std::size_t i = 0; i < graph.nodes.size() && i < scene.nodes.size(); ++i) {
        const NodeShape shape = graph.nodes[i].shape;
        const Rect& b = scene.nodes[i];
        node_outline(prims, shape, b);
        node_decorations(prims, shape, b);
        const MeasuredText* label = i < text.node_text.size() ? &text.node_text[i] : nullptr;
        Rect area = label_area(shape, b);
        float height = label ? label->height : 0;
        // Centres the lines vertically in the label area: one line of 19 in a plain box 43 high
        // starts 12 below its top. Without measured text an empty primitive is still emitted.
        prims.emplace_back(Text{false, false, area.x, area.y + (area.h - height) / 2, area.w, 14,
                                role(Tag::Ink), label ? label->lines : std::vector<std::string>{}});
    }

    for (std::size_t e = 0; e < scene.routes.size(); ++e) {
        const auto& box = scene.routes[e].label;
        if (!box)
            continue;
        const MeasuredText* label = e < text.label_text.size() ? &text.label_text[e] : nullptr;
        float height = label ? label->height : 0;
        // The pill takes the backdrop of the nesting depth at its centre, so it blends with the
        // groups behind it while hiding the line. All pills follow all nodes, so that no node
        // covers a label.
        prims.emplace_back(quad(*box, box->h / 2, 0,
                                ColorRole::backdrop(depth_at(scene.groups, box->cx(), box->cy())),
                                role(Tag::None)));
        // The inset of 9 on each side is the 18 that prepare_flow added to the label's width.
        prims.emplace_back(Text{false, false, box->x + 9, box->y + (box->h - height) / 2,
                                box->w - 18, 12, role(Tag::EdgeLabel),
                                label ? label->lines : std::vector<std::string>{}});
    }

    for (std::size_t g = 0; g < scene.labels.size(); ++g) {
        const Rect& box = scene.labels[g];
        prims.emplace_back(quad(box, 4, 0,
                                ColorRole::backdrop(depth_at(scene.groups, box.cx(), box.cy())),
                                role(Tag::None)));
        std::string title = g < text.titles.size() ? text.titles[g] : std::string{};
        // 14.928572 is the height of one line at 11 px, 11 * 19 / 14, so the title is centred in
        // its box.
        prims.emplace_back(Text{true,
                                true,
                                box.x + 6,
                                box.y + (box.h - 14.928572f) / 2,
                                box.w - 12,
                                11,
                                role(Tag::GroupTitle),
                                {std::move(title)}});
    }

    // The slots follow a fixed order: the top of the diagram, then nodes, routes and groups. With
    // 3 nodes and 2 routes, node 0 is slot 1, route 0 is slot 4 and group 0 is slot 6.
    std::vector<std::optional<float>> anchors{0.0f};
    for (const Rect& b : scene.nodes)
        anchors.emplace_back(b.y);
    // A route without points still takes a slot, left empty, because dropping it would shift the
    // index of everything after it.
    for (const ovalis::Route& route : scene.routes)
        anchors.push_back(route.points.empty() ? std::nullopt
                                               : std::optional<float>(route.points.front().y));
    for (const Rect& b : scene.groups)
        anchors.emplace_back(b.y);
    out.anchors = std::move(anchors);
    return out;
}

} // namespace kiv::markdown::diagram::layout
