// Drawing one display row of the review diff view: the per-frame style and state snapshots the
// row list hands to every row, the shared active-row frame, and the row kinds themselves (file and
// hunk headers, diff lines, threads, the comment editor, notes, the description, rendered
// Markdown).
#pragma once

#include "config/theme.h"
#include "editor/editor.h"
#include "markdown/diff.h"
#include "review/load.h"
#include "review/rows.h"

#include <gui/app.h>
#include <gui/element.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace kiv::review::diff_view {

class DiffView;

// The block diffs of rendered Markdown files of one load, by file index; shared with the rows.
struct RenderedCache {
    std::mutex lock;
    const Loaded* owner = nullptr; // the load the entries belong to
    std::map<std::size_t, std::shared_ptr<const markdown::diff::BlockDiff>> entries;
};

// Added and removed lines of each file of a load, counted once per load.
using FileCounts = std::vector<std::pair<std::size_t, std::size_t>>;
FileCounts count_lines(const Loaded& loaded);

// Syntax colours moved to stay readable on a changed word's ground, remembered by colour pair:
// a frame's rows ask again and again for the few pairs its theme has.
class ReadableColours {
public:
    gui::Color on(gui::Color text, gui::Color ground);

private:
    struct Known {
        gui::Color text, ground, shown;
    };
    std::vector<Known> known_;
};

// What every row of one frame draws with.
struct RowStyle {
    gui::Font code_font;
    gui::Font ui_font;
    std::shared_ptr<const theme::Theme> theme;
    gui::WeakEntity<DiffView> view;
    std::shared_ptr<const Loaded> loaded;
    std::shared_ptr<RenderedCache> highlight_cache;
    std::shared_ptr<const FileCounts> file_counts;
    float font_size = 13;
    float line_height = 20;
    bool unified = false;
    // Code lines stay whole on their rows and scroll sideways together under `code_scroll`, in
    // a gutter of one number, `number_width` wide; every line's text is laid out `code_width`
    // wide, the widest line's width, so that each scrolls as far as the others.
    bool sideways = false;
    gui::ScrollControl code_scroll;
    float code_width = 0;
    float number_width = 46;
    std::shared_ptr<ReadableColours> readable = std::make_shared<ReadableColours>();
};

// The narrowest body that shows old and new side by side: two columns, each with its line
// numbers and room for some 24 characters of code at `code_size`. Narrower, one column is drawn.
float split_min_width(float code_size);
// The longest line of a load in characters as drawn (a tab as four), and its largest line
// number: how wide the code and the line numbers of a gutter that scrolls sideways are.
struct CodeExtent {
    std::size_t columns = 0;
    std::uint64_t last_line = 0;
};
CodeExtent code_extent(const Loaded& loaded);

// The narrowest one column in which a code line still reads wrapped: its line numbers and room
// for some 40 characters. Narrower, lines stay whole and scroll sideways.
float wrapped_min_width(float code_size);
// The narrowest review that shows its side panel: the panel's room and one readable column.
float side_panel_min_width(float code_size);

// The view state rows read, copied at render time.
struct RowState {
    std::optional<std::size_t> active_file;
    std::optional<HunkIndex> active_hunk;
    std::vector<requests::gh::DraftComment> drafts;
    std::set<std::string> reviewed_files;
    std::set<std::string> collapsed;
    std::size_t active = 0;
    std::optional<gui::Entity<editor::Editor>> composing_editor;
    bool can_revert = false;
    bool actions_enabled = true;
    std::optional<bool> staging_side;
};

// One row as an element.
gui::ElementPtr render_row(const Row& row, std::size_t index, const RowStyle& style,
                           const RowState& state, gui::Window& window, gui::App& app);

// The colours of a diff line by kind.
struct LineColors {
    std::optional<gui::Color> gutter;
    std::optional<gui::Color> text_background;
    gui::Color number;
    std::string_view marker;
    gui::Color marker_color;
    std::optional<gui::Color> emphasis;
};
LineColors line_colors(const theme::Theme& theme, git::diff::LineKind kind);

// A styled piece of a displayed diff line.
struct LineRun {
    std::size_t start = 0, end = 0;
    // The covering span's style, none for plain text.
    std::optional<theme::SyntaxStyle> style;
    bool emphasis = false;
    friend bool operator==(const LineRun&, const LineRun&) = default;
};
// A diff line's text as shown (tabs as four spaces, an empty line as one space) and its runs,
// cut at every span and changed-range boundary.
struct DisplayLine {
    std::string text;
    std::vector<LineRun> runs;
};
DisplayLine display_line(std::string_view text, std::span<const HighlightSpan> spans,
                         std::span<const git::diff::ByteRange> changed, const theme::Theme& theme);

// One side of a line row: gutter with the numbers and marker, then the styled text.
gui::ElementPtr line_cell(const git::diff::DiffLine* line, std::span<const HighlightSpan> spans,
                          const RowStyle& style,
                          std::span<const std::optional<std::uint64_t>> numbers,
                          gui::ElementPtr accessory);
gui::ElementPtr number_cell(std::optional<std::uint64_t> number, const LineColors& colors,
                            float width);

// One comment or draft of a thread, under `id`: what its Markdown keeps between frames (a
// diagram's or a code block's sideways offset) is its own, not shared with another card's.
gui::ElementPtr render_comment_card(std::string author, std::string time, std::string body,
                                    bool pending, gui::ElementId id, const RowStyle& style,
                                    std::optional<std::size_t> draft, gui::Window& window,
                                    gui::App& app);

// The number of changed blocks of a block diff, as the rendered row's summary counts them.
std::size_t changed_blocks(const markdown::diff::BlockDiff& diff);

// The text of a file note row.
std::string file_note_text(const git::diff::FileDiff& file);
// The label of a hunk header: its symbol, else its "@@" line.
std::string hunk_label(const Loaded& loaded, std::size_t file, std::size_t hunk);

// How long ago a host timestamp (ISO 8601, UTC) was, relative to `now` (seconds since the epoch).
std::string relative_time(std::string_view timestamp, std::int64_t now);

} // namespace kiv::review::diff_view
