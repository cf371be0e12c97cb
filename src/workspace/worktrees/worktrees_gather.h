// The worktrees of a repository as the worktree view lists them: branch, changed files, distance
// to the upstream, last commit and open request, gathered off the main thread.
#pragma once

#include "base/result.h"
#include "requests/records/forge.h"
#include "requests/records/records.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::workspace::worktrees {

// One worktree as gathered.
struct WorktreeInfo {
    std::optional<std::size_t> changed;
    std::filesystem::path path;
    std::string name;
    std::string head;
    std::string age;
    std::string subject;
    std::optional<std::string> branch;
    std::optional<requests::gh::PrBrief> request;
    std::uint64_t ahead = 0;
    std::uint64_t behind = 0;
    bool current = false;
    bool main = false;
    friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

// A forge tool asked for a row's request is killed after this long, so that a hung tool cannot
// keep the view loading.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{15};

// The worktrees of the repository at `repo` in git's order, `source` marking the window's own;
// requests are looked up only when `trusted`. Fails with "not a git repository" (also for an
// empty path), git's error when the listing fails, or "no worktrees found" when it is empty.
Result<std::vector<WorktreeInfo>> gather(const std::filesystem::path& repo,
                                         const std::filesystem::path& source,
                                         const requests::forge::Clis& forge, bool trusted);

} // namespace kiv::workspace::worktrees
