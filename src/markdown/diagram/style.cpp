/*
 * Turns the colour roles of a diagram into concrete colours for the theme passed in. Every role
 * goes through the switch in color(): some resolve to a fixed dark and light pair, node strokes,
 * backdrops and pie slices hand the role's payload to a helper, and activations, notes and slices
 * draw on the theme's own colours. Nothing is stored between calls, so another theme takes effect
 * at the next call. The canvas colour and the group tint each appear in two places that have to
 * agree.
 */
#include "markdown/diagram/style.h"

#include "assets/fonts.h"

#include <array>
#include <cmath>
#include <string_view>

namespace kiv::markdown::diagram::style {

namespace {

using layout::ColorRole;
using parse::NodeShape;
using Tag = ColorRole::Tag;

bool is_light(const theme::Theme& theme) {
    return theme.appearance == theme::Appearance::Light;
}

// The dark value comes first. Both are plain integers, so swapped arguments would compile and show
// only as wrong colours.
gui::Color pick(const theme::Theme& theme, std::uint32_t dark, std::uint32_t light) {
    return gui::rgb(is_light(theme) ? light : dark);
}

gui::Color from_theme(const theme::Hsla& c) {
    return gui::hsla(c.h, c.s, c.l, c.a);
}

gui::Color node_stroke(const theme::Theme& theme, std::uint64_t shape) {
    // The payload is an arbitrary 64-bit number, so its range is tested before the cast. Anything
    // from NODE_SHAPE_COUNT up counts as Rect, which has no case of its own and takes the default.
    switch (shape < parse::NODE_SHAPE_COUNT ? static_cast<NodeShape>(shape) : NodeShape::Rect) {
    case NodeShape::Stadium:
    case NodeShape::Circle:
    case NodeShape::DoubleCircle:
        return pick(theme, 0x4fa57a, 0x45a071);
    case NodeShape::Subroutine:
    case NodeShape::Hexagon:
    case NodeShape::Asymmetric:
    case NodeShape::Trapezoid:
    case NodeShape::TrapezoidAlt:
    case NodeShape::Delay:
    case NodeShape::Triangle:
    case NodeShape::FlippedTriangle:
    case NodeShape::Loop:
    case NodeShape::Hourglass:
        return pick(theme, 0x9a76d0, 0x9570cc);
    case NodeShape::Cylinder:
    case NodeShape::Parallelogram:
    case NodeShape::ParallelogramAlt:
    case NodeShape::Document:
    case NodeShape::Documents:
    case NodeShape::LinedDocument:
    case NodeShape::TaggedDocument:
    case NodeShape::Cloud:
    case NodeShape::HorizontalCylinder:
    case NodeShape::LinedCylinder:
    case NodeShape::Flag:
    case NodeShape::ManualInput:
    case NodeShape::InternalStorage:
    case NodeShape::StoredData:
    case NodeShape::Display:
        return pick(theme, 0x5b8fd0, 0x4f86cc);
    case NodeShape::Diamond:
    case NodeShape::Bolt:
        return pick(theme, 0xc86fa3, 0xc4609a);
    default:
        // The same pair as the Border role, so shapes without a case look neutral.
        return pick(theme, 0x5e6878, 0x8a94a5);
    }
}

// The opaque colour of `depth` translucent group layers over the canvas.
gui::Color backdrop(const theme::Theme& theme, std::uint64_t depth) {
    bool light = is_light(theme);
    // The same canvas colours as background(), in decimal: 0xf7f8fa is 247, 248, 250 and 0x12141a
    // is 18, 20, 26. Change them together, or backdrops stop matching the canvas.
    std::array<float, 3> c =
        light ? std::array<float, 3>{247, 248, 250} : std::array<float, 3>{18, 20, 26};
    float a = light ? 0.08f : 0.035f;
    // The layer colour already multiplied by its alpha: white gives 255 * 0.035 = 8.925, and the
    // light tint 110, 120, 140 times 0.08 gives 8.8, 9.6, 11.2. Colour and alpha are those of
    // GroupFill in color().
    std::array<float, 3> m = light ? std::array<float, 3>{8.8f, 9.6f, 11.2f}
                                   : std::array<float, 3>{8.925f, 8.925f, 8.925f};
    // Converges long before 255 layers; a huge depth must not spin.
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(depth, 255); ++i)
        for (int k = 0; k < 3; ++k)
            c[k] = c[k] * (1 - a) + m[k];
    // Rounding waits until the last layer, so errors do not add up. One dark layer turns 18, 20,
    // 26 into 26.295, 28.225, 34.015, stored as 26, 28, 34.
    auto channel = [](float v) { return static_cast<std::uint32_t>(std::lround(v)); };
    return gui::rgb((channel(c[0]) << 16) | (channel(c[1]) << 8) | channel(c[2]));
}

gui::Color pie_slice(const theme::Theme& theme, std::uint64_t index) {
    static constexpr std::array<std::string_view, 10> PALETTE{
        "function", "string",   "keyword", "number",    "type",
        "property", "constant", "tag",     "attribute", "variable.special"};
    // The index wraps, so slice 10 has the colour of slice 0. A theme without a style for the name
    // falls back to its text colour.
    if (std::optional<theme::SyntaxStyle> syntax = theme.syntax_style(PALETTE[index % 10]))
        return from_theme(syntax->color);
    return from_theme(theme.text);
}

} // namespace

gui::Color background(const theme::Theme& theme) {
    return pick(theme, 0x12141a, 0xf7f8fa);
}

gui::Font font(bool bold) {
    gui::Font font;
    font.family = fonts::DIAGRAM_FAMILY;
    font.weight = bold ? 600 : 500;
    font.italic = false;
    return font;
}

gui::Color color(const theme::Theme& theme, ColorRole role) {
    switch (role.tag) {
    case Tag::NodeFill:
        return pick(theme, 0x171a21, 0xffffff);
    case Tag::Border:
        return pick(theme, 0x5e6878, 0x8a94a5);
    case Tag::NodeStroke:
        return node_stroke(theme, role.payload);
    case Tag::Line:
        return pick(theme, 0x7c8596, 0x848d9e);
    case Tag::Backdrop:
        return backdrop(theme, role.payload);
    case Tag::GroupBorder:
        return pick(theme, 0x2c323c, 0xd3d8e0);
    case Tag::GroupTitle:
        return pick(theme, 0x98a0ae, 0x5c6474);
    case Tag::Ink:
        return pick(theme, 0xe6e9ef, 0x1e2330);
    case Tag::EdgeLabel:
        return pick(theme, 0x98a0ae, 0x5c6474);
    case Tag::Activation: {
        gui::Color accent = from_theme(theme.accent);
        // Scales the theme's own alpha instead of replacing it: an accent at 0.8 is drawn at 0.4.
        return accent.with_alpha(accent.a * 0.5f);
    }
    case Tag::NoteFill: {
        gui::Color modified = from_theme(theme.modified);
        return modified.with_alpha(modified.a * 0.18f);
    }
    case Tag::GroupFill:
        // Translucent, so nested groups build up tint. backdrop() computes the opaque result of
        // the same layers and must follow a change here.
        return is_light(theme) ? gui::hsla(0.6111111f, 0.12f, 0.4901961f, 0.08f)
                               : gui::hsla(0, 0, 1, 0.035f);
    case Tag::PieSlice:
        return pie_slice(theme, role.payload);
    case Tag::None:
    case Tag::Surface:
        break;
    }
    // Fully transparent, so a role without a colour paints nothing.
    return gui::hsla(0, 0, 0, 0);
}

} // namespace kiv::markdown::diagram::style
