// Whether git may run for a path in a window, and the prompt that asks the user to trust a
// repository before a git feature runs.
#pragma once

#include "workspace/pickers/picker.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kiv::workspace {

// The paths for which the user allowed git to run: the record the window keeps.
struct GitTrustScope {
    std::optional<std::filesystem::path> root;
    bool required = false;
    bool exact = false;
};

// Whether `scope` lets git run for `path`. Nothing is covered while trust is required or
// without a root; otherwise only the root itself (compared after normalising both). A
// directory that merely contains the root is a different repository's business and is not
// trusted silently; neither is anything below the root.
bool covers(const GitTrustScope& scope, const std::filesystem::path& path);

// The scope of a restored window from its saved keys.
GitTrustScope scope_from_parts(const std::optional<std::filesystem::path>& project_root,
                               bool required,
                               const std::optional<std::filesystem::path>& trusted_root,
                               bool exact);

// The scope of a new window opened on `project_root`: the folder itself is trusted. A window
// opened on a single file (no folder) trusts nothing until asked.
GitTrustScope scope_for_new_window(const std::optional<std::filesystem::path>& project_root);

// The scope after opening more paths into a window: opening files never widens it.
GitTrustScope scope_after_opening_files(const GitTrustScope& current);

// The scope once a repository refresh found `toplevel` (none outside a repository). A
// required scope stays required; a covered top level pins the scope to it (exact); any other
// top level, including one above the opened folder, makes trust required.
GitTrustScope reconcile_trust(const GitTrustScope& scope,
                              const std::optional<std::filesystem::path>& toplevel);

// The scope after the user confirmed trust for `repo_root`.
GitTrustScope trusted_by_user(const std::filesystem::path& repo_root);

// The git feature waiting for the user's trust.
enum class PendingGitAction : std::uint8_t {
    ToggleBranchPicker,
    ToggleWorktrees,
    ToggleFileHistory,
    ToggleReviewPanel,
    OpenRequest,
    ToggleGitStatus,
    Push,
    Pull,
    MarkBaseline,
    ClearBaseline,
};

// The confirm label of the prompt for `action`; `github` picks "pull request" over "merge
// request".
std::string trust_label(PendingGitAction action, bool github);

inline constexpr const char* TRUST_PROMPT_PLACEHOLDER = "Trust repository";
inline constexpr const char* TRUST_PROMPT_MESSAGE =
    "This repository can configure Git to run programs. Continue only if you trust it.";

// Builds the trust prompt for `repo_root`. Confirming its one row calls `on_trust` with the
// root; dismissing it calls nothing. The caller shows it in the modal layer, re-checks that its
// repository is still `repo_root`, records `trusted_by_user` and runs the pending action.
gui::Entity<Picker>
trust_prompt(gui::App& app, gui::Window& window, const std::filesystem::path& repo_root,
             PendingGitAction action, bool github,
             std::function<void(const std::filesystem::path&, gui::Window&, gui::App&)> on_trust);

} // namespace kiv::workspace
