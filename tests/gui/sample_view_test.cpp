// A small complete view driven like a user: a 10,000-row list, a text input and a bound button.
#include "text_field.h"

#include <gtest/gtest.h>

using namespace gui;

// Declares sample::Press, the action that the key binding carries and Sample's on_action handler
// receives.
GUI_ACTION(sample, Press)

namespace {

struct Sample {
    FocusHandle input_focus;
    // Held by the view because render builds new elements each time; the test also reads the typed
    // text through it.
    std::shared_ptr<gui_test::FieldState> field = std::make_shared<gui_test::FieldState>();
    ScrollControl scroll;
    int presses = 0;

    ElementPtr render(Window&, Context<Sample>& cx) {
        // Shared by the key action and the click, so both count alike. The notify call is what
        // gets the button's label redrawn with the new count.
        auto press = [](Sample& s, Context<Sample>& cx) {
            ++s.presses;
            cx.notify();
        };
        return div()
            .size_full()
            .key_context("Sample")
            .text_color(rgb(0xdddddd))
            .on_action<sample::Press>(cx.handler([press](Sample& s, const sample::Press&, Window&,
                                                         Context<Sample>& cx) { press(s, cx); }))
            .child(
                div()
                    .flex_row()
                    .height(px(30))
                    .child(div().grow().child(gui_test::text_field(input_focus, field)))
                    .child(div()
                               .id("button")
                               .width(px(100))
                               .bg(rgb(0x3050a0))
                               .rounded(4)
                               .on_click(cx.handler([press](Sample& s, const MouseUp&, Window&,
                                                            Context<Sample>& cx) { press(s, cx); }))
                               .child("Pressed " + std::to_string(presses))))
            .child(fixed_row_list("rows", 10000, [](Range r, Window&, App&) {
                       // Builds just the half-open range the list asks for, so the other thousands
                       // of rows cost no elements.
                       std::vector<ElementPtr> rows;
                       for (size_t i = r.start; i < r.end; ++i)
                           rows.push_back(div().height(px(20)).child("row " + std::to_string(i)));
                       return rows;
                   }).track(scroll));
    }
};

// The scene as a list of readable lines: one per primitive.
std::vector<std::string> describe(const Scene& scene) {
    std::vector<std::string> out;
    // Coordinates are cut to whole pixels and text keeps only its y, in draw order. Any other
    // primitive still yields a line, so an unexpected one breaks the comparison.
    for (auto& p : scene.primitives()) {
        if (auto q = p.as<Quad>())
            out.push_back("box " + std::to_string(int(q->bounds.left())) + "," +
                          std::to_string(int(q->bounds.top())) + " " +
                          std::to_string(int(q->bounds.size.width)) + "x" +
                          std::to_string(int(q->bounds.size.height)));
        else if (auto g = p.as<GlyphRun>())
            out.push_back("text " + g->text + " @" + std::to_string(int(g->origin.y)));
        else
            out.push_back("other");
    }
    return out;
}

TEST(SampleView, ListInputAndBoundButtonDrawExactlyTheExpectedScene) {
    TestApp t;
    t.app().add_key_bindings(
        {*KeyBinding::make("secondary-enter", std::make_unique<sample::Press>(), "Sample")});
    // The 30 px header leaves 200 px for the list, ten rows of 20 px, and the 100 px button starts
    // at x 300.
    auto w = t.open_window<Sample>({400, 230}, [](Window&, App& a) {
        return a.make<Sample>([](Context<Sample>& cx) { return Sample{cx->new_focus_handle()}; });
    });
    App& app = t.app();
    auto model = *w.root(app);

    // The first frame: the button and exactly the ten visible rows of 10,000.
    std::vector<std::string> expected = {"box 300,0 100x30", "text Pressed 0 @15"};
    // A row's text origin sits 15 px below its top: row 0 gives 30 + 0 + 15 = 45, row 9 gives 225.
    for (int i = 0; i < 10; ++i)
        expected.push_back("text row " + std::to_string(i) + " @" +
                           std::to_string(30 + 20 * i + 15));
    // An empty input adds nothing to the scene, so the button's box comes first.
    EXPECT_EQ(describe(t.scene(w)), expected);

    // Typing and composing into the focused input.
    (void)w.update(app, [](Sample& s, Window& win, Context<Sample>&) { s.input_focus.focus(win); });
    t.run_until_parked();
    t.type(w, "find ");
    t.ime_compose(w, "に", Utf16Range{1, 1});
    // The commit replaces the composed に, which is why it is absent from the final text.
    t.ime_commit(w, "日本");
    EXPECT_EQ(model.read(app).field->text, "find 日本");

    // The button by its key binding (in the "Sample" context, from inside the input) and by a
    // click.
    t.keystrokes(w, "ctrl-enter");
    EXPECT_EQ(model.read(app).presses, 1);
    t.click(w, t.bounds_of(w, {"button"})->center());
    EXPECT_EQ(model.read(app).presses, 2);

    // Scrolling the list by 3 lines of 20 px.
    t.scroll(w, {200, 150}, LineDelta{0, -3});
    // A negative line delta moves down the list, giving a positive offset: 3 * 20 = 60.
    EXPECT_EQ(model.read(app).scroll.offset().y, 60);
    expected = {"text find 日本 @14", "box 300,0 100x30", "text Pressed 2 @15"};
    // An offset of 60 hides rows 0 to 2, so row 3 takes row 0's old place at y 45 and row 12 comes
    // last.
    for (int i = 3; i < 13; ++i)
        expected.push_back("text row " + std::to_string(i) + " @" +
                           std::to_string(30 + 20 * (i - 3) + 15));
    EXPECT_EQ(describe(t.scene(w)), expected);
    // The rows are clipped to the list.
    auto& last = t.scene(w).primitives().back();
    // The clip starts below the header and covers the remaining 230 - 30 = 200 px.
    EXPECT_EQ(last.clip, (Rect{{0, 30}, {400, 200}}));
}

} // namespace
