// The worktree view's tour: loading and failing (a slow git stand-in), the main worktree with
// two more, one of them changed, in a narrow window; in both themes.
#include "tour.h"

#include "git_stand_in.h"
#include "support/git_repo.h"

#include <chrono>
#include <functional>
#include <thread>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Tour;

class WorktreeTour : public Tour, public ::testing::WithParamInterface<const char*> {
protected:
    void repository() {
        const auto main = test::init_repo(scratch / "work" / "main");
        test::write_file(main / "a.txt", "a\n");
        test::commit_all(main, "first");
        test::git(main,
                  {"worktree", "add", "-q", "-b", "feature", (scratch / "work" / "feat").string()});
        test::git(main,
                  {"worktree", "add", "-q", "-b", "a-branch-with-a-rather-long-name-for-a-row",
                   (scratch / "work" / "long-named-worktree-folder").string()});
        test::write_file(scratch / "work" / "feat" / "a.txt", "changed\n");
    }
    void run_and_check(const std::string& steps, const std::function<void()>& meanwhile = {}) {
        auto outcome =
            run({"main"}, "activate; wait:1500; keys:ctrl-alt-b; " + steps + "quit", meanwhile);
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        expect_every_state_sane();
    }
    std::string theme() const { return GetParam(); }
};

TEST_P(WorktreeTour, three_worktrees) {
    use_theme(theme());
    repository();
    run_and_check(state(theme() + "-listed", 2500) + "keys:down; " + state(theme() + "-selected") +
                  "keys:ctrl-alt-3; " + state(theme() + "-narrow", 600));
}

TEST_P(WorktreeTour, loading_then_the_error) {
    use_theme(theme());
    repository();
    // The window finds its repository with the real git; the view's listing is held, then fails.
    const auto armed = scratch / "armed";
    testing::slow_failing_git(isolated, scratch.path(), "worktree", "fatal: not a git repository",
                              armed);
    run_and_check(state(theme() + "-loading", 600) + "wait:4000; " + state(theme() + "-error"),
                  [&] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                      testing::write_text(armed, "");
                  });
}

INSTANTIATE_TEST_SUITE_P(Themes, WorktreeTour, ::testing::Values("one-dark", "one-light"));

} // namespace
} // namespace kiv
