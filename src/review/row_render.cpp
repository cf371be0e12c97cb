// The row renderer: the shared frame and the header, note and description rows.
#include "review/row_render.h"

#include "base/utf8.h"
#include "markdown/preview/other_views.h"
#include "review/controls.h"
#include "review/diff_view.h"
#include "review/progress.h"
#include "text/case.h"
#include "ui/views/contrast.h"
#include "ui/views/icons.h"
#include "ui/views/theme_colors.h"

#include <gui/window.h>

namespace kiv::review::diff_view {

using gui::px;
using gui::rem;
using ui::to_color;

namespace {

// A path of up to this many letters is narrower than the few letters a long one keeps.
constexpr std::size_t SHORT_PATH_LETTERS = 8;

// Null when the index lies past the loaded files; callers test for it rather than index directly.
const git::diff::FileDiff* file_at(const Loaded& loaded, std::size_t file) {
    return file < loaded.files.size() ? &loaded.files[file] : nullptr;
}

gui::ElementPtr extra_small(std::string text, gui::Color color) {
    // Counts and labels: one word each, never broken into letters when space is short.
    return gui::div()
        .whitespace_nowrap()
        .text_size(gui::TextSize::XSmall())
        .text_color(color)
        .child(gui::SharedText(std::move(text)));
}

// Runs `f` on the view inside its update; nothing once the view is gone.
template <class F> auto on_view(gui::WeakEntity<DiffView> view, F f) {
    // The handler owns `f` and runs long after the row was drawn, so `f` must capture values such
    // as a copied path or an index, not references into the row or its style.
    return
        [view, f = std::move(f)](const gui::MouseDown& event, gui::Window& window, gui::App& app) {
            (void)view.update(
                app, [&](DiffView& v, gui::Context<DiffView>& cx) { f(v, event, window, cx); });
        };
}

// Laid out from left to right: chevron, icon, path, badges, the stage button of the active file,
// then a spacer and the tail with counts and pill. The whole box takes a click to fold or open the
// file, while the pill inside it has a handler of its own.
gui::ElementPtr file_header(const Row::File& row, std::size_t index, const RowStyle& style,
                            const RowState& state) {
    const theme::Theme& t = *style.theme;
    const git::diff::FileDiff* file = file_at(*style.loaded, row.file);
    // Stands in for a file index past the load, so the code below reads a diff without more null
    // checks. Being static, it outlives any reference taken from it.
    static const git::diff::FileDiff empty;
    if (!file)
        file = &empty;
    const std::string& path = progress::file_path(*file);
    const bool collapsed = state.collapsed.contains(path);
    // Two different tests shape the top edge below: row index 0 has no top border, and file 0 has
    // no top margin. A header of file 0 that is not the first row therefore gets the border but no
    // gap.
    gui::Div box = gui::div();
    // In a pane too narrow for the path, its controls and counts on one line, the counts and the
    // reviewed pill move to a second line instead of running past the pane's edge.
    box.id(gui::ElementId("fh", index))
        .flex_row()
        .flex_wrap()
        .items_center()
        .gap(rem(0.5f))
        .w_full()
        .min_height(px(36))
        .padding_y(px(4))
        .padding_x(rem(0.75f))
        .bg(to_color(t.surface))
        .border_sides({index == 0 ? 0.f : 1.f, 0, 1, 0})
        .border_color(to_color(t.border))
        .margin_top(px(row.file == 0 ? 0 : 10))
        .font_family(style.ui_font.family)
        .cursor(gui::CursorStyle::PointingHand);
    box.child(
        ui::icon_sized(collapsed ? "chevron-right" : "chevron-down", to_color(t.text_muted), 12));
    box.child(ui::icon_sized(ui::icon_for_path(path), to_color(t.text_muted), 14));
    // In a narrow pane a long path gives way (down to a few letters and an ellipsis) before the
    // controls do; a short one stays whole, without room padded after it.
    std::size_t letters = 0;
    // Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10.
    // "größe.md" takes 10 bytes but counts as 8 letters, so it is still a short path and is not
    // shrunk.
    for (const unsigned char c : path)
        letters += (c & 0xC0) != 0x80;
    gui::Div name = gui::div();
    name.font_weight(600).overflow_hidden().whitespace_nowrap().text_ellipsis();
    if (letters <= SHORT_PATH_LETTERS)
        name.flex_none();
    else
        name.min_width(rem(4));
    name.child(gui::SharedText(path));
    box.child(std::move(name));
    if (style.loaded->partially_staged.contains(path))
        box.child(extra_small("Partially staged", to_color(t.warning)));
    // The first match wins, so an added file is labelled "added" whatever its other flags say. A
    // file with none of the four flags leaves this empty and gets no badge.
    std::optional<std::pair<std::string, theme::Hsla>> status;
    if (file->added)
        status.emplace("added", t.created);
    else if (file->deleted)
        status.emplace("deleted", t.deleted);
    else if (file->rename)
        status.emplace("renamed", t.modified);
    else if (file->copy)
        status.emplace("copied", t.modified);
    if (status) {
        gui::Color c = to_color(status->second);
        box.child(gui::div()
                      .text_size(gui::TextSize::XSmall())
                      .padding_x(rem(0.375f))
                      .rounded(9999)
                      .border(1)
                      .border_color(c.faded(0.5f))
                      .text_color(c)
                      .child(gui::SharedText(status->first)));
    }
    // The origin is shown for a rename or copy whose old path is known and differs from the new
    // one; a move from a.h to b.h reads "from a.h" beside the name.
    if ((file->rename || file->copy) && file->old_path && file->old_path != file->new_path)
        box.child(gui::div()
                      .min_width(rem(4))
                      .overflow_hidden()
                      .whitespace_nowrap()
                      .text_ellipsis()
                      .text_size(gui::TextSize::XSmall())
                      .text_color(to_color(t.text_muted))
                      .child(gui::SharedText("from " + *file->old_path)));
    // `staging_side` has three states: empty means no staging button, true means the staged side
    // and offers to unstage, false offers to stage.
    if (state.active_file == row.file && state.staging_side) {
        const bool staged = *state.staging_side;
        box.child(controls::action_button("stage-file", staged ? "Unstage file" : "Stage file",
                                          staged ? "review::UnstageFile" : "review::StageFile",
                                          state.actions_enabled, t, style.view));
    }
    // This empty element takes up the free width and so pushes the tail to the right edge; it has
    // to stay between the two.
    box.child(gui::div().flex_1());
    gui::Div tail = gui::div();
    tail.flex_row().flex_wrap().shrink().min_width(px(0)).items_center().gap(rem(0.5f));
    auto [added, removed] = style.file_counts && row.file < style.file_counts->size()
                                ? (*style.file_counts)[row.file]
                                : std::pair<std::size_t, std::size_t>{0, 0};
    tail.child(extra_small("+" + std::to_string(added), to_color(t.created)));
    tail.child(extra_small("\u2212" + std::to_string(removed), to_color(t.deleted)));
    const bool reviewed = state.reviewed_files.contains(path);
    gui::Div pill = gui::div();
    pill.id(gui::ElementId("viewed", index))
        .flex_none()
        .flex_row()
        .items_center()
        .gap(rem(0.25f))
        .padding_x(rem(0.5f))
        .padding_y(rem(0.125f))
        .rounded(6)
        .border(1)
        .border_color(to_color(t.border))
        .cursor(gui::CursorStyle::PointingHand)
        .text_size(gui::TextSize::XSmall())
        .text_color(to_color(reviewed ? t.success : t.text_muted))
        .hover([c = to_color(t.element_hover)](gui::Style& s) { s.background = c; });
    if (reviewed) {
        pill.child(ui::icon_sized("circle-check", to_color(t.success), 12));
        pill.child(gui::SharedText("Reviewed"));
    } else {
        pill.child(gui::SharedText("Mark reviewed"));
    }
    // `path` is captured by value: the reference above may point into the loaded diff, which can
    // be replaced before the click comes.
    pill.on_mouse_down(gui::MouseButton::Left,
                       on_view(style.view, [path](DiffView& v, const gui::MouseDown&, gui::Window&,
                                                  gui::Context<DiffView>& cx) {
                           // The pill lies inside the header box, whose own handler folds the file
                           // on the same mouse press. Without this, marking a file reviewed would
                           // fold or open it too.
                           cx.app().stop_propagation();
                           v.toggle_file_reviewed(path, cx);
                       }));
    tail.child(std::move(pill));
    box.child(std::move(tail));
    box.on_mouse_down(gui::MouseButton::Left,
                      on_view(style.view, [index](DiffView& v, const gui::MouseDown&, gui::Window&,
                                                  gui::Context<DiffView>& cx) {
                          v.state().toggle_collapsed_at(index);
                          cx.notify();
                      }));
    return box;
}

// Draws both hunk row kinds. `reviewed` changes the tint, adds the check icon and the label
// prefix, turns "Mark reviewed" into "Reopen" and leaves out the note button.
gui::ElementPtr hunk_header(std::size_t file, std::size_t hunk, bool reviewed,
                            const RowStyle& style, const RowState& state) {
    const theme::Theme& t = *style.theme;
    gui::Div box = gui::div();
    // The label keeps room for a few words beside the hunk's buttons: in a narrow pane the
    // buttons wrap below it rather than squeezing it to its first letter.
    box.flex_row()
        .flex_wrap()
        .items_center()
        .gap(rem(0.5f))
        .w_full()
        .min_height(px(32))
        .padding_y(px(3))
        .padding_x(rem(0.75f))
        .font_family(style.ui_font.family)
        .bg(to_color(reviewed ? t.success : t.accent).faded(0.08f));
    if (reviewed)
        box.child(ui::icon_sized("circle-check", to_color(t.success), 13));
    // May be empty when the indices match no hunk; a reviewed row then shows just its prefix.
    std::string label = hunk_label(*style.loaded, file, hunk);
    if (reviewed)
        label = "Reviewed \u00b7 " + label;
    box.child(gui::div()
                  .flex_1()
                  .basis(rem(8))
                  .min_width(px(0))
                  .overflow_hidden()
                  .whitespace_nowrap()
                  .text_ellipsis()
                  .text_color(to_color(t.text_muted))
                  .child(gui::SharedText(std::move(label))));
    // An empty `active_hunk` equals no index, so without an active hunk no header gets buttons.
    if (state.active_hunk == HunkIndex{file, hunk}) {
        const bool enabled = state.actions_enabled;
        // Both labels send the same action, so whatever handles it has to work as a toggle.
        box.child(controls::action_button("accept", reviewed ? "Reopen" : "Mark reviewed",
                                          "review::AcceptHunk", enabled, t, style.view));
        if (!reviewed)
            box.child(controls::action_button("hunk-note", "Note", "review::AddComment", enabled, t,
                                              style.view));
        if (state.can_revert)
            box.child(controls::action_button("revert", "Revert", "review::RevertHunk", enabled, t,
                                              style.view));
        if (state.staging_side) {
            const bool staged = *state.staging_side;
            // This decides whether the button is enabled, not whether it is shown: a hunk that
            // can't be staged keeps a disabled button, so the row does not change its layout.
            bool stageable = enabled && style.loaded->snapshot;
            if (stageable) {
                const auto& list =
                    staged ? style.loaded->snapshot->staged : style.loaded->snapshot->unstaged;
                // The size test must come first, as it guards the indexing after it: file 3 in a
                // list of 3 entries stops here. Binary files, submodules and files without hunk
                // ranges have no single hunk to stage, so they are disabled too.
                stageable = file < list.size() && !list[file].diff.binary &&
                            !list[file].submodule && !list[file].hunk_ranges.empty();
            }
            box.child(controls::action_button("stage-hunk", staged ? "Unstage hunk" : "Stage hunk",
                                              staged ? "review::UnstageHunk" : "review::StageHunk",
                                              stageable, t, style.view));
        }
    }
    return box;
}

gui::ElementPtr description(const RowStyle& style, gui::Window& window, gui::App& app) {
    const theme::Theme& t = *style.theme;
    // Without a loaded detail the body is an empty view, and the framed box is still drawn around
    // it. The view borrows from `style.loaded`, which must stay alive during this call.
    const std::string_view body =
        style.loaded->detail ? std::string_view(style.loaded->detail->body) : std::string_view();
    // Host Markdown: the renderer loads no images and opens only web links, on click.
    return gui::div()
        .w_full()
        .padding_x(rem(1))
        .padding_y(rem(0.75f))
        .child(gui::div()
                   .padding(rem(1))
                   .rounded(6)
                   .bg(to_color(t.surface))
                   .border(1)
                   .border_color(to_color(t.border_variant))
                   .font_family(style.ui_font.family)
                   .text_size(px(style.font_size + 1))
                   .child(markdown::preview::render_markdown_text(body, window, app)));
}

// Wraps the active row with the accent bar at its left edge.
gui::ElementPtr framed(gui::ElementPtr content, bool active, const theme::Theme& t) {
    if (!active)
        return content;
    // The bar is positioned absolutely over the content, with this relative box as its anchor. It
    // takes no width of its own, so a row does not shift sideways when it becomes active.
    return gui::div()
        .relative()
        .w_full()
        .child(std::move(content))
        .child(gui::div().absolute().top(px(0)).bottom(px(0)).left(px(0)).width(px(2)).bg(
            to_color(t.accent)));
}

} // namespace

// Defined beside the other row kinds.
gui::ElementPtr line_row(const Row::Line& row, std::size_t index, const RowStyle& style);
// These declarations must match their definitions exactly and stay outside the unnamed namespace;
// a differing parameter would declare another overload and fail at link time.
gui::ElementPtr thread_row(const Row::Thread& row, std::size_t index, const RowStyle& style,
                           const RowState& state, gui::Window& window, gui::App& app);
// render_row calls this only while `state.composing_editor` is set; otherwise it has already
// returned an empty element.
gui::ElementPtr comment_editor_row(const RowStyle& style, const RowState& state);
gui::ElementPtr rendered_row(const Row::Rendered& row, std::size_t index, const RowStyle& style,
                             gui::Window& window, gui::App& app);

// Remembers the result for each pair of text and ground, so readable_on runs once per distinct
// pair. The search is linear and compares both colours exactly, and a pair not found is appended,
// so the cost grows with the number of distinct pairs.
gui::Color ReadableColours::on(gui::Color text, gui::Color ground) {
    for (const Known& known : known_)
        if (known.text == text && known.ground == ground)
            return known.shown;
    const gui::Color shown = ui::readable_on(text, ground);
    known_.push_back({text, ground, shown});
    return shown;
}

// Gives one {added, removed} pair per file, in the order of `loaded.files`. Files without hunks
// still get {0, 0}, because file_header finds its entry by file index and a skipped file would
// shift all later ones.
FileCounts count_lines(const Loaded& loaded) {
    FileCounts out;
    out.reserve(loaded.files.size());
    for (std::size_t f = 0; f < loaded.files.size(); ++f) {
        std::size_t added = 0, removed = 0;
        for (std::size_t h = 0; h < loaded.files[f].hunks.size(); ++h) {
            // A hunk's kinds come from this span when it has any, and otherwise from the hunk's
            // own lines. The second loop does nothing on an empty span, so no line is counted
            // twice.
            std::span<const git::diff::LineKind> kinds = loaded.hunk_kinds(f, h);
            if (kinds.empty())
                for (const auto& line : loaded.files[f].hunks[h].lines) {
                    added += line.kind == git::diff::LineKind::Added;
                    removed += line.kind == git::diff::LineKind::Removed;
                }
            for (git::diff::LineKind kind : kinds) {
                // Each comparison adds 0 or 1: one removed and two added lines end as added 2,
                // removed 1, and other kinds change neither.
                added += kind == git::diff::LineKind::Added;
                removed += kind == git::diff::LineKind::Removed;
            }
        }
        out.emplace_back(added, removed);
    }
    return out;
}

// Without a mode note the text is "Binary file" and `binary` is not consulted; with one, a binary
// file gets both parts and any other file the note alone, its first letter raised.
std::string file_note_text(const git::diff::FileDiff& file) {
    std::optional<std::string> note = file.mode_note();
    if (!note)
        return "Binary file";
    if (file.binary)
        return "Binary file, " + *note;
    // Returns before the decoding below, which needs a first character to measure.
    if (note->empty())
        return *note;
    // This is the byte length of the first character, not always 1, so a letter of several bytes
    // is raised whole instead of being cut. For "mode changed" it is 1, giving "M" followed by
    // "ode changed".
    std::size_t first = text::utf8::decode_lossy(*note, 0).length;
    return text::upper_case(std::string_view(*note).substr(0, first)) + note->substr(first);
}

// Prefers the symbol found for the hunk and falls back to the form git prints: old start 10 with 3
// lines and new start 12 with 5 give "@@ -10,3 +12,5 @@ " and then the hunk's header text. An
// unknown file or hunk gives an empty label.
std::string hunk_label(const Loaded& loaded, std::size_t file, std::size_t hunk) {
    if (auto it = loaded.symbols.find(HunkIndex{file, hunk}); it != loaded.symbols.end())
        return it->second;
    const git::diff::FileDiff* f = file_at(loaded, file);
    if (!f || hunk >= f->hunks.size())
        return "";
    const git::diff::Hunk& h = f->hunks[hunk];
    return "@@ -" + std::to_string(h.old_start) + "," + std::to_string(h.old_count) + " +" +
           std::to_string(h.new_start) + "," + std::to_string(h.new_count) + " @@ " + h.header;
}

// Tests the row against one kind after another and builds the matching element, then frames it if
// it is the active row. A kind that matches none of the branches becomes an empty element, so a
// new row kind stays blank until it gets a branch here.
gui::ElementPtr render_row(const Row& row, std::size_t index, const RowStyle& style,
                           const RowState& state, gui::Window& window, gui::App& app) {
    const theme::Theme& t = *style.theme;
    // Leaves before the framing at the end, so an editor row without an editor shows no accent bar
    // even when it is active.
    if (row.as<Row::CommentEditor>() && !state.composing_editor)
        return gui::div();
    gui::ElementPtr content;
    if (const auto* r = row.as<Row::File>())
        content = file_header(*r, index, style, state);
    else if (const auto* r = row.as<Row::Hunk>())
        content = hunk_header(r->file, r->hunk, false, style, state);
    else if (const auto* r = row.as<Row::ReviewedHunk>())
        content = hunk_header(r->file, r->hunk, true, style, state);
    else if (const auto* r = row.as<Row::Line>())
        content = line_row(*r, index, style);
    else if (const auto* r = row.as<Row::Thread>())
        content = thread_row(*r, index, style, state, window, app);
    else if (row.as<Row::CommentEditor>())
        content = comment_editor_row(style, state);
    else if (row.as<Row::Description>())
        content = description(style, window, app);
    else if (const auto* r = row.as<Row::FileNote>()) {
        // The row keeps an index, not the file, so a file that is not in the load yields an empty
        // text here.
        const git::diff::FileDiff* file = file_at(*style.loaded, r->file);
        content = gui::div()
                      .w_full()
                      .padding_x(rem(1))
                      .padding_y(rem(0.5f))
                      .text_color(to_color(t.text_muted))
                      .child(gui::SharedText(file ? file_note_text(*file) : ""));
    } else if (const auto* r = row.as<Row::Rendered>())
        content = rendered_row(*r, index, style, window, app);
    else
        content = gui::div();
    return framed(std::move(content), index == state.active, t);
}

} // namespace kiv::review::diff_view
