/*
 * Describes the window's tool views as one static table of function pointers, then tells the views
 * about changes by walking that table. A change of trust, of project or of a file's path enters
 * through a Workspace method, which visits the kinds in table order and calls the matching hook
 * where there is one. The hooks hold no state: each forwards to the Workspace it is given. A
 * search result still waiting to be opened is kept in ToolViews, so it is relocated there and not
 * in a view.
 */
#include "config/actions.h"
#include "sys/file_primitives.h"
#include "workspace/action_binding.h"
#include "workspace/workspace.h"
#include "workspace/tool_views/tool_views.h"

#include <array>

namespace kiv::workspace {

namespace fs = std::filesystem;
using gui::Context;
using gui::Div;
using gui::Window;
using W = Workspace;
using C = Context<Workspace>;
namespace action = kiv::actions;

// Only the path of the waiting request changes; its range stays as it was. When moved_path answers
// nothing, the request is dropped, so the next take_search_open returns none.
void ToolViews::relocate_search_open(const fs::path& from, const std::optional<fs::path>& to) {
    if (!search_open_)
        return;
    if (auto moved = sys::file_primitives::moved_path(search_open_->first, from, to))
        search_open_->first = std::move(*moved);
    else
        search_open_.reset();
}

// The array is static, so the returned span stays valid after the call. The hooks are lambdas
// without captures, which is what lets them convert to the plain function pointers of ToolKind;
// whatever a hook needs must come through its arguments.
std::span<const ToolKind> tool_registry() {
    // The order is the order of the trust hand-over, the project hand-over and the relocations.
    static const std::array<ToolKind, 7> kinds{{
        {.name = "requests",
         .bind_actions =
             [](Div& root, C& cx) {
                 bind_action<action::workspace::ToggleReviewPanel>(
                     root, cx, [](W& w, Window& win, C& c) { w.toggle_review_panel(win, c); });
             },
         .sync_trust = [](W& w, C& c) { w.sync_request_list_trust(c); }},
        {.name = "reviews",
         .bind_actions =
             [](Div& root, C& cx) {
                 bind_action<action::workspace::ToggleGitStatus>(
                     root, cx, [](W& w, Window& win, C& c) { w.toggle_git_status(win, c); });
             },
         .sync_trust = [](W& w, C& c) { w.push_trust_to_reviews(c); }},
        {.name = "worktrees and history",
         .bind_actions =
             [](Div& root, C& cx) {
                 // Worktrees and file history are two actions but one kind, so they share a single
                 // place in the order and one hook each for trust, project and relocation.
                 bind_action<action::workspace::ToggleWorktrees>(
                     root, cx, [](W& w, Window& win, C& c) { w.toggle_worktrees(win, c); });
                 bind_action<action::workspace::ToggleFileHistory>(
                     root, cx, [](W& w, Window& win, C& c) { w.toggle_file_history(win, c); });
             },
         .sync_trust = [](W& w, C& c) { w.sync_repository_views_trust(c); },
         .set_project = [](W& w, C& c) { w.update_worktree_views(c); },
         .relocate = [](W& w, const fs::path& from, const std::optional<fs::path>& to,
                        C& c) { w.relocate_repository_views(from, to, c); }},
        {.name = "trace",
         .bind_actions =
             [](Div& root, C& cx) {
                 bind_action<action::workspace::ToggleTraceView>(
                     root, cx, [](W& w, Window& win, C& c) { w.toggle_trace_view(win, c); });
             },
         .set_project = [](W& w, C& c) { w.update_trace_views(c); }},
        {.name = "keymap",
         .bind_actions =
             [](Div& root, C& cx) {
                 // This kind has an action and no other hook, so the three walks below pass over
                 // it.
                 bind_action<action::app::ShowKeymap>(
                     root, cx, [](W& w, Window& win, C& c) { w.show_keymap(win, c); });
             }},
        {.name = "previews",
         .bind_actions =
             [](Div& root, C& cx) {
                 bind_action<action::workspace::ToggleMarkdownPreview>(
                     root, cx, [](W& w, Window& win, C& c) { w.toggle_markdown_preview(win, c); });
                 bind_action<action::workspace::ToggleReadingView>(
                     root, cx, [](W& w, Window& win, C& c) { w.toggle_reading_view(win, c); });
                 bind_action<action::workspace::TogglePlan>(
                     root, cx, [](W& w, Window& win, C& c) { w.toggle_plan(win, c); });
             },
         .sync_trust = [](W& w, C& c) { w.push_trust_to_previews(c); },
         .relocate = [](W& w, const fs::path& from, const std::optional<fs::path>& to,
                        C& c) { w.relocate_previews(from, to, c); }},
        {.name = "search",
         .bind_actions =
             [](Div& root, C& cx) {
                 bind_action<action::workspace::ToggleProjectSearch>(
                     root, cx, [](W& w, Window& win, C& c) { w.toggle_project_search(win, c); });
             },
         .set_project = [](W& w, C& c) { w.update_search_views(c); },
         .relocate = [](W& w, const fs::path& from, const std::optional<fs::path>& to,
                        C&) { w.tools_.relocate_search_open(from, to); }},
    }};
    return kinds;
}

// ---- The window's walks over the registry.

void Workspace::sync_trust(C& cx) {
    // The repository is told before the views, so a hook that asks it finds the new trust state.
    // The flag is inverted: a scope that still requires trust counts as not trusted.
    repository_.note_trusted(!trust_scope().required);
    for (const ToolKind& kind : tool_registry())
        if (kind.sync_trust)
            kind.sync_trust(*this, cx);
}

void Workspace::update_project_views(C& cx) {
    for (const ToolKind& kind : tool_registry())
        if (kind.set_project)
            kind.set_project(*this, cx);
}

// A missing `to` is passed on unchanged, so each hook must handle a removal as well as a move.
void Workspace::relocate_tool_views(const fs::path& from, const std::optional<fs::path>& to,
                                    C& cx) {
    for (const ToolKind& kind : tool_registry())
        if (kind.relocate)
            kind.relocate(*this, from, to, cx);
}

} // namespace kiv::workspace
