// git's worktrees: the list, and adding one.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::git {

namespace fs = std::filesystem;

// One entry of git's worktree list.
struct Worktree {
    fs::path path;
    std::string head;
    std::optional<std::string> branch;
    bool is_current = false;
    bool is_main = false;
    friend bool operator==(const Worktree&, const Worktree&) = default;
};

// git's worktree list; empty on failure.
std::vector<Worktree> worktrees(const fs::path& repo);
// The entries of "worktree list --porcelain" output; `query` is the canonical directory asked
// about, which marks the current entry.
std::vector<Worktree> parse_worktrees(std::string_view output, const fs::path& query);
// Adds a worktree at `dir` on `branch`, creating the branch from HEAD when it does not exist.
Status add_worktree(const fs::path& repo, const std::string& branch, const fs::path& dir);

} // namespace kiv::git
