// The flexbox subset: a table of layouts and the rectangles they must produce.
#include "gui/layout.h"

#include <gtest/gtest.h>

#include <random>

using namespace gui;

namespace {

// Fixes both sides, so stretching leaves such a box alone; with the shrink factor untouched it can
// still shrink along the main axis.
Style sized(float w, float h) {
    Style s;
    s.width = px(w);
    s.height = px(h);
    return s;
}
// A plain `Style{}` lays out as a column, so rows have to be asked for.
Style row() {
    Style s;
    s.direction = FlexDirection::Row;
    return s;
}
// A leaf like a word of text: max-content `wide`, min-content `narrow`, `h` tall.
LayoutNode text_leaf(LayoutEngine& e, float wide, float narrow, float h, Style s = {}) {
    // A size already known wins on its own axis. Otherwise the width is `narrow` for a min-content
    // probe, `wide` for a max-content one, and for a definite offer the offer kept between the
    // two: 400 wide and 120 narrow offered 50 gives 120. The first baseline lies at 0.8 of the
    // height.
    return e.add_leaf(
        s,
        [=](KnownSize k, AvailableSize a) {
            float w = wide;
            if (a.width.kind == Available::Kind::MinContent)
                w = narrow;
            else if (a.width.kind == Available::Kind::Definite)
                w = std::max(narrow, std::min(wide, a.width.value));
            return Size{k.width.value_or(w), k.height.value_or(h)};
        },
        [h](Size) { return std::optional<float>(h * 0.8f); });
}

struct Case {
    const char* name;
    // Builds the tree, stores its top node in `root`, and returns the nodes to check with their
    // expected boxes. It only describes the layout; nothing is computed until the caller runs the
    // engine.
    std::function<std::vector<std::pair<LayoutNode, Rect>>(LayoutEngine&, LayoutNode& root)> build;
    // The definite space offered to the root, which the root fills when it has no size of its own.
    // Most expected numbers derive from 300 by 200.
    Size space{300, 200};
};

// Main-axis sizing: stacking, growing, shrinking, minimums and lengths.
std::vector<Case> sizing_cases() {
    return {
        {"column stacks and stretches by default",
         [](LayoutEngine& e, LayoutNode& root) {
             // Neither child has a width, so both stretch to 300, and the second starts where the
             // first ends, at 20.
             Style as, bs;
             as.height = px(20);
             bs.height = px(30);
             auto a = e.add(as, {}), b = e.add(bs, {});
             root = e.add(Style{}, std::vector{a, b});
             return std::vector<std::pair<LayoutNode, Rect>>{{a, {{0, 0}, {300, 20}}},
                                                             {b, {{0, 20}, {300, 30}}}};
         }},
        {"row grows by factor",
         [](LayoutEngine& e, LayoutNode& root) {
             // With a zero basis all 300 px are free space, shared 1 to 2 as 100 and 200.
             Style g1, g2;
             g1.grow = 1, g1.basis = px(0);
             g2.grow = 2, g2.basis = px(0);
             auto a = e.add(g1, {}), b = e.add(g2, {});
             root = e.add(row(), std::vector{a, b});
             return std::vector<std::pair<LayoutNode, Rect>>{{a, {{0, 0}, {100, 200}}},
                                                             {b, {{100, 0}, {200, 200}}}};
         }},
        {"row shrinks in proportion to basis",
         [](LayoutEngine& e, LayoutNode& root) {
             // The bases add up to 600, which is 300 too much. Each gives way by its part of the
             // total: 200 loses 100 and 400 loses 200. The zero minimums keep content from
             // limiting that.
             Style a1, a2;
             a1.basis = px(200), a1.min_width = px(0), a1.height = px(10);
             a2.basis = px(400), a2.min_width = px(0), a2.height = px(10);
             auto a = e.add(a1, {}), b = e.add(a2, {});
             root = e.add(row(), std::vector{a, b});
             return std::vector<std::pair<LayoutNode, Rect>>{{a, {{0, 0}, {100, 10}}},
                                                             {b, {{100, 0}, {200, 10}}}};
         }},
        {"automatic minimum is min-content unless min_width is set",
         [](LayoutEngine& e, LayoutNode& root) {
             // Both leaves want 400 in a row 50 wide. The first stops at its min-content width of
             // 120 and overflows; the second has an explicit minimum of 0 and goes down to 50.
             Style keep;
             keep.grow = 1;
             Style shrink = keep;
             shrink.min_width = px(0);
             auto t1 = text_leaf(e, 400, 120, 10, keep), t2 = text_leaf(e, 400, 120, 10, shrink);
             auto r1 = e.add(row(), std::vector{t1}), r2 = e.add(row(), std::vector{t2});
             Style narrow;
             narrow.width = px(50);
             root = e.add(narrow, std::vector{r1, r2});
             // Both boxes start at 0, 0 because each leaf is the only child of its own row.
             return std::vector<std::pair<LayoutNode, Rect>>{{t1, {{0, 0}, {120, 10}}},
                                                             {t2, {{0, 0}, {50, 10}}}};
         }},
        {"an automatic minimum gives way to a maximum of the container's width",
         [](LayoutEngine& e, LayoutNode& root) {
             // A dialog 640 wide at most its wrapper's width, the wrapper at most the row's.
             Style dialog = sized(640, 10);
             dialog.max_width = fraction(1);
             auto d = e.add(dialog, {});
             Style wrapper;
             wrapper.max_width = fraction(1);
             auto w = e.add(wrapper, std::vector{d});
             // The wrapper's content asks for 640, but its maximum is the row's 300 and must win
             // over the automatic minimum. The dialog then resolves its own 100% against that 300.
             // If the minimum won, centering would push the wrapper out at both sides.
             Style r = row();
             r.justify = Justify::Center;
             r.align_items = Align::Start;
             root = e.add(r, std::vector{w});
             return std::vector<std::pair<LayoutNode, Rect>>{{w, {{0, 0}, {300, 10}}},
                                                             {d, {{0, 0}, {300, 10}}}};
         }},
        {"sizes in px, rem and fractions with min and max",
         [](LayoutEngine& e, LayoutNode& root) {
             // The zero widths are placeholders replaced below. One rem is 16 px here, so 2 rem is
             // 32; half of 300 is 150; and the full 300 is cut to the maximum of 90.
             Style a1 = sized(0, 10), a2 = sized(0, 10), a3 = sized(0, 10);
             a1.width = rem(2);
             a2.width = fraction(0.5f);
             a3.width = fraction(1);
             a3.max_width = px(90);
             Style col;
             col.align_items = Align::Start;
             auto a = e.add(a1, {}), b = e.add(a2, {}), c = e.add(a3, {});
             root = e.add(col, std::vector{a, b, c});
             return std::vector<std::pair<LayoutNode, Rect>>{
                 {a, {{0, 0}, {32, 10}}}, {b, {{0, 10}, {150, 10}}}, {c, {{0, 20}, {90, 10}}}};
         }},
    };
}

// Placement: boxes, gaps, justification, alignment, wrapping and absolute children.
std::vector<Case> placement_cases() {
    return {
        {"padding, border and margins offset children",
         [](LayoutEngine& e, LayoutNode& root) {
             // Border 2 and padding 10 put the content at 12, 12. The top margin of 1 moves the
             // child to y 13 and the left margin of -4 pulls it back to x 8.
             Style c = sized(50, 20);
             c.margin = {px(1), px(0), px(0), px(-4)};
             auto a = e.add(c, {});
             Style p;
             p.padding = Sides<Length>::all(px(10));
             p.border = Sides<float>::all(2);
             p.align_items = Align::Start;
             root = e.add(p, std::vector{a});
             return std::vector<std::pair<LayoutNode, Rect>>{{a, {{8, 13}, {50, 20}}}};
         }},
        {"gap and justify space-between",
         [](LayoutEngine& e, LayoutNode& root) {
             // Three boxes use 150 of 300 and the other 150 is split into two spaces of 75. The
             // gap of 10 is contained in each 75, not added to it, so the second box starts at
             // 125.
             Style r = row();
             r.justify = Justify::SpaceBetween;
             r.column_gap = px(10);
             auto a = e.add(sized(50, 10), {}), b = e.add(sized(50, 10), {}),
                  c = e.add(sized(50, 10), {});
             root = e.add(r, std::vector{a, b, c});
             return std::vector<std::pair<LayoutNode, Rect>>{
                 {a, {{0, 0}, {50, 10}}}, {b, {{125, 0}, {50, 10}}}, {c, {{250, 0}, {50, 10}}}};
         }},
        {"justify center and end with gap",
         [](LayoutEngine& e, LayoutNode& root) {
             // Two boxes of 40 and a gap of 20 make 100, so the centered pair starts at 100 and
             // its second box at 160. The lone box at the end starts at 300 - 40 = 260.
             Style r1 = row(), r2 = row();
             r1.justify = Justify::Center;
             r1.column_gap = px(20);
             r2.justify = Justify::End;
             r1.height = r2.height = px(10);
             auto a = e.add(sized(40, 10), {}), b = e.add(sized(40, 10), {}),
                  c = e.add(sized(40, 10), {});
             auto x = e.add(r1, std::vector{a, b}), y = e.add(r2, std::vector{c});
             root = e.add(Style{}, std::vector{x, y});
             return std::vector<std::pair<LayoutNode, Rect>>{
                 {a, {{100, 0}, {40, 10}}}, {b, {{160, 0}, {40, 10}}}, {c, {{260, 0}, {40, 10}}}};
         }},
        {"align items center, end and stretch",
         [](LayoutEngine& e, LayoutNode& root) {
             // In a row 100 tall, a box of 20 is centered at 40 and ends up at 80 when aligned to
             // the end. `align_self` overrides the row's centering, and the stretched child can
             // fill the height only because it sets none itself.
             Style r = row();
             r.height = px(100);
             r.align_items = Align::Center;
             Style end = sized(10, 20);
             end.align_self = Align::End;
             Style stretch;
             stretch.width = px(10);
             stretch.align_self = Align::Stretch;
             auto a = e.add(sized(10, 20), {}), b = e.add(end, {}), c = e.add(stretch, {});
             root = e.add(r, std::vector{a, b, c});
             return std::vector<std::pair<LayoutNode, Rect>>{
                 {a, {{0, 40}, {10, 20}}}, {b, {{10, 80}, {10, 20}}}, {c, {{20, 0}, {10, 100}}}};
         }},
        {"baseline alignment lines up first baselines",
         [](LayoutEngine& e, LayoutNode& root) {
             Style r = row();
             r.align_items = Align::Baseline;
             auto big = text_leaf(e, 50, 50, 40), small = text_leaf(e, 30, 30, 10);
             root = e.add(r, std::vector{big, small});
             // baselines at 0.8 of height: 32 and 8, so the small one moves down by 24
             return std::vector<std::pair<LayoutNode, Rect>>{{big, {{0, 0}, {50, 40}}},
                                                             {small, {{50, 24}, {30, 10}}}};
         }},
        {"a rigid item keeps its size over wider content, also inside a content-sized row",
         [](LayoutEngine& e, LayoutNode& root) {
             // The rigid box stays at 40 although the word inside needs at least 100. The row
             // around it must count that same 40 when it measures its content, giving 40 + 50 =
             // 90; counting the word would make `fit` too wide.
             Style rigid;
             rigid.width = px(40);
             rigid.grow = 0, rigid.shrink = 0;
             auto word = text_leaf(e, 120, 100, 10);
             auto a = e.add(rigid, std::vector{word});
             auto b = text_leaf(e, 50, 20, 10);
             Style inner = row();
             auto fit = e.add(inner, std::vector{a, b});
             Style outer = row();
             root = e.add(outer, std::vector{fit});
             return std::vector<std::pair<LayoutNode, Rect>>{
                 {a, {{0, 0}, {40, 200}}}, {b, {{40, 0}, {50, 200}}}, {fit, {{0, 0}, {90, 200}}}};
         }},
        {"wrap moves items to a new line packed at the start",
         [](LayoutEngine& e, LayoutNode& root) {
             // Two boxes use 240, and a third would need 360, so it wraps. The second line starts
             // below the tallest box of the first plus the row gap, 20 + 5 = 25, and the spare
             // height is not spread between the lines.
             Style r = row();
             r.wrap = true;
             r.row_gap = px(5);
             auto a = e.add(sized(120, 10), {}), b = e.add(sized(120, 20), {}),
                  c = e.add(sized(120, 10), {});
             root = e.add(r, std::vector{a, b, c});
             return std::vector<std::pair<LayoutNode, Rect>>{
                 {a, {{0, 0}, {120, 10}}}, {b, {{120, 0}, {120, 20}}}, {c, {{0, 25}, {120, 10}}}};
         }},
        {"absolute children use insets against the padding box and leave the flow",
         [](LayoutEngine& e, LayoutNode& root) {
             // The root's border of 1 leaves a padding box of 298 by 198 at 1, 1. Right -5 puts
             // the right edge at 299 + 5 = 304, so the left edge is at 284. The second child gets
             // its size from its insets alone: half of 298 is 149. Padding shifts only the child
             // in the flow, to 1 + 7 = 8.
             Style abs1 = sized(20, 20), abs2;
             abs1.position = Position::Absolute;
             abs1.inset.right = px(-5);
             abs1.inset.top = px(10);
             abs2.position = Position::Absolute;
             abs2.inset = {px(0), fraction(0.5f), px(0), px(0)};
             auto a = e.add(abs1, {}), b = e.add(abs2, {}), flow = e.add(sized(30, 30), {});
             Style p;
             p.padding = Sides<Length>::all(px(7));
             p.border = Sides<float>::all(1);
             root = e.add(p, std::vector{a, b, flow});
             return std::vector<std::pair<LayoutNode, Rect>>{
                 {a, {{284, 11}, {20, 20}}}, {b, {{1, 1}, {149, 198}}}, {flow, {{8, 8}, {30, 30}}}};
         }},
    };
}

// Builds a fresh list on each call, so the tests that use it share no cases.
std::vector<Case> flex_cases() {
    std::vector<Case> cases = sizing_cases();
    for (Case& c : placement_cases())
        cases.push_back(std::move(c));
    return cases;
}

// Builds, computes and compares one case on the engine it is given. The caller decides whether
// that engine is new or reused, but a reused one must be cleared first. `pass` only labels the
// failure text.
void check_case(LayoutEngine& e, const Case& c, const char* pass) {
    LayoutNode root;
    auto expect = c.build(e, root);
    // The last argument is the rem size, which the case with rem widths relies on.
    e.compute(root, c.space, 16);
    // Rects are relative to the parent; these cases only nest one level below what they check,
    // except where noted by construction (the parent sits at the origin).
    for (auto& [n, r] : expect) {
        // Compared exactly, without a tolerance, so the cases keep to numbers that come out even.
        Rect got = e.bounds(n);
        EXPECT_EQ(got, r) << pass << c.name << ": got {" << got.origin.x << "," << got.origin.y
                          << " " << got.size.width << "x" << got.size.height << "}";
    }
}

TEST(Layout, FlexSubsetTable) {
    for (auto& c : flex_cases()) {
        LayoutEngine e;
        check_case(e, c, "");
    }
}

// One engine for every case, cleared between them as between frames: nodes and working lists
// left over from a larger or different tree must not leak into the next layout.
TEST(Layout, ReusedEngineLaysOutAsAFreshOne) {
    // The second round runs the list backward, so a case in the middle follows one neighbour in
    // the first round and the other neighbour in the second.
    LayoutEngine e;
    std::vector<Case> cases = flex_cases();
    for (int round = 0; round < 2; ++round)
        for (std::size_t k = 0; k < cases.size(); ++k) {
            // The engine must be cleared before the case builds its tree, because a node handle is
            // an index into the engine and clearing makes it stale.
            e.clear();
            check_case(e, cases[round == 0 ? k : cases.size() - 1 - k],
                       round == 0 ? "forward: " : "backward: ");
        }
    e.clear();
    EXPECT_EQ(e.size(), 0u);
    EXPECT_EQ(e.bounds(LayoutNode{0}), Rect{}); // a node of an earlier frame is gone
}

// Shares of a size that is not there: a fraction or a flex share of the height inside a column
// whose own height comes from its content is the child's content height, and so is a flex share
// of the width of a row sized to its content. Boxes are relative to their parents.
struct ShareCase {
    const char* name;
    std::function<std::vector<std::pair<LayoutNode, Rect>>(LayoutEngine&, LayoutNode& root)> build;
    // An infinite height stands for a height that is not known, which is what the layouts below
    // turn on. Cases that need a definite height give their own space.
    Size space{300, INFINITY};
    // Passed on to `compute`. No case changes it, so the root takes the full 300 of width each
    // time.
    bool fill_width = true;
};

// With a basis and minimum height of 0, the box asks for nothing along a column and lives on free
// space alone. If an unknown height were taken as zero, it would collapse, and the cases below
// would show it.
Style flex_share() {
    Style s;
    s.grow = 1, s.shrink = 1, s.basis = px(0), s.min_height = px(0);
    return s;
}
// Full width and height of the parent. The height is a fraction, so it has a value only where the
// parent's height is known.
Style column_full() {
    Style s;
    s.width = fraction(1), s.height = fraction(1);
    return s;
}

std::vector<ShareCase> share_cases() {
    using Boxes = std::vector<std::pair<LayoutNode, Rect>>;
    return {
        {"a flex share in a column of unknown height takes its content height",
         [](LayoutEngine& e, LayoutNode& root) {
             // There is no free height to share, so the box takes the 30 of its leaf, and so does
             // the root around it.
             auto leaf = e.add(sized(100, 30), {});
             auto share = e.add(flex_share(), std::vector{leaf});
             root = e.add(Style{}, std::vector{share});
             return Boxes{{share, {{0, 0}, {300, 30}}}, {root, {{0, 0}, {300, 30}}}};
         }},
        {"flex shares of an unknown height each keep their own content",
         [](LayoutEngine& e, LayoutNode& root) {
             // The shares are not evened out: 40 and 10 stay as they are and are not averaged to
             // 25 each.
             auto a = e.add(flex_share(), std::vector{e.add(sized(10, 40), {})});
             auto b = e.add(flex_share(), std::vector{e.add(sized(10, 10), {})});
             root = e.add(Style{}, std::vector{a, b});
             return Boxes{{a, {{0, 0}, {300, 40}}}, {b, {{0, 40}, {300, 10}}}};
         }},
        {"flex shares of a definite height still divide it",
         [](LayoutEngine& e, LayoutNode& root) {
             // The same tree in a known height of 200: the contents no longer matter and each
             // share gets 100.
             auto a = e.add(flex_share(), std::vector{e.add(sized(10, 40), {})});
             auto b = e.add(flex_share(), std::vector{e.add(sized(10, 10), {})});
             root = e.add(Style{}, std::vector{a, b});
             return Boxes{{a, {{0, 0}, {300, 100}}}, {b, {{0, 100}, {300, 100}}}};
         },
         {300, 200}},
        {"a full-height child of an unknown height is its content, not the column's",
         [](LayoutEngine& e, LayoutNode& root) {
             // The full height resolves to the box's own content of 30. Taking the column's 30 +
             // 20 = 50 would make the box overlap or push away its sibling.
             Style full;
             full.height = fraction(1);
             auto a = e.add(full, std::vector{e.add(sized(10, 30), {})});
             auto b = e.add(sized(50, 20), {});
             root = e.add(Style{}, std::vector{a, b});
             return Boxes{{a, {{0, 0}, {300, 30}}}, {b, {{0, 30}, {50, 20}}}};
         }},
        {"a padded box around a full-size column around a flex share (an embedded editor)",
         [](LayoutEngine& e, LayoutNode& root) {
             // The height has to travel up through three boxes of unknown height: the leaf's 22
             // gives the area and the editor 22, and the padding of 4 on each side makes the frame
             // 30. The width goes the other way, from 300 down to 292.
             auto leaf = e.add(sized(300, 22), {});
             auto area = e.add(flex_share(), std::vector{leaf});
             Style view = column_full();
             // A zero minimum and hidden overflow take away the limit that content would otherwise
             // set, so nothing but the content rule keeps the editor from collapsing.
             view.min_height = px(0), view.overflow_y = Overflow::Hidden;
             auto editor = e.add(view, std::vector{area});
             Style box;
             box.padding = Sides<Length>::all(px(4));
             auto frame = e.add(box, std::vector{editor});
             root = e.add(Style{}, std::vector{frame});
             return Boxes{{frame, {{0, 0}, {300, 30}}},
                          {editor, {{4, 4}, {292, 22}}},
                          {area, {{0, 0}, {292, 22}}}};
         }},
        {"a child of content height in a definite column passes the unknown height on",
         [](LayoutEngine& e, LayoutNode& root) {
             // The root is 200 tall, but `middle` does not grow, so its height comes from its
             // content: 40 + 10 = 50. Once known, that 50 must not be divided again into 25 and
             // 25.
             auto a = e.add(flex_share(), std::vector{e.add(sized(10, 40), {})});
             auto b = e.add(flex_share(), std::vector{e.add(sized(10, 10), {})});
             Style fit;
             fit.grow = 0;
             auto middle = e.add(fit, std::vector{a, b});
             root = e.add(Style{}, std::vector{middle});
             return Boxes{{middle, {{0, 0}, {300, 50}}},
                          {a, {{0, 0}, {300, 40}}},
                          {b, {{0, 40}, {300, 10}}}};
         },
         {300, 200}},
        {"a growing child of a definite column gives its shares a definite height",
         [](LayoutEngine& e, LayoutNode& root) {
             // Here `middle` grows to the root's 200, and a height reached by growing counts as
             // definite, so its two shares divide it into 100 each.
             auto a = e.add(flex_share(), std::vector{e.add(sized(10, 40), {})});
             auto b = e.add(flex_share(), std::vector{e.add(sized(10, 10), {})});
             Style grow;
             grow.grow = 1;
             auto middle = e.add(grow, std::vector{a, b});
             root = e.add(Style{}, std::vector{middle});
             return Boxes{{middle, {{0, 0}, {300, 200}}},
                          {a, {{0, 0}, {300, 100}}},
                          {b, {{0, 100}, {300, 100}}}};
         },
         {300, 200}},
        {"an item not stretched across a row of unknown height keeps its content height",
         [](LayoutEngine& e, LayoutNode& root) {
             // The row becomes 60 tall because of its first box, but the item is aligned to the
             // start and keeps its own 15. The full-height child inside follows the item, not the
             // row.
             auto tall = e.add(sized(50, 60), {});
             Style full;
             full.height = fraction(1);
             auto inner = e.add(full, std::vector{e.add(sized(10, 15), {})});
             Style start;
             start.align_self = Align::Start;
             auto item = e.add(start, std::vector{inner});
             root = e.add(row(), std::vector{tall, item});
             return Boxes{{item, {{50, 0}, {10, 15}}}, {inner, {{0, 0}, {10, 15}}}};
         }},
        {"an item stretched across a row gives its children the row's height",
         [](LayoutEngine& e, LayoutNode& root) {
             // As above, but stretched: the item takes the row's 60, and that height is definite
             // for its child, which fills it despite a content of only 15.
             auto tall = e.add(sized(50, 60), {});
             Style full;
             full.height = fraction(1);
             auto inner = e.add(full, std::vector{e.add(sized(10, 15), {})});
             auto item = e.add(Style{}, std::vector{inner});
             root = e.add(row(), std::vector{tall, item});
             return Boxes{{item, {{50, 0}, {10, 60}}}, {inner, {{0, 0}, {10, 60}}}};
         }},
        {"a flex share in a row sized to its content takes its content width",
         [](LayoutEngine& e, LayoutNode& root) {
             // The row is as wide as its content, so the share counts with its max-content width:
             // 80 + 20 = 100. Counting its basis of 0 would give a row of 20 and no room for the
             // text.
             Style title = flex_share();
             title.min_width = px(0);
             auto text = text_leaf(e, 80, 20, 16, title);
             auto button = e.add(sized(20, 16), {});
             auto r = e.add(row(), std::vector{text, button});
             Style start;
             // Without this the column would stretch the row to 300 and the width would no longer
             // depend on the content.
             start.align_items = Align::Start;
             root = e.add(start, std::vector{r});
             return Boxes{{r, {{0, 0}, {100, 16}}},
                          {text, {{0, 0}, {80, 16}}},
                          {button, {{80, 0}, {20, 16}}}};
         }},
        {"a flex share of a definite row width still fills and may shrink to nothing",
         [](LayoutEngine& e, LayoutNode& root) {
             // In a definite row of 300 the share gets what the button leaves, 240, although its
             // text would like 400. The minimum width of 0 is what lets it go below its content.
             Style title = flex_share();
             title.min_width = px(0);
             auto text = text_leaf(e, 400, 20, 16, title);
             auto button = e.add(sized(60, 16), {});
             root = e.add(row(), std::vector{text, button});
             return Boxes{{text, {{0, 0}, {240, 16}}}, {button, {{240, 0}, {60, 16}}}};
         },
         {300, 16}},
        {"an absolute child without a height lays out its shares by content",
         [](LayoutEngine& e, LayoutNode& root) {
             // The root has a definite height of 200, but the overlay sets neither a height nor a
             // bottom inset, so its height is unknown and its share falls back to the content's
             // 25.
             auto a = e.add(flex_share(), std::vector{e.add(sized(10, 25), {})});
             Style abs;
             abs.position = Position::Absolute;
             abs.inset.left = px(0), abs.inset.top = px(0), abs.width = px(100);
             auto overlay = e.add(abs, std::vector{a});
             root = e.add(Style{}, std::vector{overlay});
             return Boxes{{overlay, {{0, 0}, {100, 25}}}, {a, {{0, 0}, {100, 25}}}};
         },
         {300, 200}},
    };
}

TEST(Layout, SharesOfAnUnknownSizeResolveToContent) {
    for (auto& c : share_cases()) {
        LayoutEngine e;
        LayoutNode root;
        auto expect = c.build(e, root);
        // The last argument tells the engine whether to fill the height. It must be false for an
        // infinite height, where the root takes the size of its content instead.
        e.compute(root, c.space, 16, c.fill_width, std::isfinite(c.space.height));
        for (auto& [n, r] : expect) {
            Rect got = e.bounds(n);
            EXPECT_EQ(got, r) << c.name << ": got {" << got.origin.x << "," << got.origin.y << " "
                              << got.size.width << "x" << got.size.height << "}";
        }
    }
}

// Ten rows of 30 make 300, and the bottom padding of 5 counts as part of what can be scrolled,
// hence 305. The box itself stays at 100 by 100 whatever its content needs.
TEST(Layout, ScrollExtentCoversOverflowingChildren) {
    LayoutEngine e;
    std::vector<LayoutNode> rows;
    Style r = sized(50, 30);
    r.shrink = 0; // empty boxes would otherwise shrink to fit
    for (int i = 0; i < 10; ++i)
        rows.push_back(e.add(r, {}));
    Style s = sized(100, 100);
    s.overflow_y = Overflow::Scroll;
    s.padding.bottom = px(5);
    auto root = e.add(s, rows);
    e.compute(root, {500, 500}, 16);
    EXPECT_EQ(e.content_extent(root).height, 305);
    EXPECT_EQ(e.bounds(root).size, (Size{100, 100}));
}

// A wrapping text leaf: as tall as the lines `wide` takes at the width offered; it never reads
// the available height, and says so.
LayoutNode wrapping_leaf(LayoutEngine& e, float wide, float narrow, float line, Style s = {}) {
    // For `wide` 100, `narrow` 20 and a line of 10, an offer of 30 gives ceil(100 / 30) = 4 lines,
    // so 30 by 40. The final `true` is the promise that the available height is never read; on a
    // leaf that does read it, sharing probes would give wrong sizes.
    return e.add_leaf(
        s,
        [=](KnownSize k, AvailableSize a) {
            float w = k.width.value_or(a.width.kind == Available::Kind::Definite     ? a.width.value
                                       : a.width.kind == Available::Kind::MinContent ? narrow
                                                                                     : wide);
            // Limiting the width to at least `narrow` also avoids a division by zero when the
            // known width is 0, which the random trees can produce.
            float lines = std::ceil(wide / std::max(w, narrow));
            return Size{k.width.value_or(std::min(wide, std::max(w, narrow))),
                        k.height.value_or(lines * line)};
        },
        [line](Size) { return std::optional<float>(line * 0.8f); }, true);
}

// Random trees of rows and columns over wrapping leaves (and some leaves that do read the
// available height), with the lengths and limits that decide whether height probes may share.
LayoutNode random_tree(LayoutEngine& e, std::mt19937& rng, int depth) {
    // Gives 0 to n - 1. It uses the generator directly because the standard fixes the sequence of
    // `mt19937` but not the results of its distributions, so a seed gives the same tree on every
    // platform.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    Style s;
    s.direction = pick(2) ? FlexDirection::Row : FlexDirection::Column;
    s.grow = float(pick(2));
    s.shrink = float(pick(3) != 0);
    s.wrap = pick(4) == 0;
    // The fractions matter most, as they have no value against an unknown height. The unset entry
    // is one of the six.
    const Length lengths[] = {Length{}, px(0), px(12), px(40), fraction(0.5f), fraction(1)};
    // Draws from the table once in `odds` tries, so `length(4)` sets a length in 1/4 * 5/6 of the
    // cases, about one in five.
    auto length = [&](int odds) { return pick(odds) == 0 ? lengths[pick(6)] : Length{}; };
    s.basis = length(3);
    s.width = length(4);
    s.height = length(4);
    s.min_width = length(4);
    s.min_height = length(3);
    s.max_height = pick(5) == 0 ? px(25) : Length{};
    if (pick(4) == 0)
        s.overflow_y = Overflow::Hidden;
    if (pick(3) == 0)
        s.padding.top = px(3), s.padding.left = px(2);
    const Align aligns[] = {Align::Start, Align::Center, Align::Stretch, Align::Baseline};
    if (pick(2))
        s.align_items = aligns[pick(4)];
    // The root at depth 0 is never absolute and, by the next test, never a leaf either.
    if (depth > 0 && pick(8) == 0)
        s.position = Position::Absolute;
    // Depth 3 is where branches end at the latest, so with at most four children per node a tree
    // has no more than 1 + 4 + 16 + 64 = 85 nodes.
    if (depth >= 3 || (depth > 0 && pick(3) == 0)) {
        float wide = float(10 + pick(120)), narrow = float(5 + pick(20));
        if (pick(6) == 0) // reads the available height: never shares
            return e.add_leaf(s, [=](KnownSize k, AvailableSize a) {
                // Answers 7 to a min-content probe and 19 otherwise, so giving both probes one
                // answer would show up as a wrong box. The leaf is added without the promise that
                // `wrapping_leaf` makes.
                float h = a.height.kind == Available::Kind::MinContent ? 7.f : 19.f;
                return Size{k.width.value_or(wide), k.height.value_or(h)};
            });
        return wrapping_leaf(e, wide, narrow, 10, s);
    }
    // Children are added before their parent, since `add` needs their handles. The root therefore
    // gets the last index.
    std::vector<LayoutNode> children;
    for (int k = 1 + pick(4); k > 0; --k)
        children.push_back(random_tree(e, rng, depth + 1));
    return e.add(s, children);
}

// Min- and max-content height probes of nodes that cannot tell them apart share one answer: every
// box, extent and baseline comes out as when each probe is computed on its own.
TEST(Layout, SharedHeightProbesLayOutAsSeparateOnes) {
    // The seed picks both the tree and the width offered, from 150 to 349, so one number is enough
    // to repeat a failure.
    for (unsigned seed = 0; seed < 400; ++seed) {
        // Index 0 holds the results with separate probes, which serve as the reference, and index
        // 1 those with sharing.
        std::vector<Rect> rects[2];
        std::vector<Size> extents[2];
        std::vector<std::optional<float>> baselines[2];
        for (int sharing = 0; sharing < 2; ++sharing) {
            LayoutEngine e;
            e.set_probe_sharing(sharing == 1);
            // Seeded again for each run, so that both engines get the same tree and their nodes
            // can be compared by index.
            std::mt19937 rng(seed);
            LayoutNode root = random_tree(e, rng, 0);
            // The height is left unknown because that is when content heights have to be probed.
            e.compute(root, {float(150 + seed % 200), INFINITY}, 16, true, false);
            // Indices run from 0 to `size() - 1`, so this visits each node of the tree and not
            // only the root.
            for (uint32_t n = 0; n < e.size(); ++n) {
                rects[sharing].push_back(e.bounds({n}));
                extents[sharing].push_back(e.content_extent({n}));
                baselines[sharing].push_back(e.baseline({n}));
            }
        }
        // The assertions end the test at the first seed that differs, and the message names it.
        ASSERT_EQ(rects[0], rects[1]) << "seed " << seed;
        ASSERT_EQ(extents[0], extents[1]) << "seed " << seed;
        ASSERT_EQ(baselines[0], baselines[1]) << "seed " << seed;
    }
}

} // namespace
