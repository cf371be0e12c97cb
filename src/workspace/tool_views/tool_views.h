// The window's tool views (trace, history, worktrees, keymap, search, request lists, reviews,
// previews): the registry through which the window binds their actions and hands them its trust,
// its project root and index, and the relocations of its files; the subscriptions to their
// events; and what they asked of the window for its next render. A newer request of a kind
// replaces an older one until the render serves it.
//
// Not every window action is a tool view's. The pickers (command palette, themes, go to line,
// languages, file finder, branches and worktrees) are modals: they open in the modal layer and
// close with it. Pull and Push, and marking or clearing the review baseline, are the repository
// service's: they run git and report in toasts, and no view holds their state (a finished
// baseline opens the git status review itself). A repository refresh
// tells the request lists and the previews itself, in its own order: the lists move to a new
// top level before the trust hand-over, so that a list trusted by it lists the new repository,
// and the previews re-check their references after it.
#pragma once

#include "requests/records/forge.h"
#include "workspace/services/loading.h"
#include "workspace/panes/pane.h"

#include <gui/window.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::workspace {

class Workspace;

// One kind of tool view and what the window tells every view of that kind; a hook may be absent.
struct ToolKind {
    std::string_view name;
    // Binds the window actions that open, toggle or leave the views of this kind.
    void (*bind_actions)(gui::Div& root, gui::Context<Workspace>&) = nullptr;
    // Hands the window's trust to the views of this kind.
    void (*sync_trust)(Workspace&, gui::Context<Workspace>&) = nullptr;
    // Hands the window's project root and stored file index to the views of this kind.
    void (*set_project)(Workspace&, gui::Context<Workspace>&) = nullptr;
    // The views follow a rename, a move or a move to the Trash (no `to`) of `from`.
    void (*relocate)(Workspace&, const std::filesystem::path& from,
                     const std::optional<std::filesystem::path>& to,
                     gui::Context<Workspace>&) = nullptr;
};

// Every kind of tool view, in the order the window tells them.
std::span<const ToolKind> tool_registry();

class ToolViews {
public:
    using PathRange = std::pair<std::filesystem::path, OpenTarget::Range>;

    // Listens to a tool view's events for as long as the window lives.
    void keep(gui::Subscription events) { subscriptions_.push_back(std::move(events)); }

    // ---- Project search: a result to open, the search dismissed.
    void request_search_open(PathRange request) { search_open_ = std::move(request); }
    // The result to open follows a rename or a move of its file, and goes with it to the Trash.
    void relocate_search_open(const std::filesystem::path& from,
                              const std::optional<std::filesystem::path>& to);
    const std::optional<PathRange>& search_open() const { return search_open_; }
    std::optional<PathRange> take_search_open() { return std::exchange(search_open_, {}); }
    void note_search_dismissed() { search_dismissed_ = true; }
    bool take_search_dismissed() { return std::exchange(search_dismissed_, false); }

    // ---- Trace view: the pane its locations open in.
    const std::optional<gui::Entity<Pane>>& trace_target() const { return trace_target_; }
    void set_trace_target(std::optional<gui::Entity<Pane>> pane) {
        trace_target_ = std::move(pane);
    }

    // ---- Reviews and requests: a pull or merge request to open, one waiting for trust.
    void request_pull_request(requests::forge::Request request) {
        pull_request_ = std::move(request);
    }
    const std::optional<requests::forge::Request>& pull_request() const { return pull_request_; }
    std::optional<requests::forge::Request> take_pull_request() {
        return std::exchange(pull_request_, {});
    }
    void await_trust(requests::forge::Request request) { awaiting_trust_ = std::move(request); }
    std::optional<requests::forge::Request> take_awaiting_trust() {
        return std::exchange(awaiting_trust_, {});
    }

private:
    std::vector<gui::Subscription> subscriptions_;
    std::optional<PathRange> search_open_;
    bool search_dismissed_ = false;
    std::optional<gui::Entity<Pane>> trace_target_;
    std::optional<requests::forge::Request> pull_request_;
    std::optional<requests::forge::Request> awaiting_trust_;
};

} // namespace kiv::workspace
