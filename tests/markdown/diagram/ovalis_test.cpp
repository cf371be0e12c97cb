#include "markdown/diagram/fixed_measure.h"
#include "markdown/diagram/flow_charts.h"
#include "markdown/diagram/flow_text.h"
#include "markdown/diagram/flowchart_draw.h"
#include "markdown/diagram/ovalis/grid.h"
#include "markdown/diagram/ovalis/place.h"
#include "markdown/diagram/ovalis/route.h"
#include "markdown/diagram/parse.h"
#include "markdown/diagram/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <sstream>

namespace kiv::markdown::diagram {
namespace {

using layout::Point;
using ovalis::Rect;
using parse::FlowGraph;
using parse::NodeShape;

using layout::FixedMeasure;

FlowGraph graph_of(std::string_view text) {
    auto parsed = parse::parse(text);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    if (!parsed || parsed->index() != 0)
        return {};
    return std::get<FlowGraph>(*parsed);
}

struct Laid {
    FlowGraph graph;
    layout::FlowText text;
    ovalis::Scene scene;
};

// The scene the drawer would use: placed, and placed again with the requested paddings.
Laid laid_out(std::string_view source) {
    Laid out{graph_of(source), {}, {}};
    FixedMeasure measure;
    out.text = layout::prepare_flow(out.graph, measure);
    std::vector<ovalis::Padding> paddings(out.graph.subgraphs.size());
    auto placed = ovalis::place(out.graph, out.text.node_sizes, out.text.label_sizes,
                                out.text.title_widths, paddings);
    EXPECT_TRUE(placed) << (placed ? "" : placed.error());
    if (!placed)
        return out;
    bool again = false;
    for (const ovalis::Padding& p : placed->paddings)
        again = again || ovalis::is_padded(p);
    if (again) {
        placed = ovalis::place(out.graph, out.text.node_sizes, out.text.label_sizes,
                               out.text.title_widths, placed->paddings);
        EXPECT_TRUE(placed);
        if (!placed)
            return out;
    }
    out.scene = placed->scene;
    return out;
}

std::size_t node_index(const FlowGraph& graph, std::string_view id) {
    for (std::size_t i = 0; i < graph.nodes.size(); ++i)
        if (graph.nodes[i].id == id)
            return i;
    ADD_FAILURE() << "no node " << id;
    return 0;
}

template <class T> std::vector<T> prims_of(const layout::DiagramLayout& layout) {
    std::vector<T> out;
    for (const layout::Prim& prim : layout.prims)
        if (const T* p = std::get_if<T>(&prim))
            out.push_back(*p);
    return out;
}

layout::DiagramLayout drawn(std::string_view source) {
    FlowGraph graph = graph_of(source);
    FixedMeasure measure;
    auto result = layout::paint_flow(graph, layout::prepare_flow(graph, measure));
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? *result : layout::DiagramLayout{};
}

bool inside(const Rect& r, Point p) {
    return p.x >= r.x && p.x <= r.right() && p.y >= r.y && p.y <= r.bottom();
}

// Four groups of six nodes, each node with an edge to the next and one across the groups.
std::string groups_and_cycles() {
    std::string source = "graph TD\n";
    for (int g = 0; g < 4; ++g) {
        source += fmt::format("subgraph g{}\n", g);
        for (int k = 0; k < 6; ++k)
            source += fmt::format("  n{}[Node {}]\n", g * 6 + k, g * 6 + k);
        source += "end\n";
    }
    for (int i = 0; i < 24; ++i)
        source += fmt::format("n{} --> n{}\nn{} --> n{}\n", i, (i + 1) % 24, i, (i * 7 + 3) % 24);
    return source;
}

// ---- grid router -------------------------------------------------------------------------

TEST(OvalisGrid, end_points_and_budget) {
    std::uint64_t budget = 100;
    auto same = ovalis::route({}, {}, budget, {5, 5}, {5, 5});
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, (std::vector<Point>{{5, 5}}));
    EXPECT_EQ(budget, 99u);

    const Rect block{0, 0, 10, 10};
    budget = 100;
    EXPECT_TRUE(ovalis::route({&block, 1}, {}, budget, {0, 5}, {30, 5})) << "on a side";
    EXPECT_FALSE(ovalis::route({&block, 1}, {}, budget, {0.02f, 5}, {30, 5})) << "just inside";

    budget = 0;
    EXPECT_FALSE(ovalis::route({}, {}, budget, {0, 0}, {10, 10}));
    EXPECT_EQ(budget, 0u);
}

TEST(OvalisGrid, paths_are_orthogonal_and_go_around_obstacles) {
    const std::vector<Rect> obstacles{{40, -20, 20, 60}};
    std::uint64_t budget = ovalis::ROUTE_BUDGET;
    auto path = ovalis::route(obstacles, {}, budget, {0, 10}, {100, 10});
    ASSERT_TRUE(path);
    EXPECT_EQ(path->front(), (Point{0, 10}));
    EXPECT_EQ(path->back(), (Point{100, 10}));
    for (std::size_t i = 0; i + 1 < path->size(); ++i) {
        Point a = (*path)[i], b = (*path)[i + 1];
        EXPECT_TRUE(a.x == b.x || a.y == b.y);
        EXPECT_FALSE(ovalis::crosses_interior(obstacles[0], a, b));
    }
    // Around the top (-20) is shorter than around the bottom (40).
    EXPECT_EQ(*path, (std::vector<Point>{{0, 10}, {0, -20}, {100, -20}, {100, 10}}));
}

TEST(OvalisGrid, two_touching_obstacles_leave_their_shared_side_open) {
    const std::vector<Rect> obstacles{{0, 0, 10, 10}, {10, 0, 10, 10}};
    std::uint64_t budget = ovalis::ROUTE_BUDGET;
    auto path = ovalis::route(obstacles, {}, budget, {10, -5}, {10, 15});
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (std::vector<Point>{{10, -5}, {10, 15}}));
}

TEST(OvalisGrid, group_borders_are_kept_at_a_distance) {
    // A straight run along the group border would cost four times its length; the path moves
    // 12 px off the border instead.
    const Rect group{0, 0, 200, 100};
    std::uint64_t budget = ovalis::ROUTE_BUDGET;
    auto path = ovalis::route({}, {&group, 1}, budget, {-30, 3}, {230, 3});
    ASSERT_TRUE(path);
    EXPECT_EQ(path->size(), 4u);
    EXPECT_EQ((*path)[1].y, 12.0f);
}

// With scratch arrays the search reads its grid off value sets kept between calls and lists a
// line's obstacles as it reaches the line; without, it lists the whole grid up front: both give
// the same path and spend the same budget, over the calls of a placed diagram that share one
// scratch (nodes and titles hard, groups hard for every other edge and soft for all, ends just
// outside their nodes).
TEST(OvalisGrid, routes_with_scratch_equal_the_plain_ones) {
    Laid l = laid_out(groups_and_cycles());
    ASSERT_FALSE(l.scene.nodes.empty());
    ovalis::RouteScratch scratch;
    std::size_t routed = 0, calls = 0;
    for (std::size_t e = 0; e < l.graph.edges.size(); ++e) {
        std::size_t from = node_index(l.graph, l.graph.edges[e].from);
        std::size_t to = node_index(l.graph, l.graph.edges[e].to);
        std::vector<Rect> obstacles;
        for (std::size_t n = 0; n < l.scene.nodes.size(); ++n)
            obstacles.push_back(l.scene.nodes[n].grown(n == from || n == to ? 10 : 18));
        for (const Rect& title : l.scene.labels)
            obstacles.push_back(title.grown(5));
        if (e % 2 == 1)
            for (const Rect& group : l.scene.groups)
                obstacles.push_back(group.grown(6));
        const Rect& a = l.scene.nodes[from];
        const Rect& b = l.scene.nodes[to];
        for (auto [start, goal] :
             {std::pair{Point{a.x + a.w / 2, a.y + a.h + 10}, Point{b.x + b.w / 2, b.y - 10}},
              std::pair{Point{a.x - 10, a.y + a.h / 2}, Point{b.x + b.w + 10, b.y + b.h / 2}}}) {
            std::uint64_t plain_budget = ovalis::ROUTE_BUDGET, fast_budget = ovalis::ROUTE_BUDGET;
            auto plain = ovalis::route(obstacles, l.scene.groups, plain_budget, start, goal);
            auto fast =
                ovalis::route(obstacles, l.scene.groups, fast_budget, start, goal, &scratch);
            EXPECT_EQ(plain, fast) << "edge " << e;
            EXPECT_EQ(plain_budget, fast_budget) << "edge " << e;
            routed += plain ? 1 : 0;
            ++calls;
        }
    }
    EXPECT_GE(routed * 2, calls); // half or more of the comparisons are of real paths
}

// Scenes built to trip the value sets: sides a hair apart (runs of values within 0.001, where
// which one survives depends on the one kept before), signed zeros, ends on such values, lists
// that change a little or wholly from call to call, values too large or not numbers, and budgets
// that run out mid-search. One scratch serves every call, as in a diagram.
TEST(OvalisGrid, routes_by_line_values_equal_the_listed_ones) {
    std::uint64_t seed = 7;
    auto next = [&](int n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(n));
    };
    const float hairs[] = {0, 0.0004f, 0.0008f, 0.0012f, 0.001f, -0.0006f};
    auto coordinate = [&] { return static_cast<float>(next(12) * 10) + hairs[next(6)]; };
    ovalis::RouteScratch scratch;
    std::vector<Rect> obstacles, soft;
    std::size_t found = 0;
    for (int scene = 0; scene < 400; ++scene) {
        if (scene % 40 == 0 || obstacles.empty()) {
            obstacles.clear();
            soft.clear();
            for (int i = 0; i < 8 + next(8); ++i)
                obstacles.push_back(
                    {coordinate(), coordinate(), 4 + coordinate(), 4 + coordinate()});
            for (int i = 0; i < 2; ++i)
                soft.push_back({coordinate(), coordinate(), 30 + coordinate(), 30 + coordinate()});
        } else {
            for (int k = 0; k < 1 + next(3); ++k) {
                Rect& r =
                    obstacles[static_cast<std::size_t>(next(static_cast<int>(obstacles.size())))];
                r.x = coordinate();
                r.w = next(4) == 0 ? -0.0f : 4 + coordinate();
            }
            if (next(4) == 0)
                obstacles.erase(obstacles.begin());
            if (next(4) == 0)
                obstacles.push_back({coordinate(), coordinate(), 6, 6});
        }
        Point start{coordinate() - 20, coordinate()}, goal{coordinate() + 20, coordinate()};
        if (scene % 50 == 7)
            start.x = -0.0f;
        if (scene % 50 == 17)
            goal.y = 3e6f;
        if (scene % 50 == 27)
            start.y = std::numeric_limits<float>::quiet_NaN();
        if (scene % 50 == 37)
            obstacles.push_back({std::numeric_limits<float>::infinity(), 0, 1, 1});
        const std::uint64_t budget =
            scene % 9 == 4 ? 3 + static_cast<std::uint64_t>(next(40)) : ovalis::ROUTE_BUDGET;
        std::uint64_t plain_budget = budget, fast_budget = budget;
        auto plain = ovalis::route(obstacles, soft, plain_budget, start, goal);
        auto fast = ovalis::route(obstacles, soft, fast_budget, start, goal, &scratch);
        EXPECT_EQ(plain, fast) << "scene " << scene;
        EXPECT_EQ(plain_budget, fast_budget) << "scene " << scene;
        found += plain ? 1 : 0;
        if (scene % 50 == 37)
            obstacles.pop_back();
    }
    EXPECT_GE(found, 200u); // most scenes have a path to compare
}

TEST(OvalisGrid, simplify) {
    struct Case {
        std::vector<Point> in, out;
    } cases[] = {
        {{{0, 0}, {0, 0}, {0, 5}, {0, 10}, {5, 10}}, {{0, 0}, {0, 10}, {5, 10}}},
        {{{0, 0}, {0, 5}, {0, 2}}, {{0, 0}, {0, 5}, {0, 2}}},
        {{{1, 1}}, {{1, 1}}},
        {{{0, 0}, {3, 0}, {6, 0}, {6, 4}, {6, 8}}, {{0, 0}, {6, 0}, {6, 8}}},
    };
    for (Case& c : cases) {
        ovalis::simplify(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

// ---- outlines ------------------------------------------------------------------------------

TEST(NodeOutlines, corner_radii_are_limited_by_the_box) {
    auto extent = [](const std::vector<Point>& points) {
        Rect r{points[0].x, points[0].y, 0, 0};
        for (Point p : points) {
            float x1 = std::max(r.right(), p.x), y1 = std::max(r.bottom(), p.y);
            r.x = std::min(r.x, p.x), r.y = std::min(r.y, p.y);
            r.w = x1 - r.x, r.h = y1 - r.y;
        }
        return r;
    };
    // A rect 15 high: radius 7.5, so the right side is a half circle through (x + w, 7.5).
    std::vector<Point> rect = shapes::outline(NodeShape::Rect, {0, 0, 88, 15});
    ASSERT_EQ(rect.size(), 52u);
    EXPECT_NEAR(rect[12].x, 88, 1e-4);
    EXPECT_NEAR(rect[12].y, 7.5f, 1e-4);
    EXPECT_NEAR(rect[0].x, 80.5f, 1e-4);
    // A narrow stadium is a vertical pill of radius w/2.
    std::vector<Point> pill = shapes::outline(NodeShape::Stadium, {0, 0, 20, 60});
    EXPECT_NEAR(pill[0].x, 10, 1e-4);
    EXPECT_NEAR(pill[0].y, 0, 1e-4);
    Rect e = extent(pill);
    EXPECT_NEAR(e.w, 20, 1e-4);
    EXPECT_NEAR(e.h, 60, 1e-4);
    // A small diamond: every corner is cut back by half a side, not by 9.
    std::vector<Point> diamond = shapes::outline(NodeShape::Diamond, {0, 0, 10, 10});
    float side = std::hypot(5.0f, 5.0f);
    Point first = diamond.front();
    EXPECT_NEAR(std::hypot(first.x - 5, first.y - 0), side / 2, 1e-4);
}

TEST(NodeOutlines, cloud_template_maps_exactly) {
    std::vector<Point> cloud = shapes::cloud({-69.81f, -32.85f, 139.63f, 67.6f});
    ASSERT_EQ(cloud.size(), 1u + 9 * 12 - 1);
    EXPECT_NEAR(cloud[0].x, 0, 1e-4);
    EXPECT_NEAR(cloud[0].y, -24.5f, 1e-4);
    EXPECT_NEAR(cloud[12].x, 39.5f, 1e-4);
    EXPECT_NEAR(cloud[12].y, -18.8f, 1e-4);
    EXPECT_NEAR(cloud[48].x, 21, 1e-4);
    EXPECT_NEAR(cloud[48].y, 23, 1e-4);
}

TEST(NodeOutlines, closed_outlines_never_repeat_their_first_point) {
    for (std::size_t s = 0; s < parse::NODE_SHAPE_COUNT; ++s) {
        auto shape = static_cast<NodeShape>(s);
        std::vector<Point> points = shapes::outline(shape, {10, 20, 100, 50});
        ASSERT_GE(points.size(), 4u) << s;
        EXPECT_NE(points.front(), points.back()) << s;
        for (Point p : points) {
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << s;
            EXPECT_GE(p.x, 10 - 8.01f) << s; // StoredData's left curve bulges out
        }
    }
}

TEST(NodeOutlines, rounded_route_keeps_junctions_and_short_corners_sharp) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Point> two{{0, 0}, {10, 0}};
    EXPECT_EQ(shapes::rounded_route(two, {}, inf), two);

    std::vector<Point> corner{{0, 0}, {0, 20}, {20, 20}};
    std::vector<Point> rounded = shapes::rounded_route(corner, {}, inf);
    // m = 10, A = clamp(ceil(5), 8, 32) = 8: first, 9 curve points, last.
    ASSERT_EQ(rounded.size(), 11u);
    EXPECT_EQ(rounded[1], (Point{0, 10}));
    EXPECT_EQ(rounded[9], (Point{10, 20}));

    std::vector<Point> junction{{0, 20}};
    EXPECT_EQ(shapes::rounded_route(corner, junction, inf), corner);

    std::vector<Point> tiny{{0, 0}, {0, 0.015f}, {20, 0.015f}};
    EXPECT_EQ(shapes::rounded_route(tiny, {}, inf), tiny);
    // A NaN radius is no limit.
    EXPECT_EQ(shapes::rounded_route(corner, {}, std::nanf("")).size(), 11u);
}

// ---- placement -----------------------------------------------------------------------------

TEST(OvalisPlace, a_cycle_reverses_only_its_longest_back_edge) {
    Laid l = laid_out("graph TD\nA-->B\nB-->C\nC-->A");
    const auto& n = l.scene.nodes;
    EXPECT_LT(n[0].y, n[1].y);
    EXPECT_LT(n[1].y, n[2].y);
    EXPECT_EQ(n[1].y - n[0].y, 43 + 54);
    // C→A returns up the right side: both ends on the right.
    const auto& back = l.scene.routes[2].points;
    EXPECT_EQ(back.front().x, n[2].right());
    EXPECT_EQ(back.back().x, n[0].right());
}

TEST(OvalisPlace, a_source_hangs_next_to_its_only_target) {
    Laid l = laid_out("graph TD\nA-->B\nB-->C\nC-->D\nE-->D");
    std::size_t c = node_index(l.graph, "C"), e = node_index(l.graph, "E");
    EXPECT_EQ(l.scene.nodes[e].y, l.scene.nodes[c].y);
}

TEST(OvalisPlace, directions) {
    struct Case {
        const char* dir;
        int dx, dy; // the sign of B's offset from A
    } cases[] = {{"TD", 0, 1}, {"TB", 0, 1}, {"LR", 1, 0}, {"BT", 0, -1}, {"RL", -1, 0}};
    for (const Case& c : cases) {
        Laid l = laid_out(fmt::format("graph {}\nA-->B", c.dir));
        const Rect &a = l.scene.nodes[0], &b = l.scene.nodes[1];
        auto sign = [](float v) { return v > 0.5f ? 1 : v < -0.5f ? -1 : 0; };
        EXPECT_EQ(sign(b.cx() - a.cx()), c.dx) << c.dir;
        EXPECT_EQ(sign(b.cy() - a.cy()), c.dy) << c.dir;
        // The route runs straight from A's border to B's border.
        const auto& pts = l.scene.routes[0].points;
        ASSERT_EQ(pts.size(), 2u) << c.dir;
        EXPECT_TRUE(pts[0].x == pts[1].x || pts[0].y == pts[1].y) << c.dir;
        EXPECT_GE(std::min(a.x, a.y), 28) << c.dir;
        EXPECT_GE(std::min(b.x, b.y), 28) << c.dir;
    }
}

TEST(OvalisPlace, groups_pack_side_by_side_and_fit_their_titles) {
    Laid l = laid_out("graph TD\nsubgraph one\nA\nend\nsubgraph two\nB\nend");
    const auto& g = l.scene.groups;
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].y, g[1].y);
    // Siblings are 34 apart; a group box is 16 wider than its content on each side.
    EXPECT_FLOAT_EQ(g[1].x - g[0].right(), 34);
    EXPECT_FLOAT_EQ(l.scene.nodes[1].x - l.scene.nodes[0].right(), 34 + 32);
}

TEST(OvalisPlace, empty_group_and_long_title) {
    Laid l = laid_out("graph TD\nsubgraph g [A rather long title]\nend");
    ASSERT_EQ(l.scene.groups.size(), 1u);
    float title = l.text.title_widths[0];
    EXPECT_FLOAT_EQ(l.scene.groups[0].w, 32 + title + 8);
    EXPECT_FLOAT_EQ(l.scene.groups[0].h, 70);
    // Its box starts 54 above the top margin, so the scene moves down to keep it clear.
    EXPECT_FLOAT_EQ(l.scene.groups[0].y, 28);
    EXPECT_EQ(l.scene.labels[0],
              (Rect{l.scene.groups[0].x + 8, l.scene.groups[0].y + 7, title + 12, 16}));
}

TEST(OvalisPlace, bottom_up_puts_the_first_rank_at_the_bottom) {
    Laid td = laid_out("graph TD\nsubgraph g\nA-->B\nend");
    Laid bt = laid_out("graph BT\nsubgraph g\nA-->B\nend");
    EXPECT_GT(bt.scene.nodes[0].y, bt.scene.nodes[1].y);
    // Top-down leaves 54 for the title above the group, bottom-up 16 above and 54 below.
    EXPECT_EQ(td.scene.nodes[0].y - td.scene.groups[0].y, 54);
    EXPECT_EQ(bt.scene.nodes[1].y - bt.scene.groups[0].y, 54);
    Laid lr = laid_out("graph LR\nsubgraph g\nA-->B\nend");
    EXPECT_FLOAT_EQ(lr.scene.groups[0].h, 43 + 70);
    EXPECT_FLOAT_EQ(lr.scene.nodes[0].y - lr.scene.groups[0].y, 54);
}

TEST(OvalisPlace, limits_and_missing_ends) {
    auto graph_with = [](std::size_t nodes, std::size_t edges, std::size_t groups) {
        FlowGraph g;
        for (std::size_t i = 0; i < nodes; ++i)
            g.nodes.push_back({fmt::format("n{}", i), fmt::format("n{}", i), NodeShape::Rect});
        for (std::size_t i = 0; i < edges; ++i)
            g.edges.push_back({"n0", "n1", std::nullopt, parse::EdgeStyle::Invisible});
        for (std::size_t i = 0; i < groups; ++i)
            g.subgraphs.push_back({std::nullopt, "g", "", {}});
        return g;
    };
    auto run = [](const FlowGraph& g) {
        std::vector<layout::Size> sizes(g.nodes.size(), {88, 43}), labels(g.edges.size());
        std::vector<float> titles(g.subgraphs.size());
        std::vector<ovalis::Padding> pads(g.subgraphs.size());
        return ovalis::place(g, sizes, labels, titles, pads);
    };
    const std::string limit =
        "diagram exceeds Ovalis's current limit (256 nodes, 1024 edges, 64 groups)";
    EXPECT_TRUE(run(graph_with(256, 1024, 64)));
    for (auto g : {graph_with(257, 0, 0), graph_with(2, 1025, 0), graph_with(2, 0, 65)}) {
        auto r = run(g);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), limit);
    }
    FlowGraph g = graph_with(2, 0, 0);
    g.edges.push_back({"x", "y"});
    EXPECT_EQ(run(g).error(), "edge source is missing");
    g.edges.back() = {"n0", "y"};
    EXPECT_EQ(run(g).error(), "edge target is missing");
}

TEST(OvalisPlace, group_conflicts_counts_foreign_overlaps_and_title_zones) {
    // Node 0 inside group 2, node 1 outside it, overlapping group 2's box.
    std::vector<Rect> rects{{50, 80, 88, 43}, {100, 60, 88, 43}, {20, 20, 150, 120}};
    std::vector<std::size_t> parent{2, 3, 3};
    std::vector<float> titles{40};
    EXPECT_EQ(ovalis::group_conflicts(rects, parent, 2, titles, false), 1u);
    rects[1] = {400, 400, 88, 43};
    EXPECT_EQ(ovalis::group_conflicts(rects, parent, 2, titles, false), 0u);
    // A node right under the title: its port zone reaches 28 above it.
    rects[0] = {23, 50, 20, 20};
    EXPECT_EQ(ovalis::group_conflicts(rects, parent, 2, titles, false), 1u);
}

// ---- routing -------------------------------------------------------------------------------

TEST(OvalisRoute, straight_edge_between_centred_ports) {
    Laid l = laid_out("graph TD\nA-->B");
    const Rect &a = l.scene.nodes[0], &b = l.scene.nodes[1];
    EXPECT_EQ(l.scene.routes[0].points, (std::vector<Point>{{a.cx(), a.bottom()}, {b.cx(), b.y}}));
}

TEST(OvalisRoute, three_alike_edges_share_a_trunk_and_one_label) {
    Laid l = laid_out("graph TD\nA-- go -->B\nA-- go -->C\nA-- go -->D");
    const Rect& a = l.scene.nodes[0];
    const auto& routes = l.scene.routes;
    const Point port{a.cx(), a.bottom()};
    std::vector<float> junction_drops;
    for (const auto& r : routes) {
        ASSERT_GE(r.points.size(), 2u);
        EXPECT_EQ(r.points[0], port);
    }
    // The outer branches turn at the junction; the trunk length is the first free one >= 22.
    ASSERT_GE(routes[0].points.size(), 3u);
    float drop = routes[0].points[1].y - port.y;
    EXPECT_TRUE(drop == 28 || drop == 36 || drop == 40) << drop;
    EXPECT_EQ(routes[0].points[1], routes[2].points[1]);
    EXPECT_EQ(routes[0].junctions.front(), routes[0].points[1]);
    EXPECT_TRUE(routes[0].label);
    EXPECT_FALSE(routes[1].label);
    EXPECT_FALSE(routes[2].label);
}

TEST(OvalisRoute, a_fan_in_bundle_runs_from_each_source_into_one_port) {
    Laid l = laid_out("graph TD\nB-- in -->A\nC-- in -->A\nD-- in -->A");
    std::size_t a = node_index(l.graph, "A");
    const Rect& target = l.scene.nodes[a];
    const Point port{target.cx(), target.y};
    for (std::size_t e = 0; e < 3; ++e) {
        const auto& pts = l.scene.routes[e].points;
        ASSERT_GE(pts.size(), 2u);
        EXPECT_EQ(pts.back(), port) << e;
        const Rect& source = l.scene.nodes[node_index(l.graph, l.graph.edges[e].from)];
        EXPECT_EQ(pts.front().y, source.bottom()) << e;
        EXPECT_EQ(l.scene.routes[e].label.has_value(), e == 0) << e;
    }
}

TEST(OvalisRoute, a_side_shorter_than_24_px_puts_every_port_at_its_centre) {
    Laid l = laid_out("graph TD\nJ@{ shape: junction }\nJ-->A\nJ-->B");
    const Rect& j = l.scene.nodes[0];
    ASSERT_LT(j.w, 24);
    for (const auto& r : l.scene.routes)
        EXPECT_FLOAT_EQ(r.points.front().x, j.cx());
}

TEST(OvalisRoute, two_alike_edges_get_ports_of_their_own) {
    Laid l = laid_out("graph TD\nA-->B\nA-->C");
    const auto& r = l.scene.routes;
    float gap = std::abs(r[0].points[0].x - r[1].points[0].x);
    EXPECT_GT(gap, 0);
    EXPECT_LE(gap, 22);
    EXPECT_TRUE(r[0].junctions.empty());
}

TEST(OvalisRoute, self_loops_and_parallel_edges) {
    struct Case {
        const char* source;
        bool right; // the loop's side: right (top-down) or bottom (left-right)
    } cases[] = {{"graph TD\nA-->A", true}, {"graph LR\nA-->A", false}};
    for (const Case& c : cases) {
        Laid l = laid_out(c.source);
        const Rect& a = l.scene.nodes[0];
        const auto& pts = l.scene.routes[0].points;
        ASSERT_EQ(pts.size(), 4u) << c.source;
        if (c.right) {
            EXPECT_EQ(pts.front().x, a.right());
            EXPECT_EQ(pts.back().x, a.right());
            EXPECT_EQ(pts[1].x, a.right() + 22);
            EXPECT_NE(pts.front().y, pts.back().y);
        } else {
            EXPECT_EQ(pts.front().y, a.bottom());
            EXPECT_EQ(pts[1].y, a.bottom() + 22);
        }
    }
    Laid parallel = laid_out("graph TD\nA-->B\nA-->B");
    EXPECT_NE(parallel.scene.routes[0].points, parallel.scene.routes[1].points);
}

TEST(OvalisRoute, invisible_edges_take_no_port_and_draw_nothing) {
    Laid l = laid_out("graph TD\nA ~~~ B\nA-->B");
    EXPECT_TRUE(l.scene.routes[0].points.empty());
    const Rect &a = l.scene.nodes[0], &b = l.scene.nodes[1];
    EXPECT_EQ(l.scene.routes[1].points, (std::vector<Point>{{a.cx(), a.bottom()}, {b.cx(), b.y}}));
    layout::DiagramLayout d = drawn("graph TD\nA ~~~ B\nA-->B");
    EXPECT_EQ(prims_of<layout::Polyline>(d).size(), 1u);
    ASSERT_TRUE(d.anchors);
    EXPECT_FALSE((*d.anchors)[1 + 2 + 0]);
    EXPECT_TRUE((*d.anchors)[1 + 2 + 1]);
}

TEST(OvalisRoute, a_return_edge_goes_around_the_nodes_between) {
    Laid l = laid_out("graph TD\nA-->B\nB-->C\nC-->D\nD-->B");
    const auto& pts = l.scene.routes[3].points;
    ASSERT_GE(pts.size(), 4u);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i)
        for (const Rect& n : l.scene.nodes)
            EXPECT_FALSE(ovalis::crosses_interior(n, pts[i], pts[i + 1]));
}

// Every route of a table of diagrams is orthogonal, starts and ends on its nodes' borders and
// stays out of foreign nodes; labels sit clear of nodes; everything is inside the canvas.
TEST(OvalisRoute, routes_are_orthogonal_and_clear_of_nodes) {
    const char* sources[] = {
        "graph TD\nA-->B & C & D\nB-->E\nC-->E\nD-->E\nE-->A",
        "graph LR\nsubgraph s [Stage]\nA-- one -->B\nB-- two -->C\nend\nC-->D\nD-->A",
        "graph BT\nA-->B\nA-->C\nB-->D\nC-->D\nD-- back -->A",
        "graph RL\nA((a))-->B{b}\nB-->|yes|C[(c)]\nB-->|no|D>d]\nC-->D",
        "stateDiagram-v2\n[*] --> Idle\nIdle --> Busy : start\nBusy --> Idle : done\n"
        "Busy --> [*]\nstate Busy {\n  a --> b\n  b --> a\n}",
        "graph TD\nsubgraph outer\nsubgraph inner\nA-->B\nend\nB-->C\nend\nC-->D\nD-->A",
    };
    for (const char* source : sources) {
        Laid l = laid_out(source);
        for (std::size_t e = 0; e < l.scene.routes.size(); ++e) {
            const auto& pts = l.scene.routes[e].points;
            ASSERT_GE(pts.size(), 2u) << source << " edge " << e;
            std::size_t from = node_index(l.graph, l.graph.edges[e].from);
            std::size_t to = node_index(l.graph, l.graph.edges[e].to);
            for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
                EXPECT_TRUE(std::abs(pts[i].x - pts[i + 1].x) < 0.01f ||
                            std::abs(pts[i].y - pts[i + 1].y) < 0.01f)
                    << source << " edge " << e;
                // Ports lie on the outline, so the own end nodes' boxes are entered.
                for (std::size_t n = 0; n < l.scene.nodes.size(); ++n) {
                    if (n == from || n == to)
                        continue;
                    EXPECT_FALSE(
                        ovalis::crosses_interior(l.scene.nodes[n].grown(-1), pts[i], pts[i + 1]))
                        << source << " edge " << e << " node " << n;
                }
            }
            EXPECT_TRUE(inside(l.scene.nodes[from].grown(0.01f), pts.front())) << source;
            EXPECT_TRUE(inside(l.scene.nodes[to].grown(0.01f), pts.back())) << source;
            if (const auto& label = l.scene.routes[e].label) {
                for (const Rect& n : l.scene.nodes)
                    EXPECT_FALSE(ovalis::overlaps(*label, n)) << source;
            }
            for (Point p : pts)
                EXPECT_TRUE(inside({0, 0, l.scene.size.w, l.scene.size.h}, p)) << source;
        }
    }
}

// 1,024 edges that each reach up to twelve nodes on, wrapping round: the shared expansion budget
// runs out, and the diagram fails with the message naming an edge instead of hanging.
TEST(OvalisRoute, a_diagram_too_dense_to_route_fails_cleanly) {
    std::string source = "graph TD\n";
    std::uint64_t seed = 12345;
    auto next = [&] {
        seed = (seed * 1103515245u + 12345u) % (std::uint64_t{1} << 31);
        return static_cast<int>(seed);
    };
    for (int g = 0; g < 64; ++g) {
        source += fmt::format("subgraph g{} [Group {}]\n", g, g);
        for (int k = 0; k < 4; ++k)
            source += fmt::format("n{}[Node {}]\n", g * 4 + k, g * 4 + k);
        source += "end\n";
    }
    for (int e = 0; e < 1024; ++e) {
        int a = next() % 256, b = (a + 1 + next() % 12) % 256;
        source += fmt::format("n{} --> n{}\n", a, b);
    }
    FlowGraph graph = graph_of(source);
    FixedMeasure measure;
    auto result = layout::paint_flow(graph, layout::prepare_flow(graph, measure));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("could not route edge n")) << result.error();
    EXPECT_NE(result.error().find(" \u2192 n"), std::string::npos) << result.error();
}

// Crossings between the routes of a scene: a horizontal piece of one passing through a vertical
// piece of another, away from both ends.
std::size_t crossings(const ovalis::Scene& scene) {
    std::size_t count = 0;
    const auto& routes = scene.routes;
    for (std::size_t a = 0; a < routes.size(); ++a)
        for (std::size_t b = a + 1; b < routes.size(); ++b)
            for (std::size_t i = 0; i + 1 < routes[a].points.size(); ++i)
                for (std::size_t j = 0; j + 1 < routes[b].points.size(); ++j) {
                    Point p = routes[a].points[i], q = routes[a].points[i + 1];
                    Point r = routes[b].points[j], t = routes[b].points[j + 1];
                    bool flat = std::abs(p.y - q.y) < 0.01f, other = std::abs(r.y - t.y) < 0.01f;
                    if (flat == other)
                        continue;
                    if (!flat)
                        std::swap(p, r), std::swap(q, t);
                    if (r.x > std::min(p.x, q.x) + 0.5f && r.x < std::max(p.x, q.x) - 0.5f &&
                        p.y > std::min(r.y, t.y) + 0.5f && p.y < std::max(r.y, t.y) - 0.5f)
                        ++count;
                }
    return count;
}

// A five-node chain with an edge skipping two nodes and one returning up: both ends of the skip
// see it level with the chain's own edge, and it goes round on the side the return loop leaves
// free.
TEST(OvalisRoute, level_far_ends_leave_no_avoidable_crossing) {
    for (const char* source : {"graph TD\nA-->B\nB-->C\nC-->D\nD-->E\nA-->D\nD-->B",
                               "graph TD\nA-->B\nB-->C\nC-->D\nD-->E\nA-->D\nC-->A",
                               // No loop: the skip keeps off the branch placed left of the chain.
                               "graph TD\nE\nA-->B\nB-->C\nC-->D\nA-->D\nB-->E",
                               "graph TD\nE\nF\nA-->B\nB-->C\nC-->D\nA-->D\nB-->E\nC-->F"}) {
        Laid l = laid_out(source);
        EXPECT_EQ(crossings(l.scene), 0u) << source;
    }
}

// Two pieces of different routes running the same way less than 3 px apart: one line on screen.
std::size_t shared_runs(const ovalis::Scene& scene) {
    std::size_t count = 0;
    const auto& routes = scene.routes;
    for (std::size_t a = 0; a < routes.size(); ++a)
        for (std::size_t b = a + 1; b < routes.size(); ++b)
            for (std::size_t i = 0; i + 1 < routes[a].points.size(); ++i)
                for (std::size_t j = 0; j + 1 < routes[b].points.size(); ++j) {
                    Point p = routes[a].points[i], q = routes[a].points[i + 1];
                    Point r = routes[b].points[j], t = routes[b].points[j + 1];
                    bool flat = std::abs(p.y - q.y) < 0.01f, other = std::abs(r.y - t.y) < 0.01f;
                    if (flat != other)
                        continue;
                    float offset = flat ? std::abs(p.y - r.y) : std::abs(p.x - r.x);
                    float lo = flat ? std::max(std::min(p.x, q.x), std::min(r.x, t.x))
                                    : std::max(std::min(p.y, q.y), std::min(r.y, t.y));
                    float hi = flat ? std::min(std::max(p.x, q.x), std::max(r.x, t.x))
                                    : std::min(std::max(p.y, q.y), std::max(r.y, t.y));
                    count += offset < 3 && hi - lo > 1;
                }
    return count;
}

// Edges of one fan that differ in style are not bundled; each keeps a port of its own and turns
// into a channel of its own, so their lines (and so their styles) stay apart.
TEST(OvalisRoute, a_fan_of_unlike_edges_gets_ports_and_channels_of_its_own) {
    struct Case {
        const char* source;
        float min_port_gap;
    } cases[] = {
        // Nine ports on the 43 px right side of A.
        {"flowchart LR\nA --> B1\nA -.-> B2\nA ==> B3\nA --o B4\nA --x B5\nA <--> B6\n"
         "A -.- B7\nA --- B8\nA ==o B9",
         4},
        {"graph TD\nA --> B\nA -.-> C\nA ==> D\nA --o E", 20},
    };
    for (const Case& c : cases) {
        Laid l = laid_out(c.source);
        std::vector<float> ports;
        for (const auto& r : l.scene.routes) {
            ASSERT_GE(r.points.size(), 2u) << c.source;
            ports.push_back(l.graph.direction == parse::FlowDirection::LeftRight
                                ? r.points.front().y
                                : r.points.front().x);
        }
        std::sort(ports.begin(), ports.end());
        for (std::size_t i = 0; i + 1 < ports.size(); ++i)
            EXPECT_GE(ports[i + 1] - ports[i], c.min_port_gap) << c.source;
        EXPECT_EQ(shared_runs(l.scene), 0u) << c.source;
        EXPECT_EQ(crossings(l.scene), 0u) << c.source;
    }
}

// Proper crossings between different drawn lines, corners rounded as they are painted.
std::size_t drawn_crossings(const layout::DiagramLayout& d) {
    auto orient = [](Point p, Point q, Point r) {
        float v = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
        return std::abs(v) < 1e-3f ? 0 : v > 0 ? 1 : -1;
    };
    std::vector<layout::Polyline> lines = prims_of<layout::Polyline>(d);
    std::size_t count = 0;
    for (std::size_t a = 0; a < lines.size(); ++a)
        for (std::size_t b = a + 1; b < lines.size(); ++b)
            for (std::size_t i = 0; i + 1 < lines[a].points.size(); ++i)
                for (std::size_t j = 0; j + 1 < lines[b].points.size(); ++j) {
                    Point p = lines[a].points[i], q = lines[a].points[i + 1];
                    Point r = lines[b].points[j], t = lines[b].points[j + 1];
                    count += orient(p, q, r) * orient(p, q, t) < 0 &&
                             orient(r, t, p) * orient(r, t, q) < 0;
                }
    return count;
}

// Unlike edges between the same two nodes that loop back share no line: each runs a lane
// outside the one before, so their rounded corners do not cross where shared lines would part.
TEST(OvalisRoute, loops_between_the_same_nodes_nest) {
    for (const char* source : {"graph TD\nA --> B\nB --> C\nC -.-> A\nC ==> A",
                               "graph TD\nA --> B\nB --> C\nC --> A\nC -.-> A\nC ==> A",
                               "graph LR\nA --> B\nB --> C\nC -.-> A\nC ==> A\nC --o A"}) {
        Laid l = laid_out(source);
        EXPECT_EQ(shared_runs(l.scene), 0u) << source;
        EXPECT_EQ(crossings(l.scene), 0u) << source;
        EXPECT_EQ(drawn_crossings(drawn(source)), 0u) << source;
    }
}

TEST(OvalisRoute, free_side_when_the_probe_is_covered) {
    std::vector<Rect> nodes{{100, 100, 40, 40}};
    std::vector<Rect> covering_right{{155, 110, 20, 20}};
    EXPECT_EQ(ovalis::pick_free_side(nodes, {}, 0, ovalis::Side::Right), ovalis::Side::Right);
    EXPECT_EQ(ovalis::pick_free_side(nodes, covering_right, 0, ovalis::Side::Right),
              ovalis::Side::Left);
    std::vector<Rect> everywhere{{0, 0, 300, 300}};
    EXPECT_EQ(ovalis::pick_free_side(nodes, everywhere, 0, ovalis::Side::Bottom),
              ovalis::Side::Bottom);
}

TEST(OvalisRoute, a_route_above_the_top_moves_the_scene_down) {
    // A one-layer edge whose probe points are covered detours; nothing may come within 28 px of
    // the canvas edge.
    Laid l = laid_out("graph TD\nA-->B\nA-->C\nB-->C\nC-->B\nB-->B\nC-->C");
    for (const auto& r : l.scene.routes)
        for (Point p : r.points) {
            EXPECT_GE(p.x, 28 - 0.001f);
            EXPECT_GE(p.y, 28 - 0.001f);
            EXPECT_LE(p.x, l.scene.size.w - 28 + 0.001f);
            EXPECT_LE(p.y, l.scene.size.h - 28 + 0.001f);
        }
}

TEST(OvalisRoute, enclosure_asks_for_padding_around_routes_outside_the_box) {
    ovalis::Scene scene;
    scene.nodes = {{100, 100, 40, 40}, {100, 200, 40, 40}};
    scene.groups = {{84, 46, 72, 210}};
    scene.labels = {{92, 53, 12, 16}};
    ovalis::Route r;
    r.points = {{120, 140}, {120, 170}, {79, 170}, {79, 200}}; // 5 px outside the left side
    scene.routes = {r};
    std::vector<ovalis::EdgeEnds> edges{{0, 1}};
    std::vector<std::size_t> parents{2, 2, 3};
    auto pads = ovalis::enclose_routes(edges, parents, scene);
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(pads[0], (ovalis::Padding{13, 0, 0, 0}));
    EXPECT_EQ(scene.groups[0].x, 71);
    EXPECT_EQ(scene.labels[0].x, 79);
}

// ---- labels --------------------------------------------------------------------------------

TEST(OvalisLabels, place_label_positions) {
    std::vector<Point> vertical{{0, 0}, {0, 100}};
    auto free = ovalis::place_label(vertical, {}, 30, 20, false);
    ASSERT_TRUE(free);
    EXPECT_EQ(*free, (Rect{-15, 40, 30, 20}));
    // Too short for the box: one step beside the midpoint (right of a vertical segment).
    std::vector<Point> short_line{{0, 0}, {0, 10}};
    auto beside = ovalis::place_label(short_line, {}, 30, 20, false);
    ASSERT_TRUE(beside);
    EXPECT_EQ(*beside, (Rect{-15 + 21, -5, 30, 20}));
    // Blocked at the middle: the quarter point comes next.
    std::vector<Rect> middle{{-5, 45, 10, 10}};
    auto quarter = ovalis::place_label(vertical, middle, 30, 20, false);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(*quarter, (Rect{-15, 15, 30, 20}));
    // In a top-down layout the vertical segment wins over a longer horizontal one.
    std::vector<Point> bend{{0, 0}, {0, 60}, {200, 60}};
    auto along = ovalis::place_label(bend, {}, 30, 20, false);
    ASSERT_TRUE(along);
    EXPECT_EQ(along->cx(), 0);
    std::vector<Point> one{{0, 0}};
    EXPECT_FALSE(ovalis::place_label(one, {}, 30, 20, false));
}

TEST(OvalisLabels, a_label_with_no_spot_near_its_route_is_set_farther_out_or_on_it) {
    // A vertical route boxed in on both sides: the label goes beside the first free ring out,
    // tied to the route by a leader that starts on it.
    std::vector<Point> route{{0, 0}, {0, 100}};
    std::vector<Rect> walls{{-60, -50, 55, 200}, {5, -50, 55, 200}};
    ovalis::LooseLabel loose = ovalis::place_label_loose(route, walls, 30, 20, false);
    for (const Rect& wall : walls)
        EXPECT_FALSE(ovalis::overlaps(loose.box, wall.grown(3)));
    ASSERT_EQ(loose.leader.size(), 2u);
    EXPECT_EQ(loose.leader[0].x, 0);
    EXPECT_TRUE(inside(loose.box, loose.leader[1]));
    // Blocked everywhere: on the route's middle, with no leader.
    std::vector<Rect> all{{-1000, -1000, 2000, 2000}};
    ovalis::LooseLabel middle = ovalis::place_label_loose(route, all, 30, 20, false);
    EXPECT_EQ(middle.box, (Rect{-15, 40, 30, 20}));
    EXPECT_TRUE(middle.leader.empty());
    // A route of one point still gets a box, on that point.
    std::vector<Point> one{{7, 9}};
    EXPECT_EQ(ovalis::place_label_loose(one, all, 30, 20, false).box, (Rect{-8, -1, 30, 20}));
}

std::string fixture(std::string_view name) {
    std::ifstream in(std::string(KIV_FIXTURES_DIR) + "/diagram/" + std::string(name),
                     std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two composite states of seven states each, short return loops, and a transition each way
// between the two top-level states: the label of one of those finds no free spot near its route.
// The diagram still draws, and so does every prefix of it that typing goes through.
TEST(OvalisLabels, a_crowded_state_diagram_draws_every_label_while_typed) {
    const std::string source = fixture("two_composites.mmd");
    Laid l = laid_out(source);
    ASSERT_EQ(l.graph.subgraphs.size(), 2u);
    for (const parse::Subgraph& g : l.graph.subgraphs) {
        std::size_t states = 0;
        for (const std::string& id : g.nodes)
            states += l.graph.nodes[node_index(l.graph, id)].shape != NodeShape::StateDot;
        EXPECT_EQ(states, 7u) << g.id;
    }
    for (std::size_t e = 0; e < l.graph.edges.size(); ++e) {
        if (!l.graph.edges[e].label)
            continue;
        const auto& label = l.scene.routes[e].label;
        ASSERT_TRUE(label) << e;
        for (const Rect& n : l.scene.nodes)
            EXPECT_FALSE(ovalis::overlaps(*label, n)) << e;
        EXPECT_TRUE(inside({0, 0, l.scene.size.w, l.scene.size.h}, {label->x, label->y}));
        EXPECT_TRUE(
            inside({0, 0, l.scene.size.w, l.scene.size.h}, {label->right(), label->bottom()}));
    }
    FixedMeasure measure;
    for (std::size_t n = 1; n <= source.size(); ++n) {
        auto parsed = parse::parse(std::string_view(source).substr(0, n));
        if (!parsed || parsed->index() != 0)
            continue;
        const FlowGraph& graph = std::get<FlowGraph>(*parsed);
        auto result = layout::paint_flow(graph, layout::prepare_flow(graph, measure));
        EXPECT_TRUE(result) << n << ": " << (result ? "" : result.error());
    }
}

TEST(OvalisLabels, close_labels_keep_apart) {
    Laid l = laid_out("graph TD\nA-- first label -->B\nA-- second label -->B");
    const auto &a = l.scene.routes[0].label, &b = l.scene.routes[1].label;
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(ovalis::overlaps(a->grown(3), b->grown(3)));
}

// ---- drawing -------------------------------------------------------------------------------

TEST(FlowchartDraw, thick_edges_and_heads) {
    layout::DiagramLayout d = drawn("graph TD\nA==>B");
    auto lines = prims_of<layout::Polyline>(d);
    auto heads = prims_of<layout::Arrow>(d);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(lines[0].width, 2.375f);
    EXPECT_EQ(heads[0].size, 13);
    EXPECT_EQ(heads[0].dy, 1);
    auto quads = prims_of<layout::Quad>(d);
    float target_top = quads[1].y;
    EXPECT_NEAR(target_top - lines[0].points.back().y, 5.7f, 1e-4);
    EXPECT_EQ(heads[0].y, lines[0].points.back().y);

    layout::DiagramLayout both = drawn("graph TD\nA<-.->B");
    auto two = prims_of<layout::Arrow>(both);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].dy, -1) << "the start head points back to the source";
    EXPECT_EQ(two[1].dy, 1);
    EXPECT_EQ(prims_of<layout::Polyline>(both)[0].dash, 1);
}

TEST(FlowchartDraw, nested_labels_and_titles) {
    layout::DiagramLayout d =
        drawn("graph TD\nsubgraph outer\nsubgraph inner [lower case]\nA-- lbl -->B\nend\nend");
    auto quads = prims_of<layout::Quad>(d);
    auto texts = prims_of<layout::Text>(d);
    bool pill = false;
    for (const auto& q : quads)
        pill = pill || q.fill == layout::ColorRole::backdrop(2);
    EXPECT_TRUE(pill);
    bool title = false;
    for (const auto& t : texts)
        if (t.bold) {
            EXPECT_TRUE(t.left);
            EXPECT_EQ(t.font_size, 11);
            title = title || t.lines == std::vector<std::string>{"LOWER CASE"};
        } else {
            EXPECT_TRUE(t.color == layout::ColorRole::of(layout::ColorRole::Tag::Ink) ||
                        t.color == layout::ColorRole::of(layout::ColorRole::Tag::EdgeLabel));
        }
    EXPECT_TRUE(title);
}

TEST(FlowchartDraw, untitled_group_text_and_fork_nodes) {
    layout::DiagramLayout d = drawn("graph TD\nsubgraph g [\" \"]\nend");
    auto quads = prims_of<layout::Quad>(d);
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[1].w, 12);

    layout::DiagramLayout text = drawn("graph TD\nA@{ shape: text, label: \"plain\" }");
    ASSERT_EQ(text.prims.size(), 1u);
    EXPECT_EQ(std::get<layout::Text>(text.prims[0]).lines, std::vector<std::string>{"plain"});

    layout::DiagramLayout fork = drawn("graph TD\nf@{ shape: fork }");
    auto fork_quads = prims_of<layout::Quad>(fork);
    ASSERT_EQ(fork_quads.size(), 1u);
    EXPECT_EQ(fork_quads[0].border_width, 0);
    EXPECT_EQ(fork_quads[0].fill, layout::ColorRole::of(layout::ColorRole::Tag::Ink));
}

TEST(FlowchartDraw, layout_is_deterministic) {
    const char* source = "graph LR\nsubgraph a\nA1-->A2\nend\nsubgraph b\nB1-->B2\nend\n"
                         "A2-- x -->B1\nB2-->A1\nA1-->B2\nA1-->B1\nA1-->A2";
    EXPECT_EQ(drawn(source), drawn(source));
}

// ---- golden layouts --------------------------------------------------------------------------

std::string role_name(const layout::ColorRole& r) {
    return fmt::format("{}:{}", static_cast<int>(r.tag), r.payload);
}
std::string points_text(const std::vector<Point>& points) {
    std::string out;
    for (Point p : points)
        out += fmt::format(" {},{}", p.x, p.y);
    return out;
}

// A stable text form of a layout: every float written in its shortest exact form.
std::string dump(const layout::DiagramLayout& d) {
    std::string out = fmt::format("size {} {}\n", d.width, d.height);
    for (const layout::Prim& prim : d.prims) {
        std::visit(
            [&](const auto& p) {
                using T = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<T, layout::Quad>)
                    out += fmt::format("quad {} {} {} {} {} {} {} {} {}\n", p.dashed_border, p.x,
                                       p.y, p.w, p.h, p.radius, p.border_width, role_name(p.fill),
                                       role_name(p.border));
                else if constexpr (std::is_same_v<T, layout::Polygon>)
                    out += fmt::format("polygon {} {}{}\n", role_name(p.fill), role_name(p.stroke),
                                       points_text(p.points));
                else if constexpr (std::is_same_v<T, layout::Ellipse>)
                    out += fmt::format("ellipse {} {} {} {} {} {}\n", p.cx, p.cy, p.rx, p.ry,
                                       role_name(p.fill), role_name(p.stroke));
                else if constexpr (std::is_same_v<T, layout::Polyline>)
                    out += fmt::format("polyline {} {} {}{}\n", p.dash, p.width,
                                       role_name(p.stroke), points_text(p.points));
                else if constexpr (std::is_same_v<T, layout::Arrow>)
                    out += fmt::format("arrow {} {} {} {} {} {} {}\n", static_cast<int>(p.kind),
                                       p.size, p.x, p.y, p.dx, p.dy, role_name(p.stroke));
                else if constexpr (std::is_same_v<T, layout::Text>)
                    out += fmt::format("text {} {} {} {} {} {} {} [{}]\n", p.bold, p.left, p.x, p.y,
                                       p.box_width, p.font_size, role_name(p.color),
                                       fmt::join(p.lines, "|"));
                else
                    out += "wedge\n";
            },
            prim);
    }
    out += "anchors";
    for (const auto& a : d.anchors.value_or(std::vector<std::optional<float>>{}))
        out += a ? fmt::format(" {}", *a) : std::string(" -");
    out += "\n";
    return out;
}

// KIV_UPDATE_GOLDEN=1 writes new references instead.
void check_golden(const std::string& name, std::string_view source) {
    const std::string path = std::string(KIV_FIXTURES_DIR) + "/diagram/" + name + ".layout";
    const std::string actual = dump(drawn(source));
    if (std::getenv("KIV_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    // Report the first line that differs rather than the whole layout.
    std::istringstream want(expected.str()), got(actual);
    for (int line = 1;; ++line) {
        std::string a, b;
        bool more_wanted = static_cast<bool>(std::getline(want, a));
        bool more_got = static_cast<bool>(std::getline(got, b));
        if (!more_wanted && !more_got)
            break;
        ASSERT_EQ(more_got ? b : "(end)", more_wanted ? a : "(end)") << name << " line " << line;
    }
}

TEST(FlowchartGolden, flowchart_with_groups_bundles_and_labels) {
    check_golden("flowchart", "flowchart TD\n"
                              "  start([Start]) --> check{Valid?}\n"
                              "  check -- yes --> a[Process A] & b[Process B] & c[(Store)]\n"
                              "  check -. no .-> fail>Reject]\n"
                              "  subgraph work [Work items]\n"
                              "    a --> done((Done))\n"
                              "    b --> done\n"
                              "  end\n"
                              "  c ==> done\n"
                              "  done --> start\n"
                              "  done --> done\n");
}

TEST(FlowchartGolden, state_diagram_left_to_right) {
    check_golden("state", "stateDiagram-v2\n"
                          "  direction LR\n"
                          "  [*] --> Idle\n"
                          "  Idle --> Running : start\n"
                          "  Running --> Idle : stop\n"
                          "  state Running {\n"
                          "    Load --> Work\n"
                          "    Work --> Save\n"
                          "  }\n"
                          "  Running --> [*]\n");
}

// The whole drawn layout of diagrams that exercise bundles, junctions, label clearances and
// groups, up to the engine's limit, as the router gave it before its grid was kept between
// calls: a digest of the text form, so a faster router must give every route bit for bit.
TEST(FlowchartGolden, routes_match_the_recorded_layouts) {
    const struct {
        const char* name;
        std::string source;
        std::uint64_t digest;
    } cases[] = {
        {"at the limit", charts::at_limit().mermaid, 10310598438190617476ull},
        {"fifty nodes", charts::fifty().mermaid, 15084301420949968927ull},
        {"groups and cycles", groups_and_cycles(), 14993916627359545879ull},
        {"fan out and in",
         "graph TD\nA --> B & C & D\nB & C & D --> E\nA -- go --> F\n"
         "A -- go --> G\nA -- go --> H\nF & G & H -.-> E",
         12705638245438383838ull},
        {"left to right",
         "graph LR\nsubgraph s [Stage]\nA --> B\nA --> C\nA --> D\nend\n"
         "B -- a long label --> E\nC -- a long label --> E\nD --> E\n"
         "E --> A\nE --> E",
         4466942933953181335ull},
    };
    for (const auto& c : cases) {
        std::uint64_t digest = 14695981039346656037ull;
        for (unsigned char ch : dump(drawn(c.source)))
            digest = (digest ^ ch) * 1099511628211ull;
        EXPECT_EQ(digest, c.digest) << c.name;
    }
}

} // namespace
} // namespace kiv::markdown::diagram
