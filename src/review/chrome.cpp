// The review diff view's frame: the header with its toolbar and checks, the staging strip, the
// body (the virtual row list, the result preview or a message), the panels and the options menu,
// and the actions its root carries. Also the small navigation and toggle handlers.
#include "base/hash.h"
#include "base/utf8.h"
#include "config/actions.h"
#include "editor/view.h"
#include "git/command.h"
#include "git/baseline.h"
#include "requests/gh.h"
#include "review/controls.h"
#include "review/diff_view.h"
#include "review/staging_view.h"
#include "settings/settings.h"
#include "ui/views/theme_colors.h"
#include "ui/views/tooltip.h"

#include <gui/task.h>
#include <gui/window.h>

#include <cmath>
#include <cstring>

namespace kiv::review::diff_view {

using gui::px;
using gui::rem;
using ui::to_color;
namespace act = kiv::actions::review;

namespace {

// Three cases: a failed load gives an empty string, a pending one a placeholder with a zero total,
// and a finished one the totals. A view that has both a load and an error still gets its totals.
// One file with 3 lines added, 1 removed and 1 of 2 hunks reviewed reads "1 file · +3 −1 · 1/2
// hunks reviewed".
std::string statistics(const DiffView& view) {
    // A failed load has nothing on its way: the body says why.
    if (!view.loaded() && view.error())
        return {};
    if (!view.loaded())
        return "loading\u2026 \u00b7 " +
               std::to_string(view.state().row_model().progress().hunks.size()) +
               "/0 hunks reviewed";
    const Loaded& loaded = *view.loaded();
    // The line counts are worked out in render, apart from the load. Without them the totals stay
    // at zero while files and hunks are still counted.
    std::size_t added = 0, removed = 0;
    if (view.file_counts())
        for (const auto& [a, r] : *view.file_counts()) {
            added += a;
            removed += r;
        }
    std::size_t hunks = 0;
    for (const auto& file : loaded.files)
        hunks += file.hunks.size();
    const std::size_t files = loaded.files.size();
    return std::to_string(files) + " file" + (files == 1 ? "" : "s") + " \u00b7 +" +
           std::to_string(added) + " \u2212" + std::to_string(removed) + " \u00b7 " +
           std::to_string(view.state().row_model().progress().hunks.size()) + "/" +
           std::to_string(hunks) + " hunks reviewed";
}

// Picks the most specific prefix for the statistics: request detail first, then a snapshot's
// branch, then the baseline's age. The check for a missing load has to come before the snapshot
// and baseline tests, which dereference the load. After a failed load the result is an empty
// string.
std::string subtitle(const DiffView& view) {
    const std::string stats = statistics(view);
    if (view.loaded() && view.loaded()->detail) {
        const requests::gh::PrDetail& d = *view.loaded()->detail;
        return d.author.login + " \u00b7 " + d.headRefName + " \u2192 " + d.baseRefName +
               " \u00b7 " + stats + " \u00b7 " + std::to_string(view.drafts().size()) +
               " pending notes";
    }
    if (!view.loaded())
        return stats;
    if (view.loaded()->snapshot)
        return view.loaded()->snapshot->branch_label + " \u00b7 " + stats;
    if (view.loaded()->baseline_age)
        return "Baseline " + *view.loaded()->baseline_age + " \u00b7 " + stats;
    return stats;
}

// One line of text that ends in an ellipsis and keeps room for a dozen characters or so: in a
// narrow pane the controls beside it wrap below instead of squeezing it to a letter per line.
gui::Div ellipsis_line(std::string text) {
    gui::Div d = gui::div();
    d.flex_1()
        .basis(rem(12))
        .min_width(px(0))
        .overflow_hidden()
        .whitespace_nowrap()
        .text_ellipsis()
        .child(gui::SharedText(std::move(text)));
    return d;
}

gui::Div extra_small(std::string text, gui::Color color) {
    gui::Div d = gui::div();
    d.text_size(gui::TextSize::XSmall()).text_color(color).child(gui::SharedText(std::move(text)));
    return d;
}

// Passing and running checks are only counted, one chip for each group and none for a count of
// zero. Failing checks get a chip apiece, because each has its own name and link to open.
gui::ElementPtr checks_row(const requests::gh::ChecksSummary& summary, const theme::Theme& t) {
    gui::Div row = gui::div();
    row.flex_row().flex_wrap().items_center().gap(rem(0.5f));
    auto dot = [](gui::Color c) -> gui::ElementPtr {
        return gui::div().size(px(7)).rounded(9999).bg(c);
    };
    auto chip = [&](std::string text, gui::Color c) -> gui::ElementPtr {
        return gui::div()
            .flex_row()
            .items_center()
            .gap(rem(0.25f))
            .text_size(gui::TextSize::XSmall())
            .text_color(to_color(t.text_muted))
            .child(dot(c))
            .child(gui::SharedText(std::move(text)));
    };
    if (summary.passing > 0)
        row.child(chip(std::to_string(summary.passing) + " passed", to_color(t.success)));
    if (summary.pending > 0)
        row.child(chip(std::to_string(summary.pending) + " running", to_color(t.warning)));
    for (std::size_t i = 0; i < summary.failing.size(); ++i) {
        const auto& [name, link] = summary.failing[i];
        const gui::Color error = to_color(t.error);
        gui::Div c = gui::div();
        // The index is part of the id, so two failing checks of the same name remain separate
        // elements.
        c.id(gui::ElementId("check", i))
            .flex_row()
            .items_center()
            .gap(rem(0.25f))
            .padding_x(px(6))
            .padding_y(px(1))
            .rounded(6)
            .text_size(gui::TextSize::XSmall())
            .bg(error.faded(0.12f))
            .text_color(error)
            .child(dot(error))
            .child(gui::SharedText(name + " failed"));
        // A check without a link stays plain text, with no pointer, hover or press handler. The
        // handler copies the link, since the summary it comes from is local to header and is gone
        // by the time of a press.
        if (!link.empty())
            c.cursor(gui::CursorStyle::PointingHand)
                .hover([error](gui::Style& s) { s.background = error.faded(0.22f); })
                .tooltip(ui::tooltip("Open the failed check"))
                .on_mouse_down(gui::MouseButton::Left,
                               [link](const gui::MouseDown&, gui::Window&, gui::App& app) {
                                   // Links come from the host: only plain web addresses leave.
                                   if (openable_url(link))
                                       app.open_url(link);
                               });
        row.child(std::move(c));
    }
    return row;
}

gui::ElementPtr header(DiffView& view, const theme::Theme& t, gui::WeakEntity<DiffView> handle,
                       gui::App& app) {
    gui::Div title_row = gui::div();
    // The title keeps room for a dozen characters or so beside the buttons; when the pane is too
    // narrow for both, the buttons wrap below it instead of squeezing it to its first letter.
    title_row.flex_row().flex_wrap().items_center().gap(rem(0.5f));
    title_row.child(ellipsis_line(view.title()).font_weight(600));
    // Points into the view's current load, so it may be used only while this call builds the
    // elements. Nothing that outlives the call captures it.
    const requests::gh::PrDetail* detail =
        view.loaded() && view.loaded()->detail ? &*view.loaded()->detail : nullptr;
    if (detail) {
        // At most one badge is shown and the draft state wins: an approved draft reads "Draft". A
        // review decision outside the three listed leaves the row without a badge.
        std::optional<std::pair<const char*, theme::Hsla>> badge;
        if (detail->isDraft)
            badge.emplace("Draft", t.text_muted);
        else if (detail->reviewDecision == "CHANGES_REQUESTED")
            badge.emplace("Changes requested", t.error);
        else if (detail->reviewDecision == "REVIEW_REQUIRED")
            badge.emplace("Review required", t.warning);
        else if (detail->reviewDecision == "APPROVED")
            badge.emplace("Approved", t.success);
        if (badge)
            title_row.child(
                extra_small(badge->first, to_color(badge->second)).padding_x(rem(0.5f)));
    }
    // Gates the buttons that must not start while a load or an index operation is under way.
    // Opening the browser ignores it, and switching between diff and result waits only for the
    // load, so both stay usable during an index operation.
    const bool idle = !view.loading() && !view.index_busy();
    const bool request = std::holds_alternative<RequestSource>(view.source());
    if (!view.state().index().undo().empty())
        title_row.child(
            controls::action_button("undo-change", "Undo", "review::UndoChange", idle, t, handle));
    if (request) {
        title_row.child(
            controls::action_button("checkout", "Checkout", "review::Checkout", idle, t, handle));
        title_row.child(
            controls::action_button("browser", "Open", "review::OpenInBrowser", true, t, handle));
        title_row.child(controls::action_button("review", "Submit review", "review::SubmitReview",
                                                idle, t, handle));
    }
    title_row.child(controls::action_button(
        "read-result", view.state().layout().read_result() ? "Diff" : "Read result",
        "review::ToggleResult", !view.loading(), t, handle));
    // Captured when the frame is built, so a press acts on what the user saw. The deferred call
    // sets the opposite of this value instead of flipping the current one: if the menu was showing
    // and something else closes it first, the call still asks for closed and does not reopen it.
    const bool open = view.state().layout().options_open();
    title_row.child(
        gui::div()
            .id("review-options")
            .flex_none()
            .padding_x(rem(0.5f))
            .padding_y(rem(0.125f))
            .rounded(6)
            .border(1)
            .border_color(to_color(t.border))
            .text_size(gui::TextSize::XSmall())
            .text_color(to_color(t.text_muted))
            .cursor(gui::CursorStyle::PointingHand)
            .hover([bg = to_color(t.element_hover), fg = to_color(t.text)](gui::Style& s) {
                s.background = bg;
                s.text.color = fg;
            })
            .tooltip(ui::tooltip("View options", std::string("review::ToggleOptions")))
            .child(gui::SharedText("View\u2026"))
            .on_mouse_down(gui::MouseButton::Left, [handle, open](const gui::MouseDown&,
                                                                  gui::Window& w, gui::App& a) {
                a.stop_propagation();
                // After this press, so that the menu's outside-press handler sees it closed.
                const std::uint64_t id = w.id();
                // The window is looked up again by id because it may have closed before the
                // deferred call runs. A reference captured from the press could dangle by then.
                a.defer([handle, open, id](gui::App& app) {
                    gui::Window* win = app.window(id);
                    if (!win)
                        return;
                    (void)handle.update(app, [&](DiffView& v, gui::Context<DiffView>& cx) {
                        v.state().layout().open_options(!open);
                        // Focus has to move together with the open state: render closes an open
                        // menu whose focus handle is not the focused one, so opening without this
                        // line would last no longer than the next frame.
                        win->focus(v.state().layout().options_open() ? v.options_focus_handle()
                                                                     : v.focus_handle());
                        cx.notify();
                    });
                });
            }));
    gui::Div box = gui::div();
    box.flex_col()
        .flex_none()
        .padding_x(rem(0.75f))
        .padding_y(rem(0.5f))
        .gap(rem(0.25f))
        .border_sides({0, 0, 1, 0})
        .border_color(to_color(t.border))
        .bg(to_color(t.surface))
        .child(std::move(title_row))
        .child(extra_small(subtitle(view), to_color(t.text_muted))
                   .overflow_hidden()
                   .whitespace_nowrap()
                   .text_ellipsis());
    if (detail)
        if (std::optional<requests::gh::ChecksSummary> summary =
                requests::gh::summarize_checks(detail->statusCheckRollup))
            box.child(checks_row(*summary, t));
    (void)app;
    return box;
}

gui::ElementPtr message_box(std::string text, const theme::Theme& t) {
    return gui::div()
        .padding(rem(1))
        .text_color(to_color(t.text_muted))
        .child(gui::SharedText(std::move(text)));
}

// Registers `A` on the root: the handler runs on the view when it still exists.
template <class A, class F> void on(gui::Div& root, gui::WeakEntity<DiffView> view, F f) {
    root.on_action<A>([view, f](const A&, gui::Window& w, gui::App& app) {
        (void)view.update(app, [&](DiffView& v, gui::Context<DiffView>& cx) { f(v, w, cx); });
    });
}

using W = gui::Window;
using C = gui::Context<DiffView>;

// The root element is built anew for each frame, so this runs on every render. Nothing here looks
// at the enabled flags that the header and the result bar give their buttons, so a method called
// from here cannot take for granted that the view is idle.
void register_actions(gui::Div& root, gui::WeakEntity<DiffView> h) {
    on<act::ToggleResult>(root, h, [](DiffView& v, W& w, C& c) { v.toggle_result(w, c); });
    on<act::PreviewBefore>(root, h, [](DiffView& v, W& w, C& c) { v.preview_before(w, c); });
    on<act::EndPreview>(root, h, [](DiffView& v, W& w, C& c) { v.end_before(w, c, true); });
    on<act::NextHunk>(
        root, h, [](DiffView& v, W&, C& c) { v.move_active(DiffView::Target::Hunk, true, c); });
    on<act::AcceptHunk>(root, h, [](DiffView& v, W&, C& c) { v.accept_hunk(c); });
    on<act::StageHunk>(root, h, [](DiffView& v, W&, C& c) { v.stage_hunk(c); });
    on<act::StageFile>(root, h, [](DiffView& v, W&, C& c) { v.stage_file(c); });
    on<act::UnstageFile>(root, h, [](DiffView& v, W&, C& c) { v.unstage_file(c); });
    on<act::UndoChange>(root, h, [](DiffView& v, W&, C& c) { v.undo_change(c); });
    on<act::UnstageHunk>(root, h, [](DiffView& v, W&, C& c) { v.unstage_hunk(c); });
    on<act::ToggleCommit>(root, h, [](DiffView& v, W& w, C& c) { v.toggle_commit(w, c); });
    on<act::CommitStaged>(root, h, [](DiffView& v, W&, C& c) { v.commit_staged(c); });
    on<act::CloseCommit>(root, h, [](DiffView& v, W& w, C& c) { v.close_commit(w, c); });
    on<act::RevertHunk>(root, h, [](DiffView& v, W&, C& c) { v.revert_hunk(c); });
    on<act::ExportNotes>(root, h, [](DiffView& v, W&, C& c) { v.export_notes(c); });
    on<act::PreviousHunk>(
        root, h, [](DiffView& v, W&, C& c) { v.move_active(DiffView::Target::Hunk, false, c); });
    on<act::NextFile>(
        root, h, [](DiffView& v, W&, C& c) { v.move_active(DiffView::Target::File, true, c); });
    on<act::PreviousFile>(
        root, h, [](DiffView& v, W&, C& c) { v.move_active(DiffView::Target::File, false, c); });
    on<act::NextComment>(
        root, h, [](DiffView& v, W&, C& c) { v.move_active(DiffView::Target::Thread, true, c); });
    on<act::PreviousComment>(
        root, h, [](DiffView& v, W&, C& c) { v.move_active(DiffView::Target::Thread, false, c); });
    on<act::ToggleLayout>(root, h, [](DiffView& v, W&, C& c) { v.toggle_layout(c); });
    on<act::ScrollLeft>(root, h, [](DiffView& v, W&, C& c) { v.scroll_sideways(false, c); });
    on<act::ScrollRight>(root, h, [](DiffView& v, W&, C& c) { v.scroll_sideways(true, c); });
    on<act::ToggleOptions>(root, h, [](DiffView& v, W& w, C& c) { v.toggle_options(w, c); });
    // Works only from the local and baseline sources, and lands on the unstaged side of the index,
    // which is what false selects. ShowReview below goes the opposite way and needs a source that
    // already has an index side.
    on<act::ShowStaging>(root, h, [](DiffView& v, W& w, C& c) {
        if (std::holds_alternative<LocalSource>(v.source()) ||
            std::holds_alternative<BaselineSource>(v.source()))
            v.show_side(false, w, c);
    });
    on<act::ShowReview>(root, h, [](DiffView& v, W& w, C& c) {
        if (index_side(v.source()))
            v.show_all_changes(w, c);
    });
    on<act::ToggleFileList>(root, h, [](DiffView& v, W&, C& c) { v.toggle_file_list(c); });
    on<act::NextSymbol>(root, h,
                        [](DiffView& v, W&, C& c) { v.jump_symbol(Direction::Forward, c); });
    on<act::PreviousSymbol>(root, h,
                            [](DiffView& v, W&, C& c) { v.jump_symbol(Direction::Backward, c); });
    on<act::ToggleSymbols>(root, h, [](DiffView& v, W&, C& c) { v.toggle_symbols(c); });
    on<act::ToggleRendered>(root, h, [](DiffView& v, W&, C& c) {
        v.state().toggle_rendered();
        c.notify();
    });
    on<act::Refresh>(root, h, [](DiffView& v, W&, C& c) { v.refresh(c); });
    on<act::OpenInBrowser>(root, h, [](DiffView& v, W&, C& c) { v.open_in_browser(c); });
    on<act::ToggleViewed>(root, h, [](DiffView& v, W&, C& c) { v.toggle_viewed(c); });
    on<act::ExpandAll>(root, h, [](DiffView& v, W&, C& c) { v.expand_all(c); });
    on<act::CollapseAll>(root, h, [](DiffView& v, W&, C& c) { v.collapse_all(c); });
    on<act::Checkout>(root, h, [](DiffView& v, W&, C& c) { v.checkout(c); });
    on<act::AddComment>(root, h, [](DiffView& v, W& w, C& c) { v.add_comment(w, c); });
    on<act::SubmitComment>(root, h, [](DiffView& v, W& w, C& c) { v.submit_comment(w, c); });
    on<act::CancelComment>(root, h, [](DiffView& v, W& w, C& c) { v.cancel_comment(w, c); });
    on<act::SubmitReview>(root, h, [](DiffView& v, W& w, C& c) { v.toggle_review_panel(w, c); });
    on<act::Approve>(root, h, [](DiffView& v, W&, C& c) { v.submit_review("APPROVE", c); });
    on<act::RequestChanges>(root, h,
                            [](DiffView& v, W&, C& c) { v.submit_review("REQUEST_CHANGES", c); });
}

// The key context: typing goes to an editor while one is open over the diff.
std::string key_context(const DiffView& view, gui::App& app) {
    const auto& result = view.result();
    // A result belongs to the load it was made from, so after a refresh the old one can still be
    // on screen while its load differs from the view's. The last operand matters when both
    // pointers are null: they compare equal, yet there is no current load.
    const bool result_current = result && result->loaded == view.loaded() && view.loaded();
    const DiffViewState& state = view.state();
    // The order of the tests decides. The preview of the earlier text comes first because it has a
    // context of its own, even with a composer open. Next come the panels and the menu, and then
    // the result, which counts as editing while its search is open or while it is out of date.
    if (state.layout().read_result() && result && result->before)
        return "DiffView editing preview";
    if (state.composing() || state.comments().review_open() || state.index().commit_open() ||
        state.layout().options_open())
        return "DiffView editing";
    if (state.layout().read_result() && result)
        return result->result_editor().read(app).search_open || !result_current ? "DiffView editing"
                                                                                : "DiffView";
    return "DiffView";
}

// The result view: the file's whole text as the change leaves it, with the hunk's actions.
gui::ElementPtr result_body(DiffView& view, const theme::Theme& t, gui::WeakEntity<DiffView> handle,
                            gui::App& app) {
    // The result is dereferenced without a check below, so the caller must have one. render calls
    // this only when result_ is set.
    const auto& result = view.result();
    const auto& loaded = view.loaded();
    const bool result_current = result && result->loaded == loaded && loaded;
    std::optional<HunkIndex> hunk = active_hunk(view.rows(), view.active());
    std::string path;
    // The file index refers to the load the result was made from, so the path is looked up there
    // and not in the view's current load, where the same index could be another file. An index
    // past the end leaves the path empty.
    if (result->file < result->loaded->files.size())
        path = progress::file_path(result->loaded->files[result->file]);
    std::string state;
    // An outdated result or a running load outranks the other captions, so text that is about to
    // be replaced is not presented as the result. The hint about holding a key appears only when
    // the action has a key to name.
    if (!result_current || view.loading())
        state = "Refreshing preview\u2026";
    else if (result->before)
        state = "Before \u00b7 release to return";
    else {
        std::string keys = controls::key_caption(app, "review::PreviewBefore");
        state = keys.empty() ? "Result" : "Result \u00b7 hold " + keys + " for before";
    }
    gui::Div bar = gui::div();
    bar.flex_row()
        .flex_wrap()
        .items_center()
        .gap(rem(0.5f))
        .padding_x(rem(0.75f))
        .padding_y(rem(0.25f))
        .text_size(gui::TextSize::XSmall())
        .border_sides({0, 0, 1, 0})
        .border_color(to_color(t.border))
        .child(ellipsis_line(path + " \u00b7 " + state));
    if (hunk) {
        // The hunk comes from the view's current rows while the text shown comes from the result.
        // The buttons therefore work only when both belong to the same load, nothing is in
        // progress and the text is not the earlier version.
        const bool enabled =
            result_current && !view.loading() && !view.index_busy() && !result->before;
        // Review progress is recorded by hunk key, not by position. A hunk without a key counts as
        // not reviewed, so its button offers "Mark reviewed".
        const std::string* key = loaded ? loaded->hunk_key(hunk->file, hunk->hunk) : nullptr;
        const bool reviewed = key && view.state().row_model().progress().hunks.contains(*key);
        bar.child(controls::action_button("accept", reviewed ? "Reopen" : "Mark reviewed",
                                          "review::AcceptHunk", enabled, t, handle));
        bar.child(
            controls::action_button("hunk-note", "Note", "review::AddComment", enabled, t, handle));
        if (std::holds_alternative<LocalSource>(view.source()) ||
            std::holds_alternative<BaselineSource>(view.source()))
            bar.child(controls::action_button("revert", "Revert", "review::RevertHunk", enabled, t,
                                              handle));
        // The value says which side of the index is shown, true for staged. One button thus serves
        // both directions, with its label and its action chosen by the same test. A source without
        // an index side gets no such button.
        if (std::optional<bool> side = index_side(view.source()))
            bar.child(controls::action_button("stage-hunk", *side ? "Unstage hunk" : "Stage hunk",
                                              *side ? "review::UnstageHunk" : "review::StageHunk",
                                              enabled, t, handle));
    }
    return gui::div()
        .id("review-result")
        .flex_col()
        .size_full()
        .child(std::move(bar))
        .child(gui::div().flex_1().min_height(px(0)).child(editor::editor_view(result->shown())));
}

// Mixes the bit pattern, not a rounded value, so the smallest change in a size or offset gives
// another key. Zero and negative zero differ here too, which costs at most a needless redraw.
std::uint64_t mix_float(std::uint64_t h, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return fnv1a_mix(h, bits);
}

// std::hash may give other values in another run of the program, so keys built from this are good
// only for comparing frames within one process and must not be stored.
std::uint64_t mix_font(std::uint64_t h, const gui::Font& font) {
    h = fnv1a_mix(h, std::hash<std::string>()(font.family));
    h = fnv1a_mix(h, font.weight);
    h = fnv1a_mix(h, font.italic);
    for (const auto& f : font.fallbacks)
        h = fnv1a_mix(h, std::hash<std::string>()(f));
    for (const auto& f : font.features)
        h = fnv1a_mix(fnv1a_mix(h, std::hash<std::string>()(f.tag)), std::uint32_t(f.value));
    return h;
}

// What every line row of a frame is built from besides its own row.
std::uint64_t line_rows_key(const RowStyle& style, std::uint64_t rows_revision) {
    // Rows with an unchanged key are replayed as last drawn. Whatever else comes to affect how a
    // line looks must therefore be mixed in here, or old drawings stay on screen after it changes.
    // The load and the theme are taken by address: a new object counts as a change even when its
    // content is equal.
    std::uint64_t h = FNV1A_OFFSET;
    h = fnv1a_mix(h, rows_revision);
    h = fnv1a_mix(h, reinterpret_cast<std::uintptr_t>(style.loaded.get()));
    h = fnv1a_mix(h, reinterpret_cast<std::uintptr_t>(style.theme.get()));
    h = fnv1a_mix(h, style.unified);
    h = fnv1a_mix(h, style.sideways);
    // row_list fills in the widths and the scroll control only for sideways scrolling, so they are
    // left out of the key when lines wrap.
    if (style.sideways) {
        // The sideways offset lives in the scroll control: a line drawn at another is redrawn.
        h = mix_float(h, style.code_scroll.offset().x);
        h = mix_float(h, style.code_width);
        h = mix_float(h, style.number_width);
    }
    h = mix_float(h, style.font_size);
    h = mix_float(h, style.line_height);
    h = mix_font(h, style.code_font);
    return mix_font(h, style.ui_font);
}

} // namespace

// Keeps two scroll positions in step, the model's and the list's, by way of applied_top_, the
// position both last agreed on. Whichever differs from it has moved. When both have, the model
// wins: with 5 agreed, the model at 12 and the list at 7, the list goes to 12.
void DiffView::sync_list_scroll() {
    // A new revision means other rows, so the list starts over with their number. Forgetting the
    // agreed position makes a position held by the model look like a move, and the code below
    // applies it to the reset list again.
    if (list_view_revision_ != state_.row_model().revision()) {
        list_view_.reset(rows().size());
        list_view_revision_ = state_.row_model().revision();
        applied_top_.reset();
    }
    std::optional<position::ListScroll::Top> shown;
    if (std::optional<gui::ListPosition> top = list_view_.stored_top())
        shown = position::ListScroll::Top{top->item, top->offset};
    position::ListScroll& scroll = state_.list_state();
    // If the model's position is empty, the list is not scrolled and only the agreed position is
    // cleared. The next call then sees the list's own position as the user's scroll and copies it
    // into the model.
    if (scroll.top != applied_top_) {
        // The model moved (navigation, a restored position): the list follows.
        if (scroll.top)
            list_view_.scroll_to(gui::ListPosition{scroll.top->item, scroll.top->offset});
        applied_top_ = scroll.top;
    } else if (shown != applied_top_) {
        // The user scrolled: the model learns where the list stands.
        scroll.top = shown;
        applied_top_ = shown;
    }
}

// Settles state first and builds elements second. Pending commit and comment requests, the result,
// the scroll position and the line counts are all brought up to date before the header reads them,
// so a frame does not mix old and new state. The widths are known only after layout, so they feed
// back through on_children_placed and take effect in a later frame.
gui::ElementPtr DiffView::render(gui::Window& window, gui::Context<DiffView>& cx) {
    // The menu lives only as long as it holds the focus, so moving the focus elsewhere is enough
    // to close it. Code that opens it must focus options_focus_ before the next frame.
    if (state_.layout().options_open() &&
        !(window.focused() && *window.focused() == options_focus_))
        state_.layout().close_options();
    serve_commit_requests(window, cx);
    // A composer that closed drops its requests: a cancel of the same frame after a saved
    // comment then leaves the review panel alone.
    if (std::exchange(comment_submit_requested_, false))
        submit_comment(window, cx);
    // The exchange lowers the flag before the handler runs, so a request is served once, and one
    // raised again from inside the handler is kept for the next frame.
    if (std::exchange(comment_cancel_requested_, false))
        cancel_comment(window, cx);
    ensure_result(window, cx);
    sync_list_scroll();
    // Counting walks the whole load, so it is done once per load and not per frame. The stored
    // pointer only identifies the load and is not dereferenced. When the load goes away the counts
    // are dropped with it.
    if (file_counts_of_ != loaded().get()) {
        file_counts_of_ = loaded().get();
        file_counts_ =
            loaded() ? std::make_shared<const FileCounts>(count_lines(*loaded())) : nullptr;
    }

    gui::App& app = cx.app();
    std::shared_ptr<const theme::Theme> theme = settings::Settings::theme_or_default(app);
    const theme::Theme& t = *theme;
    const auto* settings = app.find_global<settings::Settings>();
    gui::WeakEntity<DiffView> handle = cx.weak();

    gui::Div root = gui::div();
    // Under an id of its own, what the rows keep between frames (a diagram's sideways offset) is
    // this review's, not shared with another review in another pane.
    root.id(gui::ElementId("review", cx.entity().id().key()))
        .relative()
        .flex_col()
        .size_full()
        .bg(to_color(t.editor_background))
        .text_color(to_color(t.text))
        .track_focus(focus_);
    if (settings)
        root.font_family(settings->ui_font().family).text_size(px(settings->ui_text_size()));
    root.key_context(key_context(*this, app));
    register_actions(root, handle);
    root.on_key_up([handle](const gui::KeyUpEvent& event, gui::Phase, gui::Window& w, gui::App& a) {
        (void)handle.update(a, [&](DiffView& view, gui::Context<DiffView>& c) {
            view.key_released(event.keystroke.key, w, c);
        });
    });

    root.child(header(*this, t, handle, app));
    if (std::holds_alternative<LocalSource>(source()) ||
        std::holds_alternative<IndexSource>(source()) ||
        std::holds_alternative<BaselineSource>(source()))
        root.child(staging_strip(*this, t, handle));

    // The body.
    gui::ElementPtr body;
    // The branches run from the most to the least decisive state. An error hides both the result
    // and a diff that is still loaded. The result is drawn only when one exists, as result_body
    // requires. A missing load is tested before empty rows, since otherwise a diff still loading
    // would read "No changes".
    if (state_.layout().read_result() && !error() && result_) {
        body = result_body(*this, t, handle, app);
    } else if (state_.layout().read_result() && !error()) {
        body =
            message_box(loaded() && loaded()->files.empty()
                            ? "No changes"
                            : "Full-file preview unavailable. Use the diff to review this change.",
                        t);
    } else if (error()) {
        body = gui::div()
                   .padding(rem(1))
                   .text_color(to_color(t.error))
                   .child(gui::rich_text(gui::SharedText(text::utf8::one_line(
                       git::command::shown_message(*error()), text::utf8::SHOWN_LINE_LIMIT))));
    } else if (!loaded()) {
        body = message_box("Loading diff\u2026", t);
    } else if (rows().empty()) {
        body = message_box("No changes", t);
    } else {
        body = row_list(theme, settings, handle, app);
    }
    gui::Div main = gui::div();
    // The zero minimum height lets this row shrink to the space left by the header and panels.
    // Without it, flex layout would keep it as tall as its content.
    main.flex_row().flex_1().min_height(px(0));
    if (state_.layout().shows_side_panel())
        main.child(side_panel(*this, theme, handle));
    // Below the room for the side panel and a readable diff, both give way, in proportion.
    // Where the body cannot hold two readable columns, one is drawn, and where one cannot hold a
    // wrapped line, lines stay whole and scroll sideways. A file's history lists its one file:
    // narrower than the panel and a readable column, the list is left out; a review of many
    // files leaves it out only where the whole is narrower than the panel's own room.
    const float code_size = settings ? settings->editor_text_size() - 1 : 13;
    const bool one_file = std::holds_alternative<SnapshotSource>(source());
    // Layout decides the widths and the widths decide the layout, so the measurement is taken
    // after placement and handed to fit_width. Redrawing only when that reports a change ends the
    // loop; an unconditional notify would ask for a new frame after each one.
    main.on_children_placed(
        [handle, code_size, one_file](std::span<const gui::Rect> rects, gui::Window&, gui::App& a) {
            if (rects.empty())
                return;
            // The sum is the same with and without the side panel, because the body takes the
            // panel's room when it is left out. Measuring the body alone here could make the panel
            // vanish and return on alternate frames.
            float whole = 0;
            for (const gui::Rect& rect : rects)
                whole += rect.size.width;
            constexpr float panel_basis = 240;
            const bool compact = whole < (one_file ? side_panel_min_width(code_size) : panel_basis);
            // The last rectangle is the body, which is added to the row after the optional side
            // panel. With children 180 and 420 wide, the panel is judged by 600 and the columns by
            // 420. A child added after the body would break this.
            const bool narrow = rects.back().size.width < split_min_width(code_size);
            const bool sideways = rects.back().size.width < wrapped_min_width(code_size);
            (void)handle.update(a, [&](DiffView& view, gui::Context<DiffView>& c) {
                if (view.state_.fit_width(compact, narrow, sideways))
                    c.notify();
            });
        });
    main.child(gui::div().flex_1().basis(rem(15)).min_width(px(0)).h_full().flex_col().child(
        std::move(body)));
    root.child(std::move(main));
    if (state_.comments().review_open())
        root.child(review_panel(*this, t, handle, app));
    // The open flag alone is not enough: the panel belongs to the index, so it is not drawn while
    // the view shows another source.
    if (state_.index().commit_open() && std::holds_alternative<IndexSource>(source()))
        root.child(commit_panel(*this, t, handle, app));
    if (state_.layout().options_open())
        root.child(controls::options_menu(*this, t, handle, app));
    return root;
}

// The diff's rows as a virtual list: only the rows in view are built.
gui::ElementPtr DiffView::row_list(const std::shared_ptr<const theme::Theme>& theme,
                                   const settings::Settings* settings,
                                   gui::WeakEntity<DiffView> handle, gui::App& app) {
    // The list's callbacks run after this method has returned and keep their own hold on the rows,
    // so they get a shared copy instead of a reference to the live ones. The copy is made once per
    // revision; frames in between, such as those of a scroll, reuse it.
    if (shown_revision_ != state_.row_model().revision() || !shown_rows_) {
        shown_rows_ = std::make_shared<const std::vector<Row>>(rows());
        shown_revision_ = state_.row_model().revision();
    }
    RowStyle style;
    // The font size, one below the editor's or 13 without settings, has to match code_size in
    // render. The width limits there are computed from that value, and with another size here the
    // columns would switch at the wrong width.
    if (settings) {
        style.code_font = settings->editor_font();
        style.ui_font = settings->ui_font();
        style.font_size = settings->editor_text_size() - 1;
    } else {
        style.code_font.family = "monospace";
        style.font_size = 13;
    }
    // Rounded to whole pixels: a font size of 13 gives 19.5 and so a line height of 20, while 12
    // gives exactly 18.
    style.line_height = std::round(style.font_size * 1.5f);
    style.theme = theme;
    style.view = handle;
    style.loaded = loaded();
    style.highlight_cache = highlight_cache_;
    style.file_counts = file_counts_;
    style.unified = state_.layout().shows_unified();
    style.sideways = state_.layout().sideways();
    if (style.sideways && loaded()) {
        // The widest line and the last line number come from the whole load, not only the rows in
        // view, so the widths stay put while scrolling. They are worked out once per load.
        if (code_extent_of_ != loaded().get()) {
            code_extent_ = code_extent(*loaded());
            code_extent_of_ = loaded().get();
        }
        // One digit is shaped to learn the width of a character cell, which stands for every
        // column of a monospace font. With a cell of 8, 100 columns give a code width of 816, and
        // a last line of 1250 gives a number width of 4 × 8 + 8 = 40.
        gui::TextRun digit;
        digit.font = style.code_font;
        digit.len = 1;
        const float cell = app.text_system()
                               .shape_line(gui::SharedText("0"), style.font_size, {&digit, 1})
                               .width();
        // Kept for scroll_sideways, which runs outside rendering and moves by this width.
        code_cell_ = cell;
        // A few cells past the widest line, so that its end never lies on the edge.
        style.code_width = std::ceil(cell * float(code_extent_.columns + 2));
        // The right padding of a number cell (half a rem) after its digits.
        style.number_width =
            std::ceil(cell * float(std::to_string(code_extent_.last_line).size())) + 8;
        style.code_scroll = code_scroll_;
    }
    RowState state;
    // The active index can lie past the end, for instance when there are no rows, so it is checked
    // before the row is read.
    if (active() < rows().size())
        state.active_file = rows()[active()].file();
    state.active_hunk = active_hunk(rows(), active());
    state.drafts = state_.comments().drafts();
    state.reviewed_files = state_.row_model().reviewed_files();
    state.collapsed = state_.row_model().collapsed();
    state.active = active();
    if (state_.comments().composing())
        state.composing_editor = composer_;
    // The same condition as for the Revert button of the result view; the two must change
    // together.
    state.can_revert = std::holds_alternative<LocalSource>(source()) ||
                       std::holds_alternative<BaselineSource>(source());
    state.actions_enabled = !loading() && !state_.index().busy();
    state.staging_side = index_side(source());
    auto shared_state = std::make_shared<const RowState>(std::move(state));
    // Has to be computed before the style is moved into the list's callback below. It uses the
    // revision of the shared copy, so the key describes the very rows the callbacks draw.
    const std::uint64_t line_key = line_rows_key(style, shown_revision_);
    const std::size_t active_row = shared_state->active;
    auto list =
        gui::variable_list(list_view_,
                           [rows = shown_rows_, style = std::move(style), state = shared_state](
                               std::size_t i, gui::Window& win, gui::App& a) -> gui::ElementPtr {
                               if (i >= rows->size())
                                   return gui::div();
                               return render_row((*rows)[i], i, style, *state, win, a);
                           });
    // A line row is built from its row, the load, the fonts and the theme alone (and whether it
    // is the active row): while they stay the same its layout is kept from frame to frame, and
    // one in the same place is drawn as last frame without being built.
    list.replay_unchanged_items().item_keys(
        [rows = shown_rows_, line_key, active_row](std::size_t i) -> std::optional<std::uint64_t> {
            // Rows of other kinds get no key and are built each time they are in view. They may
            // depend on the drafts, the collapsed files or the review progress, and of all that
            // state the key covers only the active row.
            if (i >= rows->size() || !(*rows)[i].as<Row::Line>())
                return std::nullopt;
            // The index sets apart rows that share the frame's key. The last part limits the cost
            // of moving the active row: going from row 4 to row 9 changes the keys of those two
            // and leaves the others to be replayed.
            return fnv1a_mix(fnv1a_mix(line_key, i), i == active_row);
        });
    list.size_full();
    return list;
}

// ---- small handlers ----

void DiffView::scroll_sideways(bool right, gui::Context<DiffView>& cx) {
    // When lines wrap or nothing is loaded there is nothing to scroll, so the key is passed on
    // instead of being swallowed.
    if (!state_.layout().sideways() || !loaded()) {
        cx.app().pass_on();
        return;
    }
    constexpr float characters = 4;
    // Four cells a step: with a cell of 8 the offset moves by 32. A step left from 16 gives −16,
    // which the clamp turns into 0, and a step right stops at the largest offset.
    const float x = code_scroll_.offset().x + (right ? 1 : -1) * characters * code_cell_;
    code_scroll_.set_offset({std::clamp(x, 0.f, code_scroll_.max_offset().x), 0});
    cx.notify();
}

void DiffView::set_active(std::size_t row, gui::Context<DiffView>& cx) {
    state_.row_model().set_active(row);
    cx.notify();
}

void DiffView::move_active(Target target, bool forward, gui::Context<DiffView>& cx) {
    // Comment threads are looked for in the plain diff, so the result view and rendered Markdown
    // are switched off first. The rows must be rebuilt before the search, which would otherwise go
    // through the rows of the former layout.
    if (target == Target::Thread) {
        state_.layout().set_read_result(false);
        state_.layout().set_rendered_markdown(false);
        rebuild_rows();
    }
    auto wanted = [&](const Row& row) {
        switch (target) {
        case Target::File:
            return row.as<Row::File>() != nullptr;
        case Target::Hunk:
            // A rendered Markdown file stands for its hunks.
            return row.as<Row::Hunk>() != nullptr || row.as<Row::Rendered>() != nullptr;
        case Target::Thread:
            return row.as<Row::Thread>() != nullptr;
        }
        return false;
    };
    std::optional<std::size_t> found;
    if (!rows().empty()) {
        // Both directions leave out the active row and stop at the ends without wrapping round.
        // Backward, the index is lowered before each test: from row 3 it looks at 2, 1 and 0, and
        // from row 0 at nothing. The min keeps the start within bounds when the active index lies
        // past the last row.
        if (forward) {
            for (std::size_t i = active() + 1; i < rows().size(); ++i)
                if (wanted(rows()[i])) {
                    found = i;
                    break;
                }
        } else {
            for (std::size_t i = std::min(active(), rows().size()); i-- > 0;)
                if (wanted(rows()[i])) {
                    found = i;
                    break;
                }
        }
    }
    if (found) {
        state_.activate_at_top(*found);
        cx.notify();
    } else if (target == Target::Thread) {
        // Even without a thread to go to, the layout was changed above, so the view has to be
        // redrawn. For files and hunks a search without a match changes nothing.
        cx.notify();
    }
}

void DiffView::toggle_options(gui::Window& window, gui::Context<DiffView>& cx) {
    state_.layout().toggle_options();
    window.focus(state_.layout().options_open() ? options_focus_ : focus_);
    cx.notify();
}

// The event tells subscribers outside the view that its panels changed, while notify only asks for
// a redraw of the view itself. toggle_symbols follows the same pattern.
void DiffView::toggle_file_list(gui::Context<DiffView>& cx) {
    state_.layout().toggle_file_list();
    cx.emit(DiffViewEvent(PanelsChanged{}));
    cx.notify();
}

void DiffView::toggle_symbols(gui::Context<DiffView>& cx) {
    state_.layout().toggle_symbols();
    cx.emit(DiffViewEvent(PanelsChanged{}));
    cx.notify();
}

// The address is part of the request's detail, so before that has loaded the call does nothing,
// although the button is enabled. An address that fails the test produces a notice instead of
// silence.
void DiffView::open_in_browser(gui::Context<DiffView>& cx) {
    if (!loaded() || !loaded()->detail)
        return;
    const std::string& url = loaded()->detail->url;
    if (openable_url(url))
        cx.app().open_url(url);
    else
        cx.emit(DiffViewEvent(Notice{"The request's address is not a web address", true}));
}

void DiffView::toggle_viewed(gui::Context<DiffView>& cx) {
    if (std::optional<std::string> path = active_file_path())
        toggle_file_reviewed(*path, cx);
}

// Leaves the index for the baseline when git has one and for the local changes otherwise. The
// focus goes back to the diff even when the source is not the index and nothing else happens.
void DiffView::show_all_changes(gui::Window& window, gui::Context<DiffView>& cx) {
    window.focus(focus_);
    if (!std::holds_alternative<IndexSource>(source()))
        return;
    if (!root()) {
        set_source(LocalSource{}, cx);
        cx.notify();
        return;
    }
    // Whether there is a baseline is git's answer, asked on the pool; a view that left the index
    // meanwhile stays where it went.
    auto asked = cx.app().background([root = *root()] { return git::baseline(root).has_value(); });
    // The coroutine holds the view weakly, so waiting for git does not keep a closed view alive.
    // It is detached because nobody waits for its end.
    cx.spawn([asked = std::move(asked)](gui::WeakEntity<DiffView> self,
                                        gui::AppRef app) mutable -> gui::Task<void> {
          const bool has_baseline = co_await std::move(asked);
          (void)app.update([&](gui::App& a) {
              return self.update(a, [&](DiffView& view, gui::Context<DiffView>& c) {
                  // The check at the top was made before the wait, and the user may have chosen
                  // another source since. Without this second one, a late answer would replace
                  // that choice.
                  if (!std::holds_alternative<IndexSource>(view.source()))
                      return;
                  if (has_baseline)
                      view.set_source(BaselineSource{}, c);
                  else
                      view.set_source(LocalSource{}, c);
                  c.notify();
              });
          });
      }).detach();
}

void DiffView::show_side(bool staged, gui::Window& window, gui::Context<DiffView>& cx) {
    // Asking for the side already shown returns before the focus and the source are touched. A
    // source without an index side equals neither value, so from there the call goes through for
    // both.
    if (index_side(source()) == std::optional(staged))
        return;
    window.focus(focus_);
    set_source(IndexSource{staged}, cx);
    cx.notify();
}

} // namespace kiv::review::diff_view
