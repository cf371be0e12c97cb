// The side panel (file list or symbols) and the review and commit panels at the bottom.
#include "base/strings.h"
#include "editor/view.h"
#include "review/controls.h"
#include "review/diff_view.h"
#include "review/progress.h"
#include "settings/settings.h"
#include "ui/views/icons.h"
#include "ui/views/theme_colors.h"
#include "ui/views/tooltip.h"

#include <gui/window.h>

#include <cmath>

namespace kiv::review::diff_view {

using gui::px;
using gui::rem;
using ui::to_color;

namespace {

gui::Div extra_small(std::string text, gui::Color color) {
    gui::Div d = gui::div();
    d.text_size(gui::TextSize::XSmall()).text_color(color).child(gui::SharedText(std::move(text)));
    return d;
}

// One row of the symbols list: a name within one file, the first hunk that carries it, and the
// number of hunks in that file that do.
struct SymbolEntry {
    std::string name;
    std::size_t file = 0, hunk = 0, count = 0;
};

// The frame both bottom panels share.
gui::Div bottom_panel(const char* context, const theme::Theme& t) {
    gui::Div d = gui::div();
    d.key_context(context)
        .flex_col()
        .flex_none()
        .gap(rem(0.5f))
        .padding(rem(0.75f))
        .border_sides({1, 0, 0, 0})
        .border_color(to_color(t.border))
        .bg(to_color(t.surface));
    return d;
}

// The scrolling frame of both side lists. It is 220 px wide by preference, but `shrink` with a
// zero minimum width lets it give way in a narrow window.
gui::Div panel_box(const char* id, const theme::Theme& t) {
    gui::Div d = gui::div();
    d.id(id)
        .width(px(220))
        .shrink()
        .min_width(px(0))
        .h_full()
        .overflow_y_scroll()
        .border_sides({0, 1, 0, 0})
        .border_color(to_color(t.border))
        .bg(to_color(t.surface))
        .padding_y(rem(0.25f));
    return d;
}

// Builds the list of changed files. Rows are made later by the `build` closure, on demand, so
// everything it needs is captured by value: the load and the theme are held by shared pointers,
// the view only through a weak handle.
gui::ElementPtr file_list(const DiffView& view, std::shared_ptr<const theme::Theme> theme,
                          gui::WeakEntity<DiffView> handle) {
    gui::Div box = panel_box("diff-files", *theme);
    // The active row index can lie past the end, for instance when there are no rows, and a row
    // need not belong to a file. Both cases leave this empty.
    std::optional<std::size_t> active_file =
        view.active() < view.rows().size() ? view.rows()[view.active()].file() : std::nullopt;
    // The path is asked for only when the active row names no file, so that a file can still be
    // marked as active without a row index to go by.
    std::optional<std::string> active_path = active_file ? std::nullopt : view.active_file_path();
    // A virtual list: a diff of thousands of files builds only the rows in view.
    auto build = [loaded = view.loaded(), counts = view.file_counts(), theme, handle, active_file,
                  active_path, reviewed = view.state().row_model().reviewed_files()](
                     gui::Range range, gui::Window&, gui::App&) {
        const theme::Theme& t = *theme;
        std::vector<gui::ElementPtr> out;
        // The end of the range is also held to the number of files in the captured load, so a
        // range that reaches further builds fewer rows instead of reading past the vector.
        for (std::size_t i = range.start; i < range.end && i < loaded->files.size(); ++i) {
            const git::diff::FileDiff& file = loaded->files[i];
            const std::string& path = progress::file_path(file);
            const fs::path as_path(path);
            const std::string name = path.empty() ? "" : as_path.filename().string();
            const std::string dir = as_path.has_parent_path() ? as_path.parent_path().string() : "";
            // An index match wins when there is one; otherwise the paths are compared, and an
            // empty `active_path` equals no path, so no row is marked.
            const bool active = active_file ? *active_file == i : active_path == path;
            const bool is_reviewed = reviewed.contains(path);
            // A partially staged file gets a longer tooltip that says more changes remain
            // unstaged; the row itself looks the same.
            const bool partial = loaded->partially_staged.contains(path);
            // The counts may be absent or shorter than the file list; such a file shows +0 and −0
            // rather than delaying its row.
            auto [added, removed] = counts && i < counts->size()
                                        ? (*counts)[i]
                                        : std::pair<std::size_t, std::size_t>{0, 0};
            gui::Div row = gui::div();
            row.id(gui::ElementId("df", i))
                .relative()
                .flex_row()
                .items_center()
                .gap(rem(0.375f))
                .padding_left(px(10))
                .padding_right(rem(0.5f))
                .height(px(26))
                .cursor(gui::CursorStyle::PointingHand)
                .hover([c = to_color(t.ghost_element_hover)](gui::Style& s) { s.background = c; })
                .tooltip(ui::tooltip(gui::SharedText(
                    partial ? path + " \u00b7 Partially staged: more changes remain unstaged"
                            : path)))
                .child(is_reviewed
                           ? ui::icon_sized("check", to_color(t.success), 12)
                           : ui::icon_sized(ui::icon_for_path(path), to_color(t.text_muted), 12))
                .child(gui::div()
                           .flex_1()
                           .min_width(px(0))
                           .flex_row()
                           .items_baseline()
                           .gap(rem(0.25f))
                           .overflow_hidden()
                           .whitespace_nowrap()
                           // The name gives way, with an ellipsis, only in a squeezed panel.
                           .child(gui::div()
                                      .shrink()
                                      .min_width(px(0))
                                      .overflow_hidden()
                                      .text_ellipsis()
                                      .text_color(to_color(is_reviewed ? t.text_muted : t.text))
                                      .child(gui::SharedText(name)))
                           .child(extra_small(dir, to_color(t.text_muted))
                                      .flex_1()
                                      .min_width(px(0))
                                      .text_ellipsis()))
                .child(gui::div()
                           .flex_row()
                           .flex_none()
                           .justify_end()
                           .gap(rem(0.25f))
                           .min_width(px(58))
                           .text_size(gui::TextSize::XSmall())
                           .child(gui::div()
                                      .text_color(to_color(t.created))
                                      .child(gui::SharedText("+" + std::to_string(added))))
                           .child(gui::div()
                                      .text_color(to_color(t.deleted))
                                      .child(gui::SharedText("\u2212" + std::to_string(removed)))))
                .on_mouse_down(gui::MouseButton::Left, [handle, i](const gui::MouseDown&,
                                                                   gui::Window&, gui::App& a) {
                    (void)handle.update(a, [&](DiffView& v, gui::Context<DiffView>& cx) {
                        // `i` is the index in the load this row was built from. The update goes
                        // through the weak handle and its result is dropped, because a click has
                        // nothing to do once the view is gone.
                        v.state().reveal_file(i);
                        cx.notify();
                    });
                });
            // The accent bar is positioned absolutely, against the row's own `relative()`, so
            // marking a row as active does not shift its icon or text.
            if (active)
                row.bg(to_color(t.element_selected))
                    .child(
                        gui::div().absolute().top(px(0)).bottom(px(0)).left(px(0)).width(px(2)).bg(
                            to_color(t.accent)));
            out.push_back(std::move(row));
        }
        return out;
    };
    // The list takes the row count up front and calls `build` for ranges of it. It relies on rows
    // of one fixed height, so the 26 px set in `build` must stay the same for every row, active or
    // not.
    auto list = gui::fixed_row_list(gui::ElementId("diff-file-rows"), view.loaded()->files.size(),
                                    std::move(build));
    list.size_full();
    box.child(std::move(list));
    return box;
}

// Builds the symbols list in one pass over all hunks, then one row per entry. Unlike the file
// list, its rows are all made at once, so plain references to the theme and the load are enough
// while it runs.
gui::ElementPtr symbols_list(const DiffView& view, const theme::Theme& t,
                             gui::WeakEntity<DiffView> handle) {
    gui::Div box = panel_box("diff-symbols", t);
    const Loaded& loaded = *view.loaded();
    std::vector<SymbolEntry> entries;
    bool any_hunk = false;
    for (std::size_t f = 0; f < loaded.files.size(); ++f)
        for (std::size_t h = 0; h < loaded.files[f].hunks.size(); ++h) {
            // Records that the diff has hunks at all: without any there is nothing to resolve, and
            // the panel says "No symbols found" instead of announcing a search.
            any_hunk = true;
            auto it = loaded.symbols.find(HunkIndex{f, h});
            if (it == loaded.symbols.end())
                continue;
            // Hunks of one file with the same symbol share a row, which keeps the first hunk as
            // its target. If hunks 0, 2 and 5 of file 3 all belong to "parse", the result is one
            // entry with file 3, hunk 0 and count 3. The same name in another file gets an entry
            // of its own.
            auto same = std::find_if(entries.begin(), entries.end(), [&](const SymbolEntry& e) {
                return e.file == f && e.name == it->second;
            });
            if (same != entries.end())
                ++same->count;
            else
                entries.push_back({it->second, f, h, 1});
        }
    auto message = [&](const char* text) {
        box.child(
            extra_small(text, to_color(t.text_muted)).padding_x(rem(0.75f)).padding_y(rem(0.5f)));
    };
    // The symbol job marks its load when it has delivered, also when it found nothing.
    if (!loaded.enriched && loaded.symbols.empty() && any_hunk)
        message("Resolving symbols\u2026");
    else if (entries.empty())
        message("No symbols found");
    const std::optional<std::string> current = view.symbol_at(view.active());
    std::optional<std::size_t> last_file;
    for (const SymbolEntry& entry : entries) {
        // Entries were added in file order, so a change of file index marks the start of a new
        // group, and each file with symbols gets its path as a heading once.
        if (last_file != entry.file) {
            last_file = entry.file;
            box.child(
                extra_small(progress::file_path(loaded.files[entry.file]), to_color(t.text_muted))
                    .padding_x(rem(0.5f))
                    .padding_top(rem(0.5f))
                    .padding_bottom(rem(0.125f))
                    .overflow_hidden()
                    .whitespace_nowrap()
                    .text_ellipsis());
        }
        gui::Div row = gui::div();
        // Ids pair the file with the hunk: no collision however many hunks a file has.
        row.id(gui::ElementId("sym-" + std::to_string(entry.file), entry.hunk))
            .flex_row()
            .items_center()
            .gap(rem(0.375f))
            .padding_x(rem(0.5f))
            .height(px(26))
            .cursor(gui::CursorStyle::PointingHand)
            .hover([c = to_color(t.ghost_element_hover)](gui::Style& s) { s.background = c; })
            .child(ui::icon_sized("code", to_color(t.text_muted), 12))
            .child(gui::div()
                       .flex_1()
                       .min_width(px(0))
                       .overflow_hidden()
                       .whitespace_nowrap()
                       .text_ellipsis()
                       .child(gui::SharedText(entry.name)));
        // The multiplier appears from two hunks on; a symbol found in a single hunk shows its name
        // alone.
        if (entry.count >= 2)
            row.child(extra_small("\u00d7" + std::to_string(entry.count), to_color(t.text_muted)));
        if (current == entry.name)
            row.bg(to_color(t.element_selected));
        // File and hunk are copied into the handler because `entries` is local and gone by the
        // time of a click.
        row.on_mouse_down(gui::MouseButton::Left,
                          [handle, file = entry.file,
                           hunk = entry.hunk](const gui::MouseDown&, gui::Window&, gui::App& a) {
                              (void)handle.update(a, [&](DiffView& v, gui::Context<DiffView>& cx) {
                                  // Leads to the first hunk of the symbol, also when the row
                                  // stands for several.
                                  v.state().reveal_hunk(file, hunk);
                                  cx.notify();
                              });
                          });
        box.child(std::move(row));
    }
    return box;
}

} // namespace

// Chooses between the two lists by the layout state; both read the load without checking it, so
// the test for a load must come first. The theme arrives as a shared pointer because the file list
// keeps it for rows built later, while the symbols list needs it only during this call.
gui::ElementPtr side_panel(const DiffView& view, std::shared_ptr<const theme::Theme> theme,
                           gui::WeakEntity<DiffView> handle) {
    if (!view.loaded())
        return gui::div();
    return view.state().layout().show_symbols() ? symbols_list(view, *theme, handle)
                                                : file_list(view, std::move(theme), handle);
}

// Builds the panel that submits a review: a heading with the number of drafts, the editor for the
// review text, and the three verdict buttons. Without a review editor the panel is closed and an
// empty element takes its place.
gui::ElementPtr review_panel(const DiffView& view, const theme::Theme& t,
                             gui::WeakEntity<DiffView> handle, gui::App& app) {
    if (!view.review_editor())
        return gui::div();
    const std::size_t pending = view.drafts().size();
    // The settings may not be registered; the editor then falls back to a monospace font at size
    // 14.
    const auto* settings = app.find_global<settings::Settings>();
    gui::Div buttons = gui::div();
    buttons.flex_row().gap(rem(0.5f));
    // Ties a button's look to the event string it submits. The label is for display, while `event`
    // is handed on to `submit_review` unchanged.
    struct Verdict {
        const char* id;
        const char* label;
        theme::Hsla color;
        const char* event;
    };
    for (const Verdict& v : {Verdict{"approve", "Approve", t.success, "APPROVE"},
                             Verdict{"changes", "Request changes", t.error, "REQUEST_CHANGES"},
                             Verdict{"comment", "Comment", t.text, "COMMENT"}}) {
        const gui::Color c = to_color(v.color);
        // Read when the panel is built and copied into the click handler, so the buttons change
        // state with the next build of the panel, not by themselves.
        const bool disabled = view.state().comments().submitting();
        gui::Div b = gui::div();
        b.id(v.id)
            .text_size(gui::TextSize::XSmall())
            .text_color(c)
            .padding_y(rem(0.25f))
            .padding_x(rem(0.75f))
            .rounded(6)
            .border(1)
            .border_color(c.faded(0.6f))
            .cursor(gui::CursorStyle::PointingHand)
            .hover([c](gui::Style& s) { s.background = c.faded(0.15f); })
            .child(gui::SharedText(v.label))
            .on_mouse_down(
                gui::MouseButton::Left, [handle, disabled, event = std::string(v.event)](
                                            const gui::MouseDown&, gui::Window&, gui::App& a) {
                    // A dimmed button still has its click handler, so this test is what stops a
                    // second submission while one is running.
                    if (disabled)
                        return;
                    (void)handle.update(a, [&](DiffView& dv, gui::Context<DiffView>& cx) {
                        dv.submit_review(event, cx);
                    });
                });
        if (disabled)
            b.opacity(0.5f);
        buttons.child(std::move(b));
    }
    if (view.state().comments().submitting())
        buttons.child(extra_small("Submitting\u2026", to_color(t.text_muted)));
    gui::Div panel = bottom_panel("ReviewPanel", t);
    panel
        .child(gui::div()
                   .flex_row()
                   .items_center()
                   .gap(rem(0.5f))
                   .child(gui::div().font_weight(600).child(gui::SharedText("Submit review")))
                   .child(extra_small(std::to_string(pending) + " pending comment" +
                                          (pending == 1 ? "" : "s"),
                                      to_color(t.text_muted)))
                   .child(gui::div().flex_1())
                   .child(gui::div()
                              .id("close-review")
                              .cursor(gui::CursorStyle::PointingHand)
                              .child(ui::icon_sized("close", to_color(t.text_muted), 12))
                              .on_mouse_down(
                                  gui::MouseButton::Left,
                                  [handle](const gui::MouseDown&, gui::Window& w, gui::App& a) {
                                      (void)handle.update(
                                          a, [&](DiffView& dv, gui::Context<DiffView>& cx) {
                                              dv.toggle_review_panel(w, cx);
                                          });
                                  })))
        .child(
            gui::div()
                .rounded(6)
                .border(1)
                .border_color(to_color(t.border_focused))
                .bg(to_color(t.editor_background))
                .padding(rem(0.25f))
                .font_family(settings ? settings->editor_font().family : std::string("monospace"))
                .text_size(px(settings ? settings->editor_text_size() : 14))
                .child(editor::editor_view(*view.review_editor())))
        .child(std::move(buttons));
    return panel;
}

// Builds the commit panel from the staged count, the message in the commit editor and the state of
// the index. Nothing is kept between builds: the height, the hint and the button state are derived
// anew each time. Without a commit editor an empty element is returned.
gui::ElementPtr commit_panel(const DiffView& view, const theme::Theme& t,
                             gui::WeakEntity<DiffView> handle, gui::App& app) {
    if (!view.commit_editor())
        return gui::div();
    const auto* settings = app.find_global<settings::Settings>();
    // Until the index counts are known, zero staged files are assumed, which also keeps the commit
    // button disabled.
    const std::size_t staged =
        view.state().index().counts() ? view.state().index().counts()->second : 0;
    const std::string message = view.commit_editor()->read(app).text();
    // Counts newlines plus one, so an empty message has one line and a message that ends in a
    // newline counts the empty line after it, where the cursor may stand.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(message.begin(), message.end(), '\n')) + 1;
    // A commit needs an idle index, a completed load without error, at least one staged file and a
    // message that is more than blanks. A failed load blocks it too, since the changes on screen
    // may then be outdated.
    const bool can_commit = !view.index_busy() && !view.loading() && staged > 0 && !view.error() &&
                            !trim(message).empty();
    std::string hint = "Stage files or hunks to commit.";
    // With something staged, the hint names the key for committing; if the caption comes back
    // empty, the hint is left empty rather than showing a sentence without a key.
    if (staged > 0) {
        std::string keys = controls::key_caption(app, "review::CommitStaged");
        hint = keys.empty() ? "" : keys + " to commit";
    }
    const float text_size = settings ? settings->editor_text_size() : 14;
    // A configured line height below 1 is raised to 1, so lines of the message cannot overlap in
    // the height computed next.
    const float line_height = settings ? std::max(settings->config.line_height, 1.0f) : 1.5f;
    // The box grows with the message from two lines up to six, plus a fixed 16 px. At text size 14
    // and line height 1.5 a line takes 21 px: a message of one line gives 2 × 21 + 16 = 58 px, one
    // of nine lines gives 6 × 21 + 16 = 142 px. The count is of newlines, so a long line that
    // wraps does not make the box taller.
    const float box_height =
        std::round(text_size * line_height) *
            static_cast<float>(std::min<std::size_t>(std::max<std::size_t>(lines, 2), 6)) +
        16;
    // The Close control is enabled only while the index is idle, so the panel cannot be closed
    // from here during an index operation.
    gui::Div panel = bottom_panel("CommitEditor", t);
    panel
        .child(
            gui::div()
                .flex_row()
                .items_center()
                .gap(rem(0.5f))
                .child(gui::div().font_weight(600).child(gui::SharedText("Commit staged changes")))
                .child(
                    extra_small(std::to_string(staged) + " staged file" + (staged == 1 ? "" : "s"),
                                to_color(t.text_muted)))
                .child(gui::div().flex_1())
                .child(
                    controls::control("close-commit", "Close", !view.index_busy(), false, t, handle,
                                      [](DiffView& v, gui::Window& w, gui::Context<DiffView>& cx) {
                                          v.close_commit(w, cx);
                                      })))
        .child(
            gui::div()
                .id("commit-message")
                .height(px(box_height))
                .rounded(6)
                .border(1)
                .border_color(to_color(t.border_focused))
                .bg(to_color(t.editor_background))
                .padding(rem(0.5f))
                .font_family(settings ? settings->editor_font().family : std::string("monospace"))
                .text_size(px(text_size))
                .child(editor::editor_view(*view.commit_editor())));
    // The error of a commit stays above the buttons for as long as the index state holds one. Its
    // height is capped at 100 px and it scrolls, so long output cannot push the commit button
    // away.
    if (view.state().index().commit_error())
        panel.child(
            gui::div()
                .id("commit-error")
                .max_height(px(100))
                .overflow_y_scroll()
                .text_size(gui::TextSize::XSmall())
                .text_color(to_color(t.error))
                .child(gui::rich_text(gui::SharedText(*view.state().index().commit_error()))));
    // The button is built from `can_commit`, while its label follows `index_busy()`; a disabled
    // button with the label "Commit staged" thus means that another of the conditions above is not
    // met.
    panel.child(
        gui::div()
            .flex_row()
            .items_center()
            .gap(rem(0.5f))
            .child(controls::control(
                "commit-staged", view.index_busy() ? "Committing\u2026" : "Commit staged",
                can_commit, true, t, handle,
                [](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.commit_staged(cx); }))
            .child(extra_small(std::move(hint), to_color(t.text_muted))));
    return panel;
}

} // namespace kiv::review::diff_view
