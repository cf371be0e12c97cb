/*
 * Keeps two process-wide registries that stop threads of this process from colliding in one
 * worktree. An index turn blocks on a mutex shared by worktree folder, while a write operation
 * claims its canonical git directory in a set and is refused at once if it is already there. Both
 * are released by destructors, and other processes see neither.
 */
#include "git/locks.h"

#include "base/strings.h"
#include "git/run.h"

#include <map>
#include <set>

namespace kiv::git {

namespace {

struct ActiveWorktrees {
    std::mutex mutex; // guards `dirs`; held only for one insertion or removal
    std::set<fs::path> dirs;
};

ActiveWorktrees& ACTIVE_WORKTREES() {
    static ActiveWorktrees registry;
    return registry;
}

} // namespace

namespace {

// The folder holding the worktree's ".git" at or above `repo` (the path itself when none does):
// one index per worktree.
fs::path worktree_of(const fs::path& repo) {
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(fs::absolute(repo, ec), ec);
    for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
        if (fs::exists(at / ".git", ec))
            return at;
        // The root is its own parent, so without this the walk would never end.
        if (at == at.parent_path())
            break;
    }
    return dir;
}

} // namespace

IndexTurn::IndexTurn(const fs::path& repo) {
    static std::mutex registry_mutex;
    static std::map<fs::path, std::weak_ptr<std::mutex>> registry;
    const fs::path key = worktree_of(repo);
    {
        std::lock_guard lock(registry_mutex);
        // The map holds only weak references: a mutex lives while some turn holds or awaits it,
        // and an expired slot gets a new one.
        std::weak_ptr<std::mutex>& slot = registry[key];
        mutex_ = slot.lock();
        if (!mutex_) {
            mutex_ = std::make_shared<std::mutex>();
            slot = mutex_;
        }
    }
    // Locked after the registry lock is released, so waiting here does not hold up turns in other
    // worktrees.
    mutex_->lock();
}

IndexTurn::~IndexTurn() {
    mutex_->unlock();
}

Result<WorktreeOperation> WorktreeOperation::acquire(const fs::path& repo) {
    std::string out = TRY(run(repo, {"rev-parse", "--absolute-git-dir"}));
    std::string_view text = trim(out);
    if (text.find('\0') != std::string_view::npos)
        return fail("file name contained an unexpected NUL byte");
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path(text), ec);
    if (ec)
        return fail(Error::os(ec.value()));
    auto& registry = ACTIVE_WORKTREES();
    std::lock_guard lock(registry.mutex);
    if (!registry.dirs.insert(dir).second)
        return fail(std::string(WORKTREE_BUSY));
    return WorktreeOperation(std::move(dir));
}

WorktreeOperation::WorktreeOperation(WorktreeOperation&& other) noexcept
    : git_dir_(std::move(other.git_dir_)) {
    // An empty path marks a guard that owns nothing; otherwise the moved-from guard's destructor
    // would erase the claim its successor still holds.
    other.git_dir_.clear();
}

WorktreeOperation::~WorktreeOperation() {
    if (git_dir_.empty())
        return;
    auto& registry = ACTIVE_WORKTREES();
    std::lock_guard lock(registry.mutex);
    registry.dirs.erase(git_dir_);
}

} // namespace kiv::git
