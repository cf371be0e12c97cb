#include "config/actions.h"
#include "sys/file_primitives.h"
#include "workspace/action_binding.h"
#include "workspace/mod.h"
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

void ToolViews::relocate_search_open(const fs::path& from, const std::optional<fs::path>& to) {
    if (!search_open_)
        return;
    if (auto moved = sys::file_primitives::moved_path(search_open_->first, from, to))
        search_open_->first = std::move(*moved);
    else
        search_open_.reset();
}

std::span<const ToolKind> tool_registry() {
    // The order is the order of the trust hand-over and of the relocations.
    static const std::array<ToolKind, 7> kinds{{
        {"requests",
         [](Div& root, C& cx) {
             bind_action<action::workspace::ToggleReviewPanel>(
                 root, cx, [](W& w, Window& win, C& c) { w.toggle_review_panel(win, c); });
         },
         [](W& w, C& c) { w.sync_request_list_trust(c); }, nullptr},
        {"reviews",
         [](Div& root, C& cx) {
             bind_action<action::workspace::ToggleGitStatus>(
                 root, cx, [](W& w, Window& win, C& c) { w.toggle_git_status(win, c); });
         },
         [](W& w, C& c) { w.push_trust_to_reviews(c); }, nullptr},
        {"worktrees and history",
         [](Div& root, C& cx) {
             bind_action<action::workspace::ToggleWorktrees>(
                 root, cx, [](W& w, Window& win, C& c) { w.toggle_worktrees(win, c); });
             bind_action<action::workspace::ToggleFileHistory>(
                 root, cx, [](W& w, Window& win, C& c) { w.toggle_file_history(win, c); });
         },
         [](W& w, C& c) { w.sync_repository_views_trust(c); },
         [](W& w, const fs::path& from, const std::optional<fs::path>& to, C& c) {
             w.relocate_repository_views(from, to, c);
         }},
        {"trace",
         [](Div& root, C& cx) {
             bind_action<action::workspace::ToggleTraceView>(
                 root, cx, [](W& w, Window& win, C& c) { w.toggle_trace_view(win, c); });
         },
         nullptr, nullptr},
        {"keymap",
         [](Div& root, C& cx) {
             bind_action<action::app::ShowKeymap>(
                 root, cx, [](W& w, Window& win, C& c) { w.show_keymap(win, c); });
         },
         nullptr, nullptr},
        {"previews",
         [](Div& root, C& cx) {
             bind_action<action::workspace::ToggleMarkdownPreview>(
                 root, cx, [](W& w, Window& win, C& c) { w.toggle_markdown_preview(win, c); });
             bind_action<action::workspace::ToggleReadingView>(
                 root, cx, [](W& w, Window& win, C& c) { w.toggle_reading_view(win, c); });
             bind_action<action::workspace::TogglePlan>(
                 root, cx, [](W& w, Window& win, C& c) { w.toggle_plan(win, c); });
         },
         [](W& w, C& c) { w.push_trust_to_previews(c); },
         [](W& w, const fs::path& from, const std::optional<fs::path>& to, C& c) {
             w.relocate_previews(from, to, c);
         }},
        {"search",
         [](Div& root, C& cx) {
             bind_action<action::workspace::ToggleProjectSearch>(
                 root, cx, [](W& w, Window& win, C& c) { w.toggle_project_search(win, c); });
         },
         nullptr,
         [](W& w, const fs::path& from, const std::optional<fs::path>& to, C&) {
             w.tools_.relocate_search_open(from, to);
         }},
    }};
    return kinds;
}

} // namespace kiv::workspace
