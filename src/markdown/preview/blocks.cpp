/*
 * Turns parsed markdown blocks into GUI elements. Control enters at render_block_at and goes to
 * render_value, which picks a renderer by the block's kind; quotes, callouts, footnotes and list
 * items come back to render_value for their children, one depth deeper. Along that path travels a
 * line shift, the sum of what the handles above add to stored lines, and element ids and click
 * handlers use the shifted line. While building, the renderers also attach anchor keys made from
 * addresses inside the document, under which laid-out bounds are recorded for scroll anchoring.
 * Tables work in two stages: column widths and row heights are computed first, and a body row's
 * elements are built in prepaint only when the row meets the clip.
 */
#include "markdown/preview/blocks.h"

#include "markdown/diagram/cache.h"
#include "markdown/diagram/style.h"
#include "markdown/preview/edits.h"
#include "markdown/preview/inline.h"
#include "markdown/preview/links.h"
#include "markdown/preview/preview.h"
#include "markdown/preview/selection.h"
#include "markdown/words.h"
#include "ui/views/icons.h"

#include <gui/window.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kiv::markdown::preview {

using namespace render;
using gui::Div;
using gui::div;
using gui::ElementId;
using gui::ElementPtr;
using gui::px;
using gui::rem;

namespace {

// The identity of an element of a block: its kind and depth in the name, the block's line as the
// number, so that no two elements of one frame share one.
ElementId eid(std::string_view name, std::uint64_t line, unsigned depth) {
    // Callers pass the stored line plus the shift from above, so eid("inl", 12, 1) is named
    // "inl/1" with the number 12. Where several elements share a line and a depth, as chips and
    // table cells do, an index has to go into the name as well.
    return ElementId(fmt::format("{}/{}", name, depth), line);
}

// A table's text size (0.875 rem) and its cells' side padding.
constexpr float TABLE_TEXT_PX = 14;
// Counted on both sides in a column's floor and taken off again when LazyRow measures text, so the
// padding set on the cells in TableRows::row has to stay this same value.
constexpr float CELL_PADDING_X = 10;

// One block whose handles above add `above` to the lines stored in it.
ElementPtr render_value(const Block& b, const Style& s, unsigned depth, bool first,
                        std::uint64_t above, gui::Window& w, gui::App& app);

// A box that records the bounds of its first child under `key` once laid out.
Div register_visual(Div box, const Style& style, AnchorKey key,
                    std::optional<AnchorGeometry> measured = std::nullopt) {
    // Without a registry in the style the box comes back unchanged. With one, the callback holds
    // its own copies of the registry handle, key and measurement, because it runs at layout time,
    // after this call has returned. Callers add the content after this call, and it must be the
    // first child, since only that one is recorded.
    if (auto reg = style.visual_anchor_layouts)
        box.on_children_placed(
            [reg, key, measured](std::span<const gui::Rect> rects, gui::Window&, gui::App&) {
                // A box without children reports no bounds; front() on an empty span would be
                // undefined.
                if (!rects.empty())
                    (*reg)[key] = VisualAnchorLayout{measured, rects.front()};
            });
    return box;
}

// `shift`: what the handles above the blocks add to their lines.
ElementPtr children_of(const Blocks& blocks, const Style& style, unsigned depth,
                       std::uint64_t shift, gui::Window& w, gui::App& app, Div box) {
    // The depth goes up by one so that a child on the same line as its parent gets a different id.
    // Passing false for `first` keeps the top margin of a heading that opens a quote or callout.
    for (const auto& child : blocks)
        box.child(render_value(child, style, depth + 1, false, shift, w, app));
    return box;
}

// The size is the style's text size times a factor for the level, and the line height is 1.3 times
// that: with a text size of 16, level 2 gives 24.8 px on lines of about 32.2 px. The first block
// drops its top margin so that the page does not start with a gap.
ElementPtr heading(const Heading& h, const Style& s, unsigned depth, bool first,
                   std::uint64_t shift) {
    static constexpr float SCALE[] = {2.0f, 1.55f, 1.3f, 1.12f, 1.0f, 1.0f};
    // The clamp keeps a level below 1 or above 6 inside the six-entry table; level 0 is drawn as
    // level 1 and level 9 as level 6.
    const float size = s.text_size * SCALE[std::clamp<int>(h.level, 1, 6) - 1];
    Div box = div();
    box.w_full()
        .margin_top(px(first          ? 0
                       : h.level <= 2 ? 22
                                      : 16))
        .margin_bottom(px(10))
        .text_size(px(size))
        .line_height(px(size * 1.3f))
        .font_weight(700);
    if (h.level <= 2)
        box.padding_bottom(px(6))
            .border_sides({0, 0, 1, 0})
            .border_color(tc(s.theme->border_variant));
    box.child(render_inlines(h.runs, s, eid("inl", h.line + shift, depth), tc(s.theme->text), true,
                             true));
    return box;
}

// Paragraphs standing directly in a list item do not come through here: list_block draws them
// itself, without the bottom margin and in the item's colour.
ElementPtr paragraph(const Paragraph& p, const Style& s, unsigned depth, std::uint64_t shift) {
    return div().w_full().margin_bottom(px(12)).child(render_inlines(
        p.runs, s, eid("inl", p.line + shift, depth), tc(s.theme->text), false, true));
}

// Needs the Block as well as the Callout, because the title's anchor key is made from the block's
// address. Icon, title, tint and left bar all take the one colour that callout_look picks for the
// kind.
ElementPtr callout(const Block& b, const Callout& c, const Style& s, unsigned depth,
                   std::uint64_t shift, gui::Window& w, gui::App& app) {
    auto [icon_name, color] = callout_look(c.kind, *s.theme);
    gui::Font title_font = s.text_font;
    title_font.weight = 600;
    Div header = div();
    header.flex_row()
        .items_center()
        .gap(px(6))
        .margin_bottom(px(c.children.empty() ? 0 : 6))
        .text_color(color)
        .font_weight(600)
        .child(ui::icon_sized(icon_name, color, 15))
        .child(render_plain_text(callout_title(c), AnchorKey{2, &b},
                                 eid("callout-title", c.line + shift, depth), title_font, color,
                                 s));
    Div box = div();
    box.w_full()
        .margin_bottom(px(12))
        .rounded(6)
        .bg(color.with_alpha(color.a * 0.08f))
        .border_sides({0, 0, 0, 3})
        .border_color(color)
        .padding_y(px(8))
        .padding_x(px(14))
        .child(std::move(header));
    return children_of(c.children, s, depth, shift, w, app, std::move(box));
}

// Each item becomes a row of a marker and a body column. The marker is a number, a bullet or a
// checkbox, and a checkbox replaces the number even in an ordered list. Blocks inside an item are
// rendered recursively, except direct paragraphs, which are drawn here so that they can take the
// item's colour and carry its reference chips.
ElementPtr list_block(const List& list, const Style& s, unsigned depth, std::uint64_t shift,
                      gui::Window& w, gui::App& app) {
    const theme::Theme& t = *s.theme;
    Div container = div();
    // A nested list keeps only 2 px below it, so that the items after it stay close; the full 12
    // px separates a top-level list from the next block.
    container.w_full().flex_col().gap(px(3)).margin_bottom(px(depth == 0 ? 12 : 2));
    for (std::size_t n = 0; n < list.items.size(); ++n) {
        const ListItem& item = list.items[n];
        const std::uint64_t item_line = item.line + shift;
        Div row = div();
        row.w_full().flex_row().items_start().gap(px(6));
        if (!item.ticked) {
            // Numbers count on from the list's start whatever the source wrote for later items: a
            // list starting at 3 shows "5." for its third item. The start is widened to 64 bits
            // before the addition. The number column has a minimum width rather than a fixed one,
            // so long numbers widen it instead of being cut.
            if (list.ordered)
                row.child(
                    div()
                        .min_width(px(20))
                        .flex_none()
                        .text_align(gui::TextAlign::Right)
                        .text_color(tc(t.text_muted))
                        .child(gui::SharedText(fmt::format("{}.", std::uint64_t(list.start) + n))));
            else
                row.child(div()
                              .width(px(20))
                              .flex_none()
                              .text_align(gui::TextAlign::Center)
                              .text_color(tc(t.text_muted))
                              .child(gui::SharedText("\u2022")));
        } else {
            // `ticked` has three states: absent for a plain item, false for an open task and true
            // for a done one. This branch runs only when it is present, so the dereference holds.
            const bool checked = *item.ticked;
            Div box = div();
            box.id(eid("task", item_line, depth))
                .width(px(14))
                .height(px(14))
                .flex_none()
                .margin_top(px(5))
                .rounded(4)
                .border(1)
                .border_color(checked ? tc(t.accent) : tc(t.border))
                .items_center()
                .justify_center();
            if (checked)
                box.bg(tc(t.accent)).child(ui::icon_sized("check", tc(t.editor_background), 11));
            // Without a preview handle there is nobody to send the click to, so the box is drawn
            // but has no hover, cursor or handler.
            if (s.preview) {
                // The handler runs long after this call, so it owns a copy of the preview handle
                // and of the line. The line is the shifted one, the same number the element's id
                // carries; the line stored in the item would miss the shift of the handles above.
                box.cursor(gui::CursorStyle::PointingHand)
                    .hover([c = tc(t.accent)](gui::Style& st) { st.border_color = c; })
                    .on_mouse_down(gui::MouseButton::Left, [preview = *s.preview, line = item_line](
                                                               const gui::MouseDown&, gui::Window&,
                                                               gui::App& a) {
                        (void)preview.update(
                            a, [&](MarkdownPreview& p, gui::Context<MarkdownPreview>& cx) {
                                p.toggle_task(line, cx);
                            });
                        // Ends the event here, so that a click on the checkbox does not also act
                        // as a mouse press on the elements around it.
                        a.stop_propagation();
                    });
            }
            row.child(std::move(box));
        }
        Div body = div();
        // A flex child does not shrink below its content's minimum width by default; the zero
        // minimum lets long text wrap inside the body instead of pushing the row wider than the
        // list.
        body.flex_1().min_width(px(0)).flex_col();
        // Only the item's own paragraphs take this colour; nested blocks go through render_value
        // and choose their own.
        const gui::Color base = item.ticked && *item.ticked ? tc(t.text_muted) : tc(t.text);
        // Chips go beside the item's first direct paragraph and nowhere else. The flag stops a
        // second paragraph from repeating them, which would also register the same anchor keys
        // twice.
        bool chips_placed = false;
        for (const auto& child : item.blocks) {
            const auto* para = child.get<Paragraph>();
            if (!para) {
                // Passes the plain shift, because render_value adds the child's own line_shift
                // itself. The paragraph path below skips render_value and so has to add it by
                // hand.
                body.child(render_value(child, s, depth + 1, false, shift, w, app));
                continue;
            }
            const bool carries = !chips_placed && !item.refs.empty();
            // The id uses depth + 1 and the fully shifted line, exactly what render_value and
            // paragraph() would have produced for this child.
            ElementPtr text = render_inlines(
                para->runs, s, eid("inl", para->line + shift + child.line_shift(), depth + 1), base,
                false, !carries);
            if (!carries) {
                body.child(div().w_full().child(std::move(text)));
                continue;
            }
            chips_placed = true;
            Div chips_row = div();
            chips_row.w_full().flex_row().flex_wrap().items_center().gap(px(6)).child(
                div().min_width(px(0)).child(std::move(text)));
            // `ref` has to stay a reference into item.refs: its address is the chip's anchor key,
            // and a copy made in the loop would give an address that means nothing after the
            // iteration. The click handler, by contrast, captures a copy of the value.
            for (std::size_t i = 0; i < item.refs.size(); ++i) {
                const TaskRef& ref = item.refs[i];
                // A reference with no known state yet is passed on as a null pointer, and ref_look
                // still yields an icon, a colour and a label for the chip.
                auto it = s.task_states->find(ref);
                RefLook look = ref_look(ref, it == s.task_states->end() ? nullptr : &it->second, t);
                Div chip = div();
                // All chips of an item share its line, so the index in the name is what tells them
                // apart.
                chip.id(ElementId(fmt::format("task-ref/{}/{}", depth, i), item_line))
                    .flex_row()
                    .items_center()
                    .flex_none()
                    .gap(px(4))
                    .padding_x(px(6))
                    .padding_y(px(1))
                    .rounded(6)
                    .bg(look.color.with_alpha(look.color.a * 0.12f))
                    .text_size(px(s.text_size * 0.78f))
                    .text_color(look.color)
                    .child(ui::icon_sized(look.icon, look.color, 11))
                    .child(
                        div().font_family(s.code_font.family).child(gui::SharedText(look.label)));
                if (look.state)
                    chip.child(gui::SharedText(*look.state));
                if (look.title) {
                    // Cuts by characters and not bytes: a title of 60 characters keeps its first
                    // 48 and gains an ellipsis. char_offset turns the count into a byte position,
                    // so a multi-byte character is not split.
                    std::string title = *look.title;
                    if (characters(title).size() > 48)
                        title = title.substr(0, char_offset(title, 48)) + "\u2026";
                    chip.child(div().text_color(tc(t.text_muted)).child(gui::SharedText(title)));
                }
                // Only references to requests can be opened; other chips are plain labels without
                // a hover or a handler.
                if (ref.is_request() && s.preview) {
                    chip.cursor(gui::CursorStyle::PointingHand)
                        .hover([c = look.color.with_alpha(look.color.a * 0.22f)](gui::Style& st) {
                            st.background = c;
                        })
                        .on_mouse_down(gui::MouseButton::Left, [preview = *s.preview,
                                                                ref](const gui::MouseDown&,
                                                                     gui::Window&, gui::App& a) {
                            (void)preview.update(
                                a, [&](MarkdownPreview& p, gui::Context<MarkdownPreview>& cx) {
                                    p.open_request(ref, std::nullopt, cx);
                                });
                            a.stop_propagation();
                        });
                }
                if (auto reg = s.visual_anchor_layouts) {
                    // Bounds are reported for a box's children, so the chip needs a parent of its
                    // own to be measured alone. The wrapper takes the chip's place as the flex
                    // item and therefore also refuses to shrink.
                    Div wrap = div();
                    wrap.flex_none().on_children_placed(
                        [reg, key = AnchorKey{2, &ref}](std::span<const gui::Rect> rects,
                                                        gui::Window&, gui::App&) {
                            if (rects.empty())
                                return;
                            gui::Rect r = rects.front();
                            // Grows the band by 3 px on each side, half of the 6 px gap between
                            // wrapped lines, so that chips of equal height on neighbouring lines
                            // leave no unclaimed strip between them. A chip at y 100 with height
                            // 20 is registered from 97 to 123.
                            r.origin.y -= 3;
                            r.size.height += 6;
                            (*reg)[key] = VisualAnchorLayout{std::nullopt, r};
                        });
                    wrap.child(std::move(chip));
                    chips_row.child(std::move(wrap));
                } else {
                    chips_row.child(std::move(chip));
                }
            }
            // The item's address is the key for the whole line of text and chips, next to the
            // separate key of each chip. The child is added after registering, and as the only
            // child it is the one recorded.
            body.child(register_visual(std::move(div().w_full()), s, AnchorKey{2, &item})
                           .child(std::move(chips_row)));
        }
        row.child(std::move(body));
        container.child(std::move(row));
    }
    return container;
}

// The widest word of each column in the table's text, for a floor under its width: text breaks
// inside a word when its box is narrower, and a column weighted far below a long neighbour would
// otherwise break its short words letter by letter. Shaped lines are cached across frames.
std::vector<float> widest_words(const Table& table, std::size_t columns, const Style& s,
                                gui::TextSystem& text_system) {
    // A column without a word stays at 0, and its floor then comes from padding and border alone.
    std::vector<float> out(columns, 0.0f);
    // Header weight and code font both measure at least as wide as the body text.
    gui::TextRun bold;
    bold.font = s.text_font;
    bold.font.weight = 600;
    gui::TextRun code;
    code.font = s.code_font;
    // Goes through every run of every cell, taking the larger width per column. Words are split
    // within a run, so a word whose letters are spread over differently styled runs is measured in
    // its parts.
    auto measure = [&](const std::vector<Cell>& cells) {
        for (std::size_t col = 0; col < cells.size() && col < columns; ++col)
            for (const auto& run : cells[col]) {
                gui::TextRun& look = run.code ? code : bold;
                for (std::string_view word : split_words(run.text)) {
                    // One run object is reused for each word, and its length has to cover exactly
                    // the bytes of the text being shaped.
                    look.len = word.size();
                    const float w = text_system
                                        .shape_line(gui::SharedText(std::string(word)),
                                                    TABLE_TEXT_PX, {&look, 1})
                                        .width();
                    out[col] = std::max(out[col], w);
                }
            }
    };
    measure(table.header);
    for (const auto& row : table.rows)
        measure(row);
    return out;
}

// What every row of a table shares: its column weights and their sum, and the floors under the
// columns' widths.
struct TableLook {
    // One weight per column as column_weights gives them, 3 to 40 each. `words` has the same
    // length, and share() and floor() index both without a check.
    std::vector<std::size_t> weights;
    // Kept at 1 or more, because share() divides by it.
    std::size_t total = 1;
    std::vector<float> words;

    // The shares of all columns add up to 1, so the bases made from them fill the row's width.
    float share(std::size_t col) const { return float(weights[col]) / float(total); }
    // The widest word rounded up, the padding on both sides, and 1 px for the cell's right border:
    // a word of 41.3 px gives 42 + 20 + 1 = 63. Rounding down could leave the word a fraction too
    // wide for its box and break it.
    float floor(std::size_t col) const { return std::ceil(words[col]) + CELL_PADDING_X * 2 + 1; }
};

// A cell's padding above and below, and a row's bottom border.
constexpr float CELL_PADDING_Y = 6;
// Drawn under each body row by TableRows::row and added to the measured height by LazyRow; if the
// two differed, rows would be laid out at one height and drawn at another.
constexpr float ROW_BORDER = 1;

// The widths of a row's cells across `width`: their shares of it, none below its floor, the others
// giving way in proportion to their shares. The same arithmetic, in the same order, as the flex
// layout of the row's cells, so that a row measured from it is as tall as the row laid out.
std::vector<float> cell_widths(const TableLook& look, float width) {
    // Two columns with shares 0.1 and 0.9, floors 63 and 50 and a width of 300 start from bases 30
    // and 270. The first is raised to 63 and frozen; the 33 px it takes come off the second,
    // giving 63 and 237. When the floors alone exceed the width, they are returned as they are and
    // the row is wider than asked.
    const std::size_t n = look.weights.size();
    std::vector<float> basis(n), floor(n), size(n), want(n);
    std::vector<char> frozen(n);
    float sum_hypo = 0;
    for (std::size_t c = 0; c < n; ++c) {
        basis[c] = look.share(c) * width;
        floor[c] = look.floor(c);
        size[c] = std::max(basis[c], floor[c]);
        sum_hypo += size[c];
    }
    // The bases already add up to the width and floors only raise them, so a smaller sum comes
    // from rounding alone.
    if (sum_hypo < width)
        return size; // nothing grows
    // A column held up by its floor has nothing to give, so it is out of the sharing from the
    // start.
    for (std::size_t c = 0; c < n; ++c)
        frozen[c] = basis[c] < size[c];
    // A round that does not settle freezes at least one more column, so n + 1 rounds are enough
    // and the loop cannot run on.
    for (std::size_t round = 0; round <= n; ++round) {
        float used = 0, sum_scaled = 0;
        bool any = false;
        for (std::size_t c = 0; c < n; ++c) {
            // Unfrozen columns count with their basis and not with the size from the last round:
            // each round shares the space out afresh.
            used += frozen[c] ? size[c] : basis[c];
            if (!frozen[c]) {
                any = true;
                sum_scaled += basis[c];
            }
        }
        if (!any)
            break;
        // Zero or negative apart from rounding: the amount the unfrozen columns have to give up
        // together.
        const float free = width - used;
        float violation = 0;
        for (std::size_t c = 0; c < n; ++c) {
            if (frozen[c])
                continue;
            want[c] = basis[c];
            // Skips the division when the remaining bases are all zero.
            if (sum_scaled > 0)
                want[c] += free * 1.0f * basis[c] / sum_scaled;
            size[c] = std::max(want[c], floor[c]);
            violation += size[c] - want[c];
        }
        // No violation means that no floor had to lift a column in this round, so the sizes add up
        // and are final.
        const bool settled = std::abs(violation) < 0.001f;
        // Freezes the columns that hit their floor and lets the rest share again. With bases 30,
        // 90 and 180, floors 63, 85 and 60 and a width of 300, the first round wants 79 for the
        // second column and lifts it to 85; the next round takes the missing 6 px from the third,
        // for 63, 85 and 152.
        for (std::size_t c = 0; c < n; ++c)
            if (!frozen[c] && (settled || (violation > 0 && size[c] > want[c]) ||
                               (violation < 0 && size[c] < want[c])))
                frozen[c] = true;
        if (settled)
            break;
    }
    return size;
}

// The rows of one table: row 0 is the header, the body rows count from 1. Body rows are built
// in prepaint, after the caller's document and style may be gone: the rows share the table's
// value and a copy of the style.
class TableRows {
public:
    // Depth and shift are kept because the ids of cells built later, in prepaint, need them as
    // much as those of the header built at once.
    TableRows(std::shared_ptr<const Table> table, std::shared_ptr<const Style> style,
              unsigned depth, std::uint64_t shift, std::shared_ptr<const TableLook> look)
        : table_(std::move(table)), style_(std::move(style)), depth_(depth), shift_(shift),
          look_(std::move(look)) {}

    const Table& table() const { return *table_; }
    const Style& style() const { return *style_; }
    const TableLook& look() const { return *look_; }
    // `row` must be at most the number of body rows; there is no check. The result may have fewer
    // or more cells than the table has columns.
    const std::vector<Cell>& cells(std::size_t row) const {
        return row == 0 ? table_->header : table_->rows[row - 1];
    }

    // Builds the real elements of one row, for the header at once and for body rows on demand. It
    // walks the columns and not the cells, so a short row still gets empty cells and its vertical
    // borders line up with the others.
    Div row(std::size_t row) const {
        const Table& table = *table_;
        const Style& s = *style_;
        const theme::Theme& t = *s.theme;
        const TableLook& look = *look_;
        const bool header = row == 0;
        const std::vector<Cell>& in = cells(row);
        Div r = div();
        r.w_full().flex_row();
        for (std::size_t col = 0; col < look.weights.size(); ++col) {
            Div cell = div();
            // Share as basis and floor as minimum are the inputs cell_widths works from. A change
            // to the basis, minimum, padding or border here has to be repeated there and in
            // LazyRow::height, or measured and drawn heights drift apart.
            cell.basis(gui::fraction(look.share(col)))
                .min_width(px(look.floor(col)))
                .padding_x(px(CELL_PADDING_X))
                .padding_y(px(CELL_PADDING_Y))
                .border_sides({0, 1, 0, 0})
                .border_color(tc(t.border_variant))
                .overflow_hidden();
            // A column past the end of the alignment list falls back to None instead of reading
            // out of range.
            ColumnAlign align = col < table.aligns.size() ? table.aligns[col] : ColumnAlign::None;
            if (align == ColumnAlign::Center)
                cell.text_align(gui::TextAlign::Center);
            else if (align == ColumnAlign::Right)
                cell.text_align(gui::TextAlign::Right);
            if (col < in.size())
                cell.child(render_inlines(
                    in[col], s,
                    ElementId(fmt::format("inl/{}/{}/{}", depth_, row, col), table.line + shift_),
                    tc(t.text), header, true));
            r.child(std::move(cell));
        }
        if (header) {
            r.bg(tc(t.surface))
                .border_sides({0, 0, 1, 0})
                .border_color(tc(t.border))
                .font_weight(600);
        } else {
            r.border_sides({0, 0, ROW_BORDER, 0}).border_color(tc(t.border_variant));
            // Tints every second body row: 2, 4 and so on, counted from 1 below the header.
            if (row % 2 == 0)
                r.bg(tc(t.surface, 0.4f));
        }
        return r;
    }

private:
    std::shared_ptr<const Table> table_;
    std::shared_ptr<const Style> style_;
    unsigned depth_;
    std::uint64_t shift_;
    std::shared_ptr<const TableLook> look_;
};

// The cells' widths at the last width asked, shared by the rows of a table.
struct CellWidths {
    // No layout width is negative, so the first call always computes.
    float width = -1;
    std::vector<float> cells;
    // Rows of one table are laid out at the same width, so the flex arithmetic runs once for all
    // of them. The cache remembers the width but not the look, so an instance must serve a single
    // table. The returned reference holds the new widths after a call with another width.
    const std::vector<float>& at(const TableLook& look, float w) {
        if (w != width) {
            width = w;
            cells = cell_widths(look, w);
        }
        return cells;
    }
};

// A body row measured as its cells' text is, and built only where it meets the visible area: a
// long table costs one measure per cell off screen, not its elements and their layout.
class LazyRow final : public gui::Element {
public:
    LazyRow(std::shared_ptr<const TableRows> rows, std::size_t row,
            std::shared_ptr<CellWidths> widths)
        : rows_(std::move(rows)), row_(row), widths_(std::move(widths)) {
        // The cells' texts are prepared for measuring right here, for every body row, since the
        // height of a row off screen is needed too in order to place what follows.
        const theme::Theme& t = *rows_->style().theme;
        for (const Cell& cell : rows_->cells(row))
            texts_.push_back(measured_inlines(cell, rows_->style(), tc(t.text), false, true));
    }

    // The text style in force at this moment, including the table's smaller size, is kept for
    // height(). The measuring callback captures `this`, so the element must stay where it is until
    // layout is done; the table holds each row by pointer.
    gui::LayoutNode request_layout(gui::Window& w, gui::App&) override {
        text_style_ = w.text_style();
        return w.request_leaf_layout(
            gui::Style{},
            [this, &w](gui::KnownSize known, gui::AvailableSize avail) {
                // Takes a fixed width first, then a definite available one, else 0. At 0 every
                // column rests on its floor in cell_widths, so the text is still measured at a
                // usable width.
                const float width = known.width.value_or(
                    avail.width.kind == gui::Available::Kind::Definite ? avail.width.value : 0.f);
                return gui::Size{width, height(w, width)};
            },
            {}, true);
    }
    void prepaint(gui::Rect bounds, gui::Window& w, gui::App& app) override {
        // A row outside the clip stays unbuilt, and paint then draws nothing for it; its measured
        // height has already reserved the space.
        if (!bounds.intersects(w.current_clip()))
            return;
        // The order matters: the row needs its own layout request and computation before it can be
        // prepainted, as it was not part of the table's layout. The width is the one this element
        // was given and the height is left open, so the row comes out at its natural height, which
        // height() has predicted.
        built_.emplace(rows_->row(row_));
        const gui::LayoutNode n = built_->request_layout(w, app);
        w.compute_layout(n, {bounds.size.width, INFINITY}, true, false);
        w.prepaint_element(*built_, bounds, app);
    }
    void paint(gui::Rect bounds, gui::Window& w, gui::App& app) override {
        if (built_)
            built_->paint(bounds, w, app);
    }

private:
    float height(gui::Window& w, float width) {
        // Layout may ask for the size several times at one width; the last answer is kept, as
        // measuring text for every cell is the costly part.
        if (width == measured_width_)
            return measured_height_;
        const std::vector<float>& cells = widths_->at(rows_->look(), width);
        float tallest = 0;
        // Runs over the columns. A missing or empty cell counts as padding only, so a row with no
        // text at all is 12 + 1 = 13 px high, and one whose tallest text is 20 px comes to 33.
        for (std::size_t col = 0; col < cells.size(); ++col) {
            float content = 0;
            // The text gets the cell's width less both paddings and the 1 px right border, as in
            // the drawn cell; the clamp keeps a very narrow cell from asking for a negative width.
            if (col < texts_.size() && texts_[col])
                content = measure_text(w.text_system(), *texts_[col], text_style_,
                                       std::max(0.f, cells[col] - (CELL_PADDING_X * 2 + 1)))
                              .height;
            tallest = std::max(tallest, content + CELL_PADDING_Y * 2);
        }
        measured_width_ = width;
        measured_height_ = tallest + ROW_BORDER;
        return measured_height_;
    }

    std::shared_ptr<const TableRows> rows_;
    std::size_t row_;
    std::shared_ptr<CellWidths> widths_;
    // One entry per cell of this row, by column; the count may differ from the table's column
    // count.
    std::vector<std::optional<MeasuredRuns>> texts_;
    gui::ResolvedText text_style_;
    float measured_width_ = -1, measured_height_ = 0;
    // Empty until prepaint finds the row inside the clip; paint relies on that.
    std::optional<Div> built_;
};

ElementPtr table_block(const Block& b, const Style& s, unsigned depth, std::uint64_t shift,
                       gui::App& app) {
    // Shares ownership of the table instead of borrowing it, because body rows read their cells in
    // prepaint.
    const std::shared_ptr<const Table> shared = b.share<Table>();
    const Table& table = *shared;
    const theme::Theme& t = *s.theme;
    auto look = std::make_shared<TableLook>();
    look->weights = column_weights(table);
    look->total = 0;
    for (auto w : look->weights)
        look->total += w;
    look->total = std::max<std::size_t>(look->total, 1);
    look->words = widest_words(table, look->weights.size(), s,
                               s.text_system ? *s.text_system : app.text_system());
    // The sum of the floors becomes the body's minimum width: below it the box scrolls sideways
    // and no column is squeezed further.
    float floors = 0;
    for (std::size_t col = 0; col < look->words.size(); ++col)
        floors += look->floor(col);
    // The style is copied once and shared by all rows. `look` is moved away here, so everything
    // that reads it has to come before.
    const auto rows = std::make_shared<const TableRows>(shared, std::make_shared<const Style>(s),
                                                        depth, shift, std::move(look));
    // As wide as the box, or as the columns' floors when they need more: then the table scrolls
    // sideways.
    Div body = div();
    body.flex_1().min_width(px(floors));
    // The header is built at once as ordinary elements; only body rows are lazy.
    body.child(rows->row(0));
    // A single width cache for the whole table, handed to each of its rows.
    auto widths = std::make_shared<CellWidths>();
    for (std::size_t i = 1; i <= table.rows.size(); ++i)
        body.child(std::make_unique<LazyRow>(rows, i, widths));
    Div box = div();
    // The text size set on this box has to match TABLE_TEXT_PX at the default root size, since the
    // column floors were shaped at that size. It also reaches the lazy rows as the ambient style
    // they measure with.
    box.id(eid("table", table.line + shift, depth))
        .w_full()
        .flex_row()
        .margin_bottom(px(14))
        .rounded(6)
        .border(1)
        .border_color(tc(t.border))
        .overflow_x_scroll()
        .overflow_y_hidden()
        .text_size(rem(0.875f))
        .child(std::move(body));
    return box;
}

ElementPtr image_block(const Block& b, const Image& img, const Style& s, unsigned depth,
                       std::uint64_t shift) {
    std::optional<fs::path> path;
    // With a map in the style, each source string is resolved once and the result reused on later
    // frames. The entry is keyed by the source alone, so a map filled under one base directory and
    // set of roots does not fit another.
    if (s.images) {
        auto it = s.images->find(img.src);
        if (it == s.images->end())
            it = s.images->emplace(img.src, local_image_path(img.src, s.base_dir, s.roots)).first;
        path = it->second;
    } else {
        path = local_image_path(img.src, s.base_dir, s.roots);
    }
    if (path) {
        // The bounds recorded are those of the image itself; the bottom margin belongs to the
        // outer box and is left out.
        return register_visual(std::move(div().w_full().margin_bottom(px(12))), s, AnchorKey{2, &b})
            .child(gui::image(path->string()).max_width(gui::fraction(1)).rounded(6));
    }
    const theme::Theme& t = *s.theme;
    // No local file: the image is shown as a labelled frame instead, with "alt — source", or the
    // source alone when there is no alternative text. The label is a local string, so its anchor
    // key uses the block's address.
    std::string label = img.alt.empty() ? img.src : img.alt + " \u2014 " + img.src;
    return div()
        .w_full()
        .margin_bottom(px(12))
        .padding(px(10))
        .rounded(6)
        .border(1)
        .border_color(tc(t.border_variant))
        .text_color(tc(t.text_muted))
        .flex_row()
        .gap(rem(0.5f))
        .child(ui::icon_sized("image", tc(t.text_muted), 14))
        .child(render_plain_text(label, AnchorKey{2, &b},
                                 eid("image-text", img.line + shift, depth), s.text_font,
                                 tc(t.text_muted), s));
}

// A code text as drawn: the line break that ends the last line opens no empty line.
std::string shown_code(std::string_view code) {
    // Removes one line break at most: "a\n" becomes "a", while "a\n\n" keeps its empty last line.
    if (code.ends_with('\n'))
        code.remove_suffix(1);
    return std::string(code);
}

// The scrolling, unwrapped area of highlighted code.
ElementPtr code_area(ElementId id, const std::string& code, const std::vector<HighlightSpan>& spans,
                     AnchorKey key, ElementId text_id, const Style& s) {
    return div()
        .id(std::move(id))
        .w_full()
        .overflow_x_scroll()
        .padding(px(12))
        .font_family(s.code_font.family)
        .text_size(px(s.code_size))
        .line_height(px(s.code_size * 1.5f))
        .whitespace_nowrap()
        // The text keeps its lines' width, at least the area's, so the area can scroll to their
        // ends.
        .flex_row()
        .child(div().flex_none().min_width(gui::fraction(1)).child(render_styled_text(
            code, code_runs(code, spans, s), key, std::move(text_id), {}, {}, s)));
}

// The framed surface code and failed diagrams are shown in.
Div code_frame(const theme::Theme& t) {
    Div box = div();
    box.w_full()
        .margin_bottom(px(14))
        .rounded(6)
        .bg(tc(t.surface))
        .border(1)
        .border_color(tc(t.border_variant));
    return box;
}

ElementPtr code_block(const Code& c, const Style& s, unsigned depth, std::uint64_t shift) {
    const theme::Theme& t = *s.theme;
    // The drawn text can be one byte shorter than the stored code the highlight spans refer to;
    // code_runs clamps the spans to it.
    const std::string code = shown_code(c.code);
    Div box = code_frame(t);
    // The anchor key points at the code stored in the block and not at the local copy, whose
    // address is gone once this function returns. `relative` makes the box the reference for the
    // absolutely placed language label.
    box.relative().child(code_area(eid("code", c.line + shift, depth), code, *c.spans,
                                   AnchorKey{1, &c.code}, eid("code-text", c.line + shift, depth),
                                   s));
    if (c.lang)
        box.child(div()
                      .absolute()
                      .top(px(6))
                      .right(px(10))
                      .text_size(rem(0.75f))
                      .text_color(tc(t.text_muted))
                      .child(gui::SharedText(*c.lang)));
    return box;
}

ElementPtr linked_block(const LinkedCode& l, const Style& s, unsigned depth, std::uint64_t shift) {
    const theme::Theme& t = *s.theme;
    // A missing file outranks a changed one, here for the border and again below for the note, so
    // the two cannot disagree.
    const gui::Color color = l.missing   ? tc(t.error)
                             : l.changed ? tc(t.warning)
                                         : tc(t.border_variant);
    // In a narrow pane the parts move to a second line rather than break letter by letter; a
    // path longer than the whole line ends in an ellipsis.
    auto part = [](gui::Color c, std::string text) {
        Div d = div();
        d.min_width(px(0)).text_color(c).whitespace_nowrap().text_ellipsis().child(
            gui::SharedText(std::move(text)));
        return d;
    };
    Div header = div();
    header.id(eid("linked", l.line + shift, depth))
        .flex_row()
        .flex_wrap()
        .items_center()
        .gap(rem(0.5f))
        .padding_x(px(12))
        .padding_y(px(6))
        .border_sides({0, 0, 1, 0})
        .border_color(color.with_alpha(color.a * 0.6f))
        .text_size(rem(0.75f))
        .cursor(gui::CursorStyle::PointingHand)
        .hover([c = tc(t.element_hover)](gui::Style& st) { st.background = c; })
        .child(ui::icon_sized("code", tc(t.text_accent), 12))
        .child(part(tc(t.text_accent), linked_label(l)));
    if (l.missing)
        header.child(part(tc(t.error), "file not found"));
    else if (l.changed)
        header.child(part(tc(t.warning), "changed since this was written"));
    // An empty stretching element takes up the free space and pushes the language to the right
    // edge.
    header.child(div().flex_1());
    if (l.lang)
        header.child(std::move(part(tc(t.text_muted), *l.lang).flex_none()));
    if (s.preview && l.resolved)
        header.on_mouse_down(
            gui::MouseButton::Left,
            [preview = *s.preview, path = *l.resolved, line = l.range ? l.range->first : 1](
                const gui::MouseDown&, gui::Window&, gui::App& a) {
                (void)preview.update(a, [&](MarkdownPreview& p, gui::Context<MarkdownPreview>& cx) {
                    p.open_at(path, line, cx);
                });
                a.stop_propagation();
            });
    Div box = div();
    box.w_full()
        .margin_bottom(px(14))
        .rounded(6)
        .bg(tc(t.surface))
        .border(1)
        .border_color(color)
        .child(std::move(header));
    // With the file missing the block is only its header; there is no excerpt to show.
    if (!l.missing)
        box.child(code_area(eid("linked-body", l.line + shift, depth), shown_code(l.excerpt),
                            *l.spans, AnchorKey{1, &l.excerpt},
                            eid("linked-text", l.line + shift, depth), s));
    return box;
}

// The measurement a drawn diagram registers for scroll anchoring, in drawn pixels.
AnchorGeometry diagram_geometry(const diagram::layout::DiagramLayout& d, float scale) {
    // Expects the layout at its natural size and applies the scale itself: at 0.8, a diagram 500
    // high reports a total of 400. Row heights and anchors are each optional and stay unset when
    // the layout has none.
    AnchorGeometry g;
    if (d.row_heights) {
        g.weights.emplace();
        for (float h : *d.row_heights)
            g.weights->push_back(h * scale);
    }
    if (d.anchors) {
        g.unit_starts.emplace();
        // An anchor without a position keeps its slot as an empty value; dropping it would shift
        // the index of every unit after it.
        for (const auto& a : *d.anchors)
            g.unit_starts->push_back(a ? std::optional<float>(*a * scale) : std::nullopt);
    }
    g.unit_total = d.height * scale;
    return g;
}

ElementPtr diagram_block(const Block& b, const Mermaid& m, const Style& s, unsigned depth,
                         std::uint64_t shift, gui::App& app) {
    const theme::Theme& t = *s.theme;
    gui::TextSystem& text_system = s.text_system ? *s.text_system : app.text_system();
    // Holding the entry keeps the diagram or the error text alive while the pointers taken from it
    // below are in use. It is one of three states: ready, failed or still being laid out.
    const std::shared_ptr<const diagram::Cached> entry =
        diagram::cached_layout(m.source, text_system, app);
    std::optional<AnchorGeometry> measured;
    ElementPtr shown;
    if (const auto* ready = std::get_if<std::shared_ptr<const diagram::Diagram>>(entry.get())) {
        // The scaled copy is made only when the diagram does not fit; at exactly 1 the cached one
        // is drawn as it is.
        const float scale = diagram_fit_scale((*ready)->layout().width, s.available_width);
        std::shared_ptr<const diagram::Diagram> diagram =
            scale == 1.0f ? *ready : diagram::Diagram::scaled(*ready, scale, app);
        const float width = std::max(diagram->layout().width, 40.0f);
        const float height = std::max(diagram->layout().height, 40.0f) + 8;
        // Takes the unscaled layout together with the scale. The layout of the scaled diagram
        // would have the factor applied twice.
        measured = diagram_geometry((*ready)->layout(), scale);
        shown = div()
                    .id(eid("mermaid", m.line + shift, depth))
                    .w_full()
                    .margin_bottom(px(14))
                    .rounded(6)
                    .bg(diagram::style::background(t))
                    .border(1)
                    .border_color(
                        diagram::style::color(t, diagram::layout::ColorRole::of(
                                                     diagram::layout::ColorRole::Tag::GroupBorder)))
                    .overflow_x_scroll()
                    .child(div().flex_row().justify_center().min_width(px(width)).child(
                        div()
                            .width(px(width))
                            .height(px(height))
                            .flex_none()
                            .child(diagram::diagram_canvas(diagram, s.theme))));
    } else if (const auto* error = std::get_if<std::string>(entry.get())) {
        // An empty fence has no source to show: no blank area under its message.
        const bool source = !trim(m.source).empty();
        Div frame = code_frame(t);
        frame.child(div()
                        .padding_x(px(12))
                        .padding_top(px(8))
                        .padding_bottom(px(source ? 0 : 8))
                        .text_size(rem(0.75f))
                        .text_color(tc(t.warning))
                        .child(gui::SharedText(fmt::format("mermaid: {}", *error))));
        if (source)
            frame.child(div()
                            .padding(px(12))
                            .font_family(s.code_font.family)
                            .text_size(px(s.code_size))
                            .line_height(px(s.code_size * 1.5f))
                            .text_color(tc(t.text_muted))
                            .whitespace_nowrap()
                            .child(gui::SharedText(shown_code(m.source))));
        shown = std::move(frame);
    } else {
        // Laid out in the background; every window is refreshed when it is done.
        shown = div()
                    .w_full()
                    .height(px(72))
                    .padding(px(20))
                    .text_color(tc(t.text_muted))
                    .child(gui::SharedText("Rendering diagram\u2026"));
    }
    // With a registry the result is wrapped so that its bounds are recorded. For a failed or
    // pending diagram `measured` is empty, and the bounds alone are stored.
    if (!s.visual_anchor_layouts)
        return shown;
    return register_visual(std::move(div().w_full()), s, AnchorKey{2, &b}, std::move(measured))
        .child(std::move(shown));
}

} // namespace

// Names are compared exactly, in lower case, and none appears in two groups, so the order of the
// tests does not affect the result.
std::pair<std::string, gui::Color> callout_look(std::string_view k, const theme::Theme& t) {
    auto any = [k](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), k) != names.end();
    };
    if (any({"tip", "hint", "important"}))
        return {"info", tc(t.success)};
    if (any({"done", "check", "success"}))
        return {"circle-check", tc(t.success)};
    if (any({"bug", "fail", "failure", "missing", "error", "danger"}))
        return {"circle-x", tc(t.error)};
    if (any({"warning", "caution", "attention"}))
        return {"triangle-alert", tc(t.warning)};
    if (any({"faq", "help", "question"}))
        return {"circle-alert", tc(t.accent)};
    if (k == "todo")
        return {"list-checks", tc(t.accent)};
    if (k == "example")
        return {"list-tree", tc(t.accent)};
    if (any({"cite", "tldr", "quote", "summary", "abstract"}))
        return {"book-open", tc(t.text_muted)};
    // Any kind not named above still gets a look, so callers need not handle a failure.
    return {"info", tc(t.accent)};
}

// A column's weight is the character count of its longest cell, held between 3 and 40. Longest
// cells of 90 and 10 characters give 40 and 10, thus 80 % and 20 % of the width: one long text
// cannot starve its neighbours, and an empty column does not vanish.
std::vector<std::size_t> column_weights(const Table& table) {
    std::size_t columns = table.header.size();
    // Body rows may be longer than the header; sizing by the longest row is what keeps weights[i]
    // in range below.
    for (const auto& row : table.rows)
        columns = std::max(columns, row.size());
    // A table with no cells still counts as one column, so the weights are never empty and their
    // sum is never zero.
    columns = std::max<std::size_t>(columns, 1);
    std::vector<std::size_t> weights(columns, 3);
    auto score = [&](const std::vector<Cell>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::size_t n = 0;
            for (const auto& run : cells[i])
                n += characters(run.text).size();
            weights[i] = std::max(weights[i], std::clamp<std::size_t>(n, 3, 40));
        }
    };
    score(table.header);
    for (const auto& row : table.rows)
        score(row);
    return weights;
}

std::vector<gui::TextRun> code_runs(const std::string& code,
                                    const std::vector<HighlightSpan>& spans, const Style& s) {
    // The runs cover the code from first to last byte without gap or overlap, with plain runs
    // between the spans. Spans are expected in order of their start. With 10 bytes and spans 2-5
    // and 4-7 the lengths are 2, 3, 2 and 3: the second span colours only what the first has left.
    std::vector<gui::TextRun> runs;
    auto plain = [&](std::size_t len) {
        gui::TextRun r;
        r.len = len;
        r.font = s.code_font;
        r.font.weight = 400;
        r.font.italic = false;
        r.color = tc(s.theme->text);
        runs.push_back(r);
    };
    std::size_t cursor = 0;
    for (const auto& span : spans) {
        // Both ends are clamped to the text, because spans may reach into a final line break that
        // shown_code has removed.
        const std::size_t start = std::min(span.range.start, code.size());
        const std::size_t end = std::min(span.range.end, code.size());
        if (start > cursor) {
            plain(start - cursor);
            cursor = start;
        }
        // An empty span, or one that lies wholly before the cursor, adds no run.
        if (end > cursor) {
            gui::TextRun r;
            r.len = end - cursor;
            r.font = s.code_font;
            r.color = tc(s.theme->text);
            // A highlight key the theme has no style for falls back to the normal text colour and
            // weight.
            if (auto style = s.theme->syntax_style(span.key)) {
                r.color = tc(style->color);
                r.font.weight = style->weight;
                r.font.italic = style->style == theme::FontStyle::Italic;
            } else {
                r.font.weight = 400;
            }
            runs.push_back(r);
            cursor = end;
        }
    }
    // The rest after the last span, or the whole text when there are no spans.
    if (cursor < code.size())
        plain(code.size() - cursor);
    return runs;
}

std::string linked_label(const LinkedCode& l) {
    // Gives "a.cpp" without a range, "a.cpp:12" for a single line and "a.cpp:12-20" for several.
    if (!l.range)
        return l.path;
    if (l.range->first == l.range->second)
        return fmt::format("{}:{}", l.path, l.range->first);
    return fmt::format("{}:{}-{}", l.path, l.range->first, l.range->second);
}

float diagram_fit_scale(float width, float available_width) {
    // A width of zero or less is taken as not known, and the diagram keeps its size.
    if (available_width <= 0)
        return 1.0f;
    // A diagram 1000 wide in 800 px has 736 to fit into; the factor 0.736 is raised to 0.75, so it
    // is drawn 750 wide and scrolls. At 800 wide in 900 px the limit of 860 leaves 796 and a
    // factor of 0.995. Panes of 184 px or less do not scale at all, and nothing is ever enlarged.
    const float fit = std::min(available_width, 860.0f) - 64;
    if (fit <= 120 || width <= fit)
        return 1.0f;
    return std::max(fit / width, 0.75f);
}

namespace {

ElementPtr render_value(const Block& b, const Style& s, unsigned depth, bool first,
                        std::uint64_t above, gui::Window& w, gui::App& app) {
    const std::uint64_t shift = above + b.line_shift();
    const theme::Theme& t = *s.theme;
    if (const auto* h = b.get<Heading>())
        return heading(*h, s, depth, first, shift);
    if (const auto* p = b.get<Paragraph>())
        return paragraph(*p, s, depth, shift);
    if (const auto* q = b.get<Quote>()) {
        Div box = div();
        box.w_full()
            .margin_bottom(px(12))
            .padding_left(px(14))
            .border_sides({0, 0, 0, 3})
            .border_color(tc(t.accent, 0.6f))
            .text_color(tc(t.text_muted));
        return children_of(q->children, s, depth, shift, w, app, std::move(box));
    }
    if (const auto* c = b.get<Callout>())
        return callout(b, *c, s, depth, shift, w, app);
    if (const auto* f = b.get<Footnote>()) {
        Div row = div();
        row.w_full()
            .margin_bottom(px(8))
            .flex_row()
            .gap(rem(0.5f))
            .text_size(rem(0.875f))
            .text_color(tc(t.text_muted))
            .child(render_plain_text("[" + f->name + "]", AnchorKey{2, &b},
                                     eid("footnote-label", f->line + shift, depth), s.text_font,
                                     tc(t.text_muted), s));
        // The children stretch over the space beside the label, so their text wraps there and not
        // below it.
        row.child(children_of(f->children, s, depth, shift, w, app, std::move(div().flex_1())));
        return row;
    }
    // Raw HTML is not interpreted: its source is shown as text in the code font.
    if (const auto* h = b.get<Html>())
        return div()
            .w_full()
            .margin_bottom(px(12))
            .font_family(s.code_font.family)
            .text_size(px(s.code_size))
            .text_color(tc(t.text_muted))
            .child(render_plain_text(h->html, AnchorKey{1, &h->html},
                                     eid("html-text", h->line + shift, depth), s.code_font,
                                     tc(t.text_muted), s));
    if (const auto* fm = b.get<FrontMatter>())
        return div()
            .w_full()
            .margin_bottom(px(16))
            .padding(px(10))
            .rounded(6)
            .bg(tc(t.surface))
            .font_family(s.code_font.family)
            .text_size(px(s.code_size))
            .text_color(tc(t.text_muted))
            .whitespace_nowrap()
            .overflow_x_hidden()
            .child(render_plain_text(shown_code(fm->text), AnchorKey{1, &fm->text},
                                     eid("frontmatter-text", fm->line + shift, depth), s.code_font,
                                     tc(t.text_muted), s));
    if (b.is<Rule>())
        return div().w_full().height(px(1)).bg(tc(t.border)).margin_y(px(20));
    if (const auto* l = b.get<List>())
        return list_block(*l, s, depth, shift, w, app);
    // Tables, callouts, images and diagrams receive the block itself, not just its value: the
    // table to share ownership, the others to make an anchor key from its address.
    if (b.is<Table>())
        return table_block(b, s, depth, shift, app);
    if (const auto* img = b.get<Image>())
        return image_block(b, *img, s, depth, shift);
    if (const auto* c = b.get<Code>())
        return code_block(*c, s, depth, shift);
    if (const auto* l = b.get<LinkedCode>())
        return linked_block(*l, s, depth, shift);
    if (const auto* m = b.get<Mermaid>())
        return diagram_block(b, *m, s, depth, shift, app);
    // A block of no kind handled above becomes an empty element, so callers can add the result
    // without a null check.
    return div();
}

} // namespace

ElementPtr render_block_at(const Block& b, const Style& s, unsigned depth, bool first,
                           gui::Window& w, gui::App& app) {
    // Starts with a shift of 0, as no handle lies above a block rendered from here; render_value
    // adds the block's own.
    return render_value(b, s, depth, first, 0, w, app);
}

} // namespace kiv::markdown::preview
