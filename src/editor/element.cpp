// The editor element: metrics and layout, the viewport update (measurer, soft-wrap cache,
// highlighting, caret reveal, scroll clamp, search), row segments with the display windows of
// long lines, row shaping and decorations, paint, and the mouse.
#include "editor/element.h"
#include "editor/display/row_shapes.h"

#include "instrument/benchmark_probe.h"
#include "instrument/corvane_visible_probe.h"
#include "instrument/diagnostics_probe.h"
#include "instrument/trace.h"
#include "settings/settings.h"
#include "sys/log.h"
#include "text/movement.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>

namespace kiv::editor::element {

namespace {

using Clock = std::chrono::steady_clock;

// An invariant whose breach is a programming error: debug builds stop, release builds log and
// let the caller skip the work.
bool invariant(bool condition, const char* what) {
    if (condition)
        return true;
    assert(false && "editor element invariant");
    kiv::sys::logger("kiv::editor::element")->error("invariant broken: {}", what);
    return false;
}

// A configured tab size of 0 counts as 1. The indent guides divide by this value, so it must not
// reach them as zero.
std::size_t tab_of(const Config& config) {
    return static_cast<std::size_t>(std::max<std::uint64_t>(config.tab_size, 1));
}

// Counts decimal digits by dividing by ten until one digit is left: 1234 takes three divisions and
// gives 4. Zero gives 1, so a number always has a width.
std::size_t digits(std::size_t n) {
    std::size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared helpers

float editor_font_size(float size, int zoom) {
    // The floor of 6 applies before the zoom, so zooming out can still go below it: 6 at zoom -1
    // is 5.45, rounded to 5. Zooming in multiplies by 1.1 per step, so 14 at zoom 2 is 16.94,
    // rounded to 17.
    return std::round(std::max(size, 6.0f) * std::pow(1.1f, static_cast<float>(zoom)));
}

float editor_row_height(float factor, float font_size) {
    // A factor below 1 counts as 1, so a row is at least as tall as the font size. The rounding
    // keeps row heights at whole pixels: factor 1.5 at size 14 gives 21.
    return std::round(std::max(factor, 1.0f) * font_size);
}

gui::Color color(const theme::Hsla& c) {
    return gui::hsla(c.h, c.s, c.l, c.a);
}

std::shared_ptr<const theme::Theme> current_theme(gui::App& app) {
    return kiv::settings::Settings::theme_or_default(app);
}

// The reference stays usable after this read of the entity ends, because the columns live behind
// the editor's shared_ptr. prepaint holds it across several later updates of the same editor and
// relies on that pointer not being replaced meanwhile.
display::LineColumns& line_columns(gui::App& app, const gui::Entity<Editor>& editor) {
    return *editor.read(app).line_columns;
}

// Derives the frame's measures from the element's bounds, the cell width and the settings. It
// changes nothing in the editor, so the cell width must come from a measurer that is already up to
// date. Layout, wrapping, hit testing and painting all work from these numbers.
Metrics compute_metrics(const Editor& editor, gui::Rect bounds, float cell_width,
                        const Config& config, int zoom) {
    Metrics m;
    m.font_size = editor_font_size(config.font_size, zoom);
    m.row_height = editor_row_height(config.line_height, m.font_size);
    m.cell_width = cell_width;
    bool document = editor.mode().is_full();
    m.gutter_shown = document && editor.gutter;
    // At least two digits are reserved, plus three columns for spacing and the change marks: 50
    // lines give 5 columns, 1200 lines give 7. When the line count gains a digit beyond two, a
    // shown gutter widens and the wrap width shrinks with it.
    m.gutter_columns = std::max<std::size_t>(digits(editor.buffer().line_count()), 2) + 3;
    m.gutter_width = m.gutter_shown ? static_cast<float>(m.gutter_columns) * cell_width : 0;
    m.text_x = m.gutter_width + (document ? 0.5f * cell_width : 6.0f);
    m.right_padding = document ? 10.0f : 0.0f;
    // One cell is held back besides the right padding, and the floor of 20 keeps the width
    // positive in a tiny box. For 800 pixels, a text start of 60, a padding of 10 and a cell of 8,
    // the text may use 722.
    m.wrap_width = std::max(bounds.size.width - m.text_x - m.right_padding - cell_width, 20.0f);
    m.top_inset = editor.mode().kind == EditorModeKind::AutoHeight ? 2.0f : 0.0f;
    // The height in rows, with a fraction. Rounding up counts a partly shown last row and rounding
    // down leaves it out: 610 pixels at 20 per row are 30.5, hence 31 visible and 30 full rows.
    float q = (bounds.size.height - m.top_inset) / m.row_height;
    auto count = [](float v) -> std::size_t {
        // Written as a negated test so that NaN also gives 0. Together with the upper bound below
        // it keeps the cast within range, as converting a float that does not fit the integer type
        // is undefined.
        if (!(v > 0))
            return 0;
        if (v >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
            return std::numeric_limits<std::uint32_t>::max();
        return static_cast<std::size_t>(v);
    };
    // Both counts are at least 1 even for a box without height, so code that divides by them or
    // subtracts from them does not meet zero.
    m.visible_rows = std::max<std::size_t>(count(std::ceil(q)), 1);
    m.full_rows = std::max<std::size_t>(count(std::floor(q)), 1);
    return m;
}

// Turns a window point into a buffer offset by way of the rows of a laid-out frame: find the row
// under y, then ask that row which offset is nearest to x. It gives nothing only when the frame
// has no rows. A point above or below the rows falls on the first or the last one.
std::optional<std::size_t> offset_at_point(Editor& editor, display::LineColumns& columns,
                                           const FrameLayout& layout, gui::Point point,
                                           std::size_t tab) {
    if (layout.rows.empty())
        return std::nullopt;
    float yy = point.y - layout.origin.y;
    // Adding the scroll back makes x count from display column 0 of the line, whatever part of it
    // is in view. It is kept in double because far into a long line a float no longer resolves
    // single pixels.
    double xx = static_cast<double>(point.x) - layout.origin.x - layout.text_x + editor.scroll_x;
    const FrameRow* hit = nullptr;
    for (const auto& r : layout.rows) {
        // The interval is half open, so a point exactly on the border between two rows belongs to
        // the lower one and no point hits two rows.
        if (r.y <= yy && yy < r.y + layout.row_height) {
            // Among the segments of a long line's row, the one under x (else the first).
            if (!hit || (r.aligned && xx >= r.x))
                hit = &r;
        }
    }
    bool below = false;
    if (!hit) {
        below = yy >= layout.rows.back().y + layout.row_height;
        hit = below ? &layout.rows.back() : &layout.rows.front();
    }
    const auto& buffer = editor.buffer();
    std::size_t offset;
    if (hit->aligned) {
        // Long rows are laid on a grid of cells, so the column follows from a division: x 85 at 8
        // pixels per cell is column 10.625. The fraction is passed on, so the lookup can choose
        // the nearer side of a character. A line with bidirectional runs must first go from visual
        // to logical order.
        double column = xx / std::max(layout.cell_width, 1.0f);
        if (auto bidi = columns.bidi_layout(buffer, hit->line, tab))
            offset = display::offset_at_visual(columns, buffer, hit->line, *bidi, column, tab);
        else
            offset = columns.closest_offset(buffer, hit->line, tab, column);
    } else {
        // An ordinary row asks its shaped text for the nearest index. That index counts bytes of
        // the display text, where tabs are expanded, so it is mapped back to source bytes. The
        // last bound keeps a click right of the row from leaving it.
        double local = std::max(xx - hit->x, 0.0);
        std::size_t d = hit->shaped.nearest_index(static_cast<float>(local));
        std::size_t source = hit->display ? hit->display->to_source(d) : d;
        offset = hit->start + std::min(source, hit->end - hit->start);
    }
    // Below the last line a click goes to the end of the document, whatever its x. While more
    // lines follow the last drawn row, the offset found from x in that row stands.
    if (below && hit->line + 1 >= buffer.line_count())
        offset = buffer.len();
    // The rows may describe a frame painted before the latest edit, so the offset is bounded by
    // the present buffer and then moved back to the start of a character. Without this a caret
    // could land past the end or inside a UTF-8 sequence.
    offset = std::min(offset, buffer.len());
    while (offset > 0 && !buffer.text.is_char_boundary(offset))
        --offset;
    return offset;
}

// ---------------------------------------------------------------------------------------------
// Layout request

namespace {
// Defined with the viewport update below; an AutoHeight box already needs it here to find its
// height.
std::size_t rows_of(Editor& e, std::size_t line, gui::Context<Editor>& cx);
} // namespace

// Asks for the full width, and for a height that depends on the mode: a document fills its parent
// and grows, a single line takes one row, and an AutoHeight box follows its number of rows. Font
// and row size come from the same helpers as compute_metrics, so the box and its contents agree.
gui::LayoutNode EditorElement::request_layout(gui::Window& window, gui::App& app) {
    const auto& settings = settings_of(app);
    float font = editor_font_size(settings.config.font_size, settings.zoom_steps);
    float row = editor_row_height(settings.config.line_height, font);
    const Editor& e = editor_.read(app);
    gui::Style style;
    style.width = gui::fraction(1);
    switch (e.mode().kind) {
    case EditorModeKind::Full:
        style.height = gui::fraction(1);
        style.grow = 1;
        break;
    case EditorModeKind::SingleLine:
        style.height = gui::px(row);
        break;
    case EditorModeKind::AutoHeight: {
        // Wrapped rows count as lines: a long line grows the box instead of hiding in it.
        const std::size_t most = std::max<std::size_t>(e.mode().max_lines, 1);
        // The width of this frame is not known yet, so wrapped rows are counted with the width of
        // the last one; sync_viewport asks for another frame when that width turns out different.
        // Counting stops once the maximum is reached, so a long text is not wrapped to its end for
        // nothing.
        std::size_t n = editor_.update(app, [&](Editor& ed, gui::Context<Editor>& cx) {
            std::size_t rows = 0;
            for (std::size_t line = 0; line < ed.buffer().line_count() && rows < most; ++line)
                rows += rows_of(ed, line, cx);
            return rows;
        });
        // The last line counted may overshoot: with a maximum of 8, lines of 3 and 7 rows give 10,
        // which becomes 8. An empty count is raised to one row.
        n = std::clamp<std::size_t>(n, 1, most);
        // Four pixels are added to the rows, and compute_metrics puts 2 of them above the text.
        // Three rows of 20 give 64, of which (64 - 2) / 20 leaves exactly 3 full rows.
        style.height = gui::px(static_cast<float>(n) * row + 4);
        break;
    }
    }
    return window.request_layout(style, {});
}

// ---------------------------------------------------------------------------------------------
// Viewport update

namespace {

// What one viewport update hands to the rest of the frame: the row segments to draw from top to
// bottom, and the flags read while the editor was leased. `pending` asks for another frame because
// highlighting work is left that no wake will announce.
struct Viewport {
    std::vector<RowSpec> rows;
    bool focused = false, blink_on = false, pending = false;
};

// The number of soft-wrap rows of a line.
std::size_t rows_of(Editor& e, std::size_t line, gui::Context<Editor>& cx) {
    // Breaks lie between rows, so n breaks make n + 1 rows. Without soft wrap a line is one row
    // and the wrap cache is not touched.
    return e.soft_wrap ? e.wrap_breaks(line, cx).size() + 1 : 1;
}

// Scrolls just far enough to show the primary head with some rows around it, first vertically and
// then sideways. The request is cleared at the start, so it acts once and a later scroll by the
// user is not pulled back on the next frame. It needs the wrap width of this frame, since
// positions count soft-wrap rows.
void reveal_caret(Editor& e, const Metrics& m, gui::Context<Editor>& cx) {
    e.autoscroll = false;
    if (m.visible_rows == 0)
        return;
    std::size_t head = e.selections.primary().head;
    DisplayPosition pos = e.display_position(head, cx);
    // Three rows of context are kept around the caret once nine rows are visible; in a smaller
    // view such a margin would take up most of the height.
    std::size_t margin = m.visible_rows >= 9 ? 3 : 0;
    // Pairs compare by line first and by wrap row second, which is the order of rows on screen.
    std::pair caret{pos.line, pos.row};
    std::pair top{e.scroll_line, e.scroll_row};
    if (caret < top) {
        e.scroll_line = pos.line;
        e.scroll_row = pos.row;
        e.scroll_offset = 0;
        if (margin > 0)
            e.scroll_rows(-static_cast<long long>(margin), cx);
    } else {
        std::size_t d = 0;
        // Bounds the walk below: with 30 visible rows and a margin of 3 it ends after 34 steps. A
        // jump of a million lines therefore costs no more than one just past the bottom edge.
        std::size_t cap = m.visible_rows + margin + 1;
        std::pair at = top;
        std::size_t lines = e.buffer().line_count();
        // Walks from the top row to the caret one display row at a time, through the wrap rows of
        // a line and then to the next line, counting in `d`. It has to step because the number of
        // rows differs from line to line under soft wrap.
        while (at != caret && d < cap) {
            if (at.second + 1 < rows_of(e, at.first, cx)) {
                ++at.second;
            } else if (at.first + 1 < lines) {
                at = {at.first + 1, 0};
            } else {
                break;
            }
            ++d;
        }
        if (at != caret) {
            // The caret lies beyond the counted rows (go to line, find next, select to end):
            // put it at the bottom margin instead of scrolling a bounded step and losing it.
            e.scroll_line = pos.line;
            e.scroll_row = pos.row;
            e.scroll_offset = 0;
            // The caret row becomes the top row and is then pushed down. With 30 visible rows and
            // a margin of 3 that is 26 rows, leaving three below it. A view no taller than the
            // margin plus one keeps the caret at its top.
            std::size_t above = m.visible_rows > margin + 1 ? m.visible_rows - margin - 1 : 0;
            if (above > 0)
                e.scroll_rows(-static_cast<long long>(above), cx);
        } else if (d + margin >= m.visible_rows) {
            // Moves the caret up to the same place as the far jump: with 30 rows, margin 3 and the
            // caret 28 rows down, 28 + 3 - 30 + 1 scrolls by 2 and leaves it at row 26. Dropping
            // the sub-row offset puts the top row flush with the edge.
            e.scroll_rows(static_cast<long long>(d + margin - m.visible_rows + 1), cx);
            e.scroll_offset = 0;
        }
    }
    // Sideways the caret must stay one cell from the left edge and two from the right. Past those
    // limits it is moved further in, four and six cells, so that typing does not scroll at each
    // character. With width 722, cell 8, no scroll and x 720, the scroll becomes 46 and the caret
    // shows at 674.
    if (!e.soft_wrap && m.wrap_width > 0) {
        double c = std::max(m.cell_width, 1.0f);
        double h = e.scroll_x, x = pos.x;
        if (x < h + c)
            e.scroll_x = std::max(x - 4 * c, 0.0);
        else if (x > h + m.wrap_width - 2 * c)
            e.scroll_x = x - m.wrap_width + 6 * c;
    }
}

// The segments of one long row: the visible window of its columns, per bidirectional run.
void long_segments(Editor& e, display::LineColumns& lc, std::size_t line, const Metrics& m,
                   std::size_t tab, std::vector<display::DisplayWindow>& out) {
    const auto& b = e.buffer();
    double cell = std::max(m.cell_width, 1.0f);
    double first_d = std::floor(e.scroll_x / cell);
    std::size_t first = first_d > 0 ? static_cast<std::size_t>(first_d) : 0;
    std::size_t shown = static_cast<std::size_t>(std::ceil(m.wrap_width / cell));
    // The window begins at least 64 columns before the first visible one, where the line has that
    // many, and on a multiple of 64: column 200 gives 136 and then 128. The start thus stays the
    // same while the first column moves from 192 to 255. On the right, 128 columns are added past
    // the shown ones.
    std::size_t s_col = (first > 64 ? first - 64 : 0) / 64 * 64;
    std::size_t e_col = first + shown + 128;
    auto bidi = lc.bidi_layout(b, line, tab);
    // Without bidirectional runs the logical and visual columns are the same, so one segment
    // covers the window and carries no direction.
    if (!bidi) {
        auto s = lc.locate(b, line, s_col, true, tab);
        auto end = lc.locate(b, line, e_col, true, tab);
        out.push_back({s.offset, end.offset, s.column, s.column, std::nullopt});
        return;
    }
    std::size_t line_start = b.line_start(line);
    const auto& runs = bidi->runs;
    // The runs are ordered by visual position, so the first one that reaches the window is found
    // by binary search. The loop then ends at the first run that begins past it.
    auto it =
        std::lower_bound(runs.begin(), runs.end(), s_col,
                         [](const display::BidiRun& r, std::size_t v) { return r.visual_end < v; });
    std::size_t before = out.size();
    for (; it != runs.end() && it->visual_start <= e_col; ++it) {
        std::size_t a = it->visual_start, bb = it->visual_end;
        if (a >= bb)
            continue;
        std::size_t w = bb - a;
        // The part of the run inside the window, counted from the run's left edge. A run over
        // visual columns 100 to 300 and a window from 128 to 400 give 28 and 200. The tests before
        // the subtractions keep the unsigned values from wrapping below zero.
        std::size_t lo = std::min(w, s_col > a ? s_col - a : 0);
        std::size_t hi = std::min(w, e_col > a ? e_col - a : 0);
        std::size_t c0, c1;
        // In a right-to-left run the left edge on screen is the logical end, so the cut is
        // mirrored. With logical columns 100 to 300, a cut of 28 to 200 becomes columns 100 to
        // 272, while a left-to-right run gives 128 to 300.
        if (it->rtl) {
            c0 = it->column_end - hi;
            c1 = it->column_end - lo;
        } else {
            c0 = it->column_start + lo;
            c1 = it->column_start + hi;
        }
        std::size_t rs = line_start + it->start, re = line_start + it->end;
        display::Located l0 = lc.locate(b, line, c0, true, tab);
        display::Located l1 = lc.locate(b, line, c1, true, tab);
        // A column on the edge of a run may resolve to a cluster outside it. Clamping to the run's
        // own bytes keeps neighbouring segments from drawing the same text twice.
        std::size_t o0 = std::clamp(l0.offset, rs, re);
        std::size_t o1 = std::clamp(l1.offset, rs, re);
        // The columns of the located offsets, looked up again only where clamping moved them.
        std::size_t start_col =
            o0 == l0.offset ? l0.column : lc.locate(b, line, o0, false, tab).column;
        std::size_t end_col =
            o1 == l1.offset ? l1.column : lc.locate(b, line, o1, false, tab).column;
        // The visual column of the segment's left edge, computed from the columns really found. In
        // the example the right-to-left run gives 300 - (272 - 100) = 128 and the left-to-right
        // one 100 + (128 - 100) = 128. The inner minimums keep the unsigned subtractions from
        // going below zero.
        std::size_t visual = it->rtl
                                 ? bb - std::min(bb, end_col - std::min(end_col, it->column_start))
                                 : a + (start_col - std::min(start_col, it->column_start));
        out.push_back({o0, o1, start_col, visual, it->rtl});
    }
    // When no run meets the window an empty segment at the line's start is added. The row then
    // still exists, so its line number, its caret and its marks have a segment to hang on.
    if (out.size() == before)
        out.push_back({line_start, line_start, 0, 0, false});
}

// The parse thread's wake: a value on a channel that a task of the editor turns into a notify,
// which draws the windows showing the editor; the task ends with the highlighter's last sender.
void install_parse_wake(Editor& e, gui::Context<Editor>& cx) {
    auto [sender, receiver] = gui::bounded_channel<bool>(1);
    e.set_highlight_wake([sender]() mutable { sender.send(true); });
    // The task holds the editor weakly and so does not keep it alive. It ends when the channel
    // closes, and also when the app or the editor can no longer be updated.
    cx.spawn([receiver = std::move(receiver)](gui::WeakEntity<Editor> self,
                                              gui::AppRef app) mutable -> gui::Task<void> {
          for (;;) {
              auto next = receiver.recv();
              if (!co_await next)
                  co_return;
              auto r = app.update([&](gui::App& a) {
                  return self.update(a, [](Editor&, gui::Context<Editor>& c) { c.notify(); });
              });
              if (!r || !*r)
                  co_return;
          }
      }).detach();
}

// Brings the editor in line with the frame's metrics and lists the rows to draw. The order
// matters: the metrics and the wrap width come first because caret positions depend on them, then
// highlighting, then the caret reveal and the scroll clamp. The rows are collected last, from a
// scroll position that no longer changes.
Viewport sync_viewport(Editor& e, display::LineColumns& lc, const Metrics& m, gui::Rect bounds,
                       std::size_t tab, gui::Context<Editor>& cx) {
    e.layout.visible_rows = m.visible_rows;
    e.layout.full_rows = m.full_rows;
    e.layout.row_height = m.row_height;
    e.layout.cell_width = m.cell_width;
    e.layout.origin = bounds.origin;
    e.layout.text_left = m.text_x;
    e.layout.text_width = m.wrap_width;
    // Cached breaks are valid for one width, so a change empties the cache. Differences of up to
    // half a pixel are ignored, as they would rewrap the document over rounding alone; widths
    // below 40 all wrap as 40.
    float key = std::max(m.wrap_width, 40.0f);
    if (!e.wrap_width || std::abs(*e.wrap_width - key) > 0.5f) {
        // A box that follows its rows was laid out for the old width's rows.
        if (e.mode().kind == EditorModeKind::AutoHeight && e.soft_wrap)
            cx.notify();
        e.wrap_width = key;
        e.row_cache.clear();
    }
    // Installed on the first frame that finds no wake, so later frames do not start a second task
    // for the same highlighter.
    if (!e.highlighter().has_wake())
        install_parse_wake(e, cx);
    bool pending = e.highlight_for_frame();
    // While the parse thread works the editor waits for its wake instead of drawing to poll.
    if (pending && e.highlighter().waits_for_worker())
        pending = false;
    if (e.autoscroll)
        reveal_caret(e, m, cx);
    // Runs also after a reveal, because the reveal sets the scroll position from the caret alone
    // and may ask for more than the document allows.
    e.clamp_scroll(cx);
    if (e.search_open)
        e.refresh_search(cx);

    Viewport out;
    out.rows.reserve(m.visible_rows + 2);
    std::size_t lines = e.buffer().line_count();
    // The wrap row at which the first line starts, since the view may begin in the middle of a
    // wrapped line. It returns to 0 after that line, so the following lines start at their first
    // row.
    std::size_t w0 = e.scroll_row;
    std::size_t i = 0;
    std::vector<display::DisplayWindow> segments;
    // The loop takes one row more than the visible count, because a scroll offset within a row
    // uncovers part of another. At 610 pixels, 20 per row and an offset of 15, the rows must cover
    // 625 pixels, which takes 32 of them and not 31.
    for (std::size_t line = e.scroll_line; line < lines && i <= m.visible_rows; ++line) {
        bool long_line = e.is_long_line(line);
        auto ranges = e.rows_for_line(line, cx);
        for (std::size_t r = w0; r < ranges.size() && i <= m.visible_rows; ++r) {
            segments.clear();
            if (long_line)
                long_segments(e, lc, line, m, tab, segments);
            else
                segments.push_back({ranges[r].start, ranges[r].end, 0, 0, std::nullopt});
            // All segments of a long row share the display row number `i`, and the first is
            // flagged. Decorations that belong to the whole row test that flag so as not to be
            // drawn once per segment.
            for (std::size_t k = 0; k < segments.size(); ++k)
                out.rows.push_back({line, r, i, segments[k], long_line, k == 0});
            ++i;
        }
        w0 = 0;
    }
    // This is the editor's own flag; prepaint replaces it with the focus of the window when the
    // editor has a focus handle.
    out.focused = e.focused;
    out.blink_on = e.cursor_visible;
    out.pending = pending;
    return out;
}

// Whether the selections are sorted and disjoint, so that their starts, ends and heads all rise
// and a row can find the few that concern it by binary search. Otherwise every row reads them all.
bool in_order(const std::vector<text::Selection>& selections) {
    // Selections that touch still count as ordered: one that ends at 5 and one that starts at 5
    // may even both have their head at 5. The binary searches only need values that do not fall.
    for (std::size_t i = 1; i < selections.size(); ++i)
        if (selections[i].start() < selections[i - 1].end())
            return false;
    return true;
}

// The selections whose head lies in [from, to]: those with a head in the range come first to
// last; the whole list when it is not in order. Callers keep their own exact tests.
std::span<const text::Selection> heads_within(const std::vector<text::Selection>& selections,
                                              bool ordered, std::size_t from, std::size_t to) {
    if (!ordered)
        return selections;
    // Both ends of the range are included, so a head exactly at `to` is returned. The second
    // search starts where the first ended, as the heads rise.
    auto first = std::partition_point(selections.begin(), selections.end(),
                                      [&](const text::Selection& s) { return s.head < from; });
    auto last = std::partition_point(first, selections.end(),
                                     [&](const text::Selection& s) { return s.head <= to; });
    return {first, last};
}

// The selections a caret on `line` may belong to: heads from the line's start up to the next
// line's start (the last line takes every head after its start, past the end included).
std::span<const text::Selection> heads_on_line(const text::Buffer& buffer,
                                               const std::vector<text::Selection>& selections,
                                               bool ordered, std::size_t line) {
    // The next line's start is included, so a caret there is returned for this line as well: with
    // lines starting at 0 and 10, a head at 10 comes back for both. Callers settle it with
    // line_of_offset.
    std::size_t to = line + 1 < buffer.line_count() ? buffer.line_start(line + 1)
                                                    : std::numeric_limits<std::size_t>::max();
    return heads_within(selections, ordered, buffer.line_start(line), to);
}

// What the long rows of a frame need beyond their segments. Both maps stay empty when no long row
// is visible.
struct RowWindows {
    // From a head's offset to its x in pixels from the start of the line, before horizontal
    // scrolling.
    std::map<std::size_t, double> carets;
    // From an index into the viewport's rows to the display text of that segment; ordinary rows
    // have no entry.
    std::map<std::size_t, display::SharedDisplay> displays;
};

// Works out the caret positions and display texts of long rows before anything is drawn. The rows
// passed in must be those of the current viewport, because the texts are keyed by position in that
// list and attach_display_text looks them up by the same index.
RowWindows prepare_row_windows(Editor& e, display::LineColumns& lc,
                               const std::vector<RowSpec>& rows, std::size_t tab,
                               gui::Context<Editor>& cx) {
    RowWindows out;
    bool any_long = std::any_of(rows.begin(), rows.end(), [](auto& r) { return r.long_line; });
    if (!any_long) {
        lc.prune_windows({});
        return out;
    }
    const auto& selections = e.selections.selections;
    bool ordered = in_order(selections);
    std::optional<std::size_t> done_line;
    for (const auto& r : rows) {
        // Segments of one line follow each other in the list, so remembering the last line is
        // enough to visit its heads once.
        if (!r.long_line || r.line == done_line)
            continue;
        done_line = r.line;
        for (const auto& s : heads_on_line(e.buffer(), selections, ordered, r.line)) {
            std::size_t h = s.head;
            // A head past the end of the buffer counts on its last line. The lookup is repeated
            // here because the candidates may include a head at the start of the next line, which
            // can be an ordinary row.
            std::size_t line = e.buffer().text.line_of_offset(std::min(h, e.buffer().len()));
            bool on_long = std::any_of(rows.begin(), rows.end(), [&](const RowSpec& row) {
                return row.line == line && row.long_line;
            });
            if (on_long)
                out.carets[h] = e.display_position(h, cx).x;
        }
        if (!ordered)
            break; // the whole list was read once
    }
    // Windows are named by their line and byte range. Those that no segment of this frame uses are
    // dropped before the texts for the current segments are requested.
    std::vector<display::LineColumns::WindowKey> keep;
    for (const auto& r : rows)
        if (r.long_line)
            keep.push_back({r.line, r.window.start, r.window.end});
    lc.prune_windows(keep);
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k].long_line)
            out.displays[k] = lc.display_window(e.buffer(), rows[k].line, rows[k].window, tab);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Prepaint: rows and decorations

namespace {

using HighlightSpans = std::vector<syntax::highlighter::HighlightSpan>;
using BracketPair = std::pair<syntax::highlighter::Range, syntax::highlighter::Range>;

// Where a prepaint spent its time, for the trace and the slow-frame log.
struct PrepaintTimes {
    Clock::time_point start, update_end;
    // `shaping` adds up the shape calls made row by row. The batch that start_rows shapes ahead is
    // not part of it and shows only in the total.
    Clock::duration highlight{}, shaping{};
};

// The brackets around the caret when there is one caret and nothing selected.
std::optional<BracketPair> brackets_at_caret(Editor& e) {
    const auto& selections = e.selections.selections;
    if (selections.size() == 1 && selections[0].is_caret())
        return e.highlighter().bracket_ranges_at(selections[0].head, e.buffer());
    return std::nullopt;
}

bool search_matches_shown(const Editor& e) {
    // Matches show while the search bar is open, and after it closes for as long as a current
    // match is kept. The matches are those refreshed by the viewport update, so this must be asked
    // after it.
    return !e.search.query.empty() && (e.search_open || e.search.current) &&
           !e.search.matches.empty();
}

// What the steps of one frame's rows share while the editor is leased to them: the frame's
// inputs, the outputs they fill, and the editor state read once per frame.
struct PrepaintContext {
    Editor& e;
    gui::Context<Editor>& cx;
    gui::Window& window;
    const Config& config;
    const theme::Theme& theme;
    display::LineColumns& lc;
    const Metrics& m;
    const Viewport& vp;
    // Refers to data owned by prepaint, as do the other references here, so the context must not
    // outlive that call.
    const RowWindows& windows;
    gui::Rect bounds;
    std::size_t tab;
    Prepaint& p;
    FrameLayout& layout;
    PrepaintTimes& times;
    HighlightSpans spans;

    // The initialisers from here on run in the order of declaration, and later ones use earlier
    // ones: the style ids need the font, the text colour and the shapes. The font also needs a
    // measurer, which sync_measurer has set before the context is built. Moving a member can make
    // another read an unset value.
    gui::Font font = e.measurer->font;
    // A copy taken once per frame; `ordered` describes this copy, so the two must stay together.
    std::vector<text::Selection> selections = e.selections.selections;
    bool ordered = in_order(selections);
    double hscroll = e.scroll_x;
    float sub = e.scroll_offset;
    bool document = e.mode().is_full();
    std::optional<BracketPair> brackets = brackets_at_caret(e);
    std::size_t caret_line =
        e.buffer().text.line_of_offset(std::min(e.selections.primary().head, e.buffer().len()));
    bool show_matches = search_matches_shown(e);
    gui::Color text_color = color(theme.text);
    bool ws_all = config.show_whitespace == "all";
    bool ws_selection = config.show_whitespace == "selection";

    display::RowShapes& shapes = display::row_shapes();
    std::uint32_t default_style = shapes.style_id(default_run(0));
    std::uint32_t number_style = coloured_style(theme.editor_line_number);
    std::uint32_t active_number_style = coloured_style(theme.editor_active_line_number);
    // The style id of each highlight key met this frame.
    std::vector<std::pair<std::string_view, std::uint32_t>> key_styles;

    gui::TextRun default_run(std::size_t len) const {
        // The length matters only where the run is handed to the shaper, as for the placeholder. A
        // run made to obtain a style id has length 0.
        gui::TextRun run;
        run.len = len;
        run.font = font;
        run.color = text_color;
        return run;
    }
    std::uint32_t coloured_style(const theme::Hsla& c) {
        gui::TextRun run = default_run(0);
        run.color = color(c);
        return shapes.style_id(run);
    }
    std::uint32_t style_of(std::string_view key) {
        // A frame meets few distinct keys, so a linear search is enough. The stored views do not
        // own their text: the keys come from `spans`, which the same context holds for the whole
        // frame.
        for (const auto& [k, id] : key_styles)
            if (k == key)
                return id;
        gui::TextRun styled = default_run(0);
        // A key the theme does not style keeps the plain text look. It is remembered like the
        // others, so the theme is asked once per key and frame.
        if (auto style = theme.syntax_style(key)) {
            styled.color = color(style->color);
            styled.font.weight = style->weight;
            styled.font.italic = style->style == theme::FontStyle::Italic;
        }
        std::uint32_t id = shapes.style_id(styled);
        key_styles.emplace_back(key, id);
        return id;
    }
};

// The highlight spans of the visible byte ranges, sorted by start.
HighlightSpans visible_spans(Editor& e, const std::vector<RowSpec>& rows) {
    HighlightSpans spans;
    bool any_long = std::any_of(rows.begin(), rows.end(), [](auto& r) { return r.long_line; });
    // With a long line in view the windows are queried one by one. A single query from the first
    // row to the last would also cover the parts of the long line outside its window, which can be
    // far more text than is drawn.
    if (any_long) {
        for (const auto& r : rows) {
            auto part = e.highlighter().highlights({r.window.start, r.window.end}, e.buffer());
            spans.insert(spans.end(), part.begin(), part.end());
        }
    } else if (!rows.empty() && rows.front().window.start < rows.back().window.end) {
        // Ordinary rows are contiguous, so one query covers them all. The test before it skips an
        // empty range, as in an empty document.
        spans = e.highlighter().highlights({rows.front().window.start, rows.back().window.end},
                                           e.buffer());
    }
    auto by_start = [](const auto& a, const auto& b) { return a.range.start < b.range.start; };
    // One query's spans come sorted; only the pieces of long rows may need it.
    if (!std::is_sorted(spans.begin(), spans.end(), by_start))
        std::stable_sort(spans.begin(), spans.end(), by_start);
    return spans;
}

// One row segment while it is being prepared: the frame row it becomes and where it is drawn.
struct RowDraw {
    // Refers into the viewport's row list, which outlives the frame's drawing and must not change
    // during it.
    const RowSpec& segment;
    FrameRow row;
    float top = 0;             // window y of the row's top
    double left = 0;           // window x of the row's display column 0
    std::size_t line_rows = 1; // soft-wrap rows of the line, where known
    // Valid only after attach_display_text has succeeded, since the pointer is empty before that.
    const display::DisplayText& text() const { return *row.display; }
};

RowDraw start_row(PrepaintContext& c, const RowSpec& segment) {
    RowDraw r{segment, {}};
    FrameRow& row = r.row;
    row.line = segment.line;
    row.wrap_row = segment.wrap_row;
    row.start = segment.window.start;
    row.end = segment.window.end;
    row.first_in_row = segment.first_in_row;
    row.rtl = segment.window.rtl.value_or(false);
    // Measured from the top of the element. With rows of 20 and a scroll offset of 5, row 2 lies
    // at 35 and row 0 at -5, partly above the edge.
    row.y = static_cast<float>(segment.row) * c.m.row_height + c.m.top_inset - c.sub;
    // Nonzero only for segments of long rows, which start at some visual column of their line.
    // Other rows have visual column 0.
    row.x = static_cast<double>(segment.window.visual_column) * c.m.cell_width;
    r.top = c.bounds.origin.y + row.y;
    r.left = c.bounds.origin.x + c.m.text_x + row.x - c.hscroll;
    // Asked only for lines with cached breaks; otherwise the count stays 1. add_carets uses it to
    // recognise the last row of a wrapped line.
    if (c.e.soft_wrap && c.e.row_cache.count(segment.line))
        r.line_rows = rows_of(c.e, segment.line, c.cx);
    return r;
}

// The row's display text: a long row's prepared window, else its tab-expanded source; false
// when a long row has no window (the row is then skipped).
bool attach_display_text(PrepaintContext& c, std::size_t k, RowDraw& r) {
    const RowSpec& segment = r.segment;
    if (segment.long_line) {
        auto it = c.windows.displays.find(k);
        if (!invariant(it != c.windows.displays.end(), "display window of a long row"))
            return false;
        r.row.display = it->second;
        return true;
    }
    const auto& buffer = c.e.buffer();
    std::size_t s = r.row.start;
    std::string source = buffer.text.text_in(s, r.row.end);
    // Tab stops count from the start of the line, not of the row. A wrapped row that starts at
    // column 82 with tabs of 4 must expand a leading tab to two columns, up to 84, so the true
    // column is looked up first.
    std::size_t column = segment.window.visual_column;
    if (c.e.soft_wrap && s > buffer.line_start(segment.line))
        column = c.lc.locate(buffer, segment.line, s, false, c.tab).column;
    r.row.display = std::make_shared<const display::DisplayText>(
        display::DisplayText::make(source, c.tab, column));
    return true;
}

// The styled runs of the row's display text, from the highlight spans over its byte range.
std::vector<display::StyledLength> row_runs(PrepaintContext& c, const RowDraw& r) {
    const display::DisplayText& dt = r.text();
    std::size_t s = r.row.start, en = r.row.end;
    const HighlightSpans& spans = c.spans;
    std::vector<display::StyledLength> runs;
    std::size_t covered = 0;
    // Takes buffer offsets but stores lengths in the display text, where a tab may be several
    // characters. Stretches that come out empty are dropped.
    auto push_run = [&](std::size_t a, std::size_t b, std::uint32_t style) {
        std::size_t da = dt.to_display(a - s), db = dt.to_display(b - s);
        if (db <= da)
            return;
        covered += db - da;
        runs.push_back({db - da, style});
    };
    // Display text that stands before the first source byte has no highlight of its own, so it
    // takes the default style.
    if (dt.prefix_len > 0) {
        runs.push_back({dt.prefix_len, c.default_style});
        covered += dt.prefix_len;
    }
    // Everything before the cursor already has a style, so where spans overlap the one that starts
    // first keeps its bytes. In a row over 100 to 140 with spans 100 to 120 and 110 to 130, the
    // second styles 120 to 130 and the rest falls back to the default.
    std::size_t cursor = s;
    auto first_span = std::partition_point(spans.begin(), spans.end(),
                                           [&](const auto& sp) { return sp.range.end <= s; });
    // Spans are sorted by start, not end; scan from the first that may reach the row.
    for (auto it = spans.begin(); it != spans.end() && it < first_span; ++it)
        if (it->range.end > s) {
            first_span = it;
            break;
        }
    for (auto it = first_span; it != spans.end() && it->range.start < en; ++it) {
        if (it->range.end <= s)
            continue;
        std::size_t a = std::max(it->range.start, s);
        if (cursor < a)
            push_run(cursor, a, c.default_style);
        std::size_t from = std::max(a, cursor), to = std::min(it->range.end, en);
        if (from < to)
            push_run(from, to, c.style_of(it->key));
        cursor = std::max(cursor, to);
        if (it->range.end > en)
            break;
    }
    if (cursor < en)
        push_run(cursor, en, c.default_style);
    // Whatever display text the source bytes did not account for gets a final default run, so that
    // the run lengths add up to the whole text.
    if (covered < dt.text.size())
        runs.push_back({dt.text.size() - covered, c.default_style});
    return runs;
}

void shape_row(PrepaintContext& c, RowDraw& r, const std::vector<display::StyledLength>& runs) {
    auto shape_start = Clock::now();
    FrameRow& row = r.row;
    row.shaped = c.shapes.shape(c.window.text_system(), r.text().text, c.m.font_size, runs);
    if (r.segment.long_line) {
        // Glyph advances need not equal the cell width, while carets, selections and clicks in a
        // long row are computed from columns. Aligning the shape to the grid makes what is drawn
        // agree with those computations.
        row.shaped = display::align_to_columns(row.shaped, row.rtl, c.m.cell_width);
        row.aligned = true;
    }
    c.times.shaping += Clock::now() - shape_start;
}

// The x of a buffer offset within the row, from the row's display column 0.
double offset_x(const PrepaintContext& c, const RowDraw& r, std::size_t pos) {
    const FrameRow& row = r.row;
    const display::DisplayText& dt = r.text();
    // An offset outside the row gives the x of its nearer edge. Callers rely on this for ranges
    // that begin or end on other rows.
    pos = std::clamp(pos, row.start, row.end);
    std::size_t d = dt.to_display(pos - row.start);
    if (row.aligned) {
        // Adds up the widths of the clusters before the offset instead of asking the shaped text,
        // to match the cell grid. The walk covers only the window's text and not the whole line.
        std::size_t cells = 0, column = 0;
        std::string_view text = dt.text;
        for (std::size_t i = 0; i < d && i < text.size();) {
            std::size_t n = display::first_cluster_end(text.substr(i));
            std::size_t w = display::grapheme_width(text.substr(i, n), column, 1);
            cells += w;
            column += w;
            i += n;
        }
        double x = static_cast<double>(cells) * c.m.cell_width;
        // A right-to-left segment counts its cells from the right edge: in one 80 pixels wide, an
        // offset after three cells of 8 lies at 56.
        return row.rtl ? row.shaped.width() - x : x;
    }
    return row.shaped.x_of_index(d);
}

// The full-height rectangle of the row between two x of the row.
gui::Rect row_rect(const PrepaintContext& c, const RowDraw& r, double x0, double x1) {
    // The two x may come in either order, since in right-to-left text the start of a range lies to
    // the right of its end.
    return gui::Rect{{static_cast<float>(r.left + std::min(x0, x1)), r.top},
                     {static_cast<float>(std::abs(x1 - x0)), c.m.row_height}};
}

// A dot on every space and tab of the bytes [a, b) of the row.
void add_whitespace(PrepaintContext& c, const RowDraw& r, std::size_t a, std::size_t b) {
    std::string t = c.e.buffer().text.text_in(a, b);
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Scanning single bytes is enough, because in UTF-8 the bytes of a longer character never
        // equal a space or a tab.
        if (t[i] != ' ' && t[i] != '\t')
            continue;
        // The dot stands in the middle of the character's drawn width: a tab from x 16 to 48 gets
        // a two-pixel dot from 31 to 33.
        double cx0 = offset_x(c, r, a + i), cx1 = offset_x(c, r, a + i + 1);
        c.p.whitespace.push_back(
            {{static_cast<float>(r.left + (cx0 + cx1) / 2 - 1), r.top + c.m.row_height / 2 - 1},
             {2, 2}});
    }
}

void mark_external_change(PrepaintContext& c, const RowDraw& r) {
    std::size_t line = r.segment.line;
    // The end line is exclusive, and the first matching mark is enough, so overlapping marks still
    // draw one bar.
    for (const auto& mark : c.e.document().external_changes())
        if (mark.start <= line && line < mark.end) {
            c.p.change_marks.push_back({{c.bounds.origin.x + 2, r.top}, {3, c.m.row_height}});
            break;
        }
}

void mark_conflict(PrepaintContext& c, const RowDraw& r) {
    std::size_t line = r.segment.line;
    const theme::Theme& theme = c.theme;
    for (const auto& conflict : c.e.document().conflicts()) {
        if (line < conflict.opener || line > conflict.closer)
            continue;
        gui::Color band;
        if (line == conflict.opener || line == conflict.separator || line == conflict.closer)
            band = color(theme.warning).faded(0.28f);
        else if (line < conflict.separator)
            band = color(theme.accent).faded(0.16f);
        else
            band = color(theme.success).faded(0.16f);
        c.p.conflict_rows.push_back(
            {{{c.bounds.origin.x + c.m.gutter_width, r.top},
              {c.bounds.size.width - c.m.gutter_width - c.m.right_padding, c.m.row_height}},
             band});
        break;
    }
}

void mark_active_line(PrepaintContext& c, const RowDraw& r) {
    const auto& buffer = c.e.buffer();
    for (const auto& sel : heads_on_line(buffer, c.selections, c.ordered, r.segment.line)) {
        if (!sel.is_caret())
            continue;
        // The candidates may include a caret at the start of the next line, so the line is checked
        // again. The loop ends at the first caret that fits, and several carets on one line draw
        // one band rather than stacking translucent ones.
        std::size_t hl = buffer.text.line_of_offset(std::min(sel.head, buffer.len()));
        if (hl != r.segment.line)
            continue;
        if (c.document && r.segment.first_in_row)
            c.p.active_lines.push_back(
                {{c.bounds.origin.x + c.m.gutter_width, r.top},
                 {c.bounds.size.width - c.m.gutter_width - 10, c.m.row_height}});
        break;
    }
}

void add_selections(PrepaintContext& c, const RowDraw& r) {
    const FrameRow& row = r.row;
    std::size_t s = row.start, en = row.end;
    std::size_t line_end = c.e.buffer().text.line_content_end(r.segment.line);
    // Only selections ending at or after the row's start and starting by its end can touch it.
    auto first = c.selections.begin(), last = c.selections.end();
    // Starts and ends rise together only in an ordered list. Otherwise the whole list is scanned,
    // and the test in the loop rejects what does not belong.
    if (c.ordered) {
        first = std::partition_point(first, last, [&](const auto& sel) { return sel.end() < s; });
        last =
            std::partition_point(first, last, [&](const auto& sel) { return sel.start() <= en; });
    }
    for (const auto& sel : std::span(first, last)) {
        if (sel.is_caret())
            continue;
        std::size_t a = sel.start(), b = sel.end();
        // A selection that starts exactly at the row's end still touches it. On a line over 10 to
        // 20, a selection from 20 to 25 begins with the line break, which the extra 0.6 cell below
        // makes visible.
        bool touches = (a <= en && b > s) || (s == en && b == s && a < s);
        if (!touches)
            continue;
        double x0, x1;
        if (row.aligned) {
            x0 = offset_x(c, r, a);
            x1 = offset_x(c, r, b);
            // A long segment may end in the middle of its line, so the extra width for the line
            // break is added only at the line's real end. In right-to-left text it extends to the
            // left.
            if (b > en && en == line_end)
                x1 += (row.rtl ? -0.6 : 0.6) * c.m.cell_width;
        } else {
            // A selection that began on an earlier row starts at the left edge, and one that goes
            // on past the row runs 0.6 cell beyond its text, so a selected empty line still shows
            // a strip.
            x0 = a > s ? offset_x(c, r, a) : 0;
            x1 = b > en ? row.shaped.width() + 0.6 * c.m.cell_width : offset_x(c, r, b);
        }
        c.p.selections.push_back(row_rect(c, r, x0, x1));
        if (c.ws_selection && std::max(a, s) < std::min(b, en))
            add_whitespace(c, r, std::max(a, s), std::min(b, en));
    }
}

void add_matches(PrepaintContext& c, const RowDraw& r) {
    const FrameRow& row = r.row;
    std::size_t s = row.start, en = row.end;
    const auto& matches = c.e.search.matches;
    // The search needs matches in document order without overlap, so that their ends rise. It
    // finds the first match that reaches past the row's start, which may have begun on the row
    // above.
    auto it = std::partition_point(matches.begin(), matches.end(),
                                   [&](const text::Range& match) { return match.end <= s; });
    for (; it != matches.end() && it->start < std::max(s + 1, en); ++it) {
        std::size_t a = it->start, b = it->end;
        if (b <= s)
            continue;
        double x0, x1;
        if (row.aligned) {
            x0 = offset_x(c, r, a);
            x1 = offset_x(c, r, b);
        } else {
            x0 = a > s ? offset_x(c, r, a) : 0;
            x1 = b < en ? offset_x(c, r, b) : row.shaped.width();
        }
        std::size_t j = static_cast<std::size_t>(it - matches.begin());
        // The position in the whole match list, not among those on this row, is compared with the
        // current match to pick its stronger colour.
        c.p.matches.push_back({row_rect(c, r, x0, x1), std::uint8_t(c.e.search.current == j)});
    }
}

void add_brackets(PrepaintContext& c, const RowDraw& r) {
    std::size_t s = r.row.start, en = r.row.end;
    for (const auto& b : {c.brackets->first, c.brackets->second}) {
        // A bracket belongs to the row that holds its first byte. The caller has checked that
        // there is a pair, so the optional can be read without a test.
        if (b.start >= s && b.start < std::max(s + 1, en) && b.start < c.e.buffer().len())
            c.p.brackets.push_back(row_rect(c, r, offset_x(c, r, b.start), offset_x(c, r, b.end)));
    }
}

void add_carets(PrepaintContext& c, const RowDraw& r) {
    const FrameRow& row = r.row;
    const auto& buffer = c.e.buffer();
    std::size_t s = row.start, en = row.end;
    auto candidates = row.aligned ? heads_on_line(buffer, c.selections, c.ordered, r.segment.line)
                                  : heads_within(c.selections, c.ordered, s, en);
    for (const auto& sel : candidates) {
        std::size_t h = sel.head;
        if (row.aligned) {
            // The caret of a long line is drawn by the first segment alone. Its prepared x counts
            // from the line's start, so the scroll and the text start are applied here and the
            // segment's own left edge is not used.
            if (!r.segment.first_in_row)
                continue;
            std::size_t hl = buffer.text.line_of_offset(std::min(h, buffer.len()));
            auto it = c.windows.carets.find(h);
            if (hl != r.segment.line || it == c.windows.carets.end())
                continue;
            float x = static_cast<float>(it->second - c.hscroll + c.m.text_x + c.bounds.origin.x);
            c.p.carets.push_back({{x, r.top}, {2, c.m.row_height}});
        } else if ((s <= h && h < en) || (h == en && r.segment.wrap_row + 1 >= r.line_rows)) {
            // An offset where one wrapped row ends and the next begins is drawn on the next. With
            // rows over 0 to 40 and 40 to 70, a head at 40 goes to the second; a head at 70 is
            // drawn there too, because the last row of a line also takes its end.
            c.p.carets.push_back(
                {{static_cast<float>(r.left + offset_x(c, r, h)), r.top}, {2, c.m.row_height}});
        }
    }
}

// The indent width of a line in columns; none for a blank line.
std::optional<std::size_t> line_indent(const text::Buffer& buffer, std::size_t line,
                                       std::size_t tab) {
    std::size_t ls = buffer.line_start(line);
    std::size_t ie = buffer.line_indent_end(line);
    // An indent that reaches the end of the content means a line that is empty or all whitespace,
    // which gives no width of its own.
    if (ie >= buffer.text.line_content_end(line))
        return std::nullopt; // blank
    return display_width(buffer.text.text_in(ls, ie), tab);
}

// The indent a line's guides show: its own, or for a blank line the smaller of the nearest
// non-blank lines' around it.
std::size_t guide_indent(const text::Buffer& buffer, std::size_t line, std::size_t tab) {
    if (auto own = line_indent(buffer, line, tab))
        return *own;
    std::optional<std::size_t> above, below;
    // Looks at no more than 24 lines above and 25 below, so a long stretch of blank lines costs a
    // fixed amount per row. The bound by `line` also keeps the subtraction from going below the
    // first line.
    for (std::size_t d = 1; d <= 24 && d <= line && !above; ++d)
        above = line_indent(buffer, line - d, tab);
    for (std::size_t d = 1; d <= 25 && line + d < buffer.line_count() && !below; ++d)
        below = line_indent(buffer, line + d, tab);
    // A blank line between indents of 8 and 4 gets 4, so guides do not run on past the end of the
    // deeper block. With a neighbour on one side only, that one counts, and with none there are no
    // guides.
    if (above && below)
        return std::min(*above, *below);
    return above ? *above : below ? *below : 0;
}

void add_indent_guides(PrepaintContext& c, const RowDraw& r) {
    std::size_t tab = c.tab;
    std::size_t w = guide_indent(c.e.buffer(), r.segment.line, tab);
    if (w < tab)
        return;
    gui::Point origin = c.bounds.origin;
    // One guide per full tab stop inside the indent, starting at column 0: an indent of 8 or 10
    // with tabs of 4 gives guides at columns 0 and 4. Those scrolled to the left of the text are
    // skipped.
    for (std::size_t g = 0; g < w / tab; ++g) {
        float x = static_cast<float>(origin.x + c.m.text_x + g * tab * c.m.cell_width - c.hscroll);
        if (x >= origin.x + c.m.text_x - 1)
            c.p.indent_guides.push_back({{x, r.top}, {1, c.m.row_height}});
    }
}

void add_line_number(PrepaintContext& c, const RowDraw& r) {
    std::size_t line = r.segment.line, caret_line = c.caret_line;
    std::size_t n = line + 1;
    if (c.config.relative_line_numbers && line != caret_line)
        n = line > caret_line ? line - caret_line : caret_line - line;
    std::string digits_text = std::to_string(n);
    display::StyledLength run{digits_text.size(),
                              line == caret_line ? c.active_number_style : c.number_style};
    auto shaped =
        c.shapes.shape(c.window.text_system(), digits_text, c.m.font_size, std::span(&run, 1));
    c.p.line_numbers.push_back({r.top, shaped});
}

void add_diff_marks(PrepaintContext& c, const RowDraw& r) {
    std::size_t line = r.segment.line;
    const theme::Theme& theme = c.theme;
    float x = c.bounds.origin.x + c.m.gutter_width - 0.9f * c.m.cell_width;
    for (const auto& h : c.e.document().diff_hunks()) {
        // A deletion has no lines left to cover, so it is drawn as a small tick across the top
        // edge of the line it stands before. Other hunks get a bar beside each of their lines, the
        // end line excluded.
        if (h.kind == DiffHunkKind::Deleted) {
            if (h.start == line)
                c.p.diff_marks.push_back({{{x - 1, r.top - 1}, {6, 3}}, color(theme.deleted)});
        } else if (h.start <= line && line < h.end) {
            c.p.diff_marks.push_back(
                {{{x, r.top}, {3, c.m.row_height}},
                 color(h.kind == DiffHunkKind::Added ? theme.created : theme.modified)});
        }
    }
}

// The frame's row segments with their display texts, and the styled runs of each; the rows the
// kept shapes lack are shaped ahead together, which costs the backend far less than one by one.
std::vector<RowDraw> start_rows(PrepaintContext& c,
                                std::vector<std::vector<display::StyledLength>>& runs) {
    std::vector<RowDraw> rows;
    rows.reserve(c.vp.rows.size());
    for (std::size_t k = 0; k < c.vp.rows.size(); ++k) {
        RowDraw r = start_row(c, c.vp.rows[k]);
        if (!attach_display_text(c, k, r))
            continue;
        // `runs` and `rows` grow together and only after the display text was attached, so a
        // skipped row leaves no gap and the caller can use one index for both.
        runs.push_back(row_runs(c, r));
        rows.push_back(std::move(r));
    }
    // Pointers to the texts are safe to pass on here: the strings belong to shared display
    // objects, and the row list is complete and no longer moves.
    std::vector<const std::string*> texts;
    texts.reserve(rows.size());
    for (const RowDraw& r : rows)
        texts.push_back(&r.text().text);
    c.shapes.shape_ahead(c.window.text_system(), texts, c.m.font_size, runs);
    return rows;
}

// Shapes a row segment and places its decorations; the row joins the frame's layout.
void prepaint_row(PrepaintContext& c, RowDraw& r, const std::vector<display::StyledLength>& runs) {
    // Shaping comes first because nearly every decoration below asks the shaped row for its x
    // positions.
    shape_row(c, r, runs);
    const RowSpec& segment = r.segment;
    if (segment.first_in_row) {
        mark_external_change(c, r);
        mark_conflict(c, r);
    }
    mark_active_line(c, r);
    add_selections(c, r);
    if (c.ws_all && r.row.start < r.row.end)
        add_whitespace(c, r, r.row.start, r.row.end);
    if (c.show_matches)
        add_matches(c, r);
    if (c.brackets)
        add_brackets(c, r);
    add_carets(c, r);
    // Guides, the line number and the diff marks belong to the line, so a wrapped line shows them
    // beside its first row only.
    if (segment.first_in_row && segment.wrap_row == 0) {
        if (c.document && c.config.indent_guides)
            add_indent_guides(c, r);
        if (c.m.gutter_shown) {
            if (c.config.line_numbers)
                add_line_number(c, r);
            add_diff_marks(c, r);
        }
    }
    // The row is moved into the layout, so `r.row` must not be read after this.
    c.layout.rows.push_back(std::move(r.row));
}

std::optional<Scrollbar> scrollbar_of(const Editor& e, const Metrics& m, gui::Rect bounds) {
    std::size_t lines = e.buffer().line_count();
    if (!e.mode().is_full() || lines < m.visible_rows)
        return std::nullopt;
    float H = bounds.size.height;
    // The thumb takes the visible share of the lines: 31 of 310 in a height of 600 gives 60. It is
    // kept at 24 or more so it can be grabbed, except in a view shorter than that, which it fills.
    float thumb_h = std::clamp(static_cast<float>(m.visible_rows) / static_cast<float>(lines) * H,
                               std::min(24.0f, H), H);
    float position = (static_cast<float>(e.scroll_line) + e.scroll_offset / m.row_height) /
                     static_cast<float>(std::max<std::size_t>(lines - 1, 1));
    float offset = std::clamp(position * (H - thumb_h), 0.0f, H - thumb_h);
    Scrollbar sb;
    sb.strip = {{bounds.right() - 10, bounds.top()}, {10, H}};
    sb.thumb = {{sb.strip.left() + 2, bounds.top() + offset}, {6, thumb_h}};
    return sb;
}

// After the rows: the placeholder, the scrollbar, the text area, and the note that the visible
// lines changed on disk were seen.
void finish_frame(PrepaintContext& c) {
    Editor& e = c.e;
    const Metrics& m = c.m;
    gui::Rect bounds = c.bounds;
    if (e.buffer().len() == 0 && e.document().placeholder()) {
        gui::TextRun run = c.default_run(e.document().placeholder()->size());
        run.color = color(c.theme.text_placeholder);
        c.p.placeholder = c.window.text_system().shape_line(
            gui::SharedText(*e.document().placeholder()), m.font_size, std::vector{run});
    }
    c.p.scrollbar = scrollbar_of(e, m, bounds);
    // Leaves out the gutter and the right padding, where the scrollbar strip lies, so that a press
    // on either is not a press on the text.
    c.p.text_area = {{bounds.origin.x + m.gutter_width, bounds.top()},
                     {bounds.size.width - m.right_padding - m.gutter_width, bounds.size.height}};
    const auto& rows = c.layout.rows;
    if (c.vp.focused &&
        (e.document().external_changes_flag() || !e.document().external_changes().empty()) &&
        !rows.empty())
        e.note_visible(rows.front().line, rows.back().line, c.cx.app().now(), c.cx);
}

// The measurer follows the window's text system and the settings revision; its cell width.
float sync_measurer(const gui::Entity<Editor>& editor, gui::App& app,
                    const settings::Settings& settings) {
    return editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        // A new measurer is needed when there is none, when the present one was made without the
        // window's text system, or when the settings changed. The cached breaks go with the old
        // one, since they were measured with its font. compute_metrics needs the returned width,
        // so this runs before it.
        if (!e.measurer || !e.measurer->window_text_system ||
            e.measurer_revision != settings.revision) {
            e.measurer = Measurer::make(cx.app(), true);
            e.measurer_revision = settings.revision;
            e.row_cache.clear();
        }
        return e.measurer->cell_width;
    });
}

std::shared_ptr<FrameLayout> frame_layout(gui::Rect bounds, const Metrics& m) {
    auto layout = std::make_shared<FrameLayout>();
    layout->origin = bounds.origin;
    layout->visible_rows = m.visible_rows;
    layout->full_rows = m.full_rows;
    layout->row_height = m.row_height;
    layout->text_x = m.text_x;
    layout->top_inset = m.top_inset;
    layout->wrap_width = m.wrap_width;
    layout->gutter_width = m.gutter_width;
    layout->cell_width = m.cell_width;
    return layout;
}

// The frame's times go to the trace when it records, and to the debug log when slow.
void report_times(const Editor& e, const PrepaintTimes& t, std::size_t rows, Prepaint& p) {
    auto total = Clock::now() - t.start;
    auto update_time = t.update_end - t.start;
    if (instrument::trace::active()) {
        auto stream = e.highlighter().stream();
        auto rev = e.buffer().revision;
        instrument::trace::record("frame.prepaint", stream, rev, t.start, total);
        instrument::trace::record("frame.update", stream, rev, t.start, update_time);
        // The stages are recorded as if they ran one after another. Shaping is really a sum of
        // pieces spread over the rows, so its span shows a duration and not a moment.
        instrument::trace::record("frame.highlight", stream, rev, t.start + update_time,
                                  t.highlight);
        instrument::trace::record("frame.shaping_sum", stream, rev,
                                  t.start + update_time + t.highlight, t.shaping);
        p.syntax_settled = e.highlighter().is_settled();
    }
    if (total > std::chrono::milliseconds(3)) {
        auto log = kiv::sys::logger("kiv::editor::element");
        if (log->should_log(spdlog::level::debug)) {
            using ms = std::chrono::duration<double, std::milli>;
            log->debug("editor prepaint took {:.3f}ms for {} rows (update {:.3f}ms, highlight "
                       "{:.3f}ms, shaping {:.3f}ms)",
                       ms(total).count(), rows, ms(update_time).count(), ms(t.highlight).count(),
                       ms(t.shaping).count());
        }
    }
}

} // namespace

// Prepares all that paint draws and keeps it in `prepaint_`. The steps depend on each other: the
// measurer gives the cell width, from which come the metrics, then the viewport and its rows, then
// the windows of long rows, and at last the shaped rows with their decorations. Scroll and wrap
// state change only in the first steps, so the rows and decorations agree.
void EditorElement::prepaint(gui::Rect bounds, gui::Window& window, gui::App& app) {
    PrepaintTimes times{Clock::now(), {}};
    Prepaint p;
    p.hitbox = window.add_hitbox(bounds);
    const auto& settings = settings_of(app);
    const Config& config = settings.config;
    std::size_t tab = tab_of(config);
    p.theme = current_theme(app);
    const theme::Theme& theme = *p.theme;
    display::LineColumns& lc = line_columns(app, editor_);

    float cell = sync_measurer(editor_, app, settings);
    Metrics m = compute_metrics(editor_.read(app), bounds, cell, config, settings.zoom_steps);
    p.metrics = m;
    p.gutter_shown = m.gutter_shown;

    Viewport vp = editor_.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        return sync_viewport(e, lc, m, bounds, tab, cx);
    });
    // The window's focus is the truth for drawing: the editor's flag follows focus-path changes,
    // which miss a move between an editor and an input inside it drawn for the first time.
    if (const auto& handle = editor_.read(app).focus_handle)
        vp.focused = handle.is_focused(window);
    RowWindows windows = editor_.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        return prepare_row_windows(e, lc, vp.rows, tab, cx);
    });
    times.update_end = Clock::now();

    p.layout = frame_layout(bounds, m);
    p.focused = vp.focused;
    p.caret_visible = vp.blink_on;
    p.work_pending = vp.pending;

    editor_.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        p.revision = e.buffer().revision;
        p.highlight_generation = e.highlighter().generation();
        HighlightSpans spans = visible_spans(e, vp.rows);
        times.highlight = Clock::now() - times.update_end;
        // Comes before the context is built, because the context's initialisers already ask the
        // shapes for style ids that belong to this frame.
        display::row_shapes().begin_frame();
        PrepaintContext c{.e = e,
                          .cx = cx,
                          .window = window,
                          .config = config,
                          .theme = theme,
                          .lc = lc,
                          .m = m,
                          .vp = vp,
                          .windows = windows,
                          .bounds = bounds,
                          .tab = tab,
                          .p = p,
                          .layout = *p.layout,
                          .times = times,
                          .spans = std::move(spans)};
        // Filled by start_rows in step with the rows it returns; the loop below pairs them by
        // index.
        std::vector<std::vector<display::StyledLength>> runs;
        std::vector<RowDraw> rows = start_rows(c, runs);
        for (std::size_t k = 0; k < rows.size(); ++k)
            prepaint_row(c, rows[k], runs[k]);
        finish_frame(c);
    });
    // Inside the element's hitbox, so a press on the text is also a press on the element.
    window.with_hitbox_parent(p.hitbox, [&] { p.text_hitbox = window.add_hitbox(p.text_area); });

    report_times(editor_.read(app), times, p.layout->rows.size(), p);
    prepaint_ = std::move(p);
}

// ---------------------------------------------------------------------------------------------
// Paint

namespace {

void fill(gui::Window& w, gui::Rect r, gui::Color c) {
    gui::BoxPaint box;
    box.bounds = r;
    box.background = c;
    w.paint_box(box);
}

// A picture of the painted frame for the mouse listeners. Pointer positions are judged against the
// rows the user sees, even when the editor has changed since. The listeners share one instance,
// which lives as long as any of them.
struct MouseFrame {
    gui::Entity<Editor> editor;
    gui::FocusHandle focus;
    gui::Hitbox hitbox, text_hitbox;
    gui::Rect bounds;
    std::size_t line_count = 1;
    float row_height = 21;
    std::optional<Scrollbar> scrollbar;
    std::shared_ptr<FrameLayout> layout;
};

void register_mouse(gui::Window& window, std::shared_ptr<MouseFrame> f);

// Takes a requested focus and, when focused, the window's text input; the text shows an I-beam.
void claim_input(const gui::Entity<Editor>& editor, const gui::FocusHandle& focus,
                 const Prepaint& p, gui::Rect bounds, gui::Window& window, gui::App& app) {
    bool have_focus = invariant(bool(focus), "editor focus handle");
    // The flag is cleared before focus is taken, so a request acts once and does not pull focus
    // back on later frames.
    if (have_focus && editor.read(app).focus_requested) {
        editor.update(app, [](Editor& e, gui::Context<Editor>&) { e.focus_requested = false; });
        focus.focus(window);
    }
    // The window keeps one text-input client per frame, so only the focused editor registers:
    // a document painted after its find bar must not take the typing away from the query.
    if (have_focus && focus.is_focused(window))
        window.set_text_input(focus, bounds, input_client(editor, app));
    window.set_cursor(gui::CursorStyle::IBeam, p.text_hitbox);
}

// What lies under the text: conflict bands, the active line, guides, matches, selections,
// brackets and whitespace dots.
void paint_backdrops(gui::Window& window, const Prepaint& p) {
    // Later fills cover earlier ones, so this order decides what shows where they overlap: a
    // selection lies over a match, and both lie over the active line's band.
    const theme::Theme& theme = *p.theme;
    for (const auto& r : p.conflict_rows)
        fill(window, r.rect, r.color);
    for (const auto& r : p.active_lines)
        fill(window, r, color(theme.editor_active_line));
    for (const auto& r : p.indent_guides)
        fill(window, r, color(theme.editor_indent_guide));
    for (const auto& r : p.matches)
        fill(window, r.rect, color(r.active ? theme.editor_active_match : theme.editor_match));
    for (const auto& r : p.selections)
        fill(window, r, color(theme.editor_selection));
    for (const auto& r : p.brackets)
        fill(window, r, color(theme.editor_bracket_match));
    for (const auto& r : p.whitespace)
        fill(window, r, color(theme.editor_whitespace));
}

void paint_text(gui::Window& window, const Prepaint& p, gui::Rect bounds, double hscroll) {
    const Metrics& m = p.metrics;
    for (const auto& row : p.layout->rows) {
        // The scroll is subtracted in double before the cast to float. Past 16,777,216 a float no
        // longer holds every whole pixel, a distance that long lines can reach, while the
        // difference is small enough to be exact on screen.
        gui::Point at{static_cast<float>(bounds.left() + m.text_x + (row.x - hscroll)),
                      bounds.top() + row.y};
        (void)row.shaped.paint(at, m.row_height, window);
    }
    if (p.placeholder)
        (void)p.placeholder->paint({bounds.left() + m.text_x, bounds.top() + m.top_inset},
                                   m.row_height, window);
}

// Solid carets while focused, shown in the blink's on phase; a blink turns them on and off in the
// frame on screen (the editor is their owner). Outlined ones in an unfocused document.
void paint_carets(gui::Window& window, const Prepaint& p, bool document, std::uint64_t owner) {
    const theme::Theme& theme = *p.theme;
    if (p.focused) {
        for (const auto& r : p.carets) {
            gui::BoxPaint box;
            box.bounds = r;
            box.background = color(theme.editor_cursor);
            window.paint_blinking_box(box, owner, p.caret_visible);
        }
    } else if (document) {
        gui::Color c = color(theme.editor_cursor);
        for (const auto& r : p.carets) {
            gui::BoxPaint box;
            box.bounds = r;
            box.borders = gui::Sides<float>::all(1);
            box.border_color = c.faded(0.35f);
            window.paint_box(box);
        }
    }
}

void paint_gutter(gui::Window& window, const Prepaint& p, gui::Rect bounds) {
    const theme::Theme& theme = *p.theme;
    const Metrics& m = p.metrics;
    // Filled again although paint already filled it, because text scrolled sideways is drawn under
    // the gutter and the clip covers the whole element. The active line's band has to be repeated
    // on top for the same reason.
    fill(window, {bounds.origin, {m.gutter_width, bounds.size.height}}, color(theme.editor_gutter));
    for (const auto& r : p.active_lines)
        fill(window, {{bounds.left(), r.top()}, {m.gutter_width, r.size.height}},
             color(theme.editor_active_line));
    for (const auto& n : p.line_numbers) {
        // Numbers are aligned to the right and end one and a half cells before the gutter's edge.
        // The diff bar at 0.9 cell stands in the space that leaves.
        float x = bounds.left() + m.gutter_width - 1.5f * m.cell_width - n.shaped.width();
        (void)n.shaped.paint({x, n.y}, m.row_height, window);
    }
    for (const auto& r : p.diff_marks)
        fill(window, r.rect, r.color);
}

void paint_scrollbar(gui::Window& window, const Prepaint& p) {
    const theme::Theme& theme = *p.theme;
    gui::Point mouse = window.mouse_position();
    const gui::Rect& s = p.scrollbar->strip;
    // The thumb lights up when the pointer is anywhere on the strip, as a press anywhere there
    // acts on the scrollbar.
    bool over =
        mouse.x >= s.left() && mouse.x <= s.right() && mouse.y >= s.top() && mouse.y <= s.bottom();
    gui::BoxPaint box;
    box.bounds = p.scrollbar->thumb;
    box.radii = gui::Corners<float>::all(3);
    box.background = color(over ? theme.scrollbar_thumb_hover : theme.scrollbar_thumb);
    window.paint_box(box);
}

// The frame's rows become the editor's record for its own position queries.
void record_rows(Editor& e, const FrameLayout& layout) {
    // The old rows are replaced as a whole, with the expansions of each display text turned into
    // the editor's own entry type, so its queries do not depend on the element's data.
    e.layout.rows.clear();
    for (const auto& row : layout.rows) {
        RowLayout r;
        auto map = std::make_shared<DisplayMap>();
        map->text = row.display->text;
        for (const auto& edit : row.display->edits)
            map->entries.push_back(
                {edit.source_start, edit.source_end, edit.display_start, edit.display_end});
        r.display = std::move(map);
        r.line = row.line;
        r.row = row.wrap_row;
        r.start = row.start;
        r.end = row.end;
        r.x_offset = row.x;
        r.top = row.y;
        r.long_line = row.aligned;
        e.layout.rows.push_back(std::move(r));
    }
}

} // namespace

// Draws what prepaint prepared, records the rows in the editor and registers the mouse for them.
// Nothing is drawn, and no listener is added, when prepaint has not run.
void EditorElement::paint(gui::Rect bounds, gui::Window& window, gui::App& app) {
    if (!prepaint_)
        return;
    Prepaint& p = *prepaint_;
    const theme::Theme& theme = *p.theme;
    const Metrics& m = p.metrics;

    gui::FocusHandle focus = editor_.read(app).focus_handle;
    claim_input(editor_, focus, p, bounds, window, app);

    bool document = editor_.read(app).mode().is_full();
    if (document) {
        fill(window, bounds, color(theme.editor_background));
        if (p.gutter_shown)
            fill(window, {bounds.origin, {m.gutter_width, bounds.size.height}},
                 color(theme.editor_gutter));
    }
    double hscroll = editor_.read(app).scroll_x;
    window.with_clip(bounds, [&] {
        paint_backdrops(window, p);
        paint_text(window, p, bounds, hscroll);
        paint_carets(window, p, document, editor_.id().key());
        if (p.gutter_shown)
            paint_gutter(window, p, bounds);
        // Drawn after the gutter, since these bars stand at the element's left edge and the
        // gutter's fill would cover them.
        for (const auto& r : p.change_marks)
            fill(window, r, color(theme.accent));
        if (p.scrollbar)
            paint_scrollbar(window, p);
    });

    editor_.update(app, [&](Editor& e, gui::Context<Editor>&) { record_rows(e, *p.layout); });
    // Highlighting left over without a wake to announce it would stall until some other change
    // drew the window, so the next frame is requested here.
    if (p.work_pending)
        window.request_next_frame();

    auto frame = std::make_shared<MouseFrame>();
    frame->editor = editor_;
    frame->focus = focus;
    frame->hitbox = p.hitbox;
    frame->text_hitbox = p.text_hitbox;
    frame->bounds = bounds;
    frame->line_count = editor_.read(app).buffer().line_count();
    frame->row_height = m.row_height;
    frame->scrollbar = p.scrollbar;
    frame->layout = p.layout;
    register_mouse(window, std::move(frame));
    {
        const Editor& e = editor_.read(app);
        const auto& rows = p.layout->rows;
        instrument::corvane_visible::painted(editor_.id(), e.buffer().revision, rows.size(),
                                             !e.highlighter().dirty(), app);
        instrument::benchmark::painted(editor_.id(), p.revision,
                                       {rows.empty() ? 0 : rows.front().start, hscroll},
                                       rows.size(), app);
        // The list of rows is built only when a probe is installed, so ordinary frames do not pay
        // for it.
        if (app.has_global<instrument::diagnostics::Probe>()) {
            std::vector<instrument::diagnostics::PaintedRow> painted;
            painted.reserve(rows.size());
            for (const auto& r : rows)
                painted.push_back({r.y, r.line, r.start, r.end});
            instrument::diagnostics::editor_painted(
                editor_.id(), p.revision, p.highlight_generation, p.syntax_settled, painted,
                m.row_height, 0, bounds.size.height, app);
        }
    }
}

gui::ElementPtr editor_element(const gui::Entity<Editor>& editor) {
    return std::make_unique<EditorElement>(editor);
}

// ---------------------------------------------------------------------------------------------
// Mouse

namespace {

bool inside_inclusive(gui::Rect r, gui::Point p) {
    return p.x >= r.left() && p.x <= r.right() && p.y >= r.top() && p.y <= r.bottom();
}

// The range of the whole line holding `offset`, its line break included.
text::Range line_unit(const text::Buffer& b, std::size_t offset) {
    std::size_t line = b.text.line_of_offset(offset);
    std::size_t s = b.line_start(line);
    // The last line has no next line to end at, so its unit ends with the buffer.
    std::size_t e = line + 1 < b.line_count() ? b.line_start(line + 1) : b.len();
    return {s, e};
}

void emit_kind(gui::Context<Editor>& cx, EditorEvent::Kind kind) {
    cx.emit(EditorEvent{kind, nullptr, 0, 0, {}});
}

// The buffer offset under a window point in the frame's rows.
std::optional<std::size_t> offset_under(Editor& e, const MouseFrame& f, gui::Point pt,
                                        gui::Context<Editor>& cx) {
    std::size_t tab = tab_of(settings_of(cx.app()).config);
    return offset_at_point(e, *e.line_columns, *f.layout, pt, tab);
}

// A press on the scrollbar strip: on the thumb it grabs it, elsewhere it jumps there.
void press_scrollbar(const MouseFrame& f, gui::Point pt, gui::App& app) {
    f.editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        if (inside_inclusive(f.scrollbar->thumb, pt)) {
            // Remembers how far below the thumb's top it was grabbed, so the thumb does not jump
            // to the pointer when the drag begins.
            e.scrollbar_grab = pt.y - f.scrollbar->thumb.top();
            return;
        }
        float ratio = std::clamp((pt.y - f.bounds.top()) / f.bounds.size.height, 0.0f, 1.0f);
        auto target = static_cast<std::size_t>(ratio * static_cast<float>(f.line_count));
        e.scroll_line = f.line_count == 0 ? 0 : std::min(target, f.line_count - 1);
        e.scroll_row = 0;
        e.scroll_offset = 0;
        e.clamp_scroll(cx);
        cx.notify();
    });
}

// The selection a press makes at `offset`: a caret, word or line by click count; shift extends
// the primary selection, alt adds one.
void select_on_press(Editor& e, const gui::MouseDown& ev, std::size_t offset) {
    // Clicks cycle through caret, word and line: counts 1, 2 and 3 give 0, 1 and 2, and a fourth
    // click starts over. Adding 3 keeps the result from being negative for a count of 0.
    int k = ((ev.click_count - 1) % 3 + 3) % 3;
    // The new selection is appended, so its index equals the length of the list not yet replaced:
    // with three selections it becomes number 3. Normalizing comes after the primary index is set.
    auto add_primary = [&](std::size_t anchor, std::size_t head) {
        auto list = e.selections.selections;
        list.push_back({anchor, head, std::nullopt});
        e.selections.set(std::move(list), e.selections.selections.size());
        e.selections.normalize();
    };
    if (k == 0) {
        if (ev.mods.shift) {
            auto list = e.selections.selections;
            std::size_t primary = std::min(e.selections.primary_index, list.size() - 1);
            // Only the head moves, so the anchor set earlier holds the other end. The remembered
            // column goal is dropped because it belonged to the old head, and so is the drag
            // origin, which makes a following drag go by characters.
            list[primary].head = offset;
            list[primary].goal_x.reset();
            e.selections.set(std::move(list), primary);
            e.word_drag_origin.reset();
        } else if (ev.mods.alt) {
            add_primary(offset, offset);
            e.word_drag_origin = text::Range{offset, offset};
        } else {
            e.selections.set_single(text::Selection::caret(offset));
            // An empty origin marks a drag by characters; drag_selection switches to whole words
            // or lines only for an origin with some length.
            e.word_drag_origin = text::Range{offset, offset};
        }
    } else {
        text::Range unit =
            k == 1 ? text::movement::word_range(e.buffer(), offset) : line_unit(e.buffer(), offset);
        if (ev.mods.alt)
            add_primary(unit.start, unit.end);
        else
            e.selections.set_single({unit.start, unit.end, std::nullopt});
        e.word_drag_origin = unit;
    }
}

// A middle click pastes the desktop's primary selection where it points, as on every X11 desktop.
void paste_primary_under(const MouseFrame& f, gui::Point pt, gui::Window& w, gui::App& app) {
    if (!f.text_hitbox.is_hovered(w))
        return;
    if (f.focus)
        f.focus.focus(w);
    f.editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        if (auto hit = offset_under(e, f, pt, cx)) {
            e.paste_primary_at(*hit, cx);
            e.restart_blink(cx);
            cx.notify();
        }
    });
}

// Handles a press in the bubble phase on the element itself. The scrollbar is tested before the
// text because its strip lies outside the text area, and a press there neither takes focus nor
// moves the caret.
void on_mouse_down(const MouseFrame& f, const gui::MouseDown& ev, gui::Phase phase, gui::Window& w,
                   gui::App& app) {
    if (phase != gui::Phase::Bubble || !f.hitbox.is_hovered(w))
        return;
    if (ev.button == gui::MouseButton::Middle) {
        paste_primary_under(f, ev.position, w, app);
        return;
    }
    if (ev.button != gui::MouseButton::Left)
        return;
    if (!f.hitbox.is_hovered(w))
        return;
    gui::Point pt = ev.position;
    if (f.scrollbar && inside_inclusive(f.scrollbar->strip, pt)) {
        press_scrollbar(f, pt, app);
        return;
    }
    if (!f.text_hitbox.is_hovered(w))
        return;
    if (f.focus)
        f.focus.focus(w);
    f.editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        auto hit = offset_under(e, f, pt, cx);
        if (!hit)
            return;
        e.dragging = true;
        select_on_press(e, ev, *hit);
        // The pressed place is already in view. Revealing the caret would apply the margin and
        // shift the text under the pointer.
        e.autoscroll = false;
        e.restart_blink(cx);
        emit_kind(cx, EditorEvent::SelectionsChanged);
        cx.notify();
    });
}

// Moves the grabbed scrollbar thumb to the pointer.
void drag_scrollbar(Editor& e, const MouseFrame& f, float y, gui::Context<Editor>& cx) {
    float h = f.scrollbar ? f.scrollbar->thumb.size.height : 24.0f;
    // The pointer less the grab distance is the wanted thumb top, and its share of the free travel
    // is the position. In a view of 600 with a thumb of 60, grabbed 10 below its top, a pointer at
    // 280 gives 270 / 540, the middle of the document. This reverses the computation in
    // scrollbar_of.
    float ratio = std::clamp((y - f.bounds.top() - *e.scrollbar_grab) /
                                 std::max(f.bounds.size.height - h, 1.0f),
                             0.0f, 1.0f);
    std::size_t last = f.line_count == 0 ? 0 : f.line_count - 1;
    auto target = static_cast<std::size_t>(std::round(ratio * static_cast<float>(last)));
    e.scroll_line = std::min(target, last);
    e.scroll_row = 0;
    e.scroll_offset = 0;
    e.clamp_scroll(cx);
    cx.notify();
}

// Extends the primary selection to `offset`; a drag begun on a word or line grows by words or
// lines, keeping the unit it began on.
void drag_selection(Editor& e, std::size_t offset, gui::Context<Editor>& cx) {
    auto list = e.selections.selections;
    if (list.empty())
        return;
    std::size_t primary = std::min(e.selections.primary_index, list.size() - 1);
    text::Selection& sel = list[primary];
    const auto& b = e.buffer();
    if (e.word_drag_origin && e.word_drag_origin->end > e.word_drag_origin->start) {
        std::size_t s = e.word_drag_origin->start, en = e.word_drag_origin->end;
        std::size_t ls = b.text.line_of_offset(s);
        // The origin does not say whether it was a word or a line, so this is read from its
        // extent: it counts as a line when it crosses a line break or ends where its line ends.
        // The origin is not empty here, so `en - 1` cannot fall before it.
        bool is_line = ls != b.text.line_of_offset(en - 1) ||
                       en == (ls + 1 < b.line_count() ? b.line_start(ls + 1) : b.len());
        text::Range unit = is_line ? line_unit(b, offset) : text::movement::word_range(b, offset);
        // The anchor changes sides so that the first unit stays selected. With an origin of 10 to
        // 15, a drag back into a word over 3 to 7 selects from 15 to 3, and a drag on into a word
        // over 18 to 23 selects from 10 to 23.
        if (offset < s) {
            sel.anchor = en;
            sel.head = unit.start;
        } else {
            sel.anchor = s;
            sel.head = std::max(unit.end, offset);
        }
    } else {
        sel.head = offset;
    }
    sel.goal_x.reset();
    e.selections.set(std::move(list), primary);
    // The next frame then reveals the head, which scrolls the view when a drag goes past its edge.
    e.autoscroll = true;
    emit_kind(cx, EditorEvent::SelectionsChanged);
    cx.notify();
}

void on_mouse_move(const MouseFrame& f, const gui::MouseMove& ev, gui::Phase phase, gui::App& app) {
    if (phase != gui::Phase::Bubble)
        return;
    f.editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        // A grabbed thumb takes all movement before the text is considered. Hovering is not tested
        // for either drag, so both go on while the pointer is outside the element.
        if (e.scrollbar_grab) {
            drag_scrollbar(e, f, ev.position.y, cx);
            return;
        }
        if (!e.dragging || ev.pressed != gui::MouseButton::Left)
            return;
        if (auto hit = offset_under(e, f, ev.position, cx))
            drag_selection(e, *hit, cx);
    });
}

void on_mouse_up(const MouseFrame& f, gui::Phase phase, gui::App& app) {
    if (phase != gui::Phase::Bubble)
        return;
    f.editor.update(app, [](Editor& e, gui::Context<Editor>&) {
        // All drag state ends with any release, wherever the pointer is, so a release outside the
        // element does not leave a drag running.
        e.scrollbar_grab.reset();
        e.dragging = false;
        e.word_drag_origin.reset();
    });
}

// Scrolls sideways by `dx`, no further than the widest visible row needs.
void scroll_horizontally(Editor& e, const FrameLayout& layout, float dx, gui::Context<Editor>& cx) {
    std::size_t tab = tab_of(settings_of(cx.app()).config);
    auto& lc = *e.line_columns;
    double cell = std::max(layout.cell_width, 1.0f);
    // A long row is measured only up to the column this scroll could show: the width of a whole
    // line megabytes long would walk every cluster of it, a tenth of a second the first time.
    double reach = std::max(e.scroll_x - dx + layout.wrap_width, 0.0);
    // Four columns more than the scroll could show, matching the four cells of free space the
    // limit below grants past the widest row.
    std::size_t reach_column = static_cast<std::size_t>(std::ceil(reach / cell)) + 4;
    double widest = 0;
    for (const auto& row : layout.rows) {
        double right;
        if (row.aligned) {
            std::size_t end = e.buffer().text.line_content_end(row.line);
            display::Located at = lc.locate(e.buffer(), row.line, reach_column, true, tab);
            // When the lookup stops before the line's end the row reaches at least that column,
            // which is enough to allow this scroll. Otherwise the line ended first and its real
            // width counts.
            right = static_cast<double>(at.offset < end ? reach_column : at.column) * cell;
        } else {
            right = row.shaped.width();
        }
        widest = std::max(widest, right);
    }
    // With a widest row of 1000, a text width of 722 and cells of 8 the scroll may reach 310. Rows
    // that fit with room to spare give 0, which also brings back a scroll left over from longer
    // rows.
    double limit = std::max(widest - layout.wrap_width + 4.0 * layout.cell_width, 0.0);
    e.scroll_x = std::min(std::max(e.scroll_x - dx, 0.0), limit);
    cx.notify();
}

// Scrolls by `dy` pixels: whole rows move the top row, the rest stays as the sub-row offset.
void scroll_vertically(Editor& e, float rh, float dy, gui::Context<Editor>& cx) {
    // The loops below add or subtract the row height, so a height of zero or NaN would keep them
    // from ending.
    if (dy == 0 || !(rh > 0))
        return;
    std::pair before{e.scroll_line, e.scroll_row};
    // A positive `dy` moves towards the start. With rows of 20 and an offset of 5, a `dy` of -50
    // gives 55, which is two rows down and an offset of 15, while a `dy` of 12 gives -7, which is
    // one row up and an offset of 13.
    float p = e.scroll_offset - dy;
    long long n = 0;
    while (p >= rh) {
        p -= rh;
        ++n;
    }
    while (p < 0) {
        p += rh;
        --n;
    }
    e.scroll_offset = p;
    if (n != 0)
        e.scroll_rows(n, cx);
    std::pair after{e.scroll_line, e.scroll_row};
    // At the top there is no row left to go up to, yet the loop has already turned the remainder
    // into an offset from that missing row. Without the reset an upward scroll at the start would
    // shift the text down by a part of a row.
    if (n < 0 && before == std::pair<std::size_t, std::size_t>{0, 0} && after == before)
        e.scroll_offset = 0;
    e.clamp_scroll(cx);
    emit_kind(cx, EditorEvent::Scrolled);
    cx.notify();
}

void on_scroll_wheel(const MouseFrame& f, const gui::ScrollWheel& ev, gui::Phase phase,
                     gui::Window& w, gui::App& app) {
    if (phase != gui::Phase::Bubble || !f.hitbox.is_hovered(w))
        return;
    float dx, dy;
    if (auto* lines = std::get_if<gui::LineDelta>(&ev.delta)) {
        // A wheel that reports lines is converted with the row height of the painted frame, so one
        // line of the wheel is one row on screen.
        dx = lines->x * f.row_height;
        dy = lines->y * f.row_height;
    } else {
        gui::Point px = gui::scroll_pixels(ev.delta);
        dx = px.x;
        dy = px.y;
    }
    f.editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        // Single-line and AutoHeight editors leave the wheel alone. In a document the larger of
        // the two movements decides the direction and the other is dropped; under soft wrap all
        // scrolling is vertical, as there is nothing to the side.
        if (!e.mode().is_full())
            return;
        if (std::abs(dx) > std::abs(dy) && !e.soft_wrap)
            scroll_horizontally(e, *f.layout, dx, cx);
        else
            scroll_vertically(e, f.row_height, dy, cx);
    });
}

void register_mouse(gui::Window& window, std::shared_ptr<MouseFrame> f) {
    // Called at each paint with a new frame. The listeners capture it by shared pointer, so the
    // frame stays alive until the last of them is released.
    window.add_mouse_listener<gui::MouseDown>(
        [f](const gui::MouseDown& ev, gui::Phase phase, gui::Window& w, gui::App& app) {
            on_mouse_down(*f, ev, phase, w, app);
        });
    window.add_mouse_listener<gui::MouseMove>(
        [f](const gui::MouseMove& ev, gui::Phase phase, gui::Window&, gui::App& app) {
            on_mouse_move(*f, ev, phase, app);
        });
    window.add_mouse_listener<gui::MouseUp>([f](const gui::MouseUp&, gui::Phase phase, gui::Window&,
                                                gui::App& app) { on_mouse_up(*f, phase, app); });
    window.add_mouse_listener<gui::ScrollWheel>(
        [f](const gui::ScrollWheel& ev, gui::Phase phase, gui::Window& w, gui::App& app) {
            on_scroll_wheel(*f, ev, phase, w, app);
        });
}

} // namespace

} // namespace kiv::editor::element
