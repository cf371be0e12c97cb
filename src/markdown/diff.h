// Rendered Markdown compared block by block: both versions converted, their top-level blocks
// aligned by a whitespace-insensitive text of each block's source lines.
#pragma once

#include "markdown/highlight.h"
#include "markdown/model.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::markdown::diff {

// A half-open range of block indices.
struct BlockRange {
    std::size_t start = 0, end = 0;
    std::size_t size() const { return end - start; }
    friend bool operator==(const BlockRange&, const BlockRange&) = default;
};

// One step of the alignment. Equal pairs blocks one to one; Delete has only old blocks, Insert
// only new ones; Replace has both, of any non-zero lengths.
struct BlockOp {
    enum class Kind : std::uint8_t { Equal, Delete, Insert, Replace };
    Kind kind = Kind::Equal;
    BlockRange old_blocks;
    BlockRange new_blocks;
    friend bool operator==(const BlockOp&, const BlockOp&) = default;
};

// Both documents are shared, immutable: a text already rendered for a diff is not rendered again,
// and several diffs may hold the same document.
struct BlockDiff {
    std::shared_ptr<const render::Doc> old;
    std::shared_ptr<const render::Doc> new_;
    // Covers every block of both documents once, in order.
    std::vector<BlockOp> ops;
};

// The source words of each block, joined by single spaces; empty for a block whose lines lie
// outside the text.
std::vector<std::string> block_keys(std::string_view text, const render::Doc& doc);

// Both texts rendered (without search roots, as text from a host) and aligned. Never fails. A
// text equal byte for byte to one rendered by a recent call reuses that rendering: without roots
// the rendering depends on the text alone.
BlockDiff block_diff(std::string_view old_text, std::string_view new_text,
                     render::HighlightCache& highlights);

// The alignment of two key lists: a minimal diff whose runs of changes are slid together.
std::vector<BlockOp> align(const std::vector<std::string>& old_keys,
                           const std::vector<std::string>& new_keys);

// The rendering of a text as `block_diff` makes it, with the keys of its blocks; reused from the
// recent renderings when there is one of the same text.
struct Rendered {
    std::shared_ptr<const render::Doc> doc;
    std::shared_ptr<const std::vector<std::string>> keys;
};
Rendered rendered_for_diff(std::string_view text, render::HighlightCache& highlights);

} // namespace kiv::markdown::diff
