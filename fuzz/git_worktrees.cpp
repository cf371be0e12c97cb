// git's "worktree list --porcelain" output.
#include "check.h"
#include "git/worktrees.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto list = kiv::git::parse_worktrees(kiv::fuzz::text_of(data, size), "/home/user/project");
    std::size_t mains = 0;
    for (const auto& worktree : list)
        mains += worktree.is_main;
    // Each flag adds 0 or 1, so two flagged entries fail as surely as none; only an empty list may
    // lack a main.
    kiv::fuzz::check(mains == (list.empty() ? 0 : 1), "not exactly one main worktree");
    return 0;
}
