// The branch and worktree picker's rows: worktrees, local and remote branches and the two
// actions that create a branch or a worktree from the query, with what confirming each means.
#pragma once

#include "git/branches.h"
#include "git/checkout.h"
#include "git/worktrees.h"
#include "workspace/pickers/picker.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kiv::workspace {

// What confirming one row of the branch picker does.
struct BranchChoice {
    enum class Kind : std::uint8_t { Worktree, Branch, CreateBranch, CreateWorktree };
    Kind kind = Kind::Branch;
    // The worktree's path or the branch name; empty for the actions, which take the query. A
    // CreateWorktree with a branch name makes the worktree for that branch.
    std::string payload;
    friend bool operator==(const BranchChoice&, const BranchChoice&) = default;
};

// The picker's rows and their choices, one per row, in the same order.
struct BranchPickerRows {
    std::vector<PickerItem> items;
    std::vector<BranchChoice> choices;
};

// What the picker is for: switching (worktrees, checkouts, creations), or only making a new
// worktree, where no row can change what the current checkout holds.
enum class BranchPickerMode : std::uint8_t { Switch, NewWorktree };

// The rows for a repository's worktrees (a section only when there are two or more) and its
// branches in listing order; `accent` tints the current worktree and the checked-out branch.
// For a new worktree: the local branches no worktree has checked out, each making a worktree
// for itself, and the row that makes one for the query.
BranchPickerRows branch_picker_rows(const std::vector<git::Worktree>& worktrees,
                                    const std::vector<git::Branch>& branches, gui::Color accent,
                                    BranchPickerMode mode = BranchPickerMode::Switch);

// Where a new worktree for `branch` goes: beside the top level, named after the repository
// folder and the branch ("app-feature-login" for feature/login in /work/app).
std::filesystem::path new_worktree_directory(const std::filesystem::path& toplevel,
                                             const std::string& branch);

} // namespace kiv::workspace
