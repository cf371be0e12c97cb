/*
 * Decides which single repository root a window may run git for, and builds the prompt that asks
 * the user to allow one. A scope begins in scope_for_new_window or scope_from_parts,
 * reconcile_trust checks it against the top level found, and trusted_by_user replaces it after a
 * confirmation. These functions return a new scope and keep no state, so a result has effect only
 * once the caller stores it.
 */
#include "workspace/services/trust.h"

#include "base/path.h"
#include "workspace/services/normalize.h"

namespace kiv::workspace {

namespace fs = std::filesystem;

bool covers(const GitTrustScope& scope, const fs::path& path) {
    if (scope.required || !scope.root)
        return false;
    return same_path(normalize(path), normalize(*scope.root));
}

GitTrustScope scope_from_parts(const std::optional<fs::path>& project_root, bool required,
                               const std::optional<fs::path>& trusted_root, bool exact) {
    // A saved demand for trust wins over any saved root, which is dropped here.
    if (required)
        return {std::nullopt, true, false};
    GitTrustScope scope;
    // The saved trusted root goes before the project root, and `exact` counts only with it. With
    // neither, the root stays empty and covers refuses every path.
    if (trusted_root) {
        scope.root = normalize(*trusted_root);
        scope.exact = exact;
    } else if (project_root) {
        scope.root = normalize(*project_root);
    }
    return scope;
}

GitTrustScope scope_for_new_window(const std::optional<fs::path>& project_root) {
    if (!project_root)
        return {std::nullopt, false, false};
    return {normalize(*project_root), false, false};
}

GitTrustScope scope_after_opening_files(const GitTrustScope& current) {
    return current;
}

GitTrustScope reconcile_trust(const GitTrustScope& scope, const std::optional<fs::path>& toplevel) {
    if (!toplevel || toplevel->empty() || scope.required)
        return scope;
    GitTrustScope probe = scope;
    probe.required = false;
    // With a root of /src/app, a top level of /src/app is pinned as exact, while /src or
    // /src/app/lib falls through and makes trust required.
    if (covers(probe, *toplevel))
        return {normalize(*toplevel), false, true};
    // The old root is forgotten too, so later calls return this scope unchanged until
    // trusted_by_user replaces it.
    return {std::nullopt, true, false};
}

GitTrustScope trusted_by_user(const fs::path& repo_root) {
    return {normalize(repo_root), false, true};
}

std::string trust_label(PendingGitAction action, bool github) {
    const char* request = github ? "pull request" : "merge request";
    switch (action) {
    case PendingGitAction::ToggleBranchPicker:
        return "Trust and switch branch or worktree";
    case PendingGitAction::ToggleWorktrees:
        return "Trust and open worktrees";
    case PendingGitAction::ToggleFileHistory:
        return "Trust and open file history";
    case PendingGitAction::ToggleReviewPanel:
    case PendingGitAction::OpenRequest:
        return std::string("Trust and open ") + request + "s";
    case PendingGitAction::ToggleGitStatus:
        return "Trust and review Git changes";
    case PendingGitAction::Push:
        return "Trust and push";
    case PendingGitAction::Pull:
        return "Trust and pull";
    case PendingGitAction::MarkBaseline:
        return "Trust and mark review baseline";
    case PendingGitAction::ClearBaseline:
        return "Trust and clear review baseline";
    }
    // Reached only by a value outside the enumerators; each of those returns above.
    return "Trust";
}

gui::Entity<Picker>
trust_prompt(gui::App& app, gui::Window& window, const fs::path& repo_root, PendingGitAction action,
             bool github, std::function<void(const fs::path&, gui::Window&, gui::App&)> on_trust) {
    PickerItem row;
    row.label = trust_label(action, github);
    row.detail = repo_root.string();
    row.icon = "file-diff";
    // The callback owns a copy of the root because `repo_root` is only a reference and the user
    // may confirm long after this call returns. The row index and the other picker arguments are
    // ignored, as there is just one row.
    auto picker = Picker::make(app, window, TRUST_PROMPT_PLACEHOLDER, {std::move(row)},
                               [root = repo_root, on_trust = std::move(on_trust)](
                                   std::size_t, bool, const std::string&, gui::Window& w,
                                   gui::App& a) { on_trust(root, w, a); });
    picker.update(app, [](Picker& p, gui::Context<Picker>&) {
        p.set_title(TRUST_PROMPT_MESSAGE);
        p.limit_rows(1);
    });
    return picker;
}

} // namespace kiv::workspace
