// The layout check of gui/layout_check.h as a test assertion: any view test runs it over a frame
// in one line, e.g. EXPECT_TRUE(kiv::test::layout_is_sane(t, window)).
#pragma once

#include "gui/app.h"
#include "gui/layout_check.h"
#include "gui/window.h"

#include <gtest/gtest.h>

namespace kiv::test {

// Passes when the frame shows no layout fault; else lists every fault found.
inline ::testing::AssertionResult layout_is_sane(const gui::Scene& scene, gui::Size window) {
    auto problems = gui::check_layout(scene, window);
    if (problems.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << problems.size() << " layout fault(s):";
    for (const auto& p : problems)
        failure << "\n  " << gui::describe(p);
    return failure;
}

// The same over the last frame of a window of a test app (anything with `app()` and `scene(w)`,
// such as gui::TestApp).
template <class TestApp>::testing::AssertionResult layout_is_sane(TestApp& t, gui::AnyWindowRef w) {
    gui::Window* window = t.app().window(w.id());
    if (!window)
        return ::testing::AssertionFailure() << "window " << w.id() << " is gone";
    return layout_is_sane(t.scene(w), window->content_size());
}

} // namespace kiv::test
