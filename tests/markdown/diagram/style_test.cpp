/*
 * Checks the colours, fonts and text widths that diagrams are drawn with. The colour tests build a
 * theme, ask style::color for a ColorRole and compare the answer with an exact value or with a
 * value taken from the same theme. The width tests build a platform, a gui::TextSystem on it and
 * an AppMeasure on that, in this order because each is constructed from the one before.
 * CountingText stands in as the platform where a test has to know how often text is shaped.
 */
#include "markdown/diagram/app_measure.h"
#include "markdown/diagram/style.h"

#include <gtest/gtest.h>
#include <gui/test_app.h>

namespace kiv::markdown::diagram {
namespace {

using layout::ColorRole;
using parse::NodeShape;
using Tag = ColorRole::Tag;

// Returned by value, so a test may edit its copy, as theme_derived_roles does, without touching
// the theme other tests get.
theme::Theme dark() {
    return theme::one_dark();
}
theme::Theme light() {
    return theme::one_light();
}

TEST(MermaidStyle, background_and_fixed_roles_follow_the_appearance) {
    EXPECT_EQ(style::background(dark()).to_rgb(), 0x12141au);
    EXPECT_EQ(style::background(light()).to_rgb(), 0xf7f8fau);
    EXPECT_EQ(style::color(dark(), ColorRole::of(Tag::Ink)), gui::rgb(0xe6e9ef));
    EXPECT_EQ(style::color(light(), ColorRole::of(Tag::Ink)), gui::rgb(0x1e2330));
    EXPECT_EQ(style::color(light(), ColorRole::of(Tag::GroupFill)),
              gui::hsla(0.6111111f, 0.12f, 0.4901961f, 0.08f));
    EXPECT_EQ(style::color(dark(), ColorRole::of(Tag::GroupFill)), gui::hsla(0, 0, 1, 0.035f));
    EXPECT_TRUE(style::color(dark(), ColorRole::of(Tag::None)).transparent());
}

TEST(MermaidStyle, node_strokes_by_shape_class) {
    for (const theme::Theme& theme : {dark(), light()}) {
        // The expected colour is read from the theme itself, so these checks hold for both
        // appearances without a literal for each.
        gui::Color border = style::color(theme, ColorRole::of(Tag::Border));
        EXPECT_EQ(style::color(theme, ColorRole::node_stroke(NodeShape::Rect)), border);
        EXPECT_EQ(style::color(theme, ColorRole::node_stroke(NodeShape::Braces)), border);
        // A role built by hand with the raw value 200, not through node_stroke, falls back to the
        // border colour too.
        EXPECT_EQ(style::color(theme, ColorRole{Tag::NodeStroke, 200}), border);
    }
    EXPECT_EQ(style::color(dark(), ColorRole::node_stroke(NodeShape::Diamond)), gui::rgb(0xc86fa3));
    EXPECT_EQ(style::color(light(), ColorRole::node_stroke(NodeShape::Diamond)),
              gui::rgb(0xc4609a));
    EXPECT_EQ(style::color(dark(), ColorRole::node_stroke(NodeShape::Stadium)), gui::rgb(0x4fa57a));
    EXPECT_EQ(style::color(dark(), ColorRole::node_stroke(NodeShape::Hourglass)),
              gui::rgb(0x9a76d0));
    EXPECT_EQ(style::color(light(), ColorRole::node_stroke(NodeShape::Display)),
              gui::rgb(0x4f86cc));
}

TEST(MermaidStyle, backdrop_layers_group_fill_over_the_canvas) {
    for (const theme::Theme& theme : {dark(), light()})
        EXPECT_EQ(style::color(theme, ColorRole::backdrop(0)), style::background(theme));
    // The dark group fill is white at alpha 0.035. Over the canvas 0x12141a, red goes from 18 to
    // 18 + 237 * 0.035, about 26 or 0x1a; green from 20 to 28 and blue from 26 to 34, which gives
    // 0x1a1c22.
    EXPECT_EQ(style::color(dark(), ColorRole::backdrop(1)).to_rgb(), 0x1a1c22u);
    // Deep nesting converges on the layer colour instead of looping for ever.
    EXPECT_EQ(style::color(dark(), ColorRole::backdrop(~0ull)).to_rgb(), 0xffffffu);
}

TEST(MermaidStyle, theme_derived_roles) {
    theme::Theme theme = dark();
    gui::Color activation = style::color(theme, ColorRole::of(Tag::Activation));
    // Activation is the accent with half its alpha and the same hue, so the expected value follows
    // the theme's accent.
    EXPECT_FLOAT_EQ(activation.a, theme.accent.a * 0.5f);
    EXPECT_FLOAT_EQ(activation.h, theme.accent.h);
    EXPECT_FLOAT_EQ(style::color(theme, ColorRole::of(Tag::NoteFill)).a, theme.modified.a * 0.18f);

    // Slice numbers wrap round: slice 10 is coloured like slice 0.
    EXPECT_EQ(style::color(theme, ColorRole::pie_slice(10)),
              style::color(theme, ColorRole::pie_slice(0)));
    // With the other syntax entries gone, slice 0 still finds "function", while slice 3 has no
    // entry to use and takes the plain text colour.
    theme.syntax.clear();
    theme.syntax["function"] = theme::SyntaxStyle{theme::Hsla{0.5f, 0.5f, 0.5f, 1}};
    EXPECT_EQ(style::color(theme, ColorRole::pie_slice(0)), gui::hsla(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(style::color(theme, ColorRole::pie_slice(3)),
              gui::hsla(theme.text.h, theme.text.s, theme.text.l, theme.text.a));
}

TEST(MermaidStyle, font) {
    EXPECT_EQ(style::font(false).family, "Figtree");
    // The flag picks the weight, 600 instead of 500.
    EXPECT_EQ(style::font(false).weight, 500);
    EXPECT_EQ(style::font(true).weight, 600);
    EXPECT_FALSE(style::font(true).italic);
    EXPECT_TRUE(style::font(true).fallbacks.empty());
}

TEST(MermaidAppMeasure, widths_come_from_the_text_system) {
    gui::TestConfig config; // 0.6 em per code point
    gui::TestText platform(config);
    gui::TextSystem text_system(platform);
    AppMeasure measure(text_system);
    EXPECT_FLOAT_EQ(measure.width("abcd", 10), 24);
    // The widest line decides, not the sum: "ab" is 12 and "abcd" is 24, and the final newline
    // adds nothing.
    EXPECT_FLOAT_EQ(measure.width("ab\nabcd\n", 10), 24);
    EXPECT_FLOAT_EQ(measure.width("", 10), 0);
    EXPECT_FLOAT_EQ(measure.width("abcd", 10), measure.shaped_width("abcd", false, 10));
    // Two letters in bold 11 px plus one 0.88 px gap.
    EXPECT_FLOAT_EQ(measure.title_width("AB"), 2 * 0.6f * 11 + 0.88f);
    // A title has one gap fewer than it has letters; an empty one must give 0, not a negative gap.
    EXPECT_FLOAT_EQ(measure.title_width(""), 0);
    // A combining accent is part of its letter's cluster: still one gap.
    EXPECT_FLOAT_EQ(measure.title_width("E\u0301E"), 2 * 0.6f * 11 + 0.88f);
}

// Counts what reaches the backend.
class CountingText final : public gui::TestText {
public:
    using gui::TestText::TestText;
    int shapes = 0;
    gui::PlatformShaped shape(std::string_view text, float size,
                              std::span<const gui::PlatformRun> runs) override {
        // Counting comes first and the call is then passed on, so widths stay those of
        // gui::TestText.
        ++shapes;
        return gui::TestText::shape(text, size, runs);
    }
};

TEST(MermaidAppMeasure, a_width_is_shaped_once_per_text_size_and_weight) {
    CountingText platform{gui::TestConfig{}};
    gui::TextSystem text_system(platform);
    AppMeasure measure(text_system);
    float first = measure.width("label", 14);
    // The baseline is read after the first measurement, so the test does not depend on how many
    // calls that one took.
    int shaped = platform.shapes;
    // Two frames drop the text system's own cache; the measurer must not ask again.
    text_system.end_frame();
    text_system.end_frame();
    EXPECT_EQ(measure.width("label", 14), first);
    EXPECT_EQ(platform.shapes, shaped);
    measure.shaped_width("label", true, 14);
    measure.width("label", 13);
    // Bold at 14 and plain at 13 are both new combinations of text, size and weight, and each
    // costs one shape call.
    EXPECT_EQ(platform.shapes, shaped + 2);
}

} // namespace
} // namespace kiv::markdown::diagram
