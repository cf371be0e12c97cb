// Waiting, in a test window, for a review to finish loading and any index step it runs.
#pragma once

#include "review/diff_view.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kiv::test {

inline void settle_review(gui::TestApp& t, const gui::Entity<review::diff_view::DiffView>& view) {
    ASSERT_TRUE(t.run_until(
        [&] {
            const auto& v = view.read(t.app());
            return !v.loading() && !v.index_busy();
        },
        std::chrono::seconds(20)));
    t.run_until_parked();
}

} // namespace kiv::test
