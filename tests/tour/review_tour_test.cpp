// The review diff view's tour: no changes, loading, a failed load, split and unified rows,
// rendered Markdown, the comment editor with typed text, a draft, the result, the staging
// strip, the options menu, symbols, the commit panel, a half-width and a 290 px pane; in both
// themes.
#include "tour.h"

#include "git_stand_in.h"
#include "support/git_repo.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Tour;

class ReviewTour : public Tour, public ::testing::WithParamInterface<const char*> {
protected:
    fs::path project() { return scratch / "work" / "proj"; }

    // A repository with one changed source file and one changed Markdown file.
    void changed_repository() {
        fs::create_directories(project());
        test::init_repo(project());
        std::string code;
        for (int i = 1; i <= 40; ++i)
            code += "fn line_" + std::to_string(i) + "() -> u32 { " + std::to_string(i) + " }\n";
        test::write_file(project() / "lib.rs", code);
        test::write_file(project() / "README.md",
                         "# Title\n\nFirst paragraph of text.\n\n## Section\n\n"
                         "- item one\n- item two\n\nClosing paragraph.\n");
        test::commit_all(project(), "first");
        std::string changed = code;
        changed.replace(changed.find("line_5()"), 8, "line_five()");
        changed.replace(changed.find("line_30()"), 9, "line_thirty()");
        test::write_file(project() / "lib.rs", changed);
        test::write_file(project() / "README.md",
                         "# Title\n\nFirst paragraph of text, changed.\n\n## Section\n\n"
                         "- item one\n- item two\n- item three\n\nClosing paragraph.\n");
    }

    void run_and_check(const std::string& script) {
        auto outcome = run({"proj"}, script);
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        expect_every_state_sane();
    }
};

TEST_P(ReviewTour, no_changes) {
    const std::string theme = GetParam();
    use_theme(theme);
    fs::create_directories(project());
    test::init_repo(project());
    test::write_file(project() / "notes.txt", "one\n");
    test::commit_all(project(), "first");
    run_and_check("activate; wait:1500; keys:ctrl-alt-g; wait:1500; " + state(theme + "-empty") +
                  "quit");
}

TEST_P(ReviewTour, loading_then_the_error) {
    const std::string theme = GetParam();
    use_theme(theme);
    changed_repository();
    testing::slow_failing_git(isolated, scratch.path(), "diff", "fatal: bad revision");
    run_and_check("activate; wait:1500; keys:ctrl-alt-g; " + state(theme + "-loading", 500) +
                  "wait:4000; " + state(theme + "-error") + "quit");
}

TEST_P(ReviewTour, every_state_of_a_changed_tree) {
    const std::string theme = GetParam();
    use_theme(theme);
    changed_repository();
    // The Markdown file comes first: the source rows, then "m" renders them; the comment goes on
    // the first hunk of the source file.
    const std::string script =
        "activate; wait:1500; keys:ctrl-alt-g; wait:2500; " + state(theme + "-split") + "keys:t; " +
        state(theme + "-unified") + "keys:m; " + state(theme + "-rendered-unified") + "keys:t; " +
        state(theme + "-rendered-split") + "keys:,; " + state(theme + "-options") +
        "keys:escape; wait:200; keys:s; " + state(theme + "-symbols") +
        "keys:s; wait:200; keys:} ]; wait:200; keys:c; wait:300; type:Typed note; " +
        state(theme + "-comment-editor") + "keys:ctrl-enter; " + state(theme + "-draft", 500) +
        "keys:d; wait:1500; " + state(theme + "-result") + "keys:d; wait:300; keys:ctrl-alt-2; " +
        state(theme + "-half-width", 800) + "keys:d; wait:1000; " +
        state(theme + "-half-width-result") + "keys:ctrl-alt-3; resize:1110x800; " +
        state(theme + "-290-result", 800) + "keys:d; " + state(theme + "-290", 500) +
        "keys:ctrl-alt-1; resize:1400x900; wait:500; keys:shift-a; wait:2000; " +
        state(theme + "-staged") + "keys:ctrl-enter; wait:1000; type:Commit from review; " +
        state(theme + "-commit-panel") + "quit";
    run_and_check(script);
}

INSTANTIATE_TEST_SUITE_P(Themes, ReviewTour, ::testing::Values("one-dark", "one-light"));

} // namespace
} // namespace kiv
