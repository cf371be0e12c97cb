// Keeping a window's repository state current: each refresh reads the repository in the
// background (hardened automatic reads only), and only the newest refresh's result is applied.
#pragma once

#include "git/mod.h"

#include <gui/app.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::workspace {

// How often a window refreshes its repository state on its own.
inline constexpr gui::Duration REPOSITORY_TICK{5000};

class RepositoryRefresh {
public:
    // Called on the main thread with the repository facts of the project root, none outside
    // a repository (or without a root).
    using ResultFn = std::function<void(std::optional<git::RepoInfo>, gui::App&)>;

    explicit RepositoryRefresh(ResultFn on_result);

    // Starts a refresh of `project_root`; a refresh started later makes this one's result be
    // dropped.
    void refresh(const std::optional<std::filesystem::path>& project_root, gui::App& app);
    // Calls `refresh` with `root()` every REPOSITORY_TICK until this service is gone.
    void start_ticks(std::function<std::optional<std::filesystem::path>()> root, gui::App& app);
    // Refreshes started so far.
    std::uint64_t generation() const;

    struct State {
        std::uint64_t generation = 0;
        ResultFn on_result;
    };

private:
    std::shared_ptr<State> state_;
};

// Records the working tree as the review baseline, off the UI thread: the commit id. Each run
// stages into its own temporary index, so two marks at once never share one.
gui::BackgroundTask<Result<std::string>> start_mark_baseline(gui::App& app,
                                                             std::filesystem::path repo);
// Removes the review baseline, off the UI thread.
gui::BackgroundTask<Status> start_clear_baseline(gui::App& app, std::filesystem::path repo);
// The toast after a mark: "Review baseline marked at" and the commit's first 7 characters.
std::string baseline_marked_message(std::string_view commit);

} // namespace kiv::workspace
