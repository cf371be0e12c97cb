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
    // A measured leaf. `height_blind`: its measure never reads the available height (text wraps
    // by width alone), which lets height probes of min- and max-content share one answer.
    LayoutNode add_leaf(const Style& style, MeasureFn measure, BaselineFn baseline = {},
                        bool height_blind = false);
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
    size_t size() const { return used_; }
    // Off: every min-content height probe is computed on its own, as the plain algorithm does
    // (to compare the shared answers with).
    void set_probe_sharing(bool on) { probe_sharing_ = on; }

    // The index the next requested node gets: the nodes requested between two marks form a range.
    size_t mark() const { return used_; }
    // The computed boxes of a range of nodes, and a fingerprint of the range's styles and shape.
    struct Saved {
        uint64_t fingerprint = 0;
        std::vector<Rect> rects;
        std::vector<Size> extents;
        std::vector<std::optional<float>> baselines;
    };
    Saved save(size_t begin, size_t end) const;
    // Gives the nodes of [begin, end) the boxes of `saved` when the range has the fingerprint it
    // was saved with; false, changing nothing, otherwise.
    bool restore(size_t begin, size_t end, const Saved& saved);

private:
    struct CacheEntry {
        KnownSize known;
        AvailableSize avail;
        bool height_from_content;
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
        // Its size comes out the same for min- and max-content available height: nothing in
        // it reads the difference (see `height_blind_container`).
        bool height_blind = false;
    };
    bool height_blind_container(const Style& style, std::span<const LayoutNode> children) const;
    uint64_t fingerprint(size_t begin, size_t end) const;
    // The next free node, reset to `style` (storage of earlier frames is reused).
    Node& next_node(const Style& style);
    // `height_from_content`: a known height is the node's own content height (its parent had no
    // height to give it), so shares of it resolve as shares of an unknown height.
    Size layout_node(uint32_t i, KnownSize known, AvailableSize avail, bool perform,
                     bool height_from_content = false);
    // One flex container's layout, step by step (defined with the algorithm).
    class FlexPass;
    Size layout_flex(uint32_t i, KnownSize known, AvailableSize avail, bool perform,
                     bool height_from_content);
    void layout_absolute(uint32_t parent, uint32_t child, Size parent_size);
    std::vector<Node> nodes_;
    size_t used_ = 0; // nodes of this frame; the rest are kept for reuse
    // Per-depth working lists of flex passes (type-erased: the pass's types are private).
    std::vector<std::shared_ptr<void>> scratch_;
    size_t scratch_depth_ = 0;
    float rem_ = 16;
    uint64_t pass_ = 0;
    bool probe_sharing_ = true;
};

} // namespace gui
