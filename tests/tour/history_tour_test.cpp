// The file history's tour: loading and failing (a slow git stand-in), a file git does not know,
// a file with three commits walked back to its first, in a narrow window; in both themes.
#include "tour.h"

#include "git_stand_in.h"
#include "support/git_repo.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Tour;

class HistoryTour : public Tour, public ::testing::WithParamInterface<const char*> {
protected:
    // Three commits concern the one file, but the first knows it as old.txt, so walking back from
    // new.txt reaches that commit only by following the rename. The rename is committed without an
    // edit, so git can pair the two names by identical content.
    fs::path repository() {
        const auto repo = test::init_repo(scratch / "work" / "repo");
        test::write_file(repo / "old.txt", "one\n");
        test::commit_all(repo, "first");
        test::git(repo, {"mv", "old.txt", "new.txt"});
        test::commit_all(repo, "rename the notes so that their name says what they hold");
        test::write_file(repo / "new.txt", "one\ntwo\n");
        test::commit_all(repo, "second");
        return repo;
    }
    // `steps` has to end in "; " since "quit" is joined straight onto it.
    void run_and_check(const std::vector<std::string>& args, const std::string& steps) {
        auto outcome = run(args, "activate; wait:1500; keys:ctrl-shift-h; " + steps + "quit");
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        expect_every_state_sane();
    }
    std::string theme() const { return GetParam(); }
};

TEST_P(HistoryTour, three_commits_walked_back) {
    use_theme(theme());
    repository();
    run_and_check({"repo", "repo/new.txt"}, state(theme() + "-newest", 1500) + "keys:left; " +
                                                state(theme() + "-older") + "keys:left; " +
                                                state(theme() + "-oldest") + "keys:ctrl-alt-3; " +
                                                state(theme() + "-narrow", 600));
}

TEST_P(HistoryTour, a_file_git_does_not_know) {
    use_theme(theme());
    const auto repo = repository();
    test::write_file(repo / "untracked.txt", "new\n");
    run_and_check({"repo", "repo/untracked.txt"}, state(theme() + "-no-history", 1500));
}

TEST_P(HistoryTour, loading_then_the_error) {
    use_theme(theme());
    repository();
    testing::slow_failing_git(isolated, scratch.path(), "log", "fatal: bad object HEAD");
    run_and_check({"repo", "repo/new.txt"},
                  state(theme() + "-loading", 600) + "wait:3500; " + state(theme() + "-error"));
}

INSTANTIATE_TEST_SUITE_P(Themes, HistoryTour, ::testing::Values("one-dark", "one-light"));

} // namespace
} // namespace kiv
