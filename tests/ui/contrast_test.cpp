#include "ui/views/contrast.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::ui;

TEST(Contrast, RatiosOfKnownPairs) {
    EXPECT_NEAR(contrast_ratio(gui::rgb(0x000000), gui::rgb(0xffffff)), 21.0f, 0.01f);
    EXPECT_NEAR(contrast_ratio(gui::rgb(0x777777), gui::rgb(0x777777)), 1.0f, 1e-6f);
    // The order of the two does not matter.
    EXPECT_FLOAT_EQ(contrast_ratio(gui::rgb(0x27a657), gui::rgb(0x282c33)),
                    contrast_ratio(gui::rgb(0x282c33), gui::rgb(0x27a657)));
    EXPECT_NEAR(contrast_ratio(gui::rgb(0x767676), gui::rgb(0xffffff)), 4.54f, 0.01f);
}

TEST(Contrast, BlendingOverAnOpaqueGround) {
    EXPECT_EQ(over(gui::rgb(0xff0000).with_alpha(0.5f), gui::rgb(0x0000ff)).to_rgb(), 0x800080u);
    EXPECT_EQ(over(gui::rgb(0x123456), gui::rgb(0xffffff)).to_rgb(), 0x123456u);
    EXPECT_EQ(over(gui::transparent_black(), gui::rgb(0xabcdef)).to_rgb(), 0xabcdefu);
}

TEST(Contrast, ReadableTextMovesOnlyItsLightnessAndOnlyAsFarAsNeeded) {
    struct Case {
        std::uint32_t text, ground;
    };
    const Case cases[] = {
        {0x5d636f, 0x282c33}, // a muted grey on a dark ground: lighter
        {0x0075ca, 0x282c33}, // a dark blue on a dark ground
        {0xe4e669, 0xfafafa}, // a pale yellow on a light ground: darker
        {0x777777, 0x777777}, // the ground's own colour
    };
    for (const auto& c : cases) {
        const gui::Color text = gui::rgb(c.text), ground = gui::rgb(c.ground);
        const gui::Color shown = readable_on(text, ground);
        EXPECT_GE(contrast_ratio(shown, ground), BODY_TEXT_CONTRAST) << std::hex << c.text;
        EXPECT_FLOAT_EQ(shown.h, text.h);
        EXPECT_FLOAT_EQ(shown.s, text.s);
        // A little less would not do.
        gui::Color less = shown;
        less.l += shown.l > text.l ? -0.01f : 0.01f;
        EXPECT_LT(contrast_ratio(less, ground), BODY_TEXT_CONTRAST) << std::hex << c.text;
    }
    // Text that already reads well is left alone.
    const gui::Color fine = gui::rgb(0xc8ccd4);
    EXPECT_EQ(readable_on(fine, gui::rgb(0x282c33)), fine);
}

} // namespace
