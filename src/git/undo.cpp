/*
 * Ties a patch-based change to the HEAD and branch its diff was computed against. Checkout::check
 * captures the state again and fails on a difference. apply runs git without that check, so
 * callers must make it first.
 */
#include "git/undo.h"

#include "git/command.h"
#include "git/locks.h"
#include "git/repository.h"
#include "git/staging.h"

namespace kiv::git::undo {

Checkout Checkout::capture(const fs::path& repo, const std::optional<fs::path>& git_dir) {
    if (git_dir)
        if (std::optional<HeadFiles> files = head_from_git_dir(*git_dir))
            return {std::move(files->head), std::move(files->branch)};
    auto [head, branch] = git::read_head(repo);
    return {std::move(head), std::move(branch)};
}

Status Checkout::check(const fs::path& repo, const std::optional<fs::path>& git_dir) const {
    if (capture(repo, git_dir) != *this)
        return fail("The branch or commit changed. Refresh before changing this file");
    return ok();
}

Status apply(const fs::path& repo, std::string_view patch, bool reverse, bool cached) {
    sys::Command cmd = command::command(repo);
    cmd.arg("apply").arg("--whitespace=nowarn");
    if (reverse)
        cmd.arg("--reverse");
    if (cached)
        cmd.arg("--cached");
    // Declared outside the if so that the turn lasts until git has finished with the index.
    std::optional<IndexTurn> turn;
    if (cached)
        turn.emplace(repo);
    TRY(staging::input(std::move(cmd), patch));
    return ok();
}

} // namespace kiv::git::undo
