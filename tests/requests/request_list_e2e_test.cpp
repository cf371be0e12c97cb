// The request list in the real program offscreen: a repository whose origin is on GitHub, gh
// configured as a stub that answers with a recorded listing, the panel opened by its key and
// read back from the debug dump.
#include "support/git_repo.h"
#include "testing/autotest_fixture.h"

#include <algorithm>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;
using testing::read_text;
using testing::write_text;

// Runs the program from one script of steps and then reads two traces of it: the dump for what the
// panel shows and the stub's log for what it asked gh.
TEST_F(Autotest, the_review_panel_key_lists_the_repositorys_requests) {
    const fs::path project = test::init_repo(scratch / "work" / "proj");
    test::write_file(project / "notes.txt", "one\n");
    test::commit_all(project, "first");
    // Git just records this URL. The expected github.com/owner/app is made from it, with the
    // scheme and the .git ending dropped.
    test::git(project, {"remote", "add", "origin", "https://github.com/owner/app.git"});
    const fs::path listing = fs::path(KIV_FIXTURES_DIR) / "requests" / "gh-pr-list.json";
    const fs::path gh = scratch / "gh";
    // The stub appends its arguments to the log before it answers, so failing runs are logged too.
    // It answers pr list and exits with 1 on other commands, which keeps an unexpected question
    // from passing as a success.
    test::write_script(gh, "echo \"$@\" >> '" + (scratch / "gh.log").string() +
                               "'\ncase \"$1 $2\" in\n  'pr list') cat '" + listing.string() +
                               "' ;;\n  *) exit 1 ;;\nesac\n");
    write_text(scratch / "config" / "config.toml", "gh-path = \"" + gh.string() + "\"\n");
    const fs::path out = scratch / "dump.json";
    // The tab takes the focus: its own key lists again.
    auto outcome = run({"proj"}, "activate; wait:800; keys:ctrl-shift-r; wait:1500; keys:r; "
                                 "wait:1000; dump:" +
                                     out.string() + "; quit");
    // The dump is the last step before quit. A run that hung may have left no file, so this is
    // settled before reading it.
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    EXPECT_EQ(d["active"], "Pull Requests") << d.dump();
    ASSERT_EQ(d["requests"].size(), 1u) << d.dump();
    const auto& list = d["requests"][0];
    EXPECT_EQ(list["repo"], "owner/app") << list.dump();
    EXPECT_EQ(list["loading"], false);
    EXPECT_EQ(list["error"], nullptr);
    ASSERT_EQ(list["rows"].size(), 3u) << list.dump();
    EXPECT_EQ(list["rows"][0]["reference"], "#42");
    EXPECT_EQ(list["rows"][2]["checks"], nlohmann::json::parse("[0, 1, 0]"));
    const std::string log = read_text(scratch / "gh.log");
    const std::string listing_run = "pr list -R github.com/owner/app --state open";
    // One listing comes from opening the panel, the other from the r key. The second search starts
    // one character after the first hit; with a single run logged it finds nothing and the check
    // below fails.
    const std::size_t first = log.find(listing_run);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(listing_run, first + 1), std::string::npos) << log;
}

TEST_F(Autotest, a_gitlab_repository_shows_its_merge_requests) {
    const fs::path project = test::init_repo(scratch / "work" / "proj");
    test::write_file(project / "notes.txt", "one\n");
    test::commit_all(project, "first");
    test::git(project, {"remote", "add", "origin", "https://gitlab.example.com/group/app.git"});
    write_text(scratch / "answer.json", R"({"data": {"project": {"mergeRequests": {"nodes": [
        {"iid": 7, "title": "Split the parser", "state": "opened", "draft": true,
         "author": {"username": "dana"}, "sourceBranch": "parser", "targetBranch": "main",
         "updatedAt": "2023-01-09T10:00:00Z",
         "labels": {"nodes": [{"title": "backend", "color": "#d73a4a"}]}}]}}}})");
    // glab knows no configuration here; every API query gets the recorded answer.
    const fs::path glab = scratch / "glab";
    // The spaces around $* let the pattern match graphql as a whole argument, also when it comes
    // first or last. Other questions exit with 1, as from a glab without configuration.
    test::write_script(glab, "case \" $* \" in\n  *' graphql '*) cat '" +
                                 (scratch / "answer.json").string() +
                                 "' ;;\n  *) exit 1 ;;\nesac\n");
    write_text(scratch / "config" / "config.toml", "glab-path = \"" + glab.string() + "\"\n");
    const fs::path out = scratch / "dump.json";
    auto outcome =
        run({"proj"},
            "activate; wait:800; keys:ctrl-shift-r; wait:1500; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    EXPECT_EQ(d["active"], "Merge Requests") << d.dump();
    ASSERT_EQ(d["requests"].size(), 1u) << d.dump();
    const auto& list = d["requests"][0];
    EXPECT_EQ(list["title"], "Merge Requests");
    EXPECT_EQ(list["error"], nullptr) << list.dump();
    ASSERT_EQ(list["rows"].size(), 1u) << list.dump();
    // GitLab's iid 7 is shown with an exclamation mark, where the GitHub test expects a number
    // sign.
    EXPECT_EQ(list["rows"][0]["reference"], "!7");
    EXPECT_EQ(list["rows"][0]["draft"], true);
}

// A repository on GitHub whose gh is `script` for "pr list" and fails otherwise.
void github_repo_with_gh(const fs::path& scratch, const std::string& listing_command) {
    const fs::path project = test::init_repo(scratch / "work" / "proj");
    test::write_file(project / "notes.txt", "one\n");
    test::commit_all(project, "first");
    test::git(project, {"remote", "add", "origin", "https://github.com/owner/app.git"});
    const fs::path gh = scratch / "gh";
    // The command goes into the script as it is, so it may be a whole shell command, such as cat
    // with a file or exec yes; the caller quotes the paths in it.
    test::write_script(gh, "case \"$1 $2\" in\n  'pr list') " + listing_command +
                               " ;;\n  *) exit 1 ;;\nesac\n");
    write_text(scratch / "config" / "config.toml", "gh-path = \"" + gh.string() + "\"\n");
}

// In a pane of some 260 px the header puts its filters on a line of their own and each row
// keeps its title whole: nothing spills out of the pane, and a click finds the title as drawn.
TEST_F(Autotest, the_request_list_stays_readable_in_a_narrow_pane) {
    const fs::path listing = fs::path(KIV_FIXTURES_DIR) / "requests" / "gh-pr-list.json";
    github_repo_with_gh(scratch.path(), "cat '" + listing.string() + "'");
    const fs::path out = scratch / "dump.json", layout = scratch / "layout.json";
    // The order matters: the window is narrowed, the panel opened and the pane split before the
    // layout is written, and the clicks come after it. The stub ignores the state asked for, so
    // the title clicked after Merged is there again.
    auto outcome =
        run({"proj"}, "activate; resize:760x700; wait:800; keys:ctrl-shift-r; "
                      "wait:1500; keys:ctrl-alt-2; wait:1500; shot:" +
                          (scratch / "narrow.png").string() + "; layout:" + layout.string() +
                          "; click:Merged; wait:1000; click:Read files in one pass; "
                          "dump:" +
                          out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // A click whose text is not drawn leaves this message in the error output; without this check
    // a missed click could go unnoticed.
    EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
    auto check = dump(layout);
    EXPECT_TRUE(check["problems"].empty()) << check["problems"].dump(2);
    auto d = dump(out);
    EXPECT_EQ(d["panes"], 2) << d.dump();
    ASSERT_EQ(d["requests"].size(), 1u) << d.dump();
    // The script changes the state through the Merged button alone, so this shows that the click
    // landed on it.
    EXPECT_EQ(d["requests"][0]["state"], "merged") << d["requests"][0].dump();
}

// In the narrowest pane a split makes (four columns of the narrowest window, no sidebar), a row
// gives its title two lines before it cuts it, and the line of chips wraps instead of running
// past the pane's edge.
TEST_F(Autotest, the_request_list_keeps_titles_and_chips_in_the_narrowest_pane) {
    const fs::path listing = fs::path(KIV_FIXTURES_DIR) / "requests" / "gh-pr-list.json";
    github_repo_with_gh(scratch.path(), "cat '" + listing.string() + "'");
    const fs::path layout = scratch / "layout.json";
    // The panel is opened at the usual size and then squeezed: 480 wide, the sidebar put away with
    // ctrl-b, then a split into four columns. The layout is written after the wait that follows,
    // once the last change has been drawn.
    auto outcome = run({"proj"}, "activate; wait:800; keys:ctrl-shift-r; wait:1500; "
                                 "resize:480x700; wait:800; keys:ctrl-b; keys:ctrl-alt-4; "
                                 "wait:1500; shot:" +
                                     (scratch / "narrowest.png").string() +
                                     "; layout:" + layout.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto check = dump(layout);
    EXPECT_TRUE(check["problems"].empty()) << check["problems"].dump(2);
    // The titles' words, each drawn on one of the title's lines; none ends in an ellipsis.
    for (const std::string title : {"Read files in one pass", "Document the settings"}) {
        // Collects the drawn texts that are parts of the title, in the order of the dump. They
        // must add up to the title exactly, as "Read files " and "in one pass" would, so the space
        // at a line break has to be in one of them.
        std::string drawn;
        for (const auto& text : check["texts"]) {
            const std::string t = text.get<std::string>();
            // The ellipsis is three bytes in UTF-8, hence the 3. substr runs only after ends_with
            // held, so the length cannot go below zero; a text of just an ellipsis leaves an empty
            // start and counts as cut too.
            EXPECT_FALSE(t.ends_with("\u2026") && title.starts_with(t.substr(0, t.size() - 3)))
                << title << " cut as " << t;
            if (title.find(t) != std::string::npos)
                drawn += t;
        }
        EXPECT_EQ(drawn, title) << check["texts"].dump();
    }
    // The reference moved to the chips' line, and is still drawn.
    EXPECT_NE(std::find(check["texts"].begin(), check["texts"].end(), "#42"), check["texts"].end())
        << check["texts"].dump();
}

TEST_F(Autotest, a_gh_that_writes_without_end_is_stopped_and_the_list_says_so) {
    // exec puts yes in the place of the shell, so stopping the process that was started stops the
    // writer itself. It prints brackets until then, and the output has no end to wait for.
    github_repo_with_gh(scratch.path(), "exec yes '['");
    const fs::path out = scratch / "dump.json";
    auto outcome =
        run({"proj"},
            "activate; wait:800; keys:ctrl-shift-r; wait:3000; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    ASSERT_EQ(d["requests"].size(), 1u) << d.dump();
    const auto& list = d["requests"][0];
    EXPECT_EQ(list["loading"], false) << list.dump();
    EXPECT_EQ(list["error"], "gh pr: answered with more than 64 MB; it was stopped");
}

TEST_F(Autotest, titles_of_a_hundred_thousand_lines_and_twenty_megabytes_are_cut_for_the_rows) {
    std::string lines;
    for (int i = 0; i < 100000; ++i)
        lines += "line " + std::to_string(i) + "\\n";
    // About 22 MB altogether, under the 64 MB at which gh is stopped, so the cutting of titles is
    // tested and not the limit on output. 20 << 20 is 20971520 letters without a break.
    write_text(scratch / "listing.json", R"([{"number": 2, "title": "First )" + lines +
                                             R"("}, {"number": 1, "title": ")" +
                                             std::string(20 << 20, 'w') + R"("}])");
    github_repo_with_gh(scratch.path(), "cat '" + (scratch / "listing.json").string() + "'");
    // Reading 21 MB of JSON takes several seconds under the sanitizers.
    const fs::path out = scratch / "dump.json";
    auto outcome =
        run({"proj"},
            "activate; wait:800; keys:ctrl-shift-r; wait:12000; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    ASSERT_EQ(d["requests"].size(), 1u) << d.dump().substr(0, 2000);
    const auto& rows = d["requests"][0]["rows"];
    ASSERT_EQ(rows.size(), 2u) << d["requests"][0].dump().substr(0, 2000);
    EXPECT_EQ(rows[0]["title"], "First line 0");
    EXPECT_LE(rows[1]["title"].get<std::string>().size(), 500u);
}

TEST_F(Autotest, a_glab_answer_nested_sixty_thousand_deep_is_refused_without_a_crash) {
    const fs::path project = test::init_repo(scratch / "work" / "proj");
    test::write_file(project / "notes.txt", "one\n");
    test::commit_all(project, "first");
    test::git(project, {"remote", "add", "origin", "https://gitlab.example.com/group/app.git"});
    // Two levels are opened here and 60000 in the loop, and as many are closed: the answer is
    // well-formed, and its depth is the one reason to refuse it.
    std::string deep = R"({"data": {"project": )";
    for (int i = 0; i < 60000; ++i)
        deep += R"({"a":)";
    deep += "1" + std::string(60000, '}') + "}}";
    write_text(scratch / "answer.json", deep);
    const fs::path glab = scratch / "glab";
    test::write_script(glab, "case \" $* \" in\n  *' graphql '*) cat '" +
                                 (scratch / "answer.json").string() +
                                 "' ;;\n  *) exit 1 ;;\nesac\n");
    write_text(scratch / "config" / "config.toml", "glab-path = \"" + glab.string() + "\"\n");
    const fs::path out = scratch / "dump.json";
    auto outcome =
        run({"proj"},
            "activate; wait:800; keys:ctrl-shift-r; wait:2000; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    ASSERT_EQ(d["requests"].size(), 1u) << d.dump();
    // The refusal reaches the panel as an ordinary error, and a dump written at the end shows that
    // the program outlived the answer.
    EXPECT_EQ(d["requests"][0]["error"], "GitLab returned no JSON") << d["requests"][0].dump();
}

} // namespace
} // namespace kiv
