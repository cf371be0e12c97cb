// Scroll anchors: where the top edge of the preview lies inside a block, measured against the
// block's anchor text, carried into a re-parsed document and turned back into pixels once the
// new block is laid out.
#pragma once

#include "markdown/model.h"
#include "markdown/preview/edits.h"
#include "markdown/preview/selection.h"
#include "markdown/preview/style.h"

#include <gui/element.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiv::markdown::preview {

// The relative heights of the lines of an anchor text, with the pixels above the first and below
// the last line.
struct LineWeights {
    std::vector<float> weights;
    float top_pad = 0, bottom_pad = 0;
    friend bool operator==(const LineWeights&, const LineWeights&) = default;
};

// A text element within an anchor text.
struct TextAnchorSegment {
    AnchorKey key;
    std::size_t start = 0, end = 0;
};

// The text that stands for a block, and the elements it is drawn with.
struct BlockAnchorText {
    std::string text;
    std::vector<TextAnchorSegment> segments; // by start
    std::vector<VisualAnchorSegment> visual_segments;
    std::optional<LineWeights> weights;
};

// (line, fraction into it) of offset `y` in a block of height `h`; none without usable weights.
std::optional<std::pair<std::size_t, float>> weighted_line_anchor(const LineWeights& w, float h,
                                                                  float y);
// The share of the block's height above `fraction` of `line`; none without usable weights.
std::optional<float> weighted_line_position(const LineWeights& w, std::size_t line, float h,
                                            float fraction);
// The declared weights with measured values of the same count put in their place.
std::optional<LineWeights> visual_line_weights(const std::optional<LineWeights>& declared,
                                               const VisualAnchorLayout& measured);
// Characters with `char_units`, else lines (a last line counts when it is not empty).
std::size_t scroll_anchor_unit_count(bool char_units, std::string_view text);
// Whether a block counts its anchor in lines: code, linked code, diagrams and front matter.
bool line_unit_block(const render::Block& block);

// The anchor text of a diagram: one line per node, edge and group, sequence item or pie slice,
// with weights close to the drawn heights; none when the source does not parse.
std::optional<BlockAnchorText> mermaid_anchor_text(std::string_view source, bool first, bool last);

BlockAnchorText block_anchor_text(const render::Block& block,
                                  const std::optional<std::string>& base_dir,
                                  const TaskStates& states, bool first, bool last);
// The block with every source line, nested ones included, set to 0.
void normalize_block_anchor(render::Block& block);

struct TextAnchorRestoration {
    AnchorKey key;
    std::string text;
    std::size_t offset = 0;
    float delta = 0;
};
struct VisualAnchorRestoration {
    AnchorKey key;
    std::optional<LineWeights> weights;
    std::uint32_t kind = 0; // 0 weighted lines, 1 measured units
    float unit_offset = 0;
    std::size_t line = 0;
    float fraction = 0;
};

std::optional<TextAnchorRestoration> text_layout_restoration(const BlockAnchorText& a,
                                                             std::size_t offset, float delta);
std::optional<VisualAnchorRestoration> visual_layout_restoration(const BlockAnchorText& a,
                                                                 std::size_t offset,
                                                                 std::uint32_t kind, float fraction,
                                                                 float unit_offset);

// A position carried into a new block: restorations for after layout, and the unit, its share
// and the height for an estimate meanwhile.
struct RebasedScrollAnchor {
    std::optional<TextAnchorRestoration> text;
    std::optional<VisualAnchorRestoration> visual;
    std::optional<LineWeights> weights;
    std::optional<float> exact;
    std::size_t line = 0;
    std::size_t units = 1;
    float fraction = 0;
    float height = 0;
    // The offset into a block of height `h`.
    float pixel_offset(float h) const;
};

// Where the top edge lies in the top block before a re-parse.
struct ScrollAnchor {
    std::string text;
    std::optional<LineWeights> weights;
    bool has_text_offset = false;
    float text_delta = 0;
    std::uint32_t visual_kind = 0;
    float unit_offset = 0;
    std::size_t text_offset = 0;
    std::size_t unit_start = 0;
    float fraction = 0;
    float offset_in_block = 0;
    float block_height = 0;
    bool char_units = true;
    bool visual = false;
};

// What the rebase reads of the preview before the new Doc replaces the current one.
struct ScrollState {
    const render::Doc& doc;
    std::string_view text;
    gui::ListPosition top;
    std::optional<gui::Rect> top_bounds;
    const TextAnchorLayouts& text_layouts;
    const VisualAnchorLayouts& visual_layouts;
    const std::optional<std::string>& base_dir;
    const TaskStates& states;
};

// The capture of the top edge: the anchor and the facts that find the block again.
struct Capture {
    std::optional<ScrollAnchor> anchor;
    std::size_t same_range_before = 0;
    std::optional<render::Block> twin_block;
    std::size_t equal_before = 0;
    std::size_t block_start = 0;
};
Capture capture_scroll_anchor(const ScrollState& s);

struct Rebased {
    std::size_t item = 0;
    float offset = 0;
    std::optional<RebasedScrollAnchor> anchor;
};
// The top of the view carried into `new_doc` parsed from `new_text`.
Rebased rebase_scroll_top(const ScrollState& s, std::string_view new_text,
                          const render::Doc& new_doc, const EditOps& ops);

// The offset an anchor gives once block `item` is laid out with `item_bounds`; none while the
// elements it needs are not registered yet.
std::optional<float> restored_offset(const RebasedScrollAnchor& anchor, gui::Rect item_bounds,
                                     const TextAnchorLayouts& text_layouts,
                                     const VisualAnchorLayouts& visual_layouts);

} // namespace kiv::markdown::preview
