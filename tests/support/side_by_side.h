// Two views of one kind side by side in a window, each half its width: two previews of one file,
// or two reviews, as in two panes.
#pragma once

#include "gui/gui.h"

namespace kiv::test {

// public data: a test window's root view: the gui framework calls render as a member, and the test
// sets what it shows
template <class View> struct SideBySide {
    gui::Entity<View> left, right;
    gui::ElementPtr render(gui::Window&, gui::Context<SideBySide>&) {
        return gui::div()
            .size_full()
            .flex_row()
            .child(gui::div().width(gui::fraction(0.5f)).h_full().child(gui::view(left)))
            .child(gui::div().width(gui::fraction(0.5f)).h_full().child(gui::view(right)));
    }
};

} // namespace kiv::test
