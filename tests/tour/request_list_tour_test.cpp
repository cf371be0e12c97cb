// The request list's tour: GitHub requests and GitLab merge requests through stand-ins for gh
// and glab, listing nothing, still listing, failing and listing records with labels, in a
// narrow pane; in both themes.
#include "tour.h"

#include "support/git_repo.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Tour;
using testing::write_text;

class RequestListTour : public Tour, public ::testing::WithParamInterface<const char*> {
protected:
    // A repository whose origin is `remote`, and `tool` (gh or glab) as a stand-in that answers
    // the listing (arguments matching `listing_case`) by running `answer`.
    void repository(const std::string& remote, const std::string& tool,
                    const std::string& listing_case, const std::string& answer) {
        // The remote is only recorded, never fetched from, so no network is needed.
        const fs::path project = test::init_repo(scratch / "work" / "proj");
        test::write_file(project / "notes.txt", "one\n");
        test::commit_all(project, "first");
        test::git(project, {"remote", "add", "origin", remote});
        const fs::path stand_in = scratch / tool;
        // The arguments are padded with spaces so that a pattern matches whole words even at
        // either end: `gh pr list --json x` becomes " pr list --json x " and matches *' pr list
        // '*. Any other call exits with 1. `answer` is pasted in as shell code, so it may be
        // several commands, and the last one sets the exit status.
        test::write_script(stand_in, "case \" $* \" in\n  " + listing_case + ") " + answer +
                                         " ;;\n  *) exit 1 ;;\nesac\n");
        // Theme and tool path share this one file, so the tests here do not call use_theme.
        write_text(scratch / "config" / "config.toml", "theme = \"" + theme() + "\"\n" + tool +
                                                           "-path = \"" + stand_in.string() +
                                                           "\"\n");
    }
    void github(const std::string& answer) {
        repository("https://github.com/owner/app.git", "gh", "*' pr list '*", answer);
    }
    void gitlab(const std::string& answer) {
        // The merge requests are asked for through GraphQL, so the listing is recognised by that
        // argument and not by a list subcommand.
        repository("https://gitlab.example.com/group/app.git", "glab", "*' graphql '*", answer);
    }
    std::string theme() const { return GetParam(); }

    // `steps` has to end in "; ", as "quit" is appended to it.
    void run_and_check(const std::string& steps) {
        auto outcome = run({"proj"}, "activate; wait:800; keys:ctrl-shift-r; " + steps + "quit");
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        expect_every_state_sane();
    }
};

TEST_P(RequestListTour, github_requests_in_a_wide_and_a_narrow_pane) {
    github("cat '" + (fs::path(KIV_FIXTURES_DIR) / "requests" / "gh-pr-list.json").string() + "'");
    run_and_check("wait:1500; " + state(theme() + "-github") + "keys:down; " +
                  state(theme() + "-github-selected") + "keys:ctrl-alt-2; " +
                  state(theme() + "-github-narrow", 600));
}

TEST_P(RequestListTour, gitlab_merge_requests) {
    // One record is a draft with three labels, their colours running from pale yellow to almost
    // black, and the other has a longer title and no labels. The file lies outside the project, so
    // it does not show up as a change in the repository.
    write_text(scratch / "answer.json", R"({"data": {"project": {"mergeRequests": {"nodes": [
        {"iid": 7, "title": "Split the parser", "state": "opened", "draft": true,
         "author": {"username": "dana"}, "sourceBranch": "parser", "targetBranch": "main",
         "updatedAt": "2023-01-09T10:00:00Z",
         "labels": {"nodes": [{"title": "backend", "color": "#d73a4a"},
                              {"title": "needs review", "color": "#f0e68c"},
                              {"title": "dark", "color": "#1d1d1d"}]}},
        {"iid": 6, "title": "Cache the resolved hosts for the whole session", "state": "opened",
         "draft": false, "author": {"username": "erin"}, "sourceBranch": "hosts",
         "targetBranch": "main", "updatedAt": "2023-01-08T10:00:00Z",
         "labels": {"nodes": []}}]}}}})");
    gitlab("cat '" + (scratch / "answer.json").string() + "'");
    run_and_check("wait:1500; " + state(theme() + "-gitlab") + "keys:ctrl-alt-2; " +
                  state(theme() + "-gitlab-narrow", 600));
}

TEST_P(RequestListTour, nothing_open) {
    // An empty array with exit status 0 is a successful listing, which leads to the empty state
    // and not to the error.
    github("echo '[]'");
    run_and_check("wait:1500; " + state(theme() + "-empty"));
}

TEST_P(RequestListTour, still_listing_then_failing) {
    github("sleep 3; echo 'HTTP 401: Bad credentials' >&2; exit 1");
    // The answer takes 3 s: the first picture settles for 600 ms while it is pending, and 3500 ms
    // more reach past its failure.
    run_and_check(state(theme() + "-loading", 600) + "wait:3500; " + state(theme() + "-error"));
}

// The names serve both as the configured theme and as the prefix of each state, which keeps the
// two runs' pictures apart.
INSTANTIATE_TEST_SUITE_P(Themes, RequestListTour, ::testing::Values("one-dark", "one-light"));

} // namespace
} // namespace kiv
