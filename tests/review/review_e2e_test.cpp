// A review of uncommitted changes driven through the real program offscreen: open it with its
// key, mark a hunk reviewed, stage it, write a commit message and commit; the repository is read
// back afterwards with git.
#include "testing/autotest_fixture.h"

#include "support/git_repo.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;

TEST_F(Autotest, a_review_stages_one_hunk_and_commits_it) {
    fs::path project = scratch / "work" / "proj";
    fs::create_directories(project);
    test::init_repo(project);
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += "line " + std::to_string(i) + "\n";
    test::write_file(project / "notes.txt", text);
    test::commit_all(project, "first");
    std::string changed = text;
    changed.replace(changed.find("line 3\n"), 6, "LINE 3");
    changed.replace(changed.find("line 27\n"), 7, "LINE 27");
    test::write_file(project / "notes.txt", changed);

    auto out = scratch / "dump.json";
    auto marked = scratch / "marked.json";
    auto outcome = run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2000; keys:]; "
                                 "wait:100; keys:a; wait:300; dump:" +
                                     marked.string() +
                                     "; keys:shift-a; wait:2000; keys:ctrl-enter; wait:2000; "
                                     "type:Commit from review; wait:200; keys:ctrl-enter; "
                                     "wait:2500; dump:" +
                                     out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;

    auto before = dump(marked);
    ASSERT_EQ(before["reviews"].size(), 1u) << before.dump();
    EXPECT_EQ(before["reviews"][0]["title"], "Changes") << before.dump();
    EXPECT_EQ(before["reviews"][0]["reviewed_hunks"], 1) << before["reviews"][0].dump();

    EXPECT_EQ(test::git(project, {"log", "-1", "--format=%s"}), "Commit from review\n");
    // Only the first hunk went in; the second is still a change of the working tree.
    EXPECT_NE(test::git(project, {"show", "HEAD:notes.txt"}).find("LINE 3\n"), std::string::npos);
    EXPECT_NE(test::git(project, {"show", "HEAD:notes.txt"}).find("line 27\n"), std::string::npos);
    EXPECT_EQ(test::git(project, {"diff", "--cached", "--name-only"}), "");
    EXPECT_NE(test::git(project, {"diff"}).find("+LINE 27"), std::string::npos);

    auto after = dump(out);
    ASSERT_EQ(after["reviews"].size(), 1u) << after.dump();
    bool toasted = false;
    for (const auto& t : after["toasts"])
        toasted = toasted || t.get<std::string>().find("Commit") != std::string::npos;
    EXPECT_TRUE(toasted) << after.dump();
}

} // namespace
} // namespace kiv
