// The layout check over painted frames: each kind of fault it reports, and the layouts it leaves
// alone (scrolled content, blank text, text that fits).
#include "gui/layout_check.h"
#include "gui/test_app.h"

#include <gtest/gtest.h>

using namespace gui;

namespace {

// Draws the element under a plain root that fills the window.
struct Fn {
    // A function and not a finished element, because the tree is built inside `render`.
    std::function<ElementPtr()> f;
    ElementPtr render(Window&, Context<Fn>&) { return div().size_full().child(f()); }
};

// Opens a window of `size` in a test app and checks its painted scene against that same size. The
// cases rely on the default of 200 by 100, so changing it changes which of them overflow.
std::vector<LayoutProblem> problems_of(std::function<ElementPtr()> f, Size size = {200, 100}) {
    TestApp t;
    auto w = t.open_window<Fn>(
        size, [f](Window&, App& a) { return a.make<Fn>([f](Context<Fn>&) { return Fn{f}; }); });
    return check_layout(t.scene(w), size);
}

using Kind = LayoutProblem::Kind;

TEST(LayoutCheck, FindsEachFaultAndPassesWhatAUserCanRead) {
    struct Case {
        const char* name;
        std::function<ElementPtr()> build;
        // Compared as a whole and in order, so an extra fault fails a case just as a missing one
        // does.
        std::vector<Kind> expected;
    };
    const std::vector<Case> cases = {
        {"text that fits", []() -> ElementPtr { return div().child("hello"); }, {}},
        {"blank text in a collapsed box",
         []() -> ElementPtr { return div().height(px(2)).overflow_hidden().child("   "); },
         {}},
        {"text in a box clipped below one line",
         []() -> ElementPtr { return div().height(px(8)).overflow_hidden().child("typed"); },
         {Kind::TextClipTooSmall}},
        {"a text element stretched across a row lower than one line",
         []() -> ElementPtr { return div().flex_row().height(px(8)).child("squeezed"); },
         {Kind::TextBoxTooSmall}},
        {"text cut by a parent that does not scroll",
         []() -> ElementPtr {
             // The inner box is 150 wide and the clip 50, so the text is laid out at full width
             // and cut only when painted.
             return div().width(px(50)).overflow_hidden().child(
                 div().width(px(150)).child("wide text"));
         },
         {Kind::OutsideClip}},
        {"text past the window",
         []() -> ElementPtr {
             // The spacer takes 190 of the 200 px. `flex_none` and `whitespace_nowrap` stop the
             // text from shrinking or wrapping into the 10 px that remain.
             return div()
                 .flex_row()
                 .child(div().flex_none().width(px(190)))
                 .child(div().flex_none().whitespace_nowrap().child("beyond"));
         },
         {Kind::OutsideWindow}},
        {"rows cut by a scrolling container",
         []() -> ElementPtr {
             // Twenty rows of 21 px need 420 px in a window of 100, so the fifth row, from 84 to
             // 105, is cut at the edge. The user can scroll to it, so that is no fault.
             Div col;
             col.id("scroller").size_full().overflow_y_scroll();
             for (int i = 0; i < 20; ++i)
                 col.child(div().flex_none().height(px(21)).child("item " + std::to_string(i)));
             return col;
         },
         {}},
        {"text squeezed by a short box inside a scrolling container",
         []() -> ElementPtr {
             // Scrolling excuses only what the scroller itself cuts. The 8 px box clips its own
             // text wherever it is scrolled.
             return div()
                 .id("scroller")
                 .size_full()
                 .overflow_y_scroll()
                 .child(div().flex_none().height(px(8)).overflow_hidden().child("typed"));
         },
         {Kind::TextClipTooSmall}},
        {"a row scrolled all but a sliver out of view",
         []() -> ElementPtr {
             // Four rows end at 84, which leaves 5 px of the fifth inside the 89 px box. That is
             // less than the 8 px reported in the case above, but here scrolling brings the rest
             // into view.
             Div col;
             col.id("scroller").height(px(89)).overflow_y_scroll();
             for (int i = 0; i < 20; ++i)
                 col.child(div().flex_none().height(px(21)).child("item " + std::to_string(i)));
             return col;
         },
         {}},
    };
    for (const auto& c : cases) {
        auto found = problems_of(c.build);
        std::vector<Kind> kinds;
        // Collects a description of each problem found, so that a failing case prints the boxes
        // involved and not just the kinds.
        std::string text;
        for (const auto& p : found) {
            kinds.push_back(p.kind);
            text += "\n  " + describe(p);
        }
        EXPECT_EQ(kinds, c.expected) << c.name << text;
    }
}

} // namespace
