// Lists that replay unchanged keyed items: every frame and every input answer must be what the
// same list builds afresh.
#include "gui/test_app.h"
#include "support/scene_dump.h"

#include <gtest/gtest.h>

using namespace gui;
using kiv::test::scene_dump;

namespace {

struct Fn {
    std::function<ElementPtr(Window&, Context<Fn>&)> f;
    ElementPtr render(Window& w, Context<Fn>& cx) { return f(w, cx); }
};

// A value some rows read from an entity without putting it in their key.
struct Counter {
    int value = 0;
};

// Runs the same list in two windows, one with replay switched off, and feeds both the same steps.
// The freshly built side serves as the expected result for the replaying one.
TEST(Replay, ReplayedItemsDrawAndAnswerInputAsBuiltOnes) {
    TestApp t;
    auto counter = t.app().make<Counter>([](Context<Counter>&) { return Counter{}; });
    uint64_t generation = 0;
    struct Side {
        VariableListState state{40, ListAlign::Top, 0};
        std::vector<std::string> clicks;
        WindowRef<Fn> window;
    };
    Side plain, replayed;
    auto build = [&](Side& side) {
        return [&](Window&, Context<Fn>&) -> ElementPtr {
            auto list = variable_list(side.state, [&](size_t i, Window&, App& app) -> ElementPtr {
                std::string label = "item " + std::to_string(i);
                // Row 7 shows the counter while its key stays 7000, so a changed key cannot
                // announce a new value; the read made here has to.
                if (i == 7)
                    label += " counted " + std::to_string(counter.read(app).value);
                if (i == 2)
                    label += " generation " + std::to_string(generation);
                return div()
                    .id(ElementId("row", i))
                    .group("row")
                    .flex_row()
                    .height(px(20))
                    .bg(rgb(0x202020))
                    .hover([](Style& s) { s.background = rgb(0x404040); })
                    .on_mouse_down(MouseButton::Left,
                                   [&side, i](const MouseDown&, Window&, App&) {
                                       side.clicks.push_back("row " + std::to_string(i));
                                   })
                    .child(div().flex_1().child(label))
                    .child(div()
                               .id(ElementId("button", i))
                               .width(px(16))
                               .height(px(16))
                               .bg(rgb(0x0080ff))
                               .opacity(0)
                               .hover_in_group("row", [](Style& s) { s.opacity = 1; })
                               .cursor(CursorStyle::PointingHand)
                               .on_click([&side, i](const MouseUp&, Window&, App& app) {
                                   // Stops the release from reaching the row. The row logs on
                                   // press, not on release, so one button click still logs "row 6"
                                   // and then "button 6".
                                   app.stop_propagation();
                                   side.clicks.push_back("button " + std::to_string(i));
                               }));
            });
            list.replay_unchanged_items().item_keys([&](size_t i) -> std::optional<uint64_t> {
                if (i == 9)
                    return std::nullopt; // an item without a key among replayed ones
                // The factor 1000 keeps keys distinct while generation stays small: row 2 moves
                // from 2000 to 2001 on the first bump, well short of row 3's 3000.
                return i * 1000 + (i == 2 ? generation : 0);
            });
            return div().size_full().child(std::move(list));
        };
    };
    for (Side* side : {&plain, &replayed})
        side->window = t.open_window<Fn>({200, 200}, [&, side](Window&, App& a) {
            return a.make<Fn>([f = build(*side)](Context<Fn>&) { return Fn{f}; });
        });
    // Both lists ask for replay; this window setting is the one difference between the sides.
    t.window(plain.window).set_replay_enabled(false);
    auto both = [&](auto f) {
        f(plain);
        f(replayed);
        t.run_until_parked();
    };
    struct Step {
        const char* name;
        std::function<void(Side&)> act;
        // Runs once per step, before either side acts, because counter and generation are shared
        // by both lists.
        std::function<void()> change = [] {};
    };
    std::vector<Step> steps = {
        {"redrawn unchanged", [&](Side& s) { t.window(s.window).refresh(); }},
        {"hover a row",
         [&](Side& s) {
             // Rows are 20 px tall from the top of the window, so y 70 falls in row 3, y 90 in row
             // 4 and y 110 in row 5.
             t.mouse_move(s.window, {50, 70});
         }},
        {"hover the next row",
         [&](Side& s) {
             t.mouse_move(s.window, {50, 90});
         }},
        {"click a row",
         [&](Side& s) {
             t.click(s.window, {50, 110});
         }},
        {"click a row's button",
         [&](Side& s) {
             // Row 6 spans y 120 to 140. The label takes the spare width, which leaves the 16 px
             // button x 184 to 200 of the 200 px window.
             t.click(s.window, {190, 128});
         }},
        {"pointer off the list",
         [&](Side& s) {
             t.mouse_move(s.window, {-10, -10});
         }},
        {"scrolled by one row",
         [&](Side& s) {
             // Puts row 1 at the top, so the next click at y 50 lands in row 3 instead of row 2:
             // 50 / 20 = 2, plus 1.
             s.state.scroll_to({1, 0});
         }},
        {"click after scrolling",
         [&](Side& s) {
             t.click(s.window, {50, 50});
         }},
        {"a row's key moves", [&](Side&) {}, [&] { ++generation; }},
        {"an entity a row read is notified", [&](Side&) {},
         [&] {
             (void)counter.update(t.app(), [](Counter& c, Context<Counter>& cx) {
                 // Changes the label of row 7 from "counted 0" to "counted 1" without touching any
                 // key; a replay of the old row would show up as a scene difference.
                 ++c.value;
                 cx.notify();
             });
         }},
        {"redrawn again", [&](Side& s) { t.window(s.window).refresh(); }},
    };
    for (const auto& step : steps) {
        step.change();
        both([&](Side& s) {
            step.act(s);
            t.window(s.window).refresh();
        });
        EXPECT_EQ(scene_dump(t.scene(replayed.window)), scene_dump(t.scene(plain.window)))
            << step.name;
        EXPECT_EQ(replayed.clicks, plain.clicks) << step.name;
        EXPECT_EQ(t.test_window(replayed.window).cursor_, t.test_window(plain.window).cursor_)
            << step.name;
    }
    // Fixed values catch clicks that miss on both sides alike, which comparing the two logs would
    // let through.
    EXPECT_EQ(plain.clicks,
              (std::vector<std::string>{"row 5", "row 6", "button 6", "row 3"})); // clicks landed
    // Shows the comparison meant something: one window drew without a single replay, the other
    // replayed at least once.
    EXPECT_EQ(t.window(plain.window).replay_count(), 0u);
    EXPECT_GT(t.window(replayed.window).replay_count(), 0u);
}

} // namespace
