// The process's own guards on a worktree: the turn at its index lock, and the one write
// operation at a time.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace kiv::git {

namespace fs = std::filesystem;

// The turn of one of this process's git commands that take a worktree's index lock (write-tree,
// apply --cached, commit): git refuses a second one while the first holds the lock, and the
// review's load would report a broken index for what is only the program's own work. Taking it
// waits for the turn of any other thread in the same worktree; the worktree is found from
// `repo` without running git.
class IndexTurn {
public:
    explicit IndexTurn(const fs::path& repo);
    IndexTurn(const IndexTurn&) = delete;
    IndexTurn& operator=(const IndexTurn&) = delete;
    ~IndexTurn();

private:
    std::shared_ptr<std::mutex> mutex_;
};

// Proof that its holder is the only write operation of this process in one worktree.
class WorktreeOperation {
public:
    // Fails with the busy message when another guard holds the same git directory.
    static Result<WorktreeOperation> acquire(const fs::path& repo);
    WorktreeOperation(WorktreeOperation&& other) noexcept;
    WorktreeOperation& operator=(WorktreeOperation&&) = delete;
    WorktreeOperation(const WorktreeOperation&) = delete;
    ~WorktreeOperation();
    const fs::path& git_dir() const { return git_dir_; }

private:
    explicit WorktreeOperation(fs::path git_dir) : git_dir_(std::move(git_dir)) {}
    fs::path git_dir_;
};

// The message of a refused concurrent write operation.
inline constexpr std::string_view WORKTREE_BUSY =
    "Another Git operation is running in this worktree. Try again when it finishes";

} // namespace kiv::git
