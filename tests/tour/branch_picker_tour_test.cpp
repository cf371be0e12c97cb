// The branch and worktree picker's tour: worktrees, local and remote branches and the actions,
// a query no branch has (only the actions that create one), a narrow window, and a folder that is
// no repository.
#include "list_tour.h"

#include "support/git_repo.h"

namespace kiv {
namespace {

using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::init_repo;
using kiv::test::write_file;
using testing::ListTour;
using testing::NARROW;

class BranchPickerTour : public ListTour {};

TEST_P(BranchPickerTour, every_state_is_laid_out_whole) {
    auto origin = scratch / "origin.git";
    git(scratch.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
    auto repo = init_repo(work() / "repo", {"-b", "main"});
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    for (const char* b : {"feature/login", "fix-typo", "a-branch-with-a-rather-long-name-indeed"})
        git(repo, {"branch", b});
    git(repo, {"remote", "add", "origin", origin.string()});
    git(repo, {"push", "-q", "origin", "main", "fix-typo"});
    git(repo, {"fetch", "-q", "origin"});
    git(repo, {"worktree", "add", "-q", "-b", "review", (work() / "repo-review").string()});
    tour({"repo"}, "wait:1500; keys:ctrl-shift-b; wait:1000; " + at("open") + "type:fix; " +
                       at("filtered") + "keys:ctrl-a; type:brand-new-idea; " + at("create") +
                       NARROW + at("narrow-create") + "keys:ctrl-a backspace; " +
                       at("narrow-open") + "keys:escape; quit");
}

TEST_P(BranchPickerTour, a_folder_outside_git_says_so) {
    write_file(work() / "plain" / "a.txt", "a\n");
    tour({"plain"}, "wait:1000; keys:ctrl-shift-b; wait:500; " + at("not-a-repository") + "quit");
}

KIV_LIST_TOUR_THEMES(BranchPickerTour);

} // namespace
} // namespace kiv
