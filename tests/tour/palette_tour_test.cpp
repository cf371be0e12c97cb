// The command palette's tour: closed, open and empty, filtered, with no match, in a narrow
// window, in both themes.
#include "tour.h"

namespace kiv {
namespace {

using testing::Tour;

class PaletteTour : public Tour, public ::testing::WithParamInterface<const char*> {};

TEST_P(PaletteTour, every_state_is_laid_out_whole) {
    const std::string theme = GetParam();
    use_theme(theme);
    const std::string script =
        "activate; wait:300; " + state(theme + "-window") + "keys:ctrl-shift-p; " +
        state(theme + "-open") + "type:split; " + state(theme + "-filtered") + "type:zzqx; " +
        state(theme + "-no-match") + "resize:480x500; " + state(theme + "-narrow") +
        "keys:ctrl-a backspace; " + state(theme + "-narrow-open") + "keys:escape; quit";
    auto outcome = run({}, script);
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    expect_every_state_sane();
}

INSTANTIATE_TEST_SUITE_P(Themes, PaletteTour, ::testing::Values("one-dark", "one-light"));

} // namespace
} // namespace kiv
