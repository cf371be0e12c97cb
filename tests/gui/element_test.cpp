// Elements painting into the scene: boxes, text, opacity, clipping, overlays, lists, scrolling.
#include "gui/test_app.h"

#include <gtest/gtest.h>

using namespace gui;

namespace {

// A view whose render is given by the test.
struct Fn {
    // Called again when the window is drawn afresh, so values it captures by reference are read
    // anew in that frame, and they have to outlive the drawing.
    std::function<ElementPtr(Window&, Context<Fn>&)> f;
    ElementPtr render(Window& w, Context<Fn>& cx) { return f(w, cx); }
};

WindowRef<Fn> open(TestApp& t, Size s, std::function<ElementPtr(Window&, Context<Fn>&)> f) {
    return t.open_window<Fn>(
        s, [f](Window&, App& a) { return a.make<Fn>([f](Context<Fn>&) { return Fn{f}; }); });
}

TEST(Scene, BoxesTextOpacityAndClipsInPaintOrder) {
    TestApp t;
    auto w = open(t, {200, 100}, [](Window&, Context<Fn>&) -> ElementPtr {
        return div()
            .size_full()
            .bg(rgb(0x101010))
            .padding(px(10))
            .opacity(0.5f)
            .child(div()
                       .border(2)
                       .border_color(rgb(0xff0000))
                       .rounded(9999)
                       .height(px(20))
                       .text_color(rgb(0x00ff00))
                       .overflow_hidden()
                       .child("hi"))
            .child(div().visibility_hidden().height(px(10)).bg(rgb(0x0000ff)));
    });
    auto& scene = t.scene(w);
    auto quads = scene.all<Quad>();
    ASSERT_EQ(quads.size(), 2u); // the hidden box paints nothing
    EXPECT_EQ(quads[0]->bounds, (Rect{{0, 0}, {200, 100}}));
    // The root's padding of 10 on each side leaves 200 - 20 = 180 for the child, which stretches
    // across it.
    EXPECT_EQ(quads[1]->bounds, (Rect{{10, 10}, {180, 20}}));
    EXPECT_EQ(quads[1]->borders, Sides<float>::all(2));
    EXPECT_EQ(quads[1]->radii, Corners<float>::all(10)); // a pill: half the shorter side
    auto runs = scene.all<GlyphRun>();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->text, "hi");
    EXPECT_EQ(runs[0]->color, rgb(0x00ff00));
    EXPECT_FLOAT_EQ(runs[0]->origin.x, 12); // padding plus border
    auto& prims = scene.primitives();
    EXPECT_FLOAT_EQ(prims[0].opacity, 0.5f);
    EXPECT_FLOAT_EQ(prims.back().opacity, 0.5f); // multiplies into descendants
    EXPECT_EQ(prims.back().clip, (Rect{{10, 10}, {180, 20}}));
}

TEST(Scene, NowrapEllipsisTruncatesToTheBox) {
    TestApp t;
    auto w = open(t, {200, 100}, [](Window&, Context<Fn>&) -> ElementPtr {
        return div().flex_row().child(
            div().width(px(60)).min_width(px(0)).whitespace_nowrap().text_ellipsis().child(
                "a long title here"));
    });
    // Six characters take 6 * 9.6 = 57.6 px; a seventh would need 67.2. The scene holds the
    // shortened string, not the full one under a clip.
    auto texts = t.scene(w).texts();
    ASSERT_EQ(texts.size(), 1u);
    // 16 px font: 9.6 px per character; 5 characters and the ellipsis fit 60 px
    EXPECT_EQ(texts[0], "a lon\xe2\x80\xa6");
}

// The literal is broken before "e" because e is a hex digit and would otherwise be read as part of
// the escape in front of it.
TEST(Scene, StackedMarksKeepTheirBaselineOffsetsInGlyphRuns) {
    // "xa" + two acutes, then "e" + circumflex + dot below + "y", in two colours: the test
    // platform raises each mark over the glyph before it.
    const std::string text = "xa\xcc\x81\xcc\x81"
                             "e\xcc\x82\xcc\xa3y";
    TestApp t;
    auto w = open(t, {300, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        // Run lengths count bytes: "xa" with two 2-byte marks makes 6, and "e" with two such marks
        // and "y" makes 6, so the colour changes exactly at the "e".
        std::vector<TextRun> runs = {TextRun{6, Font{}, rgb(0xff0000)},
                                     TextRun{6, Font{}, rgb(0x00ff00)}};
        return div().child(rich_text(SharedText(text), runs));
    });
    auto check = [&](const char* frame) {
        auto runs = t.scene(w).all<GlyphRun>();
        ASSERT_EQ(runs.size(), 2u) << frame;
        float rise = 0.25f * runs[0]->size;
        std::vector<std::pair<size_t, float>> got;
        for (auto* r : runs)
            for (auto& g : r->glyphs)
                got.emplace_back(g.index, g.y);
        // Pairs of byte index and vertical offset. The first mark over a base rises once and the
        // second twice; the next base starts again at 0, so index 6 is back on the baseline after
        // index 4 at -2 * rise.
        std::vector<std::pair<size_t, float>> want = {{0, 0},         {1, 0}, {2, -rise},
                                                      {4, -2 * rise}, {6, 0}, {7, -rise},
                                                      {9, -2 * rise}, {11, 0}};
        EXPECT_EQ(got, want) << frame;
        EXPECT_EQ(runs[0]->text, "xa\xcc\x81\xcc\x81") << frame;
    };
    check("first frame");
    // The next frame takes the line from the shaping cache.
    t.resize(w, {320, 100});
    t.run_until_parked();
    check("cached frame");
}

TEST(Scene, DeferredAndAnchoredPaintOnTopInsideTheWindow) {
    TestApp t;
    // The blue box comes last in the tree, so tree order alone would put it on top. The deferred
    // and anchored elements wait until in-flow painting is done and then go by priority.
    auto w = open(t, {200, 100}, [](Window&, Context<Fn>&) -> ElementPtr {
        return div()
            .size_full()
            .child(deferred(div().size(px(10)).bg(rgb(0xff0000)), 1))
            .child(anchored(div().size(px(50)).bg(rgb(0x00ff00)), {190, 90}, Corner::TopLeft, 2))
            .child(div().size(px(30)).bg(rgb(0x0000ff)));
    });
    auto quads = t.scene(w).all<Quad>();
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_EQ(quads[0]->background, rgb(0x0000ff)); // in-flow first
    EXPECT_EQ(quads[1]->background, rgb(0xff0000)); // deferred, priority 1
    EXPECT_EQ(quads[2]->background,
              rgb(0x00ff00)); // anchored, priority 2, shifted inside the window
    // Placed as asked, the box would reach from 190 to 240 and from 90 to 140. It is pushed back
    // to 200 - 50 = 150 and 100 - 50 = 50 to fit.
    EXPECT_EQ(quads[2]->bounds, (Rect{{150, 50}, {50, 50}}));
}

TEST(Lists, FixedRowListBuildsOnlyVisibleRowsAndScrolls) {
    TestApp t;
    std::vector<Range> requested;
    ScrollControl scroll;
    auto w = open(t, {100, 95}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div().size_full().child(
            fixed_row_list("rows", 1000, [&](Range r, Window&, App&) {
                requested.push_back(r);
                std::vector<ElementPtr> out;
                for (size_t i = r.start; i < r.end; ++i)
                    out.push_back(div().height(px(20)).child("row " + std::to_string(i)));
                return out;
            }).track(scroll));
    });
    ASSERT_FALSE(requested.empty());
    // 95 px hold 4.75 rows of 20 px, and the partly visible fifth counts, giving 0 up to but not
    // including 5.
    EXPECT_EQ(requested.back(), (Range{0, 5}));
    auto texts = t.scene(w).texts();
    EXPECT_EQ(texts.front(), "row 0");
    EXPECT_EQ(texts.back(), "row 4");
    // Wheel scrolling by lines (20 px each).
    t.scroll(w, {50, 50}, LineDelta{0, -3});
    // Three lines down make an offset of 60; the viewport then covers 60 to 155, which touches
    // rows 3 to 7.
    EXPECT_EQ(requested.back(), (Range{3, 8}));
    EXPECT_EQ(scroll.offset().y, 60);
    // bring_into_view centres a hidden row; a visible one stays put unless strict.
    scroll.bring_into_view(500, ScrollAlign::Center);
    t.window(w).refresh();
    t.run_until_parked();
    // Row 500 starts at 10000; taking off half the free height, (95 - 20) / 2 = 37.5, leaves
    // 9962.5 and puts the row in the middle.
    EXPECT_FLOAT_EQ(scroll.offset().y, 500 * 20 - (95 - 20) / 2.f);
    float before = scroll.offset().y;
    scroll.bring_into_view(500, ScrollAlign::Top);
    t.window(w).refresh();
    t.run_until_parked();
    // The viewport spans 9962.5 to 10057.5 and row 500 lies at 10000 to 10020, so it is already in
    // view and the request for Top changes nothing.
    EXPECT_FLOAT_EQ(scroll.offset().y, before);
    scroll.bring_into_view(999, ScrollAlign::Top, true);
    t.window(w).refresh();
    t.run_until_parked();
    // Strict Top would ask for 999 * 20 = 19980, past the largest offset, 20000 - 95 = 19905.
    EXPECT_FLOAT_EQ(scroll.offset().y, 1000 * 20 - 95); // clamped at the end
    EXPECT_EQ(t.scene(w).texts().back(), "row 999");
}

TEST(Lists, VariableListMeasuresLazilyAndKeepsPositionAcrossSplices) {
    TestApp t;
    VariableListState state(100, ListAlign::Top, 0);
    int built = 0;
    auto w = open(t, {100, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div().size_full().child(
            variable_list(state, [&](size_t i, Window&, App&) -> ElementPtr {
                ++built;
                return div().height(px(i % 2 ? 30.f : 10.f)).child(std::to_string(i));
            }));
    });
    // Items of 10 and 30 px fill 100 px within six items, so the limit leaves room for extra ones
    // while still ruling out a pass over all 100.
    EXPECT_LT(built, 30); // only the viewport's items
    EXPECT_EQ(state.item_bounds(0), (Rect{{0, 0}, {100, 10}}));
    EXPECT_EQ(state.item_bounds(1), (Rect{{0, 10}, {100, 30}}));
    state.scroll_to({10, 5});
    // Two items go and five arrive, so item 10 is now item 13. The 5 px into it are kept.
    state.splice({2, 4}, 5); // before the top: the top shifts by the count change
    EXPECT_EQ(state.top(), (ListPosition{13, 5}));
    // The top item, 13, is inside the replaced range 12 to 14, so its old place is gone and the
    // list shows from index 12 with no offset.
    state.splice({12, 14}, 1); // around the top: it moves to the range start
    EXPECT_EQ(state.top(), (ListPosition{12, 0}));
    EXPECT_EQ(state.count(), 102u);
    VariableListState fresh(50, ListAlign::Bottom, 0);
    // Before anything has been laid out, a bottom-aligned list stands one past its last item, the
    // position that means the end.
    EXPECT_EQ(fresh.top(), (ListPosition{50, 0}));
    (void)w;
}

// Forwards to its child, counting the layouts asked of it.
struct CountedLayout : Element {
    ElementPtr child;
    // Shared with the test, so the count can be read even after the element is gone.
    std::shared_ptr<int> layouts;
    CountedLayout(ElementPtr c, std::shared_ptr<int> n) : child(std::move(c)), layouts(n) {}
    LayoutNode request_layout(Window& w, App& a) override {
        ++*layouts;
        return child->request_layout(w, a);
    }
    void prepaint(Rect b, Window& w, App& a) override { child->prepaint(b, w, a); }
    void paint(Rect b, Window& w, App& a) override { child->paint(b, w, a); }
};

TEST(Lists, VariableListLaysOutEachBuiltItemOnce) {
    TestApp t;
    VariableListState state(100, ListAlign::Top, 0);
    std::vector<std::shared_ptr<int>> layouts; // one per built item
    auto w = open(t, {100, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div().size_full().child(
            variable_list(state, [&](size_t i, Window&, App&) -> ElementPtr {
                // One counter per built element, not per index: if the list builds an item twice,
                // each build has to be laid out once by itself.
                layouts.push_back(std::make_shared<int>(0));
                return std::make_unique<CountedLayout>(
                    div().height(px(10)).child(std::to_string(i)), layouts.back());
            }));
    });
    auto expect_once = [&](const char* top_text) {
        // Ten items of 10 px fill the viewport. Without this bound the loop below would pass on an
        // empty vector.
        EXPECT_GE(layouts.size(), 10u);
        for (const auto& n : layouts)
            EXPECT_EQ(*n, 1);
        EXPECT_EQ(t.scene(w).texts().front(), top_text);
        layouts.clear();
    };
    expect_once("0"); // first frame: every item measured now
    t.window(w).refresh();
    t.run_until_parked();
    expect_once("0"); // heights known from the last frame
    state.scroll_to({50, 0});
    t.window(w).refresh();
    t.run_until_parked();
    expect_once("50"); // jumped to unmeasured items
}

// What a scene shows, as comparable lines: boxes and text runs with their places.
std::vector<std::string> scene_lines(const Scene& scene) {
    std::vector<std::string> out;
    // Keeps paint order, so two scenes give equal lines only if these items are drawn in the same
    // order. Colours, clips and opacity aren't included, and primitives of other kinds are
    // skipped.
    for (const auto& p : scene.primitives()) {
        if (const auto* q = p.as<Quad>())
            out.push_back("box " + std::to_string(q->bounds.origin.x) + "," +
                          std::to_string(q->bounds.origin.y) + " " +
                          std::to_string(q->bounds.size.width) + "x" +
                          std::to_string(q->bounds.size.height));
        else if (const auto* g = p.as<GlyphRun>())
            out.push_back("text " + std::to_string(g->origin.x) + "," +
                          std::to_string(g->origin.y) + " " + g->text);
    }
    return out;
}

// The same list drawn with item keys and without: whatever changes, the kept layouts must draw
// exactly what a fresh layout draws.
TEST(Lists, KeyedItemsDrawAsFreshlyLaidOutOnes) {
    TestApp t;
    // pad, extra and generation are captured by reference and changed by the steps, so both
    // windows see a change at the same redraw.
    float pad = 2;
    std::string extra;
    uint64_t generation = 0;
    auto build = [&](VariableListState& state, bool keyed) {
        // keyed is a by-value parameter and must be copied, as the returned lambda outlives this
        // call; state refers to an object of the test and can stay a reference.
        return [&, keyed](Window&, Context<Fn>&) -> ElementPtr {
            auto list = variable_list(state, [&](size_t i, Window&, App&) -> ElementPtr {
                return div()
                    .flex_row()
                    .padding(px(pad))
                    .bg(rgb(0x202020))
                    .child(div().width(px(20)).flex_none().child(std::to_string(i)))
                    .child(div().flex_1().min_width(px(0)).child("item " + std::to_string(i) +
                                                                 (i == 3 ? extra : "")));
            });
            if (keyed)
                list.item_keys([&](size_t i) -> std::optional<uint64_t> {
                    if (i == 5)
                        return std::nullopt; // an unkept item among kept ones
                    // The factor of 1000 leaves room for the generation: item 3 goes from 3000 to
                    // 3001 without meeting item 4 at 4000.
                    return i * 1000 + (i == 3 ? generation : 0);
                });
            return div().size_full().child(std::move(list));
        };
    };
    // Each window has its own state, so neither list can borrow heights or a scroll position from
    // the other; steps that scroll must move both.
    VariableListState plain_state(40, ListAlign::Top, 0), keyed_state(40, ListAlign::Top, 0);
    auto plain = open(t, {120, 200}, build(plain_state, false));
    auto keyed = open(t, {120, 200}, build(keyed_state, true));
    auto redraw = [&] {
        t.window(plain).refresh();
        t.window(keyed).refresh();
        t.run_until_parked();
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // Steps build on each other: the long text and the padding of 6 stay in force for the later
    // ones. The padding step leaves the keys alone, so a matching key can't be the only condition
    // for using a kept layout.
    std::vector<Step> steps = {
        {"unchanged", [] {}},
        {"text of item 3 wraps, its key moves",
         [&] {
             extra = " with a longer text that wraps";
             ++generation;
         }},
        {"padding changes under the same keys", [&] { pad = 6; }},
        {"the window narrows",
         [&] {
             t.resize(plain, {90, 200});
             t.resize(keyed, {90, 200});
         }},
        {"scrolled to other items and back",
         [&] {
             plain_state.scroll_to({20, 3});
             keyed_state.scroll_to({20, 3});
         }},
        {"back at the top",
         [&] {
             plain_state.scroll_to({0, 0});
             keyed_state.scroll_to({0, 0});
         }},
    };
    for (const auto& step : steps) {
        step.change();
        redraw();
        EXPECT_EQ(scene_lines(t.scene(keyed)), scene_lines(t.scene(plain))) << step.name;
    }
}

// An item already measured that grows takes its new height, and the items below move down.
TEST(Lists, VariableListItemTakesItsNewHeight) {
    TestApp t;
    VariableListState state(10, ListAlign::Top, 0);
    float first = 10;
    auto w = open(t, {100, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div().size_full().child(
            variable_list(state, [&](size_t i, Window&, App&) -> ElementPtr {
                return div().height(px(i == 0 ? first : 10.f)).child(std::to_string(i));
            }));
    });
    EXPECT_EQ(state.item_bounds(1), (Rect{{0, 10}, {100, 10}}));
    // The growth isn't announced through the state; the redraw alone has to notice that a known
    // height is out of date.
    first = 40;
    t.window(w).refresh();
    t.run_until_parked();
    EXPECT_EQ(state.item_bounds(0), (Rect{{0, 0}, {100, 40}}));
    EXPECT_EQ(state.item_bounds(1), (Rect{{0, 40}, {100, 10}}));
}

// Revealing scrolls just enough to show an item; one taller than the viewport is shown from its
// top, never scrolled to its end.
TEST(Lists, RevealShowsAnItemWithTheLeastScrollAndATallOneFromItsTop) {
    // Item 2 is taller than the 100 px viewport. From {0, 0}, bringing its bottom at 310 into view
    // would push its top at 60 out, so the list stops at its top.
    const float heights[] = {30, 30, 250, 30, 30, 30, 30, 30};
    struct Case {
        const char* name;
        ListPosition from;
        size_t item;
        // The expected top after the reveal. For item 7 from {3, 0}: items 3 to 7 take 150 px, 50
        // more than the viewport, so the list moves past item 3 (30 px) and 20 px into item 4.
        ListPosition to;
    } cases[] = {
        {"already shown", {0, 0}, 1, {0, 0}},
        {"below: its bottom at the viewport's bottom", {3, 0}, 7, {4, 20}},
        {"above: its top at the viewport's top", {5, 10}, 3, {3, 0}},
        {"tall, at the top", {2, 0}, 2, {2, 0}},
        {"tall, below", {0, 0}, 2, {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        VariableListState state(std::size(heights), ListAlign::Top, 0);
        auto w = open(t, {100, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
            return div().size_full().child(
                variable_list(state, [&](size_t i, Window&, App&) -> ElementPtr {
                    return div().height(px(heights[i])).child(std::to_string(i));
                }));
        });
        state.scroll_to(c.from);
        state.reveal_item(c.item);
        t.window(w).refresh();
        t.run_until_parked();
        EXPECT_EQ(state.top(), c.to);
    }
}

TEST(Lists, BottomAlignedListFollowsItsEndUntilScrolledAway) {
    TestApp t;
    VariableListState state(10, ListAlign::Bottom, 0);
    auto w = open(t, {100, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div().size_full().child(
            variable_list(state, [](size_t i, Window&, App&) -> ElementPtr {
                return div().height(px(30)).child("line " + std::to_string(i));
            }));
    });
    EXPECT_EQ(state.item_bounds(9), (Rect{{0, 70}, {100, 30}}));
    EXPECT_FALSE(state.stored_top());
    state.splice({10, 10}, 2); // appended: still showing the end
    t.window(w).refresh();
    t.run_until_parked();
    EXPECT_EQ(state.item_bounds(11), (Rect{{0, 70}, {100, 30}}));
    t.scroll(w, {50, 50}, PixelDelta{0, 45}); // up, away from the end
    ASSERT_TRUE(state.stored_top());
    // Twelve items make 360 px and the end shows from 260, which is {8, 20}. Going 45 px up gives
    // 215 = 7 * 30 + 5.
    EXPECT_EQ(*state.stored_top(), (ListPosition{7, 5})); // the end was {8, 20}
    t.scroll(w, {50, 50}, PixelDelta{0, -1000});          // back to the end
    // Reaching the end again drops the stored position, so the list goes back to following its
    // end.
    EXPECT_FALSE(state.stored_top());
}

TEST(Scroll, OverflowScrollDivKeepsItsOffsetAcrossFrames) {
    TestApp t;
    auto w = open(t, {100, 100}, [](Window&, Context<Fn>&) -> ElementPtr {
        Div col;
        col.id("scroller").size_full().overflow_y_scroll();
        // flex_none() stops the items from shrinking into the 100 px box, which would leave
        // nothing to scroll.
        for (int i = 0; i < 20; ++i)
            col.child(div().flex_none().height(px(20)).child("item " + std::to_string(i)));
        return col;
    });
    t.scroll(w, {50, 50}, PixelDelta{0, -50});
    auto hits = t.find_text(w, "item 3");
    ASSERT_EQ(hits.size(), 1u);
    // Glyph boxes are 16 px high within a 21 px line, so item 3 shows at 60 - 50 + 2.5 = 12.5.
    EXPECT_FLOAT_EQ(hits[0].bounds.top(),
                    3 * 20 - 50 + (21 - 16) / 2.f); // 21 px lines centre the glyphs
    t.scroll(w, {50, 50}, PixelDelta{0, -10000});
    // The offset stops at 400 - 100 = 300, which puts item 19 at 80; without a limit it would be
    // far above the window.
    EXPECT_EQ(t.find_text(w, "item 19").size(), 1u);
    EXPECT_EQ(t.bounds_of(w, {"scroller"}), (Rect{{0, 0}, {100, 100}}));
}

// A strip that scrolls only sideways inside a page that scrolls up and down: which of the two a
// wheel moves, by its delta and Shift.
TEST(Scroll, ShiftTurnsAWheelSidewaysInABoxThatScrollsOnlySideways) {
    struct Case {
        const char* name;
        ScrollDelta delta;
        Modifiers mods;
        float strip_x, page_y; // the offsets the wheel leaves
    } cases[] = {
        {"sideways wheel", PixelDelta{-30, 0}, {}, 30, 0},
        {"shift and wheel", PixelDelta{0, -30}, {.shift = true}, 30, 0},
        {"shift and line wheel", LineDelta{0, -1}, {.shift = true}, 20, 0},
        {"plain wheel", PixelDelta{0, -30}, {}, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        auto w = open(t, {100, 100}, [](Window&, Context<Fn>&) -> ElementPtr {
            Div page;
            page.id("page").size_full().overflow_y_scroll();
            page.child(
                div().id("strip").flex_none().w_full().height(px(40)).overflow_x_scroll().child(
                    div().flex_none().width(px(400)).height(px(40)).child("strip start")));
            for (int i = 0; i < 10; ++i)
                page.child(div().flex_none().height(px(40)).child("row " + std::to_string(i)));
            return page;
        });
        const Rect strip_before = t.find_text(w, "strip start").at(0).bounds;
        const Rect row_before = t.find_text(w, "row 0").at(0).bounds;
        // The pointer is over the strip, 20 px into its height of 40. A plain vertical wheel there
        // passes on to the page, since the strip can't move that way; with Shift the same delta
        // moves the strip.
        t.scroll(w, {50, 20}, c.delta, c.mods);
        const Rect strip_after = t.find_text(w, "strip start").at(0).bounds;
        const Rect row_after = t.find_text(w, "row 0").at(0).bounds;
        // Offsets are read from how far the text moved. Row 0 lies outside the strip, so it shows
        // the page's movement alone.
        EXPECT_FLOAT_EQ(strip_before.left() - strip_after.left(), c.strip_x);
        EXPECT_FLOAT_EQ(row_before.top() - row_after.top(), c.page_y);
    }
}

// Bounds are found by the whole global id: the same id under different parents names different
// elements, a partial path names none, and ids without bounds (ancestors-only) give nothing.
TEST(Ids, BoundsAreKeptPerGlobalId) {
    TestApp t;
    bool second = false;
    auto w = open(t, {200, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        // Both panes use the id "x" inside, so only the parent's id tells the two boxes apart.
        auto pane = [](const char* name, float width) -> ElementPtr {
            return div().id(name).flex_row().child(div().id("x").width(px(width)).height(px(10)));
        };
        Div root;
        root.size_full().child(pane("a", 30)).child(pane("b", 50));
        if (second)
            root.child(div().id(ElementId("c", 2)).size(px(5)));
        return root;
    });
    EXPECT_EQ(t.bounds_of(w, {"a", "x"}), (Rect{{0, 0}, {30, 10}}));
    EXPECT_EQ(t.bounds_of(w, {"b", "x"}), (Rect{{0, 10}, {50, 10}}));
    EXPECT_EQ(t.bounds_of(w, {"x"}), std::nullopt);
    EXPECT_EQ(t.bounds_of(w, {"a", "x", "y"}), std::nullopt);
    EXPECT_EQ(t.bounds_of(w, {ElementId("c", 2)}), std::nullopt);
    second = true;
    t.window(w).refresh();
    // Draws at once instead of parking; the new frame's bounds are there when draw() returns.
    t.window(w).draw();
    EXPECT_EQ(t.bounds_of(w, {ElementId("c", 2)}), (Rect{{0, 20}, {5, 5}}));
    EXPECT_EQ(t.bounds_of(w, {"b", "x"}), (Rect{{0, 10}, {50, 10}}));
}

} // namespace
