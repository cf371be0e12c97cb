#include "markdown/diagram/mesh.h"

#include "markdown/diagram/fixed_measure.h"
#include "markdown/diagram/flow_charts.h"
#include "markdown/diagram/flow_text.h"
#include "markdown/diagram/flowchart_draw.h"
#include "markdown/diagram/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace kiv::markdown::diagram::mesh {
namespace {

using Tag = ColorRole::Tag;
const ColorRole INK = ColorRole::of(Tag::Ink);

float triangle_area(Point a, Point b, Point c) {
    return std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
}

// The summed area of the triangles (overlaps counted twice).
float area(const std::vector<Mesh>& meshes) {
    float total = 0;
    for (const Mesh& m : meshes)
        for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3)
            total += triangle_area(m.vertices[m.indices[i]], m.vertices[m.indices[i + 1]],
                                   m.vertices[m.indices[i + 2]]);
    return total;
}

bool covers(const std::vector<Mesh>& meshes, Point p) {
    for (const Mesh& m : meshes)
        for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
            Point a = m.vertices[m.indices[i]], b = m.vertices[m.indices[i + 1]],
                  c = m.vertices[m.indices[i + 2]];
            float whole = triangle_area(a, b, c);
            float parts = triangle_area(p, b, c) + triangle_area(a, p, c) + triangle_area(a, b, p);
            if (whole > 0 && std::abs(parts - whole) < 1e-3f * std::max(whole, 1.f))
                return true;
        }
    return false;
}

void expect_well_formed(const std::vector<Mesh>& meshes) {
    for (const Mesh& m : meshes) {
        EXPECT_LE(m.vertices.size(), MAX_MESH_VERTICES);
        EXPECT_EQ(m.indices.size() % 3, 0u);
        for (std::uint16_t i : m.indices)
            ASSERT_LT(i, m.vertices.size());
    }
}

float max_vertex_x(const std::vector<Mesh>& meshes) {
    float x = -std::numeric_limits<float>::infinity();
    for (const Mesh& m : meshes)
        for (Point p : m.vertices)
            x = std::max(x, p.x);
    return x;
}

std::vector<Point> square(float lo, float hi) {
    return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
}

TEST(MermaidMesh, fills_polygons_and_cuts_holes_with_the_odd_rule) {
    std::vector<Mesh> plain = fill_mesh(square(0, 10), INK);
    ASSERT_EQ(plain.size(), 1u);
    expect_well_formed(plain);
    EXPECT_FLOAT_EQ(area(plain), 100);
    EXPECT_EQ(plain[0].bounds, (Bounds{0, 0, 10, 10}));
    EXPECT_EQ(plain[0].role, INK);

    std::vector<std::vector<Point>> ring{square(0, 10), square(3, 7)};
    std::vector<Mesh> holed = fill_contours(ring, INK);
    expect_well_formed(holed);
    EXPECT_NEAR(area(holed), 100 - 16, 1e-3);
    EXPECT_TRUE(covers(holed, {1, 1}));
    EXPECT_FALSE(covers(holed, {5, 5}));

    // A five-pointed star drawn in one stroke crosses itself; its centre is covered twice and so
    // left empty.
    std::vector<Point> star;
    for (int i = 0; i < 5; ++i) {
        float a = static_cast<float>(i * 2) * 2 * std::numbers::pi_v<float> / 5;
        star.push_back({10 * std::sin(a), -10 * std::cos(a)});
    }
    std::vector<Mesh> pentagram = fill_mesh(star, INK);
    expect_well_formed(pentagram);
    EXPECT_FALSE(covers(pentagram, {0, 0}));
    EXPECT_TRUE(covers(pentagram, {0, -8}));
}

TEST(MermaidMesh, degenerate_input_gives_no_mesh) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Point> one{{1, 1}};
    EXPECT_TRUE(fill_mesh({}, INK).empty());
    EXPECT_TRUE(fill_mesh(std::vector<Point>{{0, 0}, {nan, 1}, {1, 1}}, INK).empty());
    EXPECT_TRUE(stroke_mesh(one, 1, false, INK).empty());
    EXPECT_TRUE(stroke_mesh(std::vector<Point>{{2, 2}, {2, 2}}, 1, false, INK).empty());
    EXPECT_TRUE(stroke_mesh(std::vector<Point>{{0, 0}, {1, nan}}, 1, false, INK).empty());
    EXPECT_TRUE(stroke_mesh(std::vector<Point>{{0, 0}, {5, 0}}, 0, false, INK).empty());
    EXPECT_EQ(closed(one), (std::vector<Point>{{1, 1}, {1, 1}}));
    EXPECT_TRUE(closed({}).empty());
}

TEST(MermaidMesh, strokes_have_butt_caps_and_bounds_grown_by_half_the_width) {
    std::vector<Mesh> line = stroke_mesh(std::vector<Point>{{0, 0}, {10, 0}}, 1.25f, false, INK);
    ASSERT_EQ(line.size(), 1u);
    expect_well_formed(line);
    EXPECT_EQ(line[0].bounds, (Bounds{-0.625f, -0.625f, 10.625f, 0.625f}));
    EXPECT_FLOAT_EQ(area(line), 12.5f);
    EXPECT_FALSE(covers(line, {10.3f, 0}));
}

TEST(MermaidMesh, joins_miter_within_the_limit_and_bevel_beyond) {
    // A right angle: the miter reaches the outer corner.
    std::vector<Mesh> corner =
        stroke_mesh(std::vector<Point>{{0, 0}, {10, 0}, {10, 10}}, 2, false, INK);
    expect_well_formed(corner);
    EXPECT_TRUE(covers(corner, {10.9f, -0.9f}));
    EXPECT_FLOAT_EQ(max_vertex_x(corner), 11);
    // A hairpin turn would need a miter far beyond 4 half widths: bevelled, so no vertex
    // reaches out past the turning point by more than half the width.
    std::vector<Mesh> hairpin =
        stroke_mesh(std::vector<Point>{{0, 0}, {10, 0}, {0, 1}}, 2, false, INK);
    EXPECT_LE(max_vertex_x(hairpin), 11.01f);
    EXPECT_GE(max_vertex_x(hairpin), 10.09f);
    // Bounds still hold every vertex where a miter reaches past the points grown by width / 2.
    std::vector<Mesh> spike =
        stroke_mesh(std::vector<Point>{{0, 0}, {10, 0}, {0, 10}}, 2, false, INK);
    ASSERT_EQ(spike.size(), 1u);
    EXPECT_GT(max_vertex_x(spike), 11);
    EXPECT_GE(spike[0].bounds.max_x, max_vertex_x(spike));

    // A closed outline is joined where it starts, so its first corner is square too.
    std::vector<Mesh> box = stroke_mesh(closed(square(0, 10)), 2, false, INK);
    EXPECT_TRUE(covers(box, {-0.9f, -0.9f}));
    EXPECT_TRUE(covers(box, {10.9f, 10.9f}));
    EXPECT_FALSE(covers(box, {5, 5}));
}

TEST(MermaidMesh, dashes_are_six_on_five_off_and_the_last_is_cut) {
    using Ranges = std::vector<std::pair<float, float>>;
    EXPECT_EQ(dash_ranges(10), (Ranges{{0, 6}}));
    EXPECT_EQ(dash_ranges(20), (Ranges{{0, 6}, {11, 17}}));
    EXPECT_EQ(dash_ranges(25), (Ranges{{0, 6}, {11, 17}, {22, 25}}));
    EXPECT_TRUE(dash_ranges(0).empty());

    std::vector<Mesh> dashed = stroke_mesh(std::vector<Point>{{0, 0}, {20, 0}}, 1, true, INK);
    expect_well_formed(dashed);
    EXPECT_TRUE(covers(dashed, {3, 0}));
    EXPECT_FALSE(covers(dashed, {8, 0}));
    EXPECT_TRUE(covers(dashed, {14, 0}));
    EXPECT_FALSE(covers(dashed, {18, 0}));
    EXPECT_FLOAT_EQ(area(dashed), 12);
    // A dash running round a corner keeps going along the next segment.
    std::vector<Mesh> bent = stroke_mesh(std::vector<Point>{{0, 0}, {4, 0}, {4, 10}}, 1, true, INK);
    EXPECT_TRUE(covers(bent, {4, 1.5f}));
    EXPECT_FALSE(covers(bent, {4, 4}));
    // A dash that starts exactly on a corner gets no zero-length piece (no NaN vertices).
    std::vector<Mesh> on_corner =
        stroke_mesh(std::vector<Point>{{0, 0}, {11, 0}, {11, 10}}, 1, true, INK);
    expect_well_formed(on_corner);
    for (const Mesh& m : on_corner)
        for (Point p : m.vertices)
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_TRUE(covers(on_corner, {11, 3}));
}

TEST(MermaidMesh, big_pieces_are_split_so_no_index_wraps) {
    // A zigzag stroke of 30,000 points makes far more than 65,535 vertices.
    std::vector<Point> zigzag;
    for (int i = 0; i < 30'000; ++i)
        zigzag.push_back({static_cast<float>(i), static_cast<float>(i % 2) * 3});
    std::vector<Mesh> stroke = stroke_mesh(zigzag, 1, false, INK);
    ASSERT_GT(stroke.size(), 1u);
    expect_well_formed(stroke);
    EXPECT_TRUE(covers(stroke, {29'998.5f, 1.5f}));

    // A fill with more vertices than one mesh holds: every triangle survives the split.
    std::vector<Point> circle;
    const int n = 70'000;
    for (int i = 0; i < n; ++i) {
        float a = static_cast<float>(i) / n * 2 * std::numbers::pi_v<float>;
        circle.push_back({1000 * std::cos(a), 1000 * std::sin(a)});
    }
    std::vector<Mesh> disc = fill_mesh(circle, INK);
    ASSERT_EQ(disc.size(), 2u);
    expect_well_formed(disc);
    EXPECT_NEAR(area(disc), std::numbers::pi * 1000 * 1000, 50); // float rounding of slivers
}

TEST(MermaidMesh, each_primitive_gives_its_meshes_in_paint_order) {
    using layout::Arrow;
    using layout::Ellipse;
    using layout::Polygon;
    using layout::Polyline;
    using layout::Quad;
    using layout::Text;
    using layout::Wedge;
    using parse::ArrowKind;
    const ColorRole fill = ColorRole::of(Tag::NodeFill), border = ColorRole::of(Tag::Border);
    const ColorRole none = ColorRole::of(Tag::None), surface = ColorRole::of(Tag::Surface);
    struct Case {
        const char* what;
        layout::Prim prim;
        std::vector<ColorRole> roles;
    };
    std::vector<Case> cases{
        {"plain quad", Quad{false, 0, 0, 40, 20, 4, 1, fill, border}, {}},
        {"dashed quad", Quad{true, 0, 0, 40, 20, 4, 1, none, border}, {border}},
        {"polygon", Polygon{fill, border, square(0, 5)}, {fill, border}},
        {"ellipse", Ellipse{5, 5, 5, 5, fill, border}, {fill, border}},
        {"outline ellipse", Ellipse{5, 5, 5, 5, none, INK}, {INK}},
        {"polyline", Polyline{0, 1, INK, {{0, 0}, {5, 5}}}, {INK}},
        {"arrow", Arrow{ArrowKind::Arrow, 9, 0, 0, 1, 0, INK}, {INK, INK}},
        {"circle head",
         Arrow{ArrowKind::Circle, 9, 0, 0, 1, 0, INK},
         {ColorRole::backdrop(0), INK}},
        {"cross head", Arrow{ArrowKind::Cross, 9, 0, 0, 1, 0, INK}, {INK, INK}},
        {"no head", Arrow{ArrowKind::None, 9, 0, 0, 1, 0, INK}, {}},
        {"text", Text{false, false, 0, 0, 10, 13, INK, {"x"}}, {}},
        {"wedge",
         Wedge{0, 0, 10, 0, 1, ColorRole::pie_slice(2)},
         {ColorRole::pie_slice(2), surface}},
    };
    for (const Case& c : cases) {
        std::vector<Mesh> meshes = build(c.prim);
        expect_well_formed(meshes);
        std::vector<ColorRole> roles;
        for (const Mesh& m : meshes)
            roles.push_back(m.role);
        EXPECT_EQ(roles, c.roles) << c.what;
        if (auto b = bounds(c.prim)) {
            for (const Mesh& m : meshes)
                EXPECT_FALSE(disjoint(*b, m.bounds)) << c.what;
        }
    }
    EXPECT_FALSE(bounds(Text{false, false, 0, 0, 10, 13, INK, {"x"}}));
}

TEST(MermaidMesh, ellipses_flatten_to_16_to_96_points_and_frames_keep_square_corners) {
    // A convex outline is filled without extra vertices, so the fill shows the flattening.
    auto fill_points = [](float rx, float ry) {
        std::vector<Mesh> meshes =
            build(layout::Ellipse{0, 0, rx, ry, ColorRole::of(Tag::NodeFill), INK});
        return meshes.empty() ? 0u : meshes[0].vertices.size();
    };
    EXPECT_EQ(fill_points(5, 5), 16u);
    EXPECT_EQ(fill_points(40, 10), 36u);
    EXPECT_EQ(fill_points(200, 50), 96u);

    std::vector<Mesh> frame =
        build(layout::Quad{true, 0, 0, 36, 22, 3, 1, ColorRole::of(Tag::None), INK});
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_TRUE(covers(frame, {1, 0.2f}));      // the first dash starts at the corner
    EXPECT_TRUE(covers(frame, {36.4f, -0.4f})); // a corner inside a dash is square
}

// Fills of one outline shape reuse the tessellator's triangles for the next outline of that
// shape. Every fill of the drawn diagrams, up to the engine's limit (a thousand arrow heads of a
// few shapes, at many places), and outlines that only look alike (mirrored, shifted by a hair,
// too small to tell apart) give exactly the meshes the tessellator gives them afresh.
TEST(MermaidMesh, fills_by_shape_equal_fresh_tessellations) {
    auto same = [](const std::vector<Mesh>& a, const std::vector<Mesh>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].vertices != b[i].vertices || a[i].indices != b[i].indices ||
                !(a[i].bounds == b[i].bounds) || a[i].role.tag != b[i].role.tag)
                return false;
        return true;
    };
    std::vector<std::vector<Point>> outlines;
    const std::string sources[] = {
        charts::at_limit().mermaid, charts::fifty().mermaid,
        "graph LR\nA --o B\nB --x C\nC <--> D\nD ==> A\nA -.-> C\nE((e)) --> F{f}"};
    for (const std::string& source : sources) {
        auto parsed = parse::parse(source);
        ASSERT_TRUE(parsed);
        const auto& graph = std::get<parse::FlowGraph>(*parsed);
        layout::FixedMeasure measure;
        auto laid = layout::paint_flow(graph, layout::prepare_flow(graph, measure));
        ASSERT_TRUE(laid);
        for (const layout::Prim& prim : laid->prims) {
            if (const auto* arrow = std::get_if<layout::Arrow>(&prim))
                for (const layout::ArrowPart& part : layout::arrow_parts(*arrow))
                    if (const auto* fill = std::get_if<layout::ArrowFill>(&part))
                        outlines.push_back(fill->points);
            if (const auto* polygon = std::get_if<layout::Polygon>(&prim))
                outlines.push_back(polygon->points);
        }
    }
    ASSERT_GT(outlines.size(), 1000u);
    // A notched head, then the same mirrored, a hair off, shrunk below the exact range, and as
    // a sliver with no area.
    const std::vector<Point> head{{0, 0}, {12, 6}, {0, 12}, {3, 6}};
    outlines.push_back(head);
    outlines.push_back({{100, 0}, {88, 6}, {100, 12}, {97, 6}});
    outlines.push_back({{0, 0}, {12, 6.0001f}, {0, 12}, {3, 6}});
    outlines.push_back({{0, 0}, {0.0012f, 0.0006f}, {0, 0.0012f}, {0.0003f, 0.0006f}});
    outlines.push_back({{0, 0}, {12, 6}, {24, 12}, {6, 3}});
    std::size_t meshes = 0;
    for (const std::vector<Point>& outline : outlines) {
        const std::vector<std::vector<Point>> alone{outline};
        const std::vector<Mesh> fresh = fill_contours(alone, INK);
        EXPECT_TRUE(same(fill_mesh(outline, INK), fresh));
        meshes += fresh.size();
    }
    EXPECT_GT(meshes, 1000u);
}

} // namespace
} // namespace kiv::markdown::diagram::mesh
