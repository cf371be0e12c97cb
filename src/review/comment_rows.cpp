// Comment threads, the comment editor row, and rendered Markdown rows.
#include "base/strings.h"
#include "editor/view.h"
#include "markdown/preview/other_views.h"
#include "review/diff_view.h"
#include "review/row_render.h"
#include "ui/key_caption.h"
#include "ui/views/icons.h"
#include "ui/views/theme_colors.h"

#include <fmt/format.h>
#include <gui/window.h>

#include <array>
#include <chrono>
#include <ctime>

namespace kiv::review::diff_view {

using gui::px;
using gui::rem;
using ui::to_color;

namespace {

// The box of thread and comment editor rows.
gui::Div comment_box(const RowStyle& style) {
    // Both thread_row and comment_editor_row start from this box and then add their own id,
    // children and handlers. Its text is one pixel larger than style.font_size, the size the
    // editor inside the row uses for its own text.
    gui::Div d = gui::div();
    d.w_full()
        .padding_x(rem(1))
        .padding_y(rem(0.5f))
        .bg(to_color(style.theme->surface).faded(0.5f))
        .font_family(style.ui_font.family)
        .text_size(px(style.font_size + 1));
    return d;
}

// Whole seconds since the Unix epoch in UTC, the unit relative_time expects for its second
// argument.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Turns a stamp such as "2024-03-05T14:07:31Z" into a short label. Only the first 16 characters
// are read, so seconds and zone are ignored and the rest is taken as UTC. Text that is too short,
// doesn't parse or has an impossible month comes back unchanged, so the reader still sees
// something.
std::string relative_time(std::string_view timestamp, std::int64_t now) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    // The tests run in this order for a reason: the month holds a parsed value only once sscanf
    // has filled all five fields, and its range check keeps the later lookup months[month - 1]
    // inside the array.
    if (timestamp.size() < 16 ||
        std::sscanf(std::string(timestamp.substr(0, 16)).c_str(), "%4d-%2d-%2dT%2d:%2d", &year,
                    &month, &day, &hour, &minute) != 5 ||
        month < 1 || month > 12)
        return std::string(timestamp);
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2. The
    // seconds stay at zero from the initializer.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // timegm reads the fields as UTC. mktime would apply the machine's local zone and could move
    // the comment to a neighbouring day.
    const std::int64_t then = static_cast<std::int64_t>(timegm(&tm));
    // Counts UTC midnights crossed, not spans of 24 hours. A comment from 23:50 read at 00:10 is
    // 20 minutes old, yet it gives 1 and no longer counts as today.
    const std::int64_t days = (now / 86400) - (then / 86400);
    static constexpr std::array<const char*, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    // A negative count, from a stamp ahead of this machine's clock, is treated like the current
    // day. The time printed is the one in the stamp, without conversion to local time.
    if (days <= 0) {
        std::snprintf(buffer, sizeof buffer, "today %02d:%02d", hour, minute);
    } else if (days < 7) {
        std::snprintf(buffer, sizeof buffer, "%lld days ago", static_cast<long long>(days));
    } else if (days < 28) {
        // Reached with 7 to 27 days, and the division drops the remainder: 20 days gives 2 and 27
        // gives 3, the largest week count shown.
        std::snprintf(buffer, sizeof buffer, "%lld weeks ago", static_cast<long long>(days / 7));
    } else {
        std::time_t now_t = static_cast<std::time_t>(now);
        std::tm now_tm{};
        gmtime_r(&now_t, &now_tm);
        // Both tm_year values count from 1900 and both are in UTC, so they compare directly.
        // Within the current year the label is "Mar 5"; for another year it is "Mar 5, 2023".
        if (now_tm.tm_year == tm.tm_year)
            std::snprintf(buffer, sizeof buffer, "%s %d", months[month - 1], day);
        else
            std::snprintf(buffer, sizeof buffer, "%s %d, %d", months[month - 1], day, year);
    }
    return buffer;
}

// Draws one card for thread_row, either a posted comment or a local draft. The pending flag adds
// the badge and the warning-coloured border, while the optional draft index adds the Delete
// control. The two are separate arguments, so a caller showing a draft must pass both.
gui::ElementPtr render_comment_card(std::string author, std::string time, std::string body,
                                    bool pending, gui::ElementId id, const RowStyle& style,
                                    std::optional<std::size_t> draft, gui::Window& window,
                                    gui::App& app) {
    const theme::Theme& t = *style.theme;
    gui::Div header = gui::div();
    header.flex_row()
        .items_center()
        .gap(rem(0.5f))
        .text_size(gui::TextSize::XSmall())
        .child(ui::icon_sized("user", to_color(t.text_muted), 14))
        .child(gui::div().font_weight(600).child(gui::SharedText(std::move(author))))
        .child(
            gui::div().text_color(to_color(t.text_muted)).child(gui::SharedText(std::move(time))));
    if (pending)
        header.child(gui::div()
                         .padding_x(rem(0.375f))
                         .rounded(9999)
                         .bg(to_color(t.warning).faded(0.2f))
                         .text_color(to_color(t.warning))
                         .child(gui::SharedText("Pending")));
    // An empty stretching child takes up the free width, which pushes a Delete control added after
    // it to the right end of the header.
    header.child(gui::div().flex_1());
    // Tests whether an index was given, not its value, so draft 0 gets its Delete control too.
    if (draft)
        header.child(gui::div()
                         .id(gui::ElementId("del", *draft))
                         .cursor(gui::CursorStyle::PointingHand)
                         .text_color(to_color(t.text_muted))
                         .hover([c = to_color(t.error)](gui::Style& s) { s.text.color = c; })
                         .child(gui::SharedText("Delete"))
                         .on_mouse_down(gui::MouseButton::Left, [view = style.view, index = *draft](
                                                                    const gui::MouseDown&,
                                                                    gui::Window&, gui::App& app) {
                             (void)view.update(app, [&](DiffView& v, gui::Context<DiffView>& cx) {
                                 // The handler runs after this function has returned, so it holds
                                 // copies of the view handle and the index instead of references
                                 // to the arguments. remove_draft decides whether the deletion is
                                 // allowed at that moment.
                                 v.remove_draft(index, cx);
                             });
                         }));
    return gui::div()
        .id(std::move(id))
        .flex_col()
        .gap(rem(0.25f))
        .padding(rem(0.75f))
        .rounded(6)
        .bg(to_color(t.elevated))
        .border(1)
        .border_color(pending ? to_color(t.warning).faded(0.6f) : to_color(t.border))
        .child(std::move(header))
        // Bodies are host or user Markdown: the renderer loads no images and opens only web
        // links, on click.
        .child(gui::div()
                   .text_size(gui::TextSize::Small())
                   .child(markdown::preview::render_markdown_text(body, window, app)));
}

// Builds a thread as an optional heading, then the posted comments, then the drafts. The row holds
// only positions into style.loaded->comments and state.drafts, so the texts are looked up at each
// draw.
gui::ElementPtr thread_row(const Row::Thread& row, std::size_t index, const RowStyle& style,
                           const RowState& state, gui::Window& window, gui::App& app) {
    const theme::Theme& t = *style.theme;
    gui::Div column = gui::div();
    column.flex_col().gap(rem(0.5f)).max_width(px(820));
    std::string heading;
    // A heading is needed only where the thread's place isn't clear from the row above it. Without
    // an anchor kind and without the listed flag, the string stays empty and no heading is added.
    if (std::optional<std::string_view> kind = anchor_kind(row.anchor.side)) {
        if (*kind == "OUTDATED")
            heading = "Outdated discussion on " + row.anchor.path;
        else if (*kind == "BEYOND")
            heading = "Discussion on " + row.anchor.path + " at line " +
                      std::to_string(row.anchor.line) + ", beyond the changes shown";
        else
            heading = row.anchor.path.empty() ? "Discussion on the request"
                                              : "Discussion on " + row.anchor.path;
    } else if (row.listed) {
        // No line row above it says where it is.
        heading = "Discussion on " + row.anchor.path + " at " +
                  (row.anchor.side == "LEFT" ? "old line " : "line ") +
                  std::to_string(row.anchor.line);
    }
    if (!heading.empty())
        column.child(gui::div()
                         .text_size(gui::TextSize::XSmall())
                         .text_color(to_color(t.text_muted))
                         .child(gui::SharedText(std::move(heading))));
    // The clock is read once per row, so the ages of all comments in a thread are measured from
    // the same moment.
    const std::int64_t now = now_seconds();
    for (std::size_t c : row.comments) {
        // A position past the end of the list is skipped, and the rest of the thread is still
        // drawn.
        if (c >= style.loaded->comments.size())
            continue;
        const requests::gh::ReviewComment& comment = style.loaded->comments[c];
        std::string author =
            comment.outdated ? comment.user.login + " \u00b7 outdated" : comment.user.login;
        // The id combines a word with the position. Comment 0 and draft 0 can appear in one
        // thread, and the differing words "comment" and "draft" keep their ids apart.
        column.child(render_comment_card(std::move(author), relative_time(comment.created_at, now),
                                         comment.body, false, gui::ElementId("comment", c), style,
                                         std::nullopt, window, app));
    }
    // Drafts follow the posted comments, so a pending reply reads as the latest entry. Passing d
    // as the draft argument is what gives the card its Delete control.
    for (std::size_t d : row.drafts) {
        if (d >= state.drafts.size())
            continue;
        column.child(render_comment_card("you", "pending", state.drafts[d].body, true,
                                         gui::ElementId("draft", d), style, d, window, app));
    }
    gui::Div box = comment_box(style);
    // Here index is the position of the row in the list, not of a comment. A click in the box
    // makes this the active row, the one add_comment looks at when it works out what to reply to.
    box.id(gui::ElementId("thread", index))
        .child(std::move(column))
        .on_mouse_down(
            gui::MouseButton::Left,
            [view = style.view, index](const gui::MouseDown&, gui::Window&, gui::App& a) {
                (void)view.update(
                    a, [&](DiffView& v, gui::Context<DiffView>& cx) { v.set_active(index, cx); });
            });
    return box;
}

// Draws the row holding the open composer. Its buttons call submit_comment and cancel_comment on
// the view directly, while the editor's own submit and cancel events take the route set up in
// add_comment.
gui::ElementPtr comment_editor_row(const RowStyle& style, const RowState& state) {
    const theme::Theme& t = *style.theme;
    // The editor is dereferenced further down, so a row drawn without one becomes an empty
    // element.
    if (!state.composing_editor)
        return gui::div();
    // Makes one button around an action that takes the view, window and context. The action is
    // copied into the mouse handler, since the click comes long after this lambda's arguments are
    // gone.
    auto button = [&](std::string id, std::string label, bool primary, auto action) {
        gui::Div b = gui::div();
        b.id(gui::ElementId(std::move(id)))
            .padding_x(rem(0.75f))
            .padding_y(rem(0.25f))
            .rounded(6)
            .cursor(gui::CursorStyle::PointingHand)
            .child(gui::SharedText(std::move(label)))
            .on_mouse_down(
                gui::MouseButton::Left,
                [view = style.view, action](const gui::MouseDown&, gui::Window& w, gui::App& a) {
                    (void)view.update(
                        a, [&](DiffView& v, gui::Context<DiffView>& cx) { action(v, w, cx); });
                });
        if (primary)
            b.bg(to_color(t.accent)).text_color(to_color(t.editor_background));
        else
            b.hover([c = to_color(t.element_hover)](gui::Style& s) { s.background = c; });
        return b;
    };
    gui::Div box = comment_box(style);
    box.key_context("CommentEditor")
        .child(
            gui::div()
                .max_width(px(820))
                .flex_col()
                .gap(rem(0.5f))
                .child(gui::div()
                           .rounded(6)
                           .border(1)
                           .border_color(to_color(t.border_focused))
                           .bg(to_color(t.editor_background))
                           .padding(rem(0.25f))
                           .font_family(style.code_font.family)
                           .text_size(px(style.font_size))
                           .child(editor::editor_view(*state.composing_editor)))
                .child(
                    gui::div()
                        .flex_row()
                        .items_center()
                        .gap(rem(0.5f))
                        .child(button("add-comment", "Add review comment", true,
                                      [](DiffView& v, gui::Window& w, gui::Context<DiffView>& cx) {
                                          v.submit_comment(w, cx);
                                      }))
                        .child(button("cancel-comment", "Cancel", false,
                                      [](DiffView& v, gui::Window& w, gui::Context<DiffView>& cx) {
                                          v.cancel_comment(w, cx);
                                      }))
                        .child(gui::div()
                                   .text_size(gui::TextSize::XSmall())
                                   .text_color(to_color(t.text_muted))
                                   .child(gui::SharedText(
                                       fmt::format("{} to add \u00b7 {} to cancel",
                                                   ui::pretty_keys("secondary-enter"),
                                                   ui::pretty_keys("escape")))))));
    return box;
}

// Gives the number shown in the heading of a rendered row. Equal operations add nothing, and a
// Replace adds its larger side, so 2 old blocks turned into 3 new ones count as 3, not 5.
std::size_t changed_blocks(const markdown::diff::BlockDiff& diff) {
    using Kind = markdown::diff::BlockOp::Kind;
    std::size_t count = 0;
    // A range whose end isn't past its start counts as zero blocks, and size() isn't called on it.
    auto size = [](const markdown::diff::BlockRange& r) { return r.end > r.start ? r.size() : 0; };
    for (const auto& op : diff.ops) {
        if (op.kind == Kind::Delete)
            count += size(op.old_blocks);
        else if (op.kind == Kind::Insert)
            count += size(op.new_blocks);
        else if (op.kind == Kind::Replace)
            count += std::max(size(op.old_blocks), size(op.new_blocks));
    }
    return count;
}

// Draws a file as rendered Markdown with its changes marked. The block diff is computed the first
// time the file is drawn and kept in the shared cache; later draws only lay out the stored
// operations.
gui::ElementPtr rendered_row(const Row::Rendered& row, std::size_t index, const RowStyle& style,
                             gui::Window& window, gui::App& app) {
    const theme::Theme& t = *style.theme;
    std::shared_ptr<const markdown::diff::BlockDiff> diff;
    {
        // The lock stays held while a missing diff is computed, so a second user of the cache
        // waits instead of repeating the work. It is released before any element is built.
        std::lock_guard held(style.highlight_cache->lock);
        RenderedCache& cache = *style.highlight_cache;
        // Entries are keyed by file number, which has meaning only within one loaded diff. When
        // another one is shown, all entries are dropped before the lookup, or file 2 would show
        // the blocks of the previous diff's file 2.
        if (cache.owner != style.loaded.get()) {
            cache.entries.clear();
            cache.owner = style.loaded.get();
        }
        // The subscript creates a null entry for a file not seen before, and null means not
        // computed yet.
        auto& entry = cache.entries[row.file];
        if (!entry) {
            // An absent text, or a file without texts, is the empty document.
            std::string_view old_text, new_text;
            if (auto it = style.loaded->texts.find(row.file); it != style.loaded->texts.end()) {
                if (it->second.first)
                    old_text = *it->second.first;
                if (it->second.second)
                    new_text = *it->second.second;
            }
            markdown::render::HighlightCache table;
            entry = std::make_shared<const markdown::diff::BlockDiff>(
                markdown::diff::block_diff(old_text, new_text, table));
        }
        // Copying the shared pointer keeps this diff alive for the drawing below, even if the
        // cache is cleared once the lock is gone.
        diff = entry;
    }
    const std::size_t changed = changed_blocks(*diff);
    gui::Div box = gui::div();
    box.id(gui::ElementId("rendered", index))
        .w_full()
        .flex_col()
        .gap(rem(0.25f))
        .padding_x(rem(0.75f))
        .padding_y(rem(0.5f))
        .font_family(style.ui_font.family)
        .text_size(px(style.font_size + 2))
        .child(gui::div()
                   .text_size(gui::TextSize::XSmall())
                   .text_color(to_color(t.text_muted))
                   .child(gui::SharedText("Rendered \u00b7 " + std::to_string(changed) +
                                          " changed block" + (changed == 1 ? "" : "s") +
                                          " \u00b7 m for source")));
    // Draws one run of blocks. The added argument has three states: empty for unchanged text,
    // which is faded, true for new text and false for removed text. Hence the test further down
    // for whether a value is present, before the value picks the colours.
    auto part = [&](const markdown::render::Doc& doc, markdown::diff::BlockRange range,
                    std::optional<bool> added) {
        gui::Div d = gui::div();
        // Under an id of its side (only removed parts show the old text) and first block: blocks
        // are named by their line, and what one keeps between frames (a diagram's or a code
        // block's sideways offset) must not be shared with the other side's block on that line.
        const bool old_side = added && !*added;
        d.id(gui::ElementId(old_side ? "old" : "new", range.start))
            .padding_x(rem(0.75f))
            .padding_y(rem(0.25f));
        if (added) {
            d.border_sides({0, 0, 0, 2})
                .border_color(to_color(*added ? t.created : t.deleted))
                .bg(to_color(*added ? t.diff_added : t.diff_removed));
        } else {
            d.opacity(0.75f);
        }
        // An empty range yields a part without children. It is still returned, so in a
        // side-by-side pair it keeps its half of the width.
        if (range.end > range.start)
            for (auto& e :
                 markdown::preview::render_doc_range(doc, range.start, range.end, window, app))
                d.child(std::move(e));
        return d;
    };
    using Kind = markdown::diff::BlockOp::Kind;
    for (const auto& op : diff->ops) {
        switch (op.kind) {
        case Kind::Equal:
            // Block positions count within one document, so old_blocks must go with diff->old and
            // new_blocks with diff->new_. Unchanged text is taken from the new document.
            box.child(part(*diff->new_, op.new_blocks, std::nullopt));
            break;
        case Kind::Delete:
            box.child(part(*diff->old, op.old_blocks, false));
            break;
        case Kind::Insert:
            box.child(part(*diff->new_, op.new_blocks, true));
            break;
        case Kind::Replace: {
            gui::Div pair = gui::div();
            // Unified layout stacks the old part above the new one; otherwise they stand side by
            // side, old first.
            if (style.unified)
                pair.flex_col().gap(rem(0.25f));
            else
                pair.flex_row().gap(rem(0.5f));
            // A flex item doesn't normally shrink below the width of its content. The zero minimum
            // lets both parts share the width evenly even when one holds a long code line.
            pair.child(part(*diff->old, op.old_blocks, false).flex_1().min_width(px(0)));
            pair.child(part(*diff->new_, op.new_blocks, true).flex_1().min_width(px(0)));
            box.child(std::move(pair));
            break;
        }
        }
    }
    return box;
}

} // namespace kiv::review::diff_view
