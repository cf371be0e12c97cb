// The request list in the real program offscreen: a repository whose origin is on GitHub, gh
// configured as a stub that answers with a recorded listing, the panel opened by its key and
// read back from the debug dump.
#include "support/git_repo.h"
#include "testing/autotest_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;
using testing::read_text;
using testing::write_text;

TEST_F(Autotest, the_review_panel_key_lists_the_repositorys_requests) {
    const fs::path project = test::init_repo(scratch / "work" / "proj");
    test::write_file(project / "notes.txt", "one\n");
    test::commit_all(project, "first");
    test::git(project, {"remote", "add", "origin", "https://github.com/owner/app.git"});
    const fs::path listing = fs::path(KIV_FIXTURES_DIR) / "requests" / "gh-pr-list.json";
    const fs::path gh = scratch / "gh";
    test::write_script(gh, "echo \"$@\" >> '" + (scratch / "gh.log").string() +
                               "'\ncase \"$1 $2\" in\n  'pr list') cat '" + listing.string() +
                               "' ;;\n  *) exit 1 ;;\nesac\n");
    write_text(scratch / "config" / "config.toml", "gh-path = \"" + gh.string() + "\"\n");
    const fs::path out = scratch / "dump.json";
    // The tab takes the focus: its own key lists again.
    auto outcome = run({"proj"}, "activate; wait:800; keys:ctrl-shift-r; wait:1500; keys:r; "
                                 "wait:1000; dump:" +
                                     out.string() + "; quit");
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
    EXPECT_EQ(list["rows"][0]["reference"], "!7");
    EXPECT_EQ(list["rows"][0]["draft"], true);
}

} // namespace
} // namespace kiv
