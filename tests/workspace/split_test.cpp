// The pane layout tree: splits, removals with renormalised flexes, divider resizing and
// tree order.
#include "fake_items.h"

#include <gtest/gtest.h>

using namespace kiv::workspace;
using namespace kiv::workspace::split;
using namespace gui;

namespace {

// Makes n separate panes in one test app and puts none of them in a layout; each test builds its
// own tree and can keep spare panes to split in. p is declared after t, so the pane handles are
// destroyed before the app that made them.
struct Tree {
    TestApp t;
    std::vector<Entity<Pane>> p;
    Tree(int n) {
        for (int i = 0; i < n; ++i)
            p.push_back(t.app().make<Pane>([](Context<Pane>& cx) { return Pane(cx); }));
    }
    std::vector<EntityId> ids(const Member& m) {
        std::vector<EntityId> out;
        for (auto& e : m.panes())
            out.push_back(e.id());
        return out;
    }
};

// Call it only while m is an axis, since the result of axis() is dereferenced unchecked. It
// returns a copy, so a value taken earlier does not follow later splits or removals.
std::vector<float> flexes(const Member& m) {
    return *m.axis()->flexes;
}

} // namespace

TEST(Split, SplittingALeafMakesATwoMemberAxisInDirectionOrder) {
    Tree tr(2);
    Member right(tr.p[0]);
    ASSERT_TRUE(right.split(tr.p[0], tr.p[1], SplitDirection::Right));
    EXPECT_EQ(right.axis()->axis, Axis::Horizontal);
    EXPECT_EQ(tr.ids(right), (std::vector<EntityId>{tr.p[0].id(), tr.p[1].id()}));
    EXPECT_EQ(flexes(right), (std::vector<float>{1, 1}));
    Member up(tr.p[0]);
    ASSERT_TRUE(up.split(tr.p[0], tr.p[1], SplitDirection::Up));
    EXPECT_EQ(up.axis()->axis, Axis::Vertical);
    // Up puts the new pane before the target, whereas Right puts it after.
    EXPECT_EQ(tr.ids(up), (std::vector<EntityId>{tr.p[1].id(), tr.p[0].id()}));
}

TEST(Split, SplittingInsideAnAxisHalvesTheTargetsShare) {
    for (auto d : {SplitDirection::Left, SplitDirection::Right}) {
        Tree tr(4);
        Member m = Member::axis_of(Axis::Horizontal, {tr.p[0], tr.p[1], tr.p[2]});
        ASSERT_TRUE(m.split(tr.p[1], tr.p[3], d));
        // The target's 1 becomes 0.5 + 0.5 and the sum stays 3. Both directions give the same
        // flexes, so the index check below is what tells them apart.
        EXPECT_EQ(flexes(m), (std::vector<float>{1, 0.5f, 0.5f, 1}));
        std::size_t at = d == SplitDirection::Left ? 1 : 2;
        EXPECT_EQ(m.panes()[at].id(), tr.p[3].id());
    }
    Tree tr(5);
    Member m = Member::axis_of(Axis::Horizontal, {tr.p[0], tr.p[1]});
    // A split across the axis's own direction replaces the target with a vertical axis in the same
    // slot.
    ASSERT_TRUE(m.split(tr.p[1], tr.p[2], SplitDirection::Up));
    EXPECT_EQ(flexes(m), (std::vector<float>{1, 1})); // the outer axis is untouched
    EXPECT_EQ(m.axis()->members[1].axis()->axis, Axis::Vertical);
    EXPECT_FALSE(m.split(tr.p[3], tr.p[4], SplitDirection::Right)); // target not in the tree
    EXPECT_EQ(m.panes().size(), 3u);
}

TEST(Split, RemovingRenormalisesAndCollapsesSingleMemberAxes) {
    Tree tr(4);
    Member m = Member::axis_of(Axis::Horizontal, {tr.p[0], tr.p[1]});
    ASSERT_TRUE(m.split(tr.p[1], tr.p[2], SplitDirection::Right)); // flexes 1, 0.5, 0.5
    ASSERT_TRUE(m.remove(tr.p[1]));
    // Removing one 0.5 leaves 1 and 0.5, which sum to 1.5. Scaling by 2 / 1.5 brings the sum back
    // to the member count: 4/3 and 2/3.
    ASSERT_EQ(flexes(m).size(), 2u);
    EXPECT_NEAR(flexes(m)[0], 4.0f / 3, 1e-5);
    EXPECT_NEAR(flexes(m)[1], 2.0f / 3, 1e-5);
    ASSERT_TRUE(m.remove(tr.p[2]));
    EXPECT_TRUE(m.is_pane());
    EXPECT_FALSE(m.remove(tr.p[0])); // the last pane stays

    Member nested = Member::axis_of(Axis::Vertical, {tr.p[0], tr.p[3]});
    ASSERT_TRUE(nested.split(tr.p[0], tr.p[1], SplitDirection::Right));
    (*nested.axis()->flexes)[0] = 3;
    // The inner horizontal axis is left with one member and folds into a plain pane. The outer
    // axis still has two members, so its flexes are not rescaled.
    ASSERT_TRUE(nested.remove(tr.p[1]));
    EXPECT_TRUE(nested.axis()->members[0].is_pane());
    EXPECT_EQ(flexes(nested)[0], 3); // the parent's entry for the collapsed axis stays
}

TEST(Split, TreeOrderIsDepthFirst) {
    Tree tr(3);
    std::vector<Member> members;
    members.push_back(Member::axis_of(Axis::Horizontal, {tr.p[0], tr.p[1]}));
    members.emplace_back(tr.p[2]);
    // A horizontal pair comes first and a single pane second, so both panes of the pair must be
    // listed before the third.
    Member root(PaneAxis(Axis::Vertical, std::move(members)));
    EXPECT_EQ(tr.ids(root), (std::vector<EntityId>{tr.p[0].id(), tr.p[1].id(), tr.p[2].id()}));
}

TEST(Split, ResizeKeepsEachSideAtLeast120Pixels) {
    struct Case {
        float total;         // width of the two columns
        float pointer;       // x
        float first, second; // resulting flexes (sum 2 before)
    };
    // A flex is width / total * 2. At 1000 px, x = 300 gives 0.6, x = 2000 is held at 880 and
    // gives 1.76, and x = -50 is held at 120 and gives 0.24. In 200 px two minimums do not fit, so
    // each side gets 120 / 200 * 2 = 1.2.
    for (auto c : {Case{1000, 300, 0.6f, 1.4f}, Case{1000, 2000, 1.76f, 0.24f},
                   Case{1000, -50, 0.24f, 1.76f}, Case{200, 150, 1.2f, 1.2f}}) {
        Tree tr(2);
        // Nothing is laid out here, so the bounds are filled in by hand as two equal halves,
        // matching the starting flexes 1 and 1.
        Member m = Member::axis_of(Axis::Horizontal, {tr.p[0], tr.p[1]});
        *m.axis()->bounds = {Rect{{0, 0}, {c.total / 2, 100}},
                             Rect{{c.total / 2, 0}, {c.total / 2, 100}}};
        EXPECT_TRUE(m.resize(m.axis()->id, 0, {c.pointer, 10}));
        EXPECT_NEAR(flexes(m)[0], c.first, 1e-4) << c.total << " " << c.pointer;
        EXPECT_NEAR(flexes(m)[1], c.second, 1e-4) << c.total << " " << c.pointer;
    }
    Tree tr(2);
    Member m = Member::axis_of(Axis::Horizontal, {tr.p[0], tr.p[1]});
    EXPECT_TRUE(m.resize(m.axis()->id, 0, {300, 0})); // no bounds yet: nothing changes
    EXPECT_EQ(flexes(m), (std::vector<float>{1, 1}));
    // An unknown axis id gives false, while the known axis without bounds gave true: the result
    // does not say whether the flexes changed.
    EXPECT_FALSE(m.resize(m.axis()->id + 1000, 0, {300, 0}));
}
