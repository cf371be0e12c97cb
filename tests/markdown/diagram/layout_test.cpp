/*
 * Checks layout results against numbers that can be worked out by hand. The pie tests parse a
 * short source, lay it out with the fixed text metrics of ClusterMeasure and pick the primitives
 * out by kind. The flow text tests use the same metrics, so 7 px per cluster at 14 px runs through
 * their expected widths. Scaling, arrow heads and node sizes need no text measuring and are fed
 * literal values. Many checks index into the primitives, so they also fix the order in which those
 * are emitted.
 */
#include "base/strings.h"
#include "markdown/diagram/clusters.h"
#include "markdown/diagram/flow_text.h"
#include "markdown/diagram/layout.h"
#include "markdown/diagram/layout_support.h"
#include "markdown/diagram/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kiv::markdown::diagram::layout {
namespace {

using parse::NodeShape;

// Alternative 2 of the parse result is the pie chart. A failed EXPECT does not stop the function,
// so a source that parses as another kind of diagram goes on to std::get, which throws and fails
// the calling test.
parse::PieChart pie_of(std::string_view text) {
    parse::ParseResult result = parse::parse(text);
    EXPECT_TRUE(result && result->index() == 2);
    return std::get<parse::PieChart>(*result);
}

TEST(MermaidPieLayout, one_slice_is_a_full_circle_labelled_100_percent) {
    ClusterMeasure measure;
    DiagramLayout layout = layout_pie(pie_of("pie\nonly : 5"), measure);
    std::vector<Wedge> wedges = prims_of<Wedge>(layout);
    ASSERT_EQ(wedges.size(), 1u);
    // The sweep starts at -π/2, which is straight up because y grows downwards, and ends a whole
    // turn later at 3π/2. The end is not wrapped back to the start, which would leave a slice of
    // no size.
    EXPECT_FLOAT_EQ(wedges[0].start, -std::numbers::pi_v<float> / 2);
    EXPECT_FLOAT_EQ(wedges[0].end, 3 * std::numbers::pi_v<float> / 2);
    // A margin of 28 and a radius of 110 put the centre at 138; the height below uses the same
    // margin twice around the diameter of 220.
    EXPECT_EQ(wedges[0].cy, 28 + 110);
    std::vector<Text> texts = prims_of<Text>(layout);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].lines, std::vector<std::string>{"100%"});
    EXPECT_TRUE(texts[0].bold);
    EXPECT_EQ(texts[1].lines, std::vector<std::string>{"only"});
    // The canvas grows with the legend: "only" is four clusters, 28 px wide, so the width is 296 +
    // 28 + 28 = 352.
    EXPECT_EQ(layout.width, 296 + 4 * 7 + 28);
    EXPECT_EQ(layout.height, 28 + 220 + 28);
    EXPECT_FALSE(layout.row_heights);
    EXPECT_FALSE(layout.anchors);
}

TEST(MermaidPieLayout, small_slices_get_a_percentage_only_with_show_data) {
    ClusterMeasure measure;
    // Bold is what tells a percentage from a legend entry here, and none of these sources has a
    // title.
    auto percentages = [&](std::string_view text) {
        std::vector<std::string> out;
        for (const Text& t : prims_of<Text>(layout_pie(pie_of(text), measure)))
            if (t.bold)
                out.push_back(t.lines[0]);
        return out;
    };
    EXPECT_EQ(percentages("pie\na : 97\nb : 3"), std::vector<std::string>{"97%"});
    EXPECT_EQ(percentages("pie showData\na : 97\nb : 3"), (std::vector<std::string>{"97%", "3%"}));
    // Legends with show_data carry the value in its shortest form.
    std::vector<Text> texts =
        prims_of<Text>(layout_pie(pie_of("pie showData\na : 42\nb : 2.5"), measure));
    // Texts come slice by slice, percentage before legend: "a" has indices 0 and 1, then "b"
    // follows, ending with its legend. Grouping the percentages first would break both lookups.
    EXPECT_EQ(texts.back().lines[0], "b (2.5)");
    EXPECT_EQ(texts[1].lines[0], "a (42)");
}

TEST(MermaidPieLayout, empty_and_non_positive_pies) {
    ClusterMeasure measure;
    DiagramLayout empty = layout_pie(pie_of("pie title Nothing"), measure);
    // With no legend text only 296 + 28 is left. The title lowers the top of the pie from 28 to
    // 57, and the usual 220 + 28 follows.
    EXPECT_EQ(empty.width, 324);
    EXPECT_EQ(empty.height, 57 + 248);
    ASSERT_EQ(empty.prims.size(), 1u);
    EXPECT_EQ(std::get<Text>(empty.prims[0]).lines, std::vector<std::string>{"Nothing"});

    // Zero, negative and non-finite values count as nothing and never produce NaN angles.
    DiagramLayout odd = layout_pie(pie_of("pie\na : 0\nb : -3\nc : nan\nd : inf\ne : 1"), measure);
    std::vector<Wedge> wedges = prims_of<Wedge>(odd);
    // Entries that count as nothing still get a wedge, so a wedge's index stays equal to its
    // entry's position in the source.
    ASSERT_EQ(wedges.size(), 5u);
    for (const Wedge& w : wedges) {
        EXPECT_TRUE(std::isfinite(w.start) && std::isfinite(w.end));
        EXPECT_EQ(w.fill.tag, ColorRole::Tag::PieSlice);
    }
    // The total is 1, from "e" alone, so "e" takes the full turn.
    EXPECT_FLOAT_EQ(wedges[4].end - wedges[4].start, 2 * std::numbers::pi_v<float>);
    // The colour follows the entry's position, not its rank among the visible slices: "d" is drawn
    // with no sweep but still uses up colour 3.
    EXPECT_EQ(wedges[3].fill.payload, 3u);
}

TEST(MermaidLayout, scaled_multiplies_positions_but_not_stroke_widths) {
    DiagramLayout layout;
    layout.prims.emplace_back(Quad{false, 1, 2, 3, 4, 5, 1.5f, {}, {}});
    layout.prims.emplace_back(Polyline{1, 1.25f, {}, {{1, 1}, {2, 3}}});
    layout.prims.emplace_back(Text{false, false, 1, 2, 30, 14, {}, {"a"}});
    layout.prims.emplace_back(Arrow{parse::ArrowKind::Arrow, 10, 1, 2, 0, 1, {}});
    layout.prims.emplace_back(Wedge{1, 2, 3, 0.5f, 1.5f, {}});
    layout.row_heights = std::vector<float>{10, 20};
    // The empty anchor in the middle checks that scaling keeps it empty and in place, so later
    // anchors keep their index.
    layout.anchors = std::vector<std::optional<float>>{0.f, std::nullopt, 7.f};
    layout.width = 100;
    layout.height = 50;
    DiagramLayout copy = layout;
    DiagramLayout big = layout.scaled(2);
    // scaled returns a new layout and must leave its source as it was, hence the copy taken before
    // the call.
    EXPECT_EQ(layout, copy);
    EXPECT_EQ(std::get<Quad>(big.prims[0]), (Quad{false, 2, 4, 6, 8, 10, 1.5f, {}, {}}));
    EXPECT_EQ(std::get<Polyline>(big.prims[1]), (Polyline{1, 1.25f, {}, {{2, 2}, {4, 6}}}));
    EXPECT_EQ(std::get<Text>(big.prims[2]), (Text{false, false, 2, 4, 60, 28, {}, {"a"}}));
    // Only the tip position doubles. The head size stays 10, like the line widths, and the
    // direction stays a unit vector.
    EXPECT_EQ(std::get<Arrow>(big.prims[3]), (Arrow{parse::ArrowKind::Arrow, 10, 2, 4, 0, 1, {}}));
    EXPECT_EQ(std::get<Wedge>(big.prims[4]), (Wedge{2, 4, 6, 0.5f, 1.5f, {}}));
    EXPECT_EQ(big.row_heights, (std::vector<float>{20, 40}));
    EXPECT_EQ(big.anchors, (std::vector<std::optional<float>>{0.f, std::nullopt, 14.f}));
    EXPECT_EQ(big.width, 200);
    EXPECT_EQ(big.height, 100);
}

TEST(MermaidLayout, arrow_parts_by_kind) {
    ColorRole line = ColorRole::of(ColorRole::Tag::Line);
    EXPECT_TRUE(arrow_parts(Arrow{parse::ArrowKind::None, 10, 0, 0, 1, 0, line}).empty());

    std::vector<ArrowPart> head =
        arrow_parts(Arrow{parse::ArrowKind::Arrow, 12, 100, 50, 1, 0, line});
    ASSERT_EQ(head.size(), 2u);
    const auto& fill = std::get<ArrowFill>(head[0]);
    const auto& stroke = std::get<ArrowStroke>(head[1]);
    ASSERT_EQ(fill.points.size(), 36u);
    EXPECT_EQ(fill.points, stroke.points);
    EXPECT_TRUE(stroke.closed);
    EXPECT_FLOAT_EQ(stroke.width, 0.7f);
    // The template centre lands on (x, y); the start (2.5, 2.2) maps to (-3.5, -3.8) around it.
    EXPECT_FLOAT_EQ(fill.points[0].x, 96.5f);
    EXPECT_FLOAT_EQ(fill.points[0].y, 46.2f);
    // Pointing down turns the frame: u runs along +y.
    std::vector<ArrowPart> down = arrow_parts(Arrow{parse::ArrowKind::Arrow, 12, 0, 0, 0, 1, line});
    // With u along +y, v runs along -x, so the template offset (-3.5, -3.8) becomes x = 3.8, y =
    // -3.5.
    EXPECT_FLOAT_EQ(std::get<ArrowFill>(down[0]).points[0].x, 3.8f);
    EXPECT_FLOAT_EQ(std::get<ArrowFill>(down[0]).points[0].y, -3.5f);
    // The outline width is not simply proportional to the head size: size 12 uses a factor of 0.7,
    // but size 10 uses 0.9, giving 10 / 12 * 0.9 = 0.75.
    EXPECT_FLOAT_EQ(
        std::get<ArrowStroke>(arrow_parts(Arrow{parse::ArrowKind::Arrow, 10, 0, 0, 1, 0, line})[1])
            .width,
        10.f / 12 * 0.9f);

    std::vector<ArrowPart> circle =
        arrow_parts(Arrow{parse::ArrowKind::Circle, 10, 5, 5, 1, 0, line});
    ASSERT_EQ(circle.size(), 2u);
    // The circle is filled with the backdrop colour rather than the line colour, so it looks
    // hollow.
    EXPECT_EQ(std::get<ArrowFill>(circle[0]).role, ColorRole::backdrop(0));
    EXPECT_EQ(std::get<ArrowFill>(circle[0]).points.size(), 32u);
    EXPECT_FLOAT_EQ(std::get<ArrowStroke>(circle[1]).width, 1.26f);

    std::vector<ArrowPart> cross =
        arrow_parts(Arrow{parse::ArrowKind::Cross, 10, 0, 0, 1, 0, line});
    ASSERT_EQ(cross.size(), 2u);
    EXPECT_FALSE(std::get<ArrowStroke>(cross[0]).closed);
    EXPECT_EQ(std::get<ArrowStroke>(cross[0]).points,
              (std::vector<Point>{{-2.8f, -2.8f}, {2.8f, 2.8f}}));
}

TEST(MermaidFlowText, wrapping) {
    ClusterMeasure measure; // 7 px per cluster at 14 px
    struct Case {
        std::string_view text;
        float max;
        std::vector<std::string> lines;
    };
    for (const Case& c : {
             // Empty text still makes one line, so it has a height. At a limit of 60, "one two"
             // (49 px) fits but adding "three" makes 91. A line exactly at the limit fits, as
             // "abcd" does at 28, and a limit below two clusters still puts one on each line.
             Case{"", 190, {""}},
             Case{"one two three", 190, {"one two three"}},
             Case{"one two three", 60, {"one two", "three"}},
             Case{"a\n\nb", 190, {"a", "", "b"}},
             Case{"a\n", 190, {"a", ""}},
             Case{"  spaced \t words  ", 190, {"spaced words"}},
             Case{"abcdefghij", 28, {"abcd", "efgh", "ij"}},
             Case{"x abcdefghij", 28, {"x", "abcd", "efgh", "ij"}},
             // A combining accent stays with its base character.
             Case{"ae\u0301io", 10, {"a", "e\u0301", "i", "o"}},
         }) {
        MeasuredText text = wrapped_text(measure, c.text, 14, c.max);
        EXPECT_EQ(text.lines, c.lines) << c.text;
        EXPECT_FLOAT_EQ(text.height, 14.f * static_cast<float>(c.lines.size()) * 19 / 14) << c.text;
    }
    // Unlike wrapped_text, text_block drops the empty line after a final newline, and the carriage
    // return does not count as a cluster. The font is 13 px, so "abc" is 21 * 13 / 14 = 19.5 px
    // wide.
    MeasuredText block = text_block(measure, "ab\r\nabc\n");
    EXPECT_EQ(block.lines, (std::vector<std::string>{"ab", "abc"}));
    EXPECT_FLOAT_EQ(block.width, 3 * 7 * 13.f / 14);
    EXPECT_FLOAT_EQ(block.height, 2 * 19 * 13.f / 14);
    EXPECT_EQ(text_block(measure, "").lines, std::vector<std::string>{""});
}

TEST(MermaidFlowText, node_sizes) {
    struct Case {
        NodeShape shape;
        float tw, th;
        bool horizontal;
        Size size;
    };
    using N = NodeShape;
    // A rect adds 36 to the text width and 24 to its height but is at least 88 wide: 100 gives
    // 136, 0 gives 88. A diamond's width also takes in the text height, 20 + 19 + 44 = 83. The
    // fork swaps its sides with the flag, and the bolt stays small even for text of 100 by 100.
    for (const Case& c : {
             Case{N::Rect, 0, 19, false, {88, 43}},
             Case{N::Rect, 100, 19, false, {136, 43}},
             Case{N::Text, 10, 19, false, {88, 43}},
             Case{N::Stadium, 50, 19, false, {100, 43}},
             Case{N::Subroutine, 0, 19, false, {88, 43}},
             Case{N::Cylinder, 10, 19, false, {46, 57}},
             Case{N::Circle, 10, 19, false, {53, 53}},
             Case{N::CrossCircle, 0, 19, false, {30, 30}},
             Case{N::DoubleCircle, 30, 19, false, {76, 76}},
             Case{N::Diamond, 20, 19, false, {83, 68}},
             Case{N::Fork, 0, 19, true, {10, 90}},
             Case{N::Fork, 0, 19, false, {90, 10}},
             Case{N::StateDot, 0, 0, false, {16, 16}},
             Case{N::Processes, 10, 19, false, {58, 55}},
             Case{N::InternalStorage, 10, 19, false, {58, 57}},
             Case{N::Triangle, 10, 19, false, {54, 84}},
             Case{N::Bolt, 100, 100, false, {21.8f, 44}},
         }) {
        Size size = node_size(c.shape, c.tw, c.th, c.horizontal);
        EXPECT_FLOAT_EQ(size.w, c.size.w) << static_cast<int>(c.shape);
        EXPECT_FLOAT_EQ(size.h, c.size.h) << static_cast<int>(c.shape);
    }
}

TEST(MermaidFlowText, prepare_flow_measures_nodes_labels_and_titles) {
    parse::ParseResult result = parse::parse(
        "graph LR\nsubgraph s [straße]\nA --> B{decide}\nend\nA -->|abc| F@{ shape: fork }");
    ASSERT_TRUE(result);
    ClusterMeasure measure;
    FlowText text = prepare_flow(std::get<parse::FlowGraph>(*result), measure);
    ASSERT_EQ(text.node_sizes.size(), 3u);
    EXPECT_EQ(text.node_sizes[0], (Size{88, 43}));
    EXPECT_FLOAT_EQ(text.node_sizes[1].w, 6 * 7 + 19 + 44);
    // The LR direction reaches node_size as the horizontal flag, so the fork is an upright bar.
    EXPECT_EQ(text.node_sizes[2], (Size{10, 90}));
    ASSERT_EQ(text.label_sizes.size(), 2u);
    // An edge without a label keeps a zero entry, so label sizes stay indexed by edge.
    EXPECT_EQ(text.label_sizes[0], (Size{0, 0}));
    // A one-line 12 px label: 18 px of padding, and the pill is at least 25 tall.
    EXPECT_FLOAT_EQ(text.label_sizes[1].w, 3 * 6 + 18);
    EXPECT_FLOAT_EQ(text.label_sizes[1].h, 25);
    EXPECT_EQ(text.titles, std::vector<std::string>{"STRASSE"});
    // The title is measured after upper-casing, which turns six letters into seven: seven advances
    // of 8 and six gaps of 0.88 give 61.28.
    EXPECT_FLOAT_EQ(text.title_widths[0], 7 * 8 + 6 * 0.88f);
}

} // namespace
} // namespace kiv::markdown::diagram::layout
