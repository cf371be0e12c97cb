// The display form of editor text: cell widths of grapheme clusters, tab-expanded display text
// with its map back to the source, glyphs snapped onto the cell grid, clusters read straight off
// the rope, and the per-editor cache of line columns used for very long lines.
#pragma once

#include "text/buffer.h"
#include "text/rope.h"

#include "gui/text.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::editor::display {

// Lines longer than this many bytes (without their line break) are laid out by counting cells
// while soft wrap is off, never shaped whole.
inline constexpr std::size_t LONG_LINE_BYTES = 16384;

// The number of cells a grapheme cluster takes when it starts at `column`; `tab_width` >= 1.
std::size_t grapheme_width(std::string_view cluster, std::size_t column, std::size_t tab_width);

// The end of the first extended grapheme cluster of `text` (0 for an empty text).
std::size_t first_cluster_end(std::string_view text);

// One place where a display text differs from its source: a tab's spaces, suppressed zero-width
// clusters, or a directional mark. Source offsets count from the start of the converted text.
struct DisplayEdit {
    std::size_t source_start = 0, source_end = 0;
    std::size_t display_start = 0, display_end = 0;
    friend bool operator==(const DisplayEdit&, const DisplayEdit&) = default;
};

// The text handed to shaping for a line, a soft-wrap row or a display window, with the edits
// that map it back to the source bytes.
struct DisplayText {
    std::string text;
    std::vector<DisplayEdit> edits; // ascending in both source and display offsets
    std::size_t prefix_len = 0;     // bytes of a leading directional mark

    // The display text of `source` whose first byte sits at `start_column` of its line; tabs
    // expand to the line's own tab stops. A tab width of 0 counts as 1.
    static DisplayText make(std::string_view source, std::size_t tab_width,
                            std::size_t start_column);
    // Display offset of source offset `o` (an offset inside an edit maps to its display start).
    std::size_t to_display(std::size_t o) const;
    // Source offset of display offset `d` (inside a tab's spaces or a mark: the edit's start).
    std::size_t to_source(std::size_t d) const;
};

// A shared immutable display text.
using SharedDisplay = std::shared_ptr<const DisplayText>;

// Builds display text from clusters one at a time: tabs expand, and under a zero-width budget
// runs of zero-width clusters past the budget are suppressed.
class DisplayBuilder {
public:
    DisplayBuilder(std::size_t tab_width, std::size_t start_column, std::size_t zero_width_budget);
    // Adds the next cluster of the source.
    void add(std::string_view cluster);
    // The column after the clusters added so far.
    std::size_t column() const { return column_; }
    // The finished text.
    DisplayText finish() &&;

private:
    DisplayText out_;
    std::size_t tab_, column_, budget_;
    std::size_t source_ = 0, zero_copied_ = 0;
    bool previous_zero_ = false;
};

// Moves every glyph of a line shaped from a display text onto the cell grid: each cluster's
// first glyph starts at the left edge of its first cell; in a right-to-left line column 0 is
// the rightmost cell. The caller's other copies of the line keep their layout.
gui::ShapedLine align_to_columns(gui::ShapedLine line, bool rtl, float cell_width);

// Iterates over the grapheme clusters of a rope range without copying the text: a cluster inside
// one chunk is borrowed, one that crosses a chunk boundary is copied.
class RopeGraphemes {
public:
    // The clusters of rope[start, end); both ends are cluster boundaries.
    RopeGraphemes(const text::Rope& rope, std::size_t start, std::size_t end);
    ~RopeGraphemes();
    RopeGraphemes(const RopeGraphemes&) = delete;
    RopeGraphemes& operator=(const RopeGraphemes&) = delete;
    // The next cluster (valid until the next call), none at the end of the range.
    std::optional<std::string_view> next();
    // The position within the range (a cluster boundary).
    std::size_t position() const { return position_; }

private:
    const text::Rope& rope_;
    std::size_t start_, len_;
    std::size_t position_ = 0;
    text::Chunk chunk_; // the chunk holding the position, in rope offsets
    // Where the segmentation of the current chunk starts, within the range: the position at which
    // the chunk was entered, a cluster boundary (a chunk's own start may lie inside a cluster).
    std::size_t segment_from_ = 0;
    std::string scratch_;
    std::uint64_t id_ = 0;
    bool bound_ = false;
    // The end of the cluster at `from` within `part`, a piece of one chunk.
    std::size_t chunk_cluster_end(std::string_view part, std::size_t from);
    // The text of rope[start_ + from, start_ + to), borrowed when it lies in the current chunk.
    std::string_view range_text(std::size_t from, std::size_t to);
};

// The segmentation behind RopeGraphemes: the end of the cluster at `from` in one chunk piece,
// with a per-thread iterator bound to the piece for `owner`; and the release of that binding.
std::size_t bound_cluster_end(std::uint64_t owner, std::string_view part, std::size_t from);
void unbind_chunk_iterator(std::uint64_t owner);

// A run of a bidirectional line layout, in byte offsets from the line start and columns.
struct BidiRun {
    std::size_t start = 0, end = 0;
    std::size_t column_start = 0, column_end = 0;
    std::size_t visual_start = 0, visual_end = 0;
    bool rtl = false;
    friend bool operator==(const BidiRun&, const BidiRun&) = default;
};

// The visual order of a line that holds right-to-left text or explicit directional formatting.
struct BidiLayout {
    std::vector<BidiRun> runs;              // in visual order, left to right
    std::vector<std::size_t> logical_order; // indices into runs, by start
};
using SharedBidi = std::shared_ptr<const BidiLayout>;

// The request for the display text of one visible piece of a long line.
struct DisplayWindow {
    std::size_t start = 0, end = 0; // absolute byte offsets on one line
    std::size_t column = 0;         // column of start
    std::size_t visual_column = 0;  // where it is drawn; not part of the cache key
    std::optional<bool> rtl;        // none without a bidirectional layout
};

// A cached display window and its key.
struct CachedDisplay {
    SharedDisplay text;
    std::size_t start = 0, end = 0, column = 0;
    std::optional<bool> rtl;
};

// A line start and its (byte offset, column) checkpoint. One after an edit on its line keeps its
// offset, shifted, but its column is known only relative to the first of its group (the ones
// after the same edit): the first walk that lands on that one settles the whole group.
struct Checkpoint {
    std::size_t offset = 0, column = 0;
    bool tab_before = false;  // a tab lies between the previous checkpoint and this one
    bool verified = true;     // the column is exact; unverified ones follow every verified one
    bool group_start = false; // the first unverified one after an edit
};

// (byte offset, column) of a cluster start.
struct Located {
    std::size_t offset = 0, column = 0;
    friend bool operator==(const Located&, const Located&) = default;
};

// The per-editor cache that converts between byte offsets and columns of long lines, builds
// display windows and keeps bidirectional layouts. Every call first brings it in line with the
// buffer, re-keying the lines that edits moved.
class LineColumns {
public:
    std::map<std::size_t, std::vector<Checkpoint>> checkpoints;
    std::map<std::size_t, bool> needs_bidi;
    std::map<std::size_t, SharedBidi> bidi;
    std::map<std::size_t, std::vector<CachedDisplay>> windows;
    std::uint64_t revision = 0;
    std::size_t tab_width = 0;

    // Brings the caches in line with the buffer's revision and the tab width.
    void prepare(const text::Buffer& buffer, std::size_t tab_width);
    // The cluster containing an absolute byte offset (by_column false) or whose cells contain a
    // column (by_column true); past the end: the line's content end and its total columns.
    Located locate(const text::Buffer& buffer, std::size_t line, std::size_t target, bool by_column,
                   std::size_t tab_width);
    // The absolute offset of the cluster boundary nearest to a fractional column.
    std::size_t closest_offset(const text::Buffer& buffer, std::size_t line, std::size_t tab_width,
                               double column);
    // The display text of one window of a line.
    SharedDisplay display_window(const text::Buffer& buffer, std::size_t line,
                                 const DisplayWindow& window, std::size_t tab_width);
    // Keeps only the cached windows whose (line, start, end) is one of `keep`.
    struct WindowKey {
        std::size_t line, start, end;
    };
    void prune_windows(const std::vector<WindowKey>& keep);
    // The line's bidirectional layout, none when the line needs none.
    SharedBidi bidi_layout(const text::Buffer& buffer, std::size_t line, std::size_t tab_width);
    // Drops every cache.
    void clear();
};

// The visual column of `offset` (from the line start) given its logical column.
std::size_t visual_column(const BidiLayout& layout, std::size_t offset, std::size_t column);

// The absolute offset under visual column `x` of a line with a layout.
std::size_t offset_at_visual(LineColumns& columns, const text::Buffer& buffer, std::size_t line,
                             const BidiLayout& layout, double x, std::size_t tab_width);

// Whether a code point needs the bidirectional layout (strong right-to-left, Arabic numbers or
// explicit directional formatting).
bool needs_bidi_char(char32_t c);

// Whether rope[start, end) holds a character that needs the layout; walks the chunks in place.
bool scan_needs_bidi(const text::Rope& rope, std::size_t start, std::size_t end);

} // namespace kiv::editor::display
