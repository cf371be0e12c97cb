// Mouse input: hit paths, click counts, clicks, hover styles, outside listeners, drag and drop,
// tooltips, cursors, and the clipboard.
#include "gui/test_app.h"

#include <gtest/gtest.h>

using namespace gui;

namespace {

// Drives windows through TestApp with synthetic pointer input, a clock moved by hand and platform
// events, then compares event logs, painted scenes and cursors with exact expectations. The tests
// that need an element tree give open() a closure; Fn wraps it as a view, so drawing a frame runs
// the closure again and picks up whatever its captured locals hold by then. Handlers report by
// appending to a captured log or counter. Order matters within a test, because pointer position,
// click count and hover state carry over from one input to the next.
struct Fn {
    std::function<ElementPtr(Window&, Context<Fn>&)> f;
    ElementPtr render(Window& w, Context<Fn>& cx) { return f(w, cx); }
};

// The closure is copied into the factory and again into the Fn, so the view owns its own copy.
// Anything the closure captures by reference still belongs to the test and must live as long as
// the window draws or handles events.
WindowRef<Fn> open(TestApp& t, Size s, std::function<ElementPtr(Window&, Context<Fn>&)> f) {
    return t.open_window<Fn>(
        s, [f](Window&, App& a) { return a.make<Fn>([f](Context<Fn>&) { return Fn{f}; }); });
}

TEST(Mouse, OnlyTheHitPathReceivesEventsInnermostFirst) {
    std::vector<std::string> log;
    TestApp t;
    auto w = open(t, {200, 200}, [&](Window&, Context<Fn>&) -> ElementPtr {
        // Builds a listener that copies `who`, since the parameter is gone when the event arrives,
        // but refers to the shared log.
        auto down = [&](std::string who) {
            return [&log, who](const MouseDown& e, Window&, App&) {
                log.push_back(who + " " + std::to_string(e.click_count));
            };
        };
        return div()
            .size_full()
            .on_mouse_down(MouseButton::Left, down("root"))
            .child(div().size(px(100)).on_mouse_down(MouseButton::Left, down("under")))
            // An absolute sibling drawn later covers "under": "under" is not its ancestor.
            .child(div()
                       .absolute()
                       .top(px(0))
                       .left(px(0))
                       .size(px(50))
                       .on_mouse_down(MouseButton::Left, down("over"))
                       .on_mouse_down_outside(
                           [&](const MouseDown&, Window&, App&) { log.push_back("outside"); }));
    });
    // (10, 10) lies in both the 100 px "under" and the 50 px "over". The one drawn later takes the
    // press, which then goes to its ancestor "root"; "under" is a mere sibling and stays silent.
    // The outside listener is silent too, as the press is inside its element.
    t.mouse_down(w, {10, 10});
    t.mouse_up(w, {10, 10});
    EXPECT_EQ(log, (std::vector<std::string>{"over 1", "root 1"}));
    log.clear();
    // A second press nearby within the interval counts 2; far away or later counts 1.
    t.mouse_down(w, {12, 11});
    t.mouse_up(w, {12, 11});
    // Past the interval, the next press at the very same spot starts again at 1.
    t.advance_time(Duration(600));
    t.mouse_down(w, {12, 11});
    t.mouse_up(w, {12, 11});
    // (80, 80) misses the 50 px "over" but hits the 100 px "under". The outside listener is logged
    // ahead of the hit path, and the distance from (12, 11) alone resets the count, as no time has
    // passed.
    t.mouse_down(w, {80, 80});
    EXPECT_EQ(log, (std::vector<std::string>{"over 2", "root 2", "over 1", "root 1", "outside",
                                             "under 1", "root 1"}));
}

TEST(Mouse, ClickNeedsPressAndReleaseOnTheElement) {
    int clicks = 0;
    TestApp t;
    auto w = open(t, {200, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        // The button covers x 0 to 50 of a 200 px row, so x 150 in the steps below is over the row
        // but not over the button.
        return div().flex_row().child(div().id("button").size(px(50)).on_click(
            [&](const MouseUp&, Window&, App&) { ++clicks; }));
    });
    t.click(w, {10, 10});
    EXPECT_EQ(clicks, 1);
    t.mouse_down(w, {10, 10});
    t.mouse_up(w, {150, 10}); // released elsewhere
    EXPECT_EQ(clicks, 1);
    t.mouse_down(w, {150, 10});
    t.mouse_up(w, {10, 10}); // pressed elsewhere
    EXPECT_EQ(clicks, 1);
}

// The frame drawn in between replaces the elements and adds a hitbox ahead of the button's, so the
// press has to be matched with the release by something steadier than a hitbox's place in the
// frame.
TEST(Mouse, AClickSurvivesAFrameDrawnBetweenPressAndRelease) {
    int clicks = 0;
    bool pressed = false;
    TestApp t;
    auto w = open(t, {200, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        Div row;
        row.flex_row();
        // While pressed, a box with its own hitbox appears before the button.
        if (pressed)
            row.child(div().size(px(5)).on_mouse_move([](const MouseMove&, Window&, App&) {}));
        // Once the 5 px box is there, the button moves from x 0-50 to x 5-55. The pointer at x 20
        // is over it in both layouts, so press and release still meet on the same element.
        row.child(div()
                      .id("button")
                      .size(px(50))
                      .on_mouse_down(MouseButton::Left,
                                     [&](const MouseDown&, Window& win, App&) {
                                         // The flag must be set before the next frame is built,
                                         // since the closure reads it then; refresh() asks for
                                         // that frame.
                                         pressed = true;
                                         win.refresh();
                                     })
                      .on_click([&](const MouseUp&, Window&, App&) { ++clicks; }));
        return row;
    });
    t.mouse_down(w, {20, 10});
    // None of these boxes has a background or text, so the redrawn scene holds no primitives.
    ASSERT_EQ(t.scene(w).primitives().size(), 0u); // drawn again, now with the extra box
    t.mouse_up(w, {20, 10});
    EXPECT_EQ(clicks, 1);
}

TEST(Mouse, HoverAndActiveStylesFollowThePointerAndCursorsTheInnermost) {
    TestApp t;
    auto w = open(t, {200, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div()
            .size_full()
            .cursor(CursorStyle::IBeam)
            .child(div()
                       .size(px(50))
                       .bg(rgb(0x111111))
                       .cursor(CursorStyle::PointingHand)
                       .hover([](Style& s) { s.background = rgb(0x222222); })
                       .active([](Style& s) { s.background = rgb(0x333333); }));
    });
    // Only the inner box has a background, so the last quad is that box. The scene is fetched on
    // each call, which lets one lambda check the state after every input.
    auto bg = [&] { return t.scene(w).all<Quad>().back()->background; };
    t.mouse_move(w, {150, 50}); // the pointer starts at the origin, over the box
    EXPECT_EQ(bg(), rgb(0x111111));
    t.mouse_move(w, {10, 10});
    EXPECT_EQ(bg(), rgb(0x222222));
    EXPECT_EQ(t.test_window(w).cursor_, CursorStyle::PointingHand);
    t.mouse_down(w, {10, 10});
    // The pointer is still over the box, so hover and active both apply; the active colour wins.
    EXPECT_EQ(bg(), rgb(0x333333));
    t.mouse_up(w, {10, 10});
    t.mouse_move(w, {150, 10});
    EXPECT_EQ(bg(), rgb(0x111111));
    // Off the box only the root is under the pointer, so its cursor takes over from the inner one.
    EXPECT_EQ(t.test_window(w).cursor_, CursorStyle::IBeam);
}

// An element with two unrelated hitboxes: the whole element and a strip inside it, added
// later. Over the strip the path holds the whole-element hitbox too, but not the hitbox of
// another element beneath.
TEST(Mouse, TheHitPathHoldsTheTargetElementsOtherHitboxes) {
    // Carries both hitboxes from the canvas's first callback, where they are added, to the second,
    // where the listener is set up.
    struct Boxes {
        Hitbox whole, strip;
    };
    std::vector<std::string> log;
    TestApp t;
    auto w = open(t, {200, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        // Lies beneath the other canvas and reaches further, to 100 px, so the last press can hit
        // it alone.
        auto under = canvas([](Rect b, Window& w, App&) { return w.add_hitbox(b); },
                            [](Rect, Hitbox&, Window&, App&) {});
        auto two = canvas(
            [](Rect b, Window& w, App&) {
                Boxes x;
                x.whole = w.add_hitbox(b);
                // The cursor is tied to the whole-element hitbox only. Seeing it over the strip
                // therefore shows that the strip does not hide its own element's hitbox.
                w.set_cursor(CursorStyle::ResizeRow, x.whole);
                // Added second, the 10 px strip lies on top of the whole-element hitbox where they
                // overlap.
                x.strip = w.add_hitbox({b.origin, {10, b.size.height}});
                return x;
            },
            [&log](Rect, Boxes& x, Window& w, App&) {
                // The listener belongs to the window, not to a hitbox, so it also runs for presses
                // elsewhere; that is how "- -" gets logged. It copies the hitboxes because it runs
                // after this callback has returned.
                w.add_mouse_listener<MouseDown>(
                    [&log, x](const MouseDown&, Phase p, Window& w, App&) {
                        // The listener is called in more than one phase; keeping to one gives a
                        // single entry per press.
                        if (p != Phase::Bubble)
                            return;
                        log.push_back(std::string(x.whole.is_hovered(w) ? "whole" : "-") +
                                      (x.strip.is_hovered(w) ? " strip" : " -"));
                    });
            });
        return div()
            .size_full()
            .child(std::move(under).absolute().top(px(0)).left(px(0)).size(px(100)))
            .child(std::move(two).absolute().top(px(0)).left(px(0)).size(px(50)));
    });
    // The three presses walk outwards: x 5 is in the strip and the whole element, x 30 in the
    // whole element only, and x 80 in the canvas beneath only.
    t.mouse_down(w, {5, 5});
    t.mouse_up(w, {5, 5});
    EXPECT_EQ(t.test_window(w).cursor_, CursorStyle::ResizeRow);
    t.mouse_down(w, {30, 5});
    t.mouse_up(w, {30, 5});
    t.mouse_down(w, {80, 5});
    t.mouse_up(w, {80, 5});
    EXPECT_EQ(log, (std::vector<std::string>{"whole strip", "whole -", "- -"}));
}

// Payload for the drag test. Handlers are chosen by this C++ type, so an int handler must not see
// it.
struct Tab {
    int index;
};

TEST(DragAndDrop, DropsTypedPayloadsOnTheInnermostTargetAndSuppressesClicks) {
    std::vector<std::string> log;
    TestApp t;
    auto w = open(t, {300, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        // The row lays out the tab at x 0-50, the drop target at 50-150 and the watching box at
        // 150-200. The outer div accepts Tab as well, which makes the target the innermost of two
        // candidates.
        return div()
            .size_full()
            .flex_row()
            .on_drop<Tab>([&](const Tab& tab, Window&, App&) {
                log.push_back("outer got " + std::to_string(tab.index));
            })
            .on_drop<int>([&](const int&, Window&, App&) { log.push_back("wrong type"); })
            .child(div()
                       .id("tab")
                       .size(px(50))
                       .on_click([&](const MouseUp&, Window&, App&) { log.push_back("click"); })
                       .on_drag<Tab>(
                           Tab{3},
                           [&](const Tab&, Point grab, Window&, App&) -> std::optional<AnyView> {
                               // The tab starts at x 0, so the press at x 10 gives "grab 10".
                               log.push_back("grab " + std::to_string(int(grab.x)));
                               // Nothing returned means no view to show for the drag; the drag
                               // itself still starts.
                               return std::nullopt;
                           }))
            .child(div()
                       .size(px(100))
                       .drop_target_style<Tab>([](Style& s) { s.background = rgb(0x00ff00); })
                       .on_drop<Tab>([&](const Tab& tab, Window&, App&) {
                           log.push_back("target got " + std::to_string(tab.index));
                       }))
            .child(div().size(px(50)).while_dragging<Tab>(
                [&](const Tab&, Point p, Rect, Window&, App&) {
                    // Logs moves at x 80 and 90 although this box starts at x 150: it follows the
                    // drag without being under the pointer.
                    log.push_back("moving " + std::to_string(int(p.x)));
                }));
    });
    t.mouse_move(w, {10, 10});
    t.mouse_down(w, {10, 10});
    t.mouse_move(w, {12, 10}, MouseButton::Left); // under 3 px: not yet a drag
    EXPECT_FALSE(t.app().is_dragging());
    // Now 70 px from the press, the drag starts, and this same move already reports "moving 80".
    t.mouse_move(w, {80, 10}, MouseButton::Left);
    ASSERT_TRUE(t.app().is_dragging());
    EXPECT_EQ(t.app().drag_payload<Tab>()->index, 3);
    // Asking for the payload as another type gives null, not a conversion.
    EXPECT_EQ(t.app().drag_payload<int>(), nullptr);
    t.mouse_move(w, {90, 10}, MouseButton::Left);
    EXPECT_EQ(t.scene(w).all<Quad>().back()->background, rgb(0x00ff00)); // drop target style
    t.mouse_up(w, {90, 10});
    EXPECT_FALSE(t.app().is_dragging());
    // The exact list also rules out "outer got", "wrong type" and "click".
    EXPECT_EQ(log, (std::vector<std::string>{"grab 10", "moving 80", "moving 90", "target got 3"}));
}

struct Tip {
    ElementPtr render(Window&, Context<Tip>&) { return div().child("tip text"); }
};

// A window with a 50 px square at the top left whose tooltip reads "tip text".
WindowRef<Fn> open_with_tip(TestApp& t, std::optional<Entity<Tip>>& tip) {
    return open(t, {300, 100}, [&](Window&, Context<Fn>&) -> ElementPtr {
        return div().size_full().flex_row().child(
            div().id("has-tip").size(px(50)).tooltip([&](Window&, App& a) {
                // The entity is made the first time the tooltip is built and reused afterwards. It
                // is kept in the caller's optional, which must outlive the window's use of this
                // closure.
                if (!tip)
                    tip = a.make<Tip>([](Context<Tip>&) { return Tip{}; });
                return AnyView::of(*tip);
            }));
    });
}

TEST(Tooltip, ShowsAfterRestingAndHidesOnLeave) {
    TestApp t;
    std::optional<Entity<Tip>> tip;
    auto w = open_with_tip(t, tip);
    t.mouse_move(w, {10, 10});
    // 499 and then 1 more pin the delay to exactly 500 since the pointer came to rest.
    t.advance_time(Duration(499));
    EXPECT_TRUE(t.find_text(w, "tip text").empty());
    t.advance_time(Duration(1));
    auto hits = t.find_text(w, "tip text");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_GE(hits[0].bounds.top(), 30); // anchored below the pointer
    // x 200 is outside the 50 px square, and the tip must go at once, with no time advanced.
    t.mouse_move(w, {200, 10});
    EXPECT_TRUE(t.find_text(w, "tip text").empty());
}

TEST(Tooltip, HidesOnAnyPressAndOnScroll) {
    struct Case {
        const char* name;
        std::function<void(TestApp&, AnyWindowRef)> input;
    };
    const Case cases[] = {
        {"left press",
         [](TestApp& t, AnyWindowRef w) {
             t.mouse_down(w, {10, 10});
         }},
        {"right press",
         [](TestApp& t, AnyWindowRef w) {
             t.mouse_down(w, {10, 10}, MouseButton::Right);
         }},
        {"scroll",
         [](TestApp& t, AnyWindowRef w) {
             t.scroll(w, {10, 10}, PixelDelta{0, 5});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh app per case keeps one case's pointer, clock and tooltip out of the next.
        TestApp t;
        std::optional<Entity<Tip>> tip;
        auto w = open_with_tip(t, tip);
        t.mouse_move(w, {10, 10});
        t.advance_time(Duration(500));
        // Without a visible tip here, the empty result below would prove nothing.
        ASSERT_EQ(t.find_text(w, "tip text").size(), 1u);
        // The pointer stays at (10, 10), so only the input itself, not leaving the square, can
        // hide the tip.
        c.input(t, w);
        t.run_until_parked();
        EXPECT_TRUE(t.find_text(w, "tip text").empty());
    }
}

TEST(Clipboard, KeepsEntriesWithMetadata) {
    TestApp t;
    EXPECT_FALSE(t.app().read_clipboard());
    ClipboardContent c;
    c.entries.push_back(ClipboardText{"one\n", std::string(R"({"line":true})")});
    c.entries.push_back(ClipboardText{"two", std::nullopt});
    t.app().write_clipboard(c);
    auto back = t.app().read_clipboard();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
    // Entries are joined with nothing between them; the line break comes from the first entry's
    // own text.
    EXPECT_EQ(back->text(), std::optional<std::string>("one\ntwo"));
    // No entries gives no text at all, which differs from an empty string.
    EXPECT_EQ(ClipboardContent{}.text(), std::nullopt);
}

TEST(Windows, AppearanceActivationAndResizeNotifyAndRedraw) {
    TestApp t;
    std::vector<std::string> log;
    // Opens the window directly instead of through open(), because the observers are registered on
    // the view's own context while it is being made.
    auto w = t.open_window<Fn>({100, 100}, [&](Window& win, App& a) {
        return a.make<Fn>([&](Context<Fn>& cx) {
            cx.on_appearance_changed(win, [&](Fn&, Window& w2, Context<Fn>&) {
                  log.push_back(w2.appearance() == Appearance::Dark ? "dark" : "light");
              }).detach();
            cx.on_activation_changed(win, [&](Fn&, Window& w2, Context<Fn>&) {
                  log.push_back(w2.is_active() ? "active" : "inactive");
              }).detach();
            // Rendering the width as text makes the resize visible in the scene.
            return Fn{[](Window& w2, Context<Fn>&) -> ElementPtr {
                return div().child(std::to_string(int(w2.content_size().width)));
            }};
        });
    });
    t.set_appearance(Appearance::Dark);
    t.set_active(w, false);
    t.resize(w, {250, 100});
    // One entry per change: opening the window logged nothing, and neither did the resize.
    EXPECT_EQ(log, (std::vector<std::string>{"dark", "inactive"}));
    EXPECT_EQ(t.scene(w).texts(), std::vector<std::string>{"250"});
    EXPECT_EQ(t.app().windows().size(), 1u);
    // A view may keep its window when the close button is pressed (unsaved work, say).
    bool allow = false;
    // The callback reads `allow` by reference, so flipping the variable changes the answer to the
    // next press without registering again.
    t.window(w).on_should_close([&](Window&, App&) { return allow; });
    t.press_close_button(w);
    EXPECT_EQ(t.app().windows().size(), 1u);
    allow = true;
    t.press_close_button(w);
    EXPECT_TRUE(t.app().windows().empty());
    // The reference outlives its window; using it gives an error value to check, not a crash.
    auto r = w.update(t.app(), [](Fn&, Window&, Context<Fn>&) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "window not found");
}

} // namespace
