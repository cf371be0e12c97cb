// The editor element: metrics and layout, the viewport update (measurer, soft-wrap cache,
// highlighting, caret reveal, scroll clamp, search), row segments with the display windows of
// long lines, row shaping and decorations, paint, and the mouse.
#include "editor/element.h"

#include "testing/corvane_visible_probe.h"
#include "diagnostics/trace.h"
#include "config/settings.h"
#include "sys/log.h"
#include "text/movement.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>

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

std::size_t tab_of(const Config& config) {
    return static_cast<std::size_t>(std::max<std::uint64_t>(config.tab_size, 1));
}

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
    return std::round(std::max(size, 6.0f) * std::pow(1.1f, static_cast<float>(zoom)));
}

float editor_row_height(float factor, float font_size) {
    return std::round(std::max(factor, 1.0f) * font_size);
}

gui::Color color(const theme::Hsla& c) {
    return gui::hsla(c.h, c.s, c.l, c.a);
}

std::shared_ptr<const theme::Theme> current_theme(gui::App& app) {
    if (auto* settings = app.find_global<kiv::settings::Settings>(); settings && settings->theme)
        return settings->theme;
    static const auto fallback = std::make_shared<const theme::Theme>(theme::one_dark());
    return fallback;
}

display::LineColumns& line_columns(gui::App& app, const gui::Entity<Editor>& editor) {
    return *editor.read(app).line_columns;
}

Metrics compute_metrics(const Editor& editor, gui::Rect bounds, float cell_width,
                        const Config& config, int zoom) {
    Metrics m;
    m.font_size = editor_font_size(config.font_size, zoom);
    m.row_height = editor_row_height(config.line_height, m.font_size);
    m.cell_width = cell_width;
    bool document = editor.mode.is_full();
    m.gutter_shown = document && editor.gutter;
    m.gutter_columns = std::max<std::size_t>(digits(editor.buffer.line_count()), 2) + 3;
    m.gutter_width = m.gutter_shown ? static_cast<float>(m.gutter_columns) * cell_width : 0;
    m.text_x = m.gutter_width + (document ? 0.5f * cell_width : 6.0f);
    m.right_padding = document ? 10.0f : 0.0f;
    m.wrap_width = std::max(bounds.size.width - m.text_x - m.right_padding - cell_width, 20.0f);
    m.top_inset = editor.mode.kind == EditorModeKind::AutoHeight ? 2.0f : 0.0f;
    float q = (bounds.size.height - m.top_inset) / m.row_height;
    auto count = [](float v) -> std::size_t {
        if (!(v > 0))
            return 0;
        if (v >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
            return std::numeric_limits<std::uint32_t>::max();
        return static_cast<std::size_t>(v);
    };
    m.visible_rows = std::max<std::size_t>(count(std::ceil(q)), 1);
    m.full_rows = std::max<std::size_t>(count(std::floor(q)), 1);
    return m;
}

std::optional<std::size_t> offset_at_point(Editor& editor, display::LineColumns& columns,
                                           const FrameLayout& layout, gui::Point point,
                                           std::size_t tab) {
    if (layout.rows.empty())
        return std::nullopt;
    float yy = point.y - layout.origin.y;
    double xx = static_cast<double>(point.x) - layout.origin.x - layout.text_x + editor.scroll_x;
    const FrameRow* hit = nullptr;
    for (const auto& r : layout.rows) {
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
    const auto& buffer = editor.buffer;
    std::size_t offset;
    if (hit->aligned) {
        double column = xx / std::max(layout.cell_width, 1.0f);
        if (auto bidi = columns.bidi_layout(buffer, hit->line, tab))
            offset = display::offset_at_visual(columns, buffer, hit->line, *bidi, column, tab);
        else
            offset = columns.closest_offset(buffer, hit->line, tab, column);
    } else {
        double local = std::max(xx - hit->x, 0.0);
        std::size_t d = hit->shaped.nearest_index(static_cast<float>(local));
        std::size_t source = hit->display ? hit->display->to_source(d) : d;
        offset = hit->start + std::min(source, hit->end - hit->start);
    }
    if (below && hit->line + 1 >= buffer.line_count())
        offset = buffer.len();
    offset = std::min(offset, buffer.len());
    while (offset > 0 && !buffer.text.is_char_boundary(offset))
        --offset;
    return offset;
}

// ---------------------------------------------------------------------------------------------
// Layout request

gui::LayoutNode EditorElement::request_layout(gui::Window& window, gui::App& app) {
    const auto& settings = settings_of(app);
    float font = editor_font_size(settings.config.font_size, settings.zoom_steps);
    float row = editor_row_height(settings.config.line_height, font);
    const Editor& e = editor_.read(app);
    gui::Style style;
    style.width = gui::fraction(1);
    switch (e.mode.kind) {
    case EditorModeKind::Full:
        style.height = gui::fraction(1);
        style.grow = 1;
        break;
    case EditorModeKind::SingleLine:
        style.height = gui::px(row);
        break;
    case EditorModeKind::AutoHeight: {
        std::size_t n = std::min<std::size_t>(e.buffer.line_count(),
                                              std::max<std::size_t>(e.mode.max_lines, 1));
        n = std::max<std::size_t>(n, 1);
        style.height = gui::px(static_cast<float>(n) * row + 4);
        break;
    }
    }
    return window.request_layout(style, {});
}

// ---------------------------------------------------------------------------------------------
// Viewport update

namespace {

struct Viewport {
    std::vector<RowSpec> rows;
    bool focused = false, blink_on = false, pending = false;
};

// The number of soft-wrap rows of a line.
std::size_t rows_of(Editor& e, std::size_t line, gui::Context<Editor>& cx) {
    return e.soft_wrap ? e.wrap_breaks(line, cx).size() + 1 : 1;
}

void reveal_caret(Editor& e, const Metrics& m, gui::Context<Editor>& cx) {
    e.autoscroll = false;
    if (m.visible_rows == 0)
        return;
    std::size_t head = e.selections.primary().head;
    DisplayPosition pos = e.display_position(head, cx);
    std::size_t margin = m.visible_rows >= 9 ? 3 : 0;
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
        std::size_t cap = m.visible_rows + margin + 1;
        std::pair at = top;
        std::size_t lines = e.buffer.line_count();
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
            std::size_t above = m.visible_rows > margin + 1 ? m.visible_rows - margin - 1 : 0;
            if (above > 0)
                e.scroll_rows(-static_cast<long long>(above), cx);
        } else if (d + margin >= m.visible_rows) {
            e.scroll_rows(static_cast<long long>(d + margin - m.visible_rows + 1), cx);
            e.scroll_offset = 0;
        }
    }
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
    const auto& b = e.buffer;
    double cell = std::max(m.cell_width, 1.0f);
    double first_d = std::floor(e.scroll_x / cell);
    std::size_t first = first_d > 0 ? static_cast<std::size_t>(first_d) : 0;
    std::size_t shown = static_cast<std::size_t>(std::ceil(m.wrap_width / cell));
    std::size_t s_col = (first > 64 ? first - 64 : 0) / 64 * 64;
    std::size_t e_col = first + shown + 128;
    auto bidi = lc.bidi_layout(b, line, tab);
    if (!bidi) {
        auto s = lc.locate(b, line, s_col, true, tab);
        auto end = lc.locate(b, line, e_col, true, tab);
        out.push_back({s.offset, end.offset, s.column, s.column, std::nullopt});
        return;
    }
    std::size_t line_start = b.line_start(line);
    const auto& runs = bidi->runs;
    auto it =
        std::lower_bound(runs.begin(), runs.end(), s_col,
                         [](const display::BidiRun& r, std::size_t v) { return r.visual_end < v; });
    std::size_t before = out.size();
    for (; it != runs.end() && it->visual_start <= e_col; ++it) {
        std::size_t a = it->visual_start, bb = it->visual_end;
        if (a >= bb)
            continue;
        std::size_t w = bb - a;
        std::size_t lo = std::min(w, s_col > a ? s_col - a : 0);
        std::size_t hi = std::min(w, e_col > a ? e_col - a : 0);
        std::size_t c0, c1;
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
        std::size_t o0 = std::clamp(l0.offset, rs, re);
        std::size_t o1 = std::clamp(l1.offset, rs, re);
        // The columns of the located offsets, looked up again only where clamping moved them.
        std::size_t start_col =
            o0 == l0.offset ? l0.column : lc.locate(b, line, o0, false, tab).column;
        std::size_t end_col =
            o1 == l1.offset ? l1.column : lc.locate(b, line, o1, false, tab).column;
        std::size_t visual = it->rtl
                                 ? bb - std::min(bb, end_col - std::min(end_col, it->column_start))
                                 : a + (start_col - std::min(start_col, it->column_start));
        out.push_back({o0, o1, start_col, visual, it->rtl});
    }
    if (out.size() == before)
        out.push_back({line_start, line_start, 0, 0, false});
}

Viewport sync_viewport(Editor& e, display::LineColumns& lc, const Metrics& m, gui::Rect bounds,
                       std::size_t tab, gui::Context<Editor>& cx) {
    e.layout.visible_rows = m.visible_rows;
    e.layout.full_rows = m.full_rows;
    e.layout.row_height = m.row_height;
    e.layout.cell_width = m.cell_width;
    e.layout.origin = bounds.origin;
    e.layout.text_left = m.text_x;
    e.layout.text_width = m.wrap_width;
    float key = std::max(m.wrap_width, 40.0f);
    if (!e.wrap_width || std::abs(*e.wrap_width - key) > 0.5f) {
        e.wrap_width = key;
        e.row_cache.clear();
    }
    bool pending = false;
    if (e.highlighter.dirty())
        pending = !e.highlighter.update(e.buffer);
    pending = e.highlighter.continue_injections() || pending;
    if (e.autoscroll)
        reveal_caret(e, m, cx);
    e.clamp_scroll(cx);
    if (e.search_open)
        e.refresh_search(cx);

    Viewport out;
    out.rows.reserve(m.visible_rows + 2);
    std::size_t lines = e.buffer.line_count();
    std::size_t w0 = e.scroll_row;
    std::size_t i = 0;
    std::vector<display::DisplayWindow> segments;
    for (std::size_t line = e.scroll_line; line < lines && i <= m.visible_rows; ++line) {
        bool long_line = e.is_long_line(line);
        auto ranges = e.rows_for_line(line, cx);
        for (std::size_t r = w0; r < ranges.size() && i <= m.visible_rows; ++r) {
            segments.clear();
            if (long_line)
                long_segments(e, lc, line, m, tab, segments);
            else
                segments.push_back({ranges[r].start, ranges[r].end, 0, 0, std::nullopt});
            for (std::size_t k = 0; k < segments.size(); ++k)
                out.rows.push_back({line, r, i, segments[k], long_line, k == 0});
            ++i;
        }
        w0 = 0;
    }
    out.focused = e.focused;
    out.blink_on = e.cursor_visible;
    out.pending = pending;
    return out;
}

struct RowWindows {
    std::map<std::size_t, double> carets;
    std::map<std::size_t, display::SharedDisplay> displays;
};

RowWindows prepare_row_windows(Editor& e, display::LineColumns& lc,
                               const std::vector<RowSpec>& rows, std::size_t tab,
                               gui::Context<Editor>& cx) {
    RowWindows out;
    bool any_long = std::any_of(rows.begin(), rows.end(), [](auto& r) { return r.long_line; });
    if (!any_long) {
        lc.prune_windows({});
        return out;
    }
    for (const auto& s : e.selections.selections) {
        std::size_t h = s.head;
        std::size_t line = e.buffer.text.line_of_offset(std::min(h, e.buffer.len()));
        bool on_long = std::any_of(rows.begin(), rows.end(),
                                   [&](const RowSpec& r) { return r.line == line && r.long_line; });
        if (on_long)
            out.carets[h] = e.display_position(h, cx).x;
    }
    std::vector<display::LineColumns::WindowKey> keep;
    for (const auto& r : rows)
        if (r.long_line)
            keep.push_back({r.line, r.window.start, r.window.end});
    lc.prune_windows(keep);
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k].long_line)
            out.displays[k] = lc.display_window(e.buffer, rows[k].line, rows[k].window, tab);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Prepaint: rows and decorations

void EditorElement::prepaint(gui::Rect bounds, gui::Window& window, gui::App& app) {
    auto start = Clock::now();
    Prepaint p;
    p.hitbox = window.add_hitbox(bounds);
    const auto& settings = settings_of(app);
    const Config& config = settings.config;
    std::size_t tab = tab_of(config);
    p.theme = current_theme(app);
    const theme::Theme& theme = *p.theme;
    display::LineColumns& lc = line_columns(app, editor_);

    // The measurer follows the window's text system and the settings revision.
    float cell = editor_.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        if (!e.measurer || !e.measurer->window_text_system ||
            e.measurer_revision != settings.revision) {
            e.measurer = Measurer::make(cx.app(), true);
            e.measurer_revision = settings.revision;
            e.row_cache.clear();
        }
        return e.measurer->cell_width;
    });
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
    auto update_end = Clock::now();
    Clock::duration shaping{};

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
    p.layout = layout;
    p.focused = vp.focused;
    p.caret_visible = vp.blink_on;
    p.work_pending = vp.pending;

    Clock::duration highlight_time{};
    editor_.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
        const auto& buffer = e.buffer;
        const auto& rows = vp.rows;
        const Measurer& measurer = *e.measurer;
        gui::Font font = measurer.font;
        gui::Point origin = bounds.origin;
        std::vector<text::Selection> selections = e.selections.selections;
        double hscroll = e.scroll_x;
        float sub = e.scroll_offset;
        bool document = e.mode.is_full();
        p.revision = buffer.revision;
        p.highlight_generation = e.highlighter.generation();

        // Highlight spans of the visible byte ranges.
        std::vector<syntax::highlighter::HighlightSpan> spans;
        bool any_long = std::any_of(rows.begin(), rows.end(), [](auto& r) { return r.long_line; });
        if (any_long) {
            for (const auto& r : rows) {
                auto part = e.highlighter.highlights({r.window.start, r.window.end}, buffer);
                spans.insert(spans.end(), part.begin(), part.end());
            }
        } else if (!rows.empty() && rows.front().window.start < rows.back().window.end) {
            spans = e.highlighter.highlights({rows.front().window.start, rows.back().window.end},
                                             buffer);
        }
        std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
            return a.range.start < b.range.start;
        });
        highlight_time = Clock::now() - update_end;

        std::optional<std::pair<syntax::highlighter::Range, syntax::highlighter::Range>> brackets;
        if (selections.size() == 1 && selections[0].is_caret())
            brackets = e.highlighter.bracket_ranges_at(selections[0].head, buffer);
        std::size_t caret_line =
            buffer.text.line_of_offset(std::min(e.selections.primary().head, buffer.len()));
        bool show_matches = !e.search.query.empty() && (e.search_open || e.search.current) &&
                            !e.search.matches.empty();
        gui::Color text_color = color(theme.text);
        auto default_run = [&](std::size_t len) {
            gui::TextRun run;
            run.len = len;
            run.font = font;
            run.color = text_color;
            return run;
        };
        const std::string& ws = config.show_whitespace;
        bool ws_all = ws == "all", ws_selection = ws == "selection";
        float width_right = bounds.size.width;

        for (std::size_t k = 0; k < rows.size(); ++k) {
            const RowSpec& segment = rows[k];
            std::size_t s = segment.window.start, en = segment.window.end;
            FrameRow row;
            row.line = segment.line;
            row.wrap_row = segment.wrap_row;
            row.start = s;
            row.end = en;
            row.first_in_row = segment.first_in_row;
            row.rtl = segment.window.rtl.value_or(false);
            row.y = static_cast<float>(segment.row) * m.row_height + m.top_inset - sub;
            row.x = static_cast<double>(segment.window.visual_column) * m.cell_width;
            float top = origin.y + row.y;
            double row_x = origin.x + m.text_x + row.x - hscroll;
            std::size_t line_rows = 1;
            if (e.soft_wrap && e.row_cache.count(segment.line))
                line_rows = rows_of(e, segment.line, cx);

            // Display text.
            if (segment.long_line) {
                auto it = windows.displays.find(k);
                if (!invariant(it != windows.displays.end(), "display window of a long row"))
                    continue;
                row.display = it->second;
            } else {
                std::string source = buffer.text.text_in(s, en);
                std::size_t column = segment.window.visual_column;
                if (e.soft_wrap && s > buffer.line_start(segment.line))
                    column = lc.locate(buffer, segment.line, s, false, tab).column;
                row.display = std::make_shared<const display::DisplayText>(
                    display::DisplayText::make(source, tab, column));
            }
            const display::DisplayText& dt = *row.display;

            // Text runs.
            std::vector<gui::TextRun> runs;
            std::size_t covered = 0;
            auto push_run = [&](std::size_t a, std::size_t b, gui::TextRun run) {
                std::size_t da = dt.to_display(a - s), db = dt.to_display(b - s);
                if (db <= da)
                    return;
                run.len = db - da;
                covered += run.len;
                runs.push_back(std::move(run));
            };
            if (dt.prefix_len > 0) {
                runs.push_back(default_run(dt.prefix_len));
                covered += dt.prefix_len;
            }
            std::size_t cursor = s;
            auto first_span = std::partition_point(
                spans.begin(), spans.end(), [&](const auto& sp) { return sp.range.end <= s; });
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
                    push_run(cursor, a, default_run(0));
                std::size_t from = std::max(a, cursor), to = std::min(it->range.end, en);
                if (from < to) {
                    gui::TextRun styled = default_run(0);
                    if (auto style = theme.syntax_style(it->key)) {
                        styled.color = color(style->color);
                        styled.font.weight = style->weight;
                        styled.font.italic = style->style == theme::FontStyle::Italic;
                    }
                    push_run(from, to, styled);
                }
                cursor = std::max(cursor, to);
                if (it->range.end > en)
                    break;
            }
            if (cursor < en)
                push_run(cursor, en, default_run(0));
            if (covered < dt.text.size())
                runs.push_back(default_run(dt.text.size() - covered));

            auto shape_start = Clock::now();
            row.shaped =
                window.text_system().shape_line(gui::SharedText(dt.text), m.font_size, runs);
            if (segment.long_line) {
                row.shaped = display::align_to_columns(row.shaped, row.rtl, m.cell_width);
                row.aligned = true;
            }
            shaping += Clock::now() - shape_start;

            auto offset_x = [&](std::size_t pos) -> double {
                pos = std::clamp(pos, s, en);
                std::size_t d = dt.to_display(pos - s);
                if (row.aligned) {
                    std::size_t cells = 0, column = 0;
                    std::string_view text = dt.text;
                    for (std::size_t i = 0; i < d && i < text.size();) {
                        std::size_t n = display::first_cluster_end(text.substr(i));
                        std::size_t w = display::grapheme_width(text.substr(i, n), column, 1);
                        cells += w;
                        column += w;
                        i += n;
                    }
                    double x = static_cast<double>(cells) * m.cell_width;
                    return row.rtl ? row.shaped.width() - x : x;
                }
                return row.shaped.x_of_index(d);
            };
            auto rect = [&](double x0, double x1) {
                return gui::Rect{{static_cast<float>(row_x + std::min(x0, x1)), top},
                                 {static_cast<float>(std::abs(x1 - x0)), m.row_height}};
            };
            auto dots = [&](std::size_t a, std::size_t b) {
                std::string t = buffer.text.text_in(a, b);
                for (std::size_t i = 0; i < t.size(); ++i) {
                    if (t[i] != ' ' && t[i] != '\t')
                        continue;
                    double cx0 = offset_x(a + i), cx1 = offset_x(a + i + 1);
                    p.whitespace.push_back({{static_cast<float>(row_x + (cx0 + cx1) / 2 - 1),
                                             top + m.row_height / 2 - 1},
                                            {2, 2}});
                }
            };

            if (segment.first_in_row) {
                for (const auto& mark : e.external_changes)
                    if (mark.start <= segment.line && segment.line < mark.end) {
                        p.change_marks.push_back({{origin.x + 2, top}, {3, m.row_height}});
                        break;
                    }
                for (const auto& c : e.conflicts) {
                    if (segment.line < c.opener || segment.line > c.closer)
                        continue;
                    gui::Color band;
                    if (segment.line == c.opener || segment.line == c.separator ||
                        segment.line == c.closer)
                        band = color(theme.warning).faded(0.28f);
                    else if (segment.line < c.separator)
                        band = color(theme.accent).faded(0.16f);
                    else
                        band = color(theme.success).faded(0.16f);
                    p.conflict_rows.push_back(
                        {{{origin.x + m.gutter_width, top},
                          {width_right - m.gutter_width - m.right_padding, m.row_height}},
                         band});
                    break;
                }
            }
            for (const auto& sel : selections) {
                if (!sel.is_caret())
                    continue;
                std::size_t hl = buffer.text.line_of_offset(std::min(sel.head, buffer.len()));
                if (hl != segment.line)
                    continue;
                if (document && segment.first_in_row)
                    p.active_lines.push_back({{origin.x + m.gutter_width, top},
                                              {width_right - m.gutter_width - 10, m.row_height}});
                break;
            }
            std::size_t line_end = buffer.text.line_content_end(segment.line);
            for (const auto& sel : selections) {
                if (sel.is_caret())
                    continue;
                std::size_t a = sel.start(), b = sel.end();
                bool touches = (a <= en && b > s) || (s == en && b == s && a < s);
                if (!touches)
                    continue;
                double x0, x1;
                if (row.aligned) {
                    x0 = offset_x(a);
                    x1 = offset_x(b);
                    if (b > en && en == line_end)
                        x1 += (row.rtl ? -0.6 : 0.6) * m.cell_width;
                } else {
                    x0 = a > s ? offset_x(a) : 0;
                    x1 = b > en ? row.shaped.width() + 0.6 * m.cell_width : offset_x(b);
                }
                p.selections.push_back(rect(x0, x1));
                if (ws_selection && std::max(a, s) < std::min(b, en))
                    dots(std::max(a, s), std::min(b, en));
            }
            if (ws_all && s < en)
                dots(s, en);
            if (show_matches) {
                const auto& matches = e.search.matches;
                auto it = std::partition_point(matches.begin(), matches.end(),
                                               [&](const text::Range& r) { return r.end <= s; });
                for (; it != matches.end() && it->start < std::max(s + 1, en); ++it) {
                    std::size_t a = it->start, b = it->end;
                    if (b <= s)
                        continue;
                    double x0, x1;
                    if (row.aligned) {
                        x0 = offset_x(a);
                        x1 = offset_x(b);
                    } else {
                        x0 = a > s ? offset_x(a) : 0;
                        x1 = b < en ? offset_x(b) : row.shaped.width();
                    }
                    std::size_t j = static_cast<std::size_t>(it - matches.begin());
                    p.matches.push_back({rect(x0, x1), std::uint8_t(e.search.current == j)});
                }
            }
            if (brackets) {
                for (const auto& r : {brackets->first, brackets->second}) {
                    if (r.start >= s && r.start < std::max(s + 1, en) && r.start < buffer.len())
                        p.brackets.push_back(rect(offset_x(r.start), offset_x(r.end)));
                }
            }
            for (const auto& sel : selections) {
                std::size_t h = sel.head;
                if (row.aligned) {
                    if (!segment.first_in_row)
                        continue;
                    std::size_t hl = buffer.text.line_of_offset(std::min(h, buffer.len()));
                    auto it = windows.carets.find(h);
                    if (hl != segment.line || it == windows.carets.end())
                        continue;
                    float x = static_cast<float>(it->second - hscroll + m.text_x + origin.x);
                    p.carets.push_back({{x, top}, {2, m.row_height}});
                } else if ((s <= h && h < en) || (h == en && segment.wrap_row + 1 >= line_rows)) {
                    p.carets.push_back(
                        {{static_cast<float>(row_x + offset_x(h)), top}, {2, m.row_height}});
                }
            }
            if (segment.first_in_row && segment.wrap_row == 0) {
                if (document && config.indent_guides) {
                    auto indent = [&](std::size_t line) -> std::optional<std::size_t> {
                        std::size_t ls = buffer.line_start(line);
                        std::size_t ie = buffer.line_indent_end(line);
                        if (ie >= buffer.text.line_content_end(line))
                            return std::nullopt; // blank
                        return display_width(buffer.text.text_in(ls, ie), tab);
                    };
                    std::size_t w = 0;
                    if (auto own = indent(segment.line)) {
                        w = *own;
                    } else {
                        std::optional<std::size_t> above, below;
                        for (std::size_t d = 1; d <= 24 && d <= segment.line && !above; ++d)
                            above = indent(segment.line - d);
                        for (std::size_t d = 1;
                             d <= 25 && segment.line + d < buffer.line_count() && !below; ++d)
                            below = indent(segment.line + d);
                        if (above && below)
                            w = std::min(*above, *below);
                        else
                            w = above ? *above : below ? *below : 0;
                    }
                    if (w >= tab) {
                        for (std::size_t g = 0; g < w / tab; ++g) {
                            float x = static_cast<float>(origin.x + m.text_x +
                                                         g * tab * m.cell_width - hscroll);
                            if (x >= origin.x + m.text_x - 1)
                                p.indent_guides.push_back({{x, top}, {1, m.row_height}});
                        }
                    }
                }
                if (m.gutter_shown) {
                    if (config.line_numbers) {
                        std::size_t n = segment.line + 1;
                        if (config.relative_line_numbers && segment.line != caret_line)
                            n = segment.line > caret_line ? segment.line - caret_line
                                                          : caret_line - segment.line;
                        gui::TextRun run = default_run(0);
                        run.color =
                            color(segment.line == caret_line ? theme.editor_active_line_number
                                                             : theme.editor_line_number);
                        std::string digits_text = std::to_string(n);
                        run.len = digits_text.size();
                        auto shaped = window.text_system().shape_line(
                            gui::SharedText(digits_text), m.font_size, std::vector{run});
                        p.line_numbers.push_back({top, shaped});
                    }
                    float x = origin.x + m.gutter_width - 0.9f * m.cell_width;
                    for (const auto& h : e.diff_hunks) {
                        if (h.kind == DiffHunkKind::Deleted) {
                            if (h.start == segment.line)
                                p.diff_marks.push_back(
                                    {{{x - 1, top - 1}, {6, 3}}, color(theme.deleted)});
                        } else if (h.start <= segment.line && segment.line < h.end) {
                            p.diff_marks.push_back(
                                {{{x, top}, {3, m.row_height}},
                                 color(h.kind == DiffHunkKind::Added ? theme.created
                                                                     : theme.modified)});
                        }
                    }
                }
            }
            layout->rows.push_back(std::move(row));
        }

        if (buffer.len() == 0 && e.placeholder) {
            gui::TextRun run = default_run(e.placeholder->size());
            run.color = color(theme.text_placeholder);
            p.placeholder = window.text_system().shape_line(gui::SharedText(*e.placeholder),
                                                            m.font_size, std::vector{run});
        }
        std::size_t lines = buffer.line_count();
        if (document && lines >= m.visible_rows) {
            float H = bounds.size.height;
            float thumb_h =
                std::clamp(static_cast<float>(m.visible_rows) / static_cast<float>(lines) * H,
                           std::min(24.0f, H), H);
            float position = (static_cast<float>(e.scroll_line) + sub / m.row_height) /
                             static_cast<float>(std::max<std::size_t>(lines - 1, 1));
            float offset = std::clamp(position * (H - thumb_h), 0.0f, H - thumb_h);
            Scrollbar sb;
            sb.strip = {{bounds.right() - 10, bounds.top()}, {10, H}};
            sb.thumb = {{sb.strip.left() + 2, bounds.top() + offset}, {6, thumb_h}};
            p.scrollbar = sb;
        }
        p.text_area = {{origin.x + m.gutter_width, bounds.top()},
                       {bounds.size.width - m.right_padding - m.gutter_width, bounds.size.height}};
        if (vp.focused && (e.external_changes_flag || !e.external_changes.empty()) &&
            !layout->rows.empty())
            e.note_visible(layout->rows.front().line, layout->rows.back().line, cx.app().now(), cx);
    });
    // Inside the element's hitbox, so a press on the text is also a press on the element.
    window.with_hitbox_parent(p.hitbox, [&] { p.text_hitbox = window.add_hitbox(p.text_area); });

    auto total = Clock::now() - start;
    auto update_time = update_end - start;
    if (diagnostics::trace::active()) {
        const Editor& e = editor_.read(app);
        auto stream = e.highlighter.stream();
        auto rev = e.buffer.revision;
        diagnostics::trace::record("frame.prepaint", stream, rev, start, total);
        diagnostics::trace::record("frame.update", stream, rev, start, update_time);
        diagnostics::trace::record("frame.highlight", stream, rev, start + update_time,
                                   highlight_time);
        diagnostics::trace::record("frame.shaping_sum", stream, rev,
                                   start + update_time + highlight_time, shaping);
        p.syntax_settled = e.highlighter.is_settled();
    }
    if (total > std::chrono::milliseconds(3)) {
        auto log = kiv::sys::logger("kiv::editor::element");
        if (log->should_log(spdlog::level::debug)) {
            using ms = std::chrono::duration<double, std::milli>;
            log->debug("editor prepaint took {:.3f}ms for {} rows (update {:.3f}ms, highlight "
                       "{:.3f}ms, shaping {:.3f}ms)",
                       ms(total).count(), layout->rows.size(), ms(update_time).count(),
                       ms(highlight_time).count(), ms(shaping).count());
        }
    }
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

} // namespace

void EditorElement::paint(gui::Rect bounds, gui::Window& window, gui::App& app) {
    if (!prepaint_)
        return;
    Prepaint& p = *prepaint_;
    const theme::Theme& theme = *p.theme;
    const Metrics& m = p.metrics;

    gui::FocusHandle focus = editor_.read(app).focus_handle;
    bool have_focus = invariant(bool(focus), "editor focus handle");
    if (have_focus && editor_.read(app).focus_requested) {
        editor_.update(app, [](Editor& e, gui::Context<Editor>&) { e.focus_requested = false; });
        focus.focus(window);
    }
    // The window keeps one text-input client per frame, so only the focused editor registers:
    // a document painted after its find bar must not take the typing away from the query.
    if (have_focus && focus.is_focused(window))
        window.set_text_input(focus, bounds, input_client(editor_, app));
    window.set_cursor(gui::CursorStyle::IBeam, p.text_hitbox);

    bool document = editor_.read(app).mode.is_full();
    if (document) {
        fill(window, bounds, color(theme.editor_background));
        if (p.gutter_shown)
            fill(window, {bounds.origin, {m.gutter_width, bounds.size.height}},
                 color(theme.editor_gutter));
    }
    double hscroll = editor_.read(app).scroll_x;
    window.with_clip(bounds, [&] {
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
        for (const auto& row : p.layout->rows) {
            gui::Point at{static_cast<float>(bounds.left() + m.text_x + (row.x - hscroll)),
                          bounds.top() + row.y};
            (void)row.shaped.paint(at, m.row_height, window);
        }
        if (p.placeholder)
            (void)p.placeholder->paint({bounds.left() + m.text_x, bounds.top() + m.top_inset},
                                       m.row_height, window);
        if (p.focused && p.caret_visible) {
            for (const auto& r : p.carets)
                fill(window, r, color(theme.editor_cursor));
        } else if (!p.focused && document) {
            gui::Color c = color(theme.editor_cursor);
            for (const auto& r : p.carets) {
                gui::BoxPaint box;
                box.bounds = r;
                box.borders = gui::Sides<float>::all(1);
                box.border_color = c.faded(0.35f);
                window.paint_box(box);
            }
        }
        if (p.gutter_shown) {
            fill(window, {bounds.origin, {m.gutter_width, bounds.size.height}},
                 color(theme.editor_gutter));
            for (const auto& r : p.active_lines)
                fill(window, {{bounds.left(), r.top()}, {m.gutter_width, r.size.height}},
                     color(theme.editor_active_line));
            for (const auto& n : p.line_numbers) {
                float x = bounds.left() + m.gutter_width - 1.5f * m.cell_width - n.shaped.width();
                (void)n.shaped.paint({x, n.y}, m.row_height, window);
            }
            for (const auto& r : p.diff_marks)
                fill(window, r.rect, r.color);
        }
        for (const auto& r : p.change_marks)
            fill(window, r, color(theme.accent));
        if (p.scrollbar) {
            gui::Point mouse = window.mouse_position();
            const gui::Rect& s = p.scrollbar->strip;
            bool over = mouse.x >= s.left() && mouse.x <= s.right() && mouse.y >= s.top() &&
                        mouse.y <= s.bottom();
            gui::BoxPaint box;
            box.bounds = p.scrollbar->thumb;
            box.radii = gui::Corners<float>::all(3);
            box.background = color(over ? theme.scrollbar_thumb_hover : theme.scrollbar_thumb);
            window.paint_box(box);
        }
    });

    // The frame's rows become the editor's record for its own position queries.
    editor_.update(app, [&](Editor& e, gui::Context<Editor>&) {
        e.layout.rows.clear();
        for (const auto& row : p.layout->rows) {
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
    });
    if (p.work_pending)
        window.request_next_frame();

    auto frame = std::make_shared<MouseFrame>();
    frame->editor = editor_;
    frame->focus = focus;
    frame->hitbox = p.hitbox;
    frame->text_hitbox = p.text_hitbox;
    frame->bounds = bounds;
    frame->line_count = editor_.read(app).buffer.line_count();
    frame->row_height = m.row_height;
    frame->scrollbar = p.scrollbar;
    frame->layout = p.layout;
    register_mouse(window, std::move(frame));
    // The benchmark and diagnostics paint probes join here once those modes exist.
    {
        const Editor& e = editor_.read(app);
        corvane_visible::painted(editor_.id(), e.buffer.revision, p.layout->rows.size(),
                                 !e.highlighter.dirty(), app);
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
    std::size_t e = line + 1 < b.line_count() ? b.line_start(line + 1) : b.len();
    return {s, e};
}

void emit_kind(gui::Context<Editor>& cx, EditorEvent::Kind kind) {
    cx.emit(EditorEvent{kind, nullptr, 0, 0, {}});
}

void register_mouse(gui::Window& window, std::shared_ptr<MouseFrame> f) {
    window.add_mouse_listener<gui::MouseDown>([f](const gui::MouseDown& ev, gui::Phase phase,
                                                  gui::Window& w, gui::App& app) {
        if (phase != gui::Phase::Bubble || ev.button != gui::MouseButton::Left)
            return;
        if (!f->hitbox.is_hovered(w))
            return;
        gui::Point pt = ev.position;
        if (f->scrollbar && inside_inclusive(f->scrollbar->strip, pt)) {
            f->editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
                if (inside_inclusive(f->scrollbar->thumb, pt)) {
                    e.scrollbar_grab = pt.y - f->scrollbar->thumb.top();
                    return;
                }
                float ratio =
                    std::clamp((pt.y - f->bounds.top()) / f->bounds.size.height, 0.0f, 1.0f);
                auto target = static_cast<std::size_t>(ratio * static_cast<float>(f->line_count));
                e.scroll_line = f->line_count == 0 ? 0 : std::min(target, f->line_count - 1);
                e.scroll_row = 0;
                e.scroll_offset = 0;
                e.clamp_scroll(cx);
                cx.notify();
            });
            return;
        }
        if (!f->text_hitbox.is_hovered(w))
            return;
        if (f->focus)
            f->focus.focus(w);
        f->editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
            std::size_t tab = tab_of(settings_of(cx.app()).config);
            auto& lc = *e.line_columns;
            auto hit = offset_at_point(e, lc, *f->layout, pt, tab);
            if (!hit)
                return;
            std::size_t offset = *hit;
            e.dragging = true;
            int k = ((ev.click_count - 1) % 3 + 3) % 3;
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
                    list[primary].head = offset;
                    list[primary].goal_x.reset();
                    e.selections.set(std::move(list), primary);
                    e.word_drag_origin.reset();
                } else if (ev.mods.alt) {
                    add_primary(offset, offset);
                    e.word_drag_origin = text::Range{offset, offset};
                } else {
                    e.selections.set_single(text::Selection::caret(offset));
                    e.word_drag_origin = text::Range{offset, offset};
                }
            } else {
                text::Range unit = k == 1 ? text::movement::word_range(e.buffer, offset)
                                          : line_unit(e.buffer, offset);
                if (ev.mods.alt)
                    add_primary(unit.start, unit.end);
                else
                    e.selections.set_single({unit.start, unit.end, std::nullopt});
                e.word_drag_origin = unit;
            }
            e.autoscroll = false;
            e.restart_blink(cx);
            emit_kind(cx, EditorEvent::SelectionsChanged);
            cx.notify();
        });
    });

    window.add_mouse_listener<gui::MouseMove>(
        [f](const gui::MouseMove& ev, gui::Phase phase, gui::Window&, gui::App& app) {
            if (phase != gui::Phase::Bubble)
                return;
            f->editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
                if (e.scrollbar_grab) {
                    float h = f->scrollbar ? f->scrollbar->thumb.size.height : 24.0f;
                    float ratio = std::clamp((ev.position.y - f->bounds.top() - *e.scrollbar_grab) /
                                                 std::max(f->bounds.size.height - h, 1.0f),
                                             0.0f, 1.0f);
                    std::size_t last = f->line_count == 0 ? 0 : f->line_count - 1;
                    auto target =
                        static_cast<std::size_t>(std::round(ratio * static_cast<float>(last)));
                    e.scroll_line = std::min(target, last);
                    e.scroll_row = 0;
                    e.scroll_offset = 0;
                    e.clamp_scroll(cx);
                    cx.notify();
                    return;
                }
                if (!e.dragging || ev.pressed != gui::MouseButton::Left)
                    return;
                std::size_t tab = tab_of(settings_of(cx.app()).config);
                auto& lc = *e.line_columns;
                auto hit = offset_at_point(e, lc, *f->layout, ev.position, tab);
                if (!hit)
                    return;
                std::size_t offset = *hit;
                auto list = e.selections.selections;
                if (list.empty())
                    return;
                std::size_t primary = std::min(e.selections.primary_index, list.size() - 1);
                text::Selection& sel = list[primary];
                const auto& b = e.buffer;
                if (e.word_drag_origin && e.word_drag_origin->end > e.word_drag_origin->start) {
                    std::size_t s = e.word_drag_origin->start, en = e.word_drag_origin->end;
                    std::size_t ls = b.text.line_of_offset(s);
                    bool is_line = ls != b.text.line_of_offset(en - 1) ||
                                   en == (ls + 1 < b.line_count() ? b.line_start(ls + 1) : b.len());
                    text::Range unit =
                        is_line ? line_unit(b, offset) : text::movement::word_range(b, offset);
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
                e.autoscroll = true;
                emit_kind(cx, EditorEvent::SelectionsChanged);
                cx.notify();
            });
        });

    window.add_mouse_listener<gui::MouseUp>(
        [f](const gui::MouseUp&, gui::Phase phase, gui::Window&, gui::App& app) {
            if (phase != gui::Phase::Bubble)
                return;
            f->editor.update(app, [](Editor& e, gui::Context<Editor>&) {
                e.scrollbar_grab.reset();
                e.dragging = false;
                e.word_drag_origin.reset();
            });
        });

    window.add_mouse_listener<gui::ScrollWheel>([f](const gui::ScrollWheel& ev, gui::Phase phase,
                                                    gui::Window& w, gui::App& app) {
        if (phase != gui::Phase::Bubble || !f->hitbox.is_hovered(w))
            return;
        float dx, dy;
        if (auto* lines = std::get_if<gui::LineDelta>(&ev.delta)) {
            dx = lines->x * f->row_height;
            dy = lines->y * f->row_height;
        } else {
            gui::Point px = gui::scroll_pixels(ev.delta);
            dx = px.x;
            dy = px.y;
        }
        f->editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
            if (!e.mode.is_full())
                return;
            const FrameLayout& layout = *f->layout;
            if (std::abs(dx) > std::abs(dy) && !e.soft_wrap) {
                std::size_t tab = tab_of(settings_of(cx.app()).config);
                auto& lc = *e.line_columns;
                double widest = 0;
                for (const auto& row : layout.rows) {
                    double right;
                    if (row.aligned) {
                        std::size_t end = e.buffer.text.line_content_end(row.line);
                        right = static_cast<double>(
                                    lc.locate(e.buffer, row.line, end, false, tab).column) *
                                layout.cell_width;
                    } else {
                        right = row.shaped.width();
                    }
                    widest = std::max(widest, right);
                }
                double limit = std::max(widest - layout.wrap_width + 4.0 * layout.cell_width, 0.0);
                e.scroll_x = std::min(std::max(e.scroll_x - dx, 0.0), limit);
                cx.notify();
                return;
            }
            float rh = f->row_height;
            if (dy == 0 || !(rh > 0))
                return;
            std::pair before{e.scroll_line, e.scroll_row};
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
            if (n < 0 && before == std::pair<std::size_t, std::size_t>{0, 0} && after == before)
                e.scroll_offset = 0;
            e.clamp_scroll(cx);
            emit_kind(cx, EditorEvent::Scrolled);
            cx.notify();
        });
    });
}

} // namespace

} // namespace kiv::editor::element
