/*
 * Switches and creates branches through git checkout. Both operations check the name first, then
 * take the worktree guard and the index turn in the same order and hold them until they return.
 */
#include "git/checkout.h"

#include "git/internal.h"
#include "git/locks.h"
#include "git/run.h"

namespace kiv::git {

// The name is passed to git as a bare argument, where a leading dash would make it an option.
Status check_branch_name(const std::string& name) {
    if (name.empty() || name.front() == '-')
        return fail("\"" + name + "\" is not a valid branch name");
    return ok();
}

Status checkout(const fs::path& repo, const std::string& branch) {
    TRY(check_branch_name(branch));
    WorktreeOperation guard = TRY(WorktreeOperation::acquire(repo));
    IndexTurn turn(repo);
    if (branch.size() >= 7 && branch.starts_with("origin/")) {
        // "origin/main" leaves "main", but "origin/" leaves nothing and "origin/-x" leaves "-x",
        // so the rest is checked again.
        std::string local = branch.substr(7);
        TRY(check_branch_name(local));
        if (!run(repo, {"rev-parse", "--verify", "-q", "refs/heads/" + local})) {
            TRY(run(repo, {"checkout", "--track", branch}));
        } else {
            TRY(run(repo, {"checkout", local}));
        }
        return ok();
    }
    TRY(run(repo, {"checkout", branch}));
    return ok();
}

Status create_branch(const fs::path& repo, const std::string& branch) {
    TRY(check_branch_name(branch));
    WorktreeOperation guard = TRY(WorktreeOperation::acquire(repo));
    IndexTurn turn(repo);
    TRY(run(repo, {"checkout", "-b", branch}));
    return ok();
}

} // namespace kiv::git
