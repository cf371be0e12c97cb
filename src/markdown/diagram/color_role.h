// What a drawing primitive is painted with, by purpose rather than by colour, so a laid-out
// diagram stays valid when the theme switches between light and dark.
#pragma once

#include "markdown/diagram/model.h"

#include <cstdint>

namespace kiv::markdown::diagram::layout {

// A colour role: the tag, and for NodeStroke the shape, for Backdrop the nesting depth and for
// PieSlice the slice index.
struct ColorRole {
    enum class Tag : std::uint8_t {
        NodeFill = 0,
        Border = 1,
        NodeStroke = 2,
        Line = 3,
        Backdrop = 4,
        GroupBorder = 5,
        GroupTitle = 6,
        Ink = 7,
        EdgeLabel = 8,
        Activation = 9,
        NoteFill = 10,
        GroupFill = 11,
        PieSlice = 12,
        None = 13,
        Surface = 14, // resolved by the painter, not by style::color
    };

    Tag tag = Tag::None;
    std::uint64_t payload = 0;

    static constexpr ColorRole of(Tag tag) { return {tag, 0}; }
    static constexpr ColorRole node_stroke(parse::NodeShape shape) {
        return {Tag::NodeStroke, static_cast<std::uint64_t>(shape)};
    }
    static constexpr ColorRole backdrop(std::uint64_t depth) { return {Tag::Backdrop, depth}; }
    static constexpr ColorRole pie_slice(std::uint64_t index) { return {Tag::PieSlice, index}; }

    friend bool operator==(const ColorRole&, const ColorRole&) = default;
};

} // namespace kiv::markdown::diagram::layout
