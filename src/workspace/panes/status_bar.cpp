/*
 * Draws the bar from the git summary, the settings and the watched editor's status, which is read
 * afresh on each render. set_editor chooses the editor and subscribes to its notices, which ask
 * for a redraw. Clicks leave the bar by three routes: some items emit a StatusBarEvent for a
 * subscriber to act on, the repository tools deliver an action to the window, and the update item
 * dispatches one to the application.
 */
#include "workspace/panes/status_bar.h"

#include "update/updater.h"

#include "config/actions.h"
#include "ui/views/tooltip.h"
#include "workspace/panes/pane.h"
#include "workspace/panes/settings_link.h"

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

void StatusBar::set_editor(std::optional<Item> next, Context<StatusBar>& cx) {
    if (!next && !editor)
        return;
    // The same editor set again keeps its subscription and causes no redraw.
    if (next && editor && next->entity().id() == editor->entity().id())
        return;
    if (next)
        editor_subscription =
            watch_item(cx, *next, [](StatusBar&, ItemNotice n, Context<StatusBar>& c) {
                // FileState notices alone are skipped; other notices may change what the bar
                // shows.
                if (n != ItemNotice::FileState)
                    c.notify();
            });
    else
        editor_subscription = {};
    // Moved last, because the subscription above is still made from *next.
    editor = std::move(next);
    cx.notify();
}

namespace {

// Its instantiations are passed to dispatches as the function that builds the action.
template <class A> std::unique_ptr<Action> make() {
    return std::make_unique<A>();
}

// A text item of the bar, hovered like a button.
Div bar_item(const theme::Theme& t, const char* id, bool muted) {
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
}

// A repository tool button: an icon, hovered like a button.
Div bar_tool(const theme::Theme& t, const char* id, const char* icon_name) {
    // The icon is the first child, so whatever a caller adds, such as the count of changes, comes
    // after it.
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
}

// A mouse-down listener that asks the workspace for `e`.
auto emits(Context<StatusBar>& cx, StatusBarEvent e) {
    return cx.handler(
        [e](StatusBar&, const MouseDown&, Window&, Context<StatusBar>& c) { c.emit(e); });
}

// A mouse-down listener that delivers the action `f` builds.
MouseFn<MouseDown> dispatches(std::function<std::unique_ptr<Action>()> f) {
    // Takes a builder rather than a finished action because delivery hands over a unique_ptr,
    // while the listener can fire many times; each click builds a new one.
    return [f](const MouseDown&, Window& w, App&) { w.deliver_action(f()); };
}

// The action name goes only to the tooltip. The click is wired separately by emits or dispatches,
// so a change to one has to be made in the other as well.
ui::TooltipBuilder tip(std::string label, std::string action) {
    return ui::tooltip(SharedText(label), action);
}

// The branch (and worktree) with the commits ahead of and behind its upstream.
Div branch_item(const theme::Theme& t, const GitSummary& git, Context<StatusBar>& cx) {
    // Without a branch the item reads "no repo" but stays clickable; in a worktree it shows both
    // names, as in "main · feature".
    std::string branch_text = "no repo";
    if (git.branch)
        branch_text =
            git.worktree ? fmt::format("{} · {}", *git.branch, *git.worktree) : *git.branch;
    Div branch = bar_item(t, "branch", false);
    branch.child(icon_named("branch", 14, color(t.text))).child(SharedText(branch_text));
    // Both numbers appear as soon as either is non-zero, so two commits ahead and none behind
    // reads "↑2 ↓0".
    if (git.ahead || git.behind)
        branch.child(div()
                         .text_color(color(t.text_muted))
                         .child(SharedText(fmt::format("↑{} ↓{}", git.ahead, git.behind))));
    branch.tooltip(tip("Switch branch or worktree", "workspace::ToggleBranchPicker"))
        .on_mouse_down(MouseButton::Left, emits(cx, StatusBarEvent::OpenBranchPicker));
    return branch;
}

// The repository tools: changes (with their count), reviews, worktrees and, for a file, its
// history.
void add_git_tools(Div& root, const theme::Theme& t, const GitSummary& git, bool has_path) {
    Div changes = bar_tool(t, "git-changes", "file-diff");
    if (git.changed > 0) {
        changes.child(div().size(px(7)).rounded(9999).bg(color(t.modified)));
        changes.child(
            div().text_color(color(t.modified)).child(SharedText(std::to_string(git.changed))));
    }
    // Independent of the count above, so a question mark can stand beside a number when status is
    // unavailable.
    if (!git.status_available)
        changes.child(div().text_color(color(t.warning)).child("?"));
    root.child(
        std::move(changes)
            .tooltip(tip(git.status_available ? "Review uncommitted changes"
                                              : "Review uncommitted changes; automatic status is "
                                                "unavailable",
                         "workspace::ToggleGitStatus"))
            .on_mouse_down(MouseButton::Left,
                           dispatches(make<actions::workspace::ToggleGitStatus>)));
    // Only the label depends on the forge: GitLab gets its own term and every other kind reads
    // "Pull requests"; the action is the same.
    root.child(bar_tool(t, "git-prs", "git-pull-request")
                   .tooltip(tip(git.forge == requests::forge::Kind::GitLab ? "Merge requests"
                                                                           : "Pull requests",
                                "workspace::ToggleReviewPanel"))
                   .on_mouse_down(MouseButton::Left,
                                  dispatches(make<actions::workspace::ToggleReviewPanel>)));
    root.child(bar_tool(t, "git-worktrees", "folder-git-2")
                   .tooltip(tip("Worktrees", "workspace::ToggleWorktrees"))
                   .on_mouse_down(MouseButton::Left,
                                  dispatches(make<actions::workspace::ToggleWorktrees>)));
    if (has_path)
        root.child(bar_tool(t, "git-history", "clock")
                       .tooltip(tip("File history", "workspace::ToggleFileHistory"))
                       .on_mouse_down(MouseButton::Left,
                                      dispatches(make<actions::workspace::ToggleFileHistory>)));
}

// The editor's position, indentation, line endings, wrapping and language.
void add_editor_items(Div& root, const Settings& s, const EditorStatus& es,
                      Context<StatusBar>& cx) {
    const auto& t = *s.theme;
    // Position and language are the clickable items here; indentation, line endings and wrapping
    // get no mouse listener, although they share the button styling.
    root.child(bar_item(t, "position", false)
                   .child(SharedText(position_text(es)))
                   .on_mouse_down(MouseButton::Left, emits(cx, StatusBarEvent::GoToLine)));
    // Indentation comes from the settings, not from the editor's status, and reads for example
    // "Spaces: 4".
    root.child(
        bar_item(t, "indent", true)
            .child(SharedText(fmt::format("{}: {}", s.config.indent_with_tabs() ? "Tabs" : "Spaces",
                                          s.config.tab_size))));
    // Line endings and wrapping show only when they are CRLF and on; otherwise the item is left
    // out.
    if (es.crlf)
        root.child(bar_item(t, "eol", true).child("CRLF"));
    if (es.soft_wrap)
        root.child(bar_item(t, "wrap", true).child("Wrap"));
    root.child(
        bar_item(t, "language", false)
            .child(SharedText(es.language))
            .on_mouse_down(MouseButton::Left, emits(cx, StatusBarEvent::OpenLanguagePicker)));
}

} // namespace

ElementPtr StatusBar::render(Window&, Context<StatusBar>& cx) {
    App& app = cx.app();
    const auto& s = settings(app);
    const auto& t = *s.theme;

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

    root.child(bar_item(t, "sidebar", true)
                   .child(icon_named("sidebar", 14, color(t.text_muted)))
                   .tooltip(tip("Toggle sidebar", "workspace::ToggleSidebar"))
                   .on_mouse_down(MouseButton::Left, emits(cx, StatusBarEvent::ToggleSidebar)));
    root.child(branch_item(t, git, cx));

    // Taken once per render and used twice: for the file history button and for the editor items
    // at the end. It stays empty without an editor, which hides both.
    std::optional<EditorStatus> es;
    if (editor)
        es = editor->editor_status(app);
    // The repository tools need a branch, so they vanish along with the "no repo" text's opposite
    // case; history also needs an editor that has a path.
    if (git.branch)
        add_git_tools(root, t, git, es && es->has_path);
    // An empty growing element takes up the free space, pushing the items added after it to the
    // far end; the order of the child calls is the order on screen.
    root.child(div().grow(1));
    // The update item, while the updater has news; a click opens the About window.
    if (auto update = updater::presentation(app); update.prominent)
        root.child(bar_item(t, "update-status", true)
                       .text_color(color(t.text_accent))
                       .child(SharedText(std::string(update.label)))
                       .on_mouse_down(MouseButton::Left, [](const MouseDown&, Window&, App& a) {
                           a.dispatch_app_action(kiv::actions::app::About{});
                       }));
    if (es)
        add_editor_items(root, s, *es, cx);
    return root;
}

} // namespace kiv::workspace::status_bar
