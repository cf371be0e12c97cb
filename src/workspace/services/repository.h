// Keeping a window's repository state current: each refresh reads the repository in the
// background, and the review baseline is marked and cleared off the UI thread.
#pragma once

#include "git/baseline.h"
#include "git/repository.h"
#include "requests/records/forge.h"
#include "workspace/panes/status_bar.h"
#include "workspace/services/trust.h"

#include <gui/app.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::workspace {

// The toast while a git action waits for the window's first read of its repository.
inline constexpr std::string_view REPOSITORY_LOADING = "Loading…";
// How often a window refreshes its repository state on its own.
inline constexpr gui::Duration REPOSITORY_TICK{5000};
// How long clearing the baseline may take (a reference hook may run) before it is killed.
inline constexpr std::chrono::seconds BASELINE_CLEAR_TIMEOUT{30};

// What one refresh job needs, copied from the window so that the job holds nothing of it.
struct RefreshInputs {
    std::optional<std::filesystem::path> project_root;
    GitTrustScope scope;
    requests::forge::Clis forge;
};

// What one refresh job found. `repo` is none outside a repository (or without a root);
// `facts_read` is false when git could not read it.
struct RefreshResult {
    std::optional<git::RepoInfo> repo;
    std::optional<requests::forge::Kind> forge;
    bool facts_read = false;
};

// The top level of the work tree holding `dir`: the nearest directory at or above it with a
// ".git" entry. Looks at the file system only and runs no program.
std::optional<std::filesystem::path> find_work_tree(const std::filesystem::path& dir);

// The refresh job (background). Git runs only for a top level that `in.scope` covers, and then
// only the hardened automatic reads; the forge is detected without the repository's own ssh
// command.
RefreshResult read_repository(const RefreshInputs& in);
// Starts `read_repository` on the background executor.
gui::BackgroundTask<RefreshResult> start_repository_job(gui::App& app, RefreshInputs in);

// The status bar's repository summary of a refresh result.
status_bar::GitSummary git_summary(const RefreshResult& result);

// Records the working tree as the review baseline, off the UI thread: the commit id. Each run
// stages into its own temporary index, so two marks at once never share one.
gui::BackgroundTask<Result<std::string>> start_mark_baseline(gui::App& app,
                                                             std::filesystem::path repo);
// Removes the review baseline, off the UI thread and with BASELINE_CLEAR_TIMEOUT.
gui::BackgroundTask<Status> start_clear_baseline(gui::App& app, std::filesystem::path repo);
// Removes the review baseline now, on the calling thread; git is killed after `timeout`.
Status clear_baseline_with_deadline(const std::filesystem::path& repo,
                                    std::chrono::milliseconds timeout = BASELINE_CLEAR_TIMEOUT);
// The toast after a mark: "Review baseline marked at" and the commit's first 7 characters.
std::string baseline_marked_message(std::string_view commit);

} // namespace kiv::workspace
