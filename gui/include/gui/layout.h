// The flexbox layout engine: nodes requested each frame, then computed against the window.
#pragma once

#include "gui/style.h"

#include <span>

namespace gui {

// A node of the frame's layout tree.
struct LayoutNode {
    uint32_t index = UINT32_MAX;
    bool valid() const { return index != UINT32_MAX; }
    bool operator==(const LayoutNode&) const = default;
};

// Space offered on one axis: a definite size, or a min-/max-content probe.
struct Available {
    enum class Kind { Definite, MinContent, MaxContent };
    Kind kind = Kind::MaxContent;
    float value = 0;
    static Available definite(float v) { return {Kind::Definite, v}; }
    static Available min_content() { return {Kind::MinContent, 0}; }
    static Available max_content() { return {Kind::MaxContent, 0}; }
    bool operator==(const Available&) const = default;
};
// Sizes known before measuring (fixed by the style or stretched).
using KnownSize = SizeOf<std::optional<float>>;
// The space offered to a measured leaf.
using AvailableSize = SizeOf<Available>;
// Measures a leaf: known sizes and available space to a size.
using MeasureFn = std::function<Size(KnownSize, AvailableSize)>;
// The first baseline of a leaf of the given size, from its top.
using BaselineFn = std::function<std::optional<float>(Size)>;

// Builds and computes one frame's layout tree.
class LayoutEngine {
public:
    // Clears every node (start of a frame).
    void clear();
    // A container node.
    LayoutNode add(const Style& style, std::span<const LayoutNode> children);
    // A measured leaf.
    LayoutNode add_leaf(const Style& style, MeasureFn measure, BaselineFn baseline = {});
    // Lays out `root` in `space` (infinite: unbounded); without a size of its own it fills the
    // space on the axes asked for, else takes its content size.
    void compute(LayoutNode root, Size space, float rem_px, bool fill_width = true,
                 bool fill_height = true);
    // The node's border box relative to its parent's border box.
    Rect bounds(LayoutNode n) const;
    // The size of everything inside the node's padding box (for scroll ranges).
    Size content_extent(LayoutNode n) const;
    // The node's first baseline from its top, if any.
    std::optional<float> baseline(LayoutNode n) const;
    // Number of nodes.
    size_t size() const { return nodes_.size(); }

private:
    struct CacheEntry {
        KnownSize known;
        AvailableSize avail;
        Size result;
    };
    struct Node {
        Style style;
        std::vector<uint32_t> children;
        MeasureFn measure;
        BaselineFn baseline_fn;
        Rect rect;
        Size extent;
        std::optional<float> baseline;
        std::vector<CacheEntry> cache;
        uint64_t cache_pass = 0;
    };
    Size layout_node(uint32_t i, KnownSize known, AvailableSize avail, bool perform);
    // One flex container's layout, step by step (defined with the algorithm).
    class FlexPass;
    Size layout_flex(uint32_t i, KnownSize known, AvailableSize avail, bool perform);
    void layout_absolute(uint32_t parent, uint32_t child, Size parent_size);
    std::vector<Node> nodes_;
    float rem_ = 16;
    uint64_t pass_ = 0;
};

} // namespace gui
