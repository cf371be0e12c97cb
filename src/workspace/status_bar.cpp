/*
 * Draws the strip of sidebar, git and editor information, and turns clicks on it into requests.
 * Each draw rebuilds the whole strip from the settings global, the git fields and the status of
 * the editor being followed; nothing drawn is kept between draws. Clicks leave by two ways: as
 * events emitted by the bar for its subscribers, or as actions delivered to the window. Following
 * another editor replaces the subscription whose notices cause redraws.
 */
#include "workspace/status_bar.h"

#include "actions.h"
#include "ui/tooltip.h"
#include "workspace/pane.h"
#include "workspace/settings_link.h"

#include <fmt/format.h>

namespace kiv::workspace::status_bar {

using namespace gui;

std::string position_text(const EditorStatus& s) {
    std::string suffix;
    if (s.cursors > 1)
        suffix = fmt::format(" · {} cursors", s.cursors);
    else if (s.selected > 0)
        suffix = fmt::format(" · {} selected", s.selected);
    return fmt::format("Ln {}, Col {}{}", s.line, s.column, suffix);
}

// Passing nothing when nothing is followed, or the item already followed, returns early: the
// running subscription stays and no redraw is asked for. Items are compared by entity id, so a
// different handle to the same editor counts as the same.
void StatusBar::set_editor(std::optional<Item> next, Context<StatusBar>& cx) {
    if (!next && !editor)
        return;
    if (next && editor && next->entity().id() == editor->entity().id())
        return;
    // The subscription is set up before `next` is moved into `editor`, since watch_item still
    // reads it here. Without a next item the old subscription is dropped along with the editor.
    if (next)
        editor_subscription =
            watch_item(cx, *next, [](StatusBar&, ItemNotice n, Context<StatusBar>& c) {
                // A FileState notice causes no redraw; the other kinds do.
                if (n != ItemNotice::FileState)
                    c.notify();
            });
    else
        editor_subscription = {};
    editor = std::move(next);
    cx.notify();
}

namespace {

// Returns the base pointer, so that `make<A>` for any action fits the one function type
// `dispatches` takes.
template <class A> std::unique_ptr<Action> make() {
    return std::make_unique<A>();
}

} // namespace

ElementPtr StatusBar::render(Window&, Context<StatusBar>& cx) {
    App& app = cx.app();
    const auto& s = settings(app);
    const auto& t = *s.theme;
    // The common shape of the text entries. The hover colour is computed now and copied into the
    // callback, which therefore needs neither the theme nor this call's locals later.
    auto item = [&](const char* id, bool muted) {
        Div d;
        d.id(id)
            .padding_x(rem(0.5f))
            .h_full()
            .flex_row()
            .items_center()
            .gap(rem(0.25f))
            .rounded(4)
            .cursor(CursorStyle::PointingHand)
            .text_color(muted ? color(t.text_muted) : color(t.text))
            .hover([c = color(t.element_hover)](Style& st) { st.background = c; });
        return d;
    };
    // Like `item`, but with fixed pixel spacing and a leading icon, for the git buttons.
    auto tool = [&](const char* id, const char* icon_name) {
        Div d;
        d.id(id)
            .padding_x(px(6))
            .h_full()
            .flex_row()
            .items_center()
            .gap(px(4))
            .rounded(4)
            .cursor(CursorStyle::PointingHand)
            .text_color(color(t.text_muted))
            .hover([c = color(t.element_hover)](Style& st) { st.background = c; })
            .child(icon_named(icon_name, 14, color(t.text_muted)));
        return d;
    };
    // The handler goes through the bar's own context, because emitting needs the context of the
    // entity that the subscribers watch.
    auto emits = [&](StatusBarEvent e) {
        return cx.handler(
            [e](StatusBar&, const MouseDown&, Window&, Context<StatusBar>& c) { c.emit(e); });
    };
    // Takes a factory instead of an action: the handler can run many times, and each click gives
    // away ownership of a newly made action.
    auto dispatches = [](std::function<std::unique_ptr<Action>()> f) {
        return [f](const MouseDown&, Window& w, App&) { w.deliver_action(f()); };
    };
    auto tip = [](std::string label, std::string action) {
        return ui::tooltip(SharedText(label), action);
    };

    Div root;
    root.id("status-bar")
        .flex_row()
        .items_center()
        .height(px(26))
        .w_full()
        .flex_none()
        .padding_x(rem(0.25f))
        .bg(color(t.status_bar))
        .border_sides({1, 0, 0, 0})
        .border_color(color(t.border))
        .font_family(s.ui_font().family)
        .text_size(px(11))
        .text_color(color(t.text_muted));

    root.child(item("sidebar", true)
                   .child(icon_named("sidebar", 14, color(t.text_muted)))
                   .tooltip(tip("Toggle sidebar", "workspace::ToggleSidebar"))
                   .on_mouse_down(MouseButton::Left, emits(StatusBarEvent::ToggleSidebar)));

    std::string branch_text = "no repo";
    // Branch "main" in worktree "fix" reads "main · fix". Without a branch the entry stays,
    // reading "no repo", and still opens the branch picker.
    if (git.branch)
        branch_text =
            git.worktree ? fmt::format("{} · {}", *git.branch, *git.worktree) : *git.branch;
    Div branch = item("branch", false);
    branch.child(icon_named("branch", 14, color(t.text))).child(SharedText(branch_text));
    // One nonzero count is enough to show both: 2 ahead and 0 behind reads "↑2 ↓0".
    if (git.ahead || git.behind)
        branch.child(div()
                         .text_color(color(t.text_muted))
                         .child(SharedText(fmt::format("↑{} ↓{}", git.ahead, git.behind))));
    root.child(std::move(branch)
                   .tooltip(tip("Switch branch or worktree", "workspace::ToggleBranchPicker"))
                   .on_mouse_down(MouseButton::Left, emits(StatusBarEvent::OpenBranchPicker)));

    // Asked for once per draw and used twice below, for the history button and for the right-hand
    // group. Without an editor it stays empty and both are left out.
    std::optional<EditorStatus> es;
    if (editor)
        es = editor->editor_status(app);

    // The git buttons need a branch, so they vanish together when there is none.
    if (git.branch) {
        Div changes = tool("git-changes", "file-diff");
        if (git.changed > 0) {
            changes.child(div().size(px(7)).rounded(9999).bg(color(t.modified)));
            changes.child(
                div().text_color(color(t.modified)).child(SharedText(std::to_string(git.changed))));
        }
        // Independent of the count above: with 3 changes and no automatic status, the button shows
        // the dot, "3" and "?".
        if (!git.status_available)
            changes.child(div().text_color(color(t.warning)).child("?"));
        root.child(std::move(changes)
                       .tooltip(tip(git.status_available
                                        ? "Review uncommitted changes"
                                        : "Review uncommitted changes; automatic status is "
                                          "unavailable",
                                    "workspace::ToggleGitStatus"))
                       .on_mouse_down(MouseButton::Left,
                                      dispatches(make<actions::workspace::ToggleGitStatus>)));
        root.child(
            tool("git-prs", "git-pull-request")
                .tooltip(tip(git.forge == forge::Kind::GitLab ? "Merge requests" : "Pull requests",
                             "workspace::ToggleReviewPanel"))
                .on_mouse_down(MouseButton::Left,
                               dispatches(make<actions::workspace::ToggleReviewPanel>)));
        root.child(tool("git-worktrees", "folder-git-2")
                       .tooltip(tip("Worktrees", "workspace::ToggleWorktrees"))
                       .on_mouse_down(MouseButton::Left,
                                      dispatches(make<actions::workspace::ToggleWorktrees>)));
        // File history needs both a branch and an editor whose file has a path; an unsaved buffer
        // gets no button.
        if (es && es->has_path)
            root.child(tool("git-history", "clock")
                           .tooltip(tip("File history", "workspace::ToggleFileHistory"))
                           .on_mouse_down(MouseButton::Left,
                                          dispatches(make<actions::workspace::ToggleFileHistory>)));
    }

    // The growing spacer takes the free width, which pushes what follows to the right edge.
    root.child(div().grow(1));

    if (es) {
        root.child(item("position", false)
                       .child(SharedText(position_text(*es)))
                       .on_mouse_down(MouseButton::Left, emits(StatusBarEvent::GoToLine)));
        // Read from the configuration, not from the editor's text: a tab size of 4 gives "Tabs: 4"
        // or "Spaces: 4".
        root.child(item("indent", true)
                       .child(SharedText(
                           fmt::format("{}: {}", s.config.indent_with_tabs() ? "Tabs" : "Spaces",
                                       s.config.tab_size))));
        if (es->crlf)
            root.child(item("eol", true).child("CRLF"));
        if (es->soft_wrap)
            root.child(item("wrap", true).child("Wrap"));
        root.child(
            item("language", false)
                .child(SharedText(es->language))
                .on_mouse_down(MouseButton::Left, emits(StatusBarEvent::OpenLanguagePicker)));
    }
    return root;
}

} // namespace kiv::workspace::status_bar
