// Diff line rows: one line, or an old/new pair side by side, with numbers, markers, syntax colours
// and the emphasis of changed words.
#include "review/diff_view.h"
#include "review/progress.h"
#include "review/row_render.h"
#include "ui/views/contrast.h"
#include "ui/views/icons.h"
#include "ui/views/theme_colors.h"
#include "ui/views/tooltip.h"

#include <gui/window.h>

#include <algorithm>
#include <array>

namespace kiv::review::diff_view {

using git::diff::LineKind;
using gui::px;
using gui::rem;
using ui::to_color;

namespace {

// The gutter's cells: a line number, and the change marker.
constexpr float number_width = 46, marker_width = 14;

} // namespace

// Two equal sides, each with a single line number: at a code size of 14 a side needs 46 + 14 + 12
// + 24 * 0.6 * 14 = 273.6 px, so the split needs 547.2 px.
float split_min_width(float code_size) {
    // A side's gutter, its text's padding (a quarter and a half rem) and 24 monospace cells.
    constexpr float padding = 12, characters = 24, advance = 0.6f;
    return 2 * (number_width + marker_width + padding + characters * advance * code_size);
}

// Scans the text of every line of every hunk, so its cost grows with the whole diff, not with the
// rows on screen.
CodeExtent code_extent(const Loaded& loaded) {
    CodeExtent out;
    for (const git::diff::FileDiff& file : loaded.files)
        for (const git::diff::Hunk& hunk : file.hunks) {
            out.last_line = std::max(
                {out.last_line, hunk.old_start + hunk.old_count, hunk.new_start + hunk.new_count});
            for (const git::diff::DiffLine& line : hunk.lines) {
                std::size_t columns = 0;
                // A tab counts 4, the spaces display_line puts in its place. UTF-8 continuation
                // bytes count nothing, so a character of several bytes is one column: a tab
                // followed by "é" gives 4 + 1 + 0 = 5.
                for (const unsigned char c : line.text)
                    columns += c == '\t' ? 4 : (c & 0xC0) != 0x80;
                out.columns = std::max(out.columns, columns);
            }
        }
    return out;
}

// Counts two number cells, since a wrapped unified line shows its old and new number side by side:
// at a code size of 14 that is 92 + 14 + 12 + 336 = 454 px.
float wrapped_min_width(float code_size) {
    constexpr float padding = 12, characters = 40, advance = 0.6f;
    return 2 * number_width + marker_width + padding + characters * advance * code_size;
}

float side_panel_min_width(float code_size) {
    // The panel's basis of 15 rem, and half of what two columns need.
    constexpr float panel = 240;
    // At a code size of 14 this is 240 + 547.2 / 2 = 513.6 px.
    return panel + split_min_width(code_size) / 2;
}

// The initializers follow the order of the fields of LineColors, so a field moved there must move
// in all three cases here.
LineColors line_colors(const theme::Theme& t, LineKind kind) {
    switch (kind) {
    case LineKind::Added:
        return {to_color(t.diff_added), to_color(t.diff_added).faded(0.6f),
                to_color(t.text_muted), "+",
                to_color(t.created),    to_color(t.diff_added_strong)};
    case LineKind::Removed:
        return {to_color(t.diff_removed), to_color(t.diff_removed).faded(0.6f),
                to_color(t.text_muted),   "\u2212",
                to_color(t.deleted),      to_color(t.diff_removed_strong)};
    // Context lines and any other kind come here. The absent colours make line_cell paint no
    // background of its own for the gutter, the text or changed words.
    default:
        return {std::nullopt, std::nullopt,           to_color(t.editor_line_number),
                " ",          to_color(t.text_muted), std::nullopt};
    }
}

// Expands the tabs, moves all ranges to offsets in the expanded text, then cuts that text at every
// range edge. The runs ascend, touch each other and cover the whole text, which line_cell relies
// on. Offsets are bytes, in `text` on the way in and in `out.text` on the way out.
DisplayLine display_line(std::string_view text, std::span<const HighlightSpan> spans,
                         std::span<const git::diff::ByteRange> changed, const theme::Theme& theme) {
    DisplayLine out;
    // Tab positions before expansion: each tab widens what follows it by three bytes.
    std::vector<std::size_t> tabs;
    out.text.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\t') {
            tabs.push_back(i);
            out.text += "    ";
        } else {
            out.text += text[i];
        }
    }
    // An empty line becomes one space, so it still yields a run, [0, 1), instead of no text at
    // all.
    if (out.text.empty())
        out.text = " ";
    const std::size_t length = out.text.size();
    // Counts only the tabs strictly before the offset, so a range that starts on a tab includes
    // all four of its spaces. For a tab followed by "a", offset 0 stays 0, 1 becomes 4 and 2
    // becomes 5. Offsets past the end land on the end.
    auto moved = [&](std::size_t offset) {
        std::size_t before = std::min(offset, text.size());
        std::size_t n = static_cast<std::size_t>(
            std::lower_bound(tabs.begin(), tabs.end(), before) - tabs.begin());
        return std::min(offset + 3 * n, length);
    };
    // span_at keeps the order and length of `spans`: the loop below uses one index for the moved
    // range and for the key of the same span.
    std::vector<std::pair<std::size_t, std::size_t>> span_at, changed_at;
    span_at.reserve(spans.size());
    changed_at.reserve(changed.size());
    for (const auto& s : spans)
        span_at.emplace_back(moved(s.range.start), moved(s.range.end));
    for (const auto& c : changed)
        changed_at.emplace_back(moved(c.start), moved(c.end));
    std::vector<std::size_t> cuts;
    cuts.reserve(2 + 2 * (span_at.size() + changed_at.size()));
    // Both ends of the text are cuts too, so text outside every range still gets a run. For "a", a
    // tab and "b", with a span over [0, 1) and a change over [2, 3), the cuts are 0, 1, 5 and 6,
    // and the runs [0, 1), [1, 5) and [5, 6).
    cuts.insert(cuts.end(), {0, length});
    for (const auto& [s, e] : span_at)
        cuts.insert(cuts.end(), {s, e});
    for (const auto& [s, e] : changed_at)
        cuts.insert(cuts.end(), {s, e});
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    out.runs.reserve(cuts.size());
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::size_t s = cuts[k], e = cuts[k + 1];
        if (e <= s)
            continue;
        LineRun run{s, e, std::nullopt, false};
        // Every range edge is a cut, so a piece lies either wholly inside a range or wholly
        // outside it, and comparing the two ends is enough.
        for (std::size_t i = 0; i < span_at.size(); ++i)
            if (span_at[i].first <= s && span_at[i].second >= e) {
                // Only the first covering span counts, styled or not.
                run.style = theme.syntax_style(spans[i].key);
                break;
            }
        // Emphasis is independent of the syntax style: a piece may have both, either or neither.
        for (const auto& [cs, ce] : changed_at)
            if (cs <= s && ce >= e) {
                run.emphasis = true;
                break;
            }
        out.runs.push_back(run);
    }
    return out;
}

gui::ElementPtr number_cell(std::optional<std::uint64_t> number, const LineColors& colors,
                            float width) {
    // A missing number leaves an empty cell of the same width, which keeps the other number and
    // the marker in their columns.
    return gui::div()
        .width(px(width))
        .flex_none()
        .text_align(gui::TextAlign::Right)
        .padding_right(rem(0.5f))
        .text_color(colors.number)
        .child(gui::SharedText(number ? std::to_string(*number) : std::string()));
}

// Draws one side of a row: a gutter with one cell per entry of `numbers`, the marker and the
// accessory, then the text. A null `line` gives a plain filler for the side without a counterpart,
// and the numbers and accessory are not used.
gui::ElementPtr line_cell(const git::diff::DiffLine* line, std::span<const HighlightSpan> spans,
                          const RowStyle& style,
                          std::span<const std::optional<std::uint64_t>> numbers,
                          gui::ElementPtr accessory) {
    const theme::Theme& t = *style.theme;
    if (!line)
        return gui::div().flex_1().h_full().bg(to_color(t.surface).faded(0.3f));
    LineColors colors = line_colors(t, line->kind);
    DisplayLine shown = display_line(line->text, spans, line->emphasis, t);
    // What a changed word is drawn on: its emphasis over the line's background over the view's.
    std::optional<gui::Color> emphasis_ground;
    if (colors.emphasis) {
        gui::Color ground = to_color(t.editor_background);
        if (colors.text_background)
            ground = ui::over(*colors.text_background, ground);
        emphasis_ground = ui::over(*colors.emphasis, ground);
    }
    std::vector<gui::TextRun> runs;
    runs.reserve(shown.runs.size());
    for (const LineRun& r : shown.runs) {
        gui::TextRun run;
        // A text run carries a length and no position, so the runs must follow each other without
        // gaps and add up to the text's size, as those of display_line do.
        run.len = r.end - r.start;
        run.font = style.code_font;
        run.font.weight = r.style ? r.style->weight : 400;
        run.font.italic = r.style && r.style->style == theme::FontStyle::Italic;
        run.color = r.style ? to_color(r.style->color) : to_color(t.text);
        // Changed ranges on a context line are ignored, even if it has some.
        if (r.emphasis && line->kind != LineKind::Context && emphasis_ground) {
            run.background = colors.emphasis;
            // Muted syntax colours (comments) vanish on the strong emphasis.
            run.color = style.readable->on(run.color, *emphasis_ground);
        }
        runs.push_back(std::move(run));
    }
    // The gutter's width is its cells' fixed widths (the accessory is absolute): given up front,
    // layout need not measure what the cells already say.
    const float number_px = style.sideways ? style.number_width : number_width;
    gui::Div gutter = gui::div();
    // With the fixed cells, one number makes 46 + 14 = 60 px and two make 92 + 14 = 106 px, the
    // gutters that split_min_width and wrapped_min_width count on.
    gutter.relative().flex_row().flex_none().width(
        px(number_px * float(numbers.size()) + marker_width));
    if (colors.gutter)
        gutter.bg(*colors.gutter);
    for (const auto& n : numbers)
        gutter.child(number_cell(n, colors, number_px));
    gutter.child(gui::div()
                     .width(px(marker_width))
                     .flex_none()
                     .text_color(colors.marker_color)
                     .child(gui::SharedText(colors.marker)));
    if (accessory)
        gutter.child(std::move(accessory));
    gui::Div text_cell = gui::div();
    // The zero minimum lets the cell become narrower than its text, so a long line cannot push its
    // side wider. The two paddings are the 12 px of the width functions at a rem of 16 px; they
    // change together.
    text_cell.flex_1().min_width(px(0)).padding_left(rem(0.25f)).padding_right(rem(0.5f));
    if (colors.text_background)
        text_cell.bg(*colors.text_background);
    gui::ElementPtr text = gui::rich_text(gui::SharedText(std::move(shown.text)), std::move(runs));
    if (style.sideways) {
        // The gutter stays; the text scrolls with every other line's, as wide as the widest.
        text_cell.overflow_x_scroll()
            .track_scroll(style.code_scroll)
            .whitespace_nowrap()
            .child(gui::div().flex_none().min_width(px(style.code_width)).child(std::move(text)));
    } else {
        text_cell.child(std::move(text));
    }
    return gui::div()
        .flex_row()
        .flex_1()
        .min_width(px(0))
        .child(std::move(gutter))
        .child(std::move(text_cell));
}

namespace {

// Built for every line row but transparent until the pointer is over the group "line", the name
// line_row gives its row; the two names must stay equal.
gui::ElementPtr add_note_button(std::size_t index, const RowStyle& style) {
    const theme::Theme& t = *style.theme;
    gui::Div button = gui::div();
    button.id(gui::ElementId("addc", index))
        .absolute()
        .left(px(2))
        .top(px(1))
        .size(px(16))
        .rounded(4)
        .bg(to_color(t.accent))
        .flex_row()
        .items_center()
        .justify_center()
        .cursor(gui::CursorStyle::PointingHand)
        .opacity(0)
        .hover_in_group("line", [](gui::Style& s) { s.opacity = 1; })
        .tooltip(ui::tooltip("Add a note", std::string("review::AddComment")))
        .child(ui::icon_sized("message-square-plus", to_color(t.editor_background), 12))
        .on_mouse_down(
            gui::MouseButton::Left,
            [view = style.view, index](const gui::MouseDown&, gui::Window& w, gui::App& app) {
                // Keeps the press from the row's own handler, which would go on to focus the view
                // after add_comment has run.
                app.stop_propagation();
                (void)view.update(app, [&](DiffView& v, gui::Context<DiffView>& cx) {
                    // add_comment is given no row, so the pressed one is made active before the
                    // call.
                    v.state().row_model().set_active(index);
                    v.add_comment(w, cx);
                });
            });
    return button;
}

std::span<const HighlightSpan> spans_of(const HunkHighlights* highlights, bool old_side,
                                        std::size_t k) {
    if (!highlights)
        return {};
    const LineSpans& side = old_side ? highlights->old_side : highlights->new_side;
    // `k` is an index into the hunk's lines for either side, since the highlights hold an entry
    // per hunk line on both, empty where the line is missing from that side.
    return k < side.size() ? side.line(k) : std::span<const HighlightSpan>{};
}

} // namespace

// Picks one of two shapes: a single cell for the unified layout and for added or deleted files, or
// two cells with a divider. A row whose file or hunk the load does not have becomes an empty
// element.
gui::ElementPtr line_row(const Row::Line& row, std::size_t index, const RowStyle& style) {
    const Loaded& loaded = *style.loaded;
    if (row.file >= loaded.files.size() || row.hunk >= loaded.files[row.file].hunks.size())
        return gui::div();
    const git::diff::FileDiff& file = loaded.files[row.file];
    const git::diff::Hunk& hunk = file.hunks[row.hunk];
    const HunkHighlights* highlights = nullptr;
    // Plain text files and hunks whose highlighting was deferred have no entry here; their lines
    // are drawn without syntax colours.
    if (auto it = loaded.highlights.find(HunkIndex{row.file, row.hunk});
        it != loaded.highlights.end())
        highlights = &it->second;
    auto line_at = [&](std::optional<std::size_t> k) -> const git::diff::DiffLine* {
        // An absent or out-of-range index gives null, which the split branch draws as a filler and
        // the single-cell branch as an empty element.
        return k && *k < hunk.lines.size() ? &hunk.lines[*k] : nullptr;
    };
    const git::diff::DiffLine* left = line_at(row.left);
    const git::diff::DiffLine* right = line_at(row.right);
    // The cells sit straight in the row's own flex row: their flex share is of the width.
    gui::Div row_div = gui::div();
    row_div.flex_row();
    // One or two line numbers, kept on the stack.
    struct Numbers {
        std::array<std::optional<std::uint64_t>, 2> values{};
        std::size_t count = 0;
        Numbers() = default;
        // Takes at most two values, the size of the array.
        Numbers(std::initializer_list<std::optional<std::uint64_t>> l) {
            for (const auto& v : l)
                values[count++] = v;
        }
        // The span points into this object, which therefore has to outlive the line_cell call it
        // is passed to.
        operator std::span<const std::optional<std::uint64_t>>() const {
            return {values.data(), count};
        }
    };
    if (style.unified || file.added || file.deleted) {
        const bool unified = style.unified;
        // Unified rows prefer the left line. In a split view of an added or deleted file the right
        // one comes first, and the left serves when there is no right.
        std::optional<std::size_t> k =
            unified ? (row.left ? row.left : row.right) : (row.right ? row.right : row.left);
        const git::diff::DiffLine* line = line_at(k);
        if (!line)
            return gui::div();
        // In the unified layout only removed lines take their colours from the old text; context
        // lines exist in both and use the new. In a split view the file decides: new for an added
        // file, old for a deleted one.
        bool old_side = unified ? line->kind == LineKind::Removed : !file.added;
        // A context line that is 12 in the old file and 14 in the new shows 12 and 14 when
        // unified, but only 14 when unified and sideways.
        Numbers numbers;
        if (unified && style.sideways)
            // Room is short: the line's own number, old for a removed line; the marker says which.
            numbers = {line->kind == LineKind::Removed ? line->old_line : line->new_line};
        else if (unified)
            numbers = {line->old_line, line->new_line};
        else if (line->kind == LineKind::Removed)
            numbers = {line->old_line};
        else if (line->kind == LineKind::Added)
            numbers = {line->new_line};
        else
            numbers = {file.added ? line->new_line : line->old_line};
        row_div.child(line_cell(line, spans_of(highlights, old_side, *k), style, numbers,
                                add_note_button(index, style)));
    } else {
        Numbers left_number{left ? (left->kind == LineKind::Added ? left->new_line : left->old_line)
                                 : std::nullopt};
        Numbers right_number{
            right ? (right->kind == LineKind::Removed ? right->old_line : right->new_line)
                  : std::nullopt};
        // Only one cell gets the note button: the right one if it has a line, else the left. A
        // filler would drop it.
        row_div
            .child(line_cell(left,
                             left ? spans_of(highlights, true, *row.left)
                                  : std::span<const HighlightSpan>{},
                             style, left_number, right ? nullptr : add_note_button(index, style)))
            .child(gui::div()
                       .width(px(1))
                       .flex_none()
                       .align_self(gui::Align::Stretch)
                       .bg(to_color(style.theme->border_variant)))
            .child(line_cell(right,
                             right ? spans_of(highlights, false, *row.right)
                                   : std::span<const HighlightSpan>{},
                             style, right_number, right ? add_note_button(index, style) : nullptr));
    }
    // A double press opens the file at the line: the new number when there is one.
    const git::diff::DiffLine* target =
        style.unified ? (left ? left : right) : (right ? right : left);
    // A line without a new number, as a removed one may be, falls back to the left line's old
    // number; 1 remains when there is neither.
    std::uint64_t open_line = 1;
    if (target && target->new_line)
        open_line = *target->new_line;
    else if (left && left->old_line)
        open_line = *left->old_line;
    // The handler below keeps its own copies of the path, index and line, and so does not depend
    // on the load or this row once the function returns.
    std::string path = progress::file_path(file);
    return row_div.id(gui::ElementId("ln", index))
        .group("line")
        .relative()
        .w_full()
        .font_family(style.code_font.family)
        .text_size(px(style.font_size))
        .line_height(px(style.line_height))
        .on_mouse_down(gui::MouseButton::Left,
                       [view = style.view, index, path, open_line](const gui::MouseDown& event,
                                                                   gui::Window& w, gui::App& app) {
                           (void)view.update(app, [&](DiffView& v, gui::Context<DiffView>& cx) {
                               // Each press, the first of a double one included, makes the row
                               // active and focuses the view.
                               v.state().row_model().set_active(index);
                               // A third quick press counts as well and opens the file again.
                               if (event.click_count >= 2) {
                                   v.open_file_at(path, open_line);
                                   v.flush_events(cx);
                               }
                               w.focus(v.focus_handle());
                               cx.notify();
                           });
                       });
}

} // namespace kiv::review::diff_view
