// A review of uncommitted changes driven through the real program offscreen: open it with its
// key, mark a hunk reviewed, stage it, write a commit message and commit; the repository is read
// back afterwards with git.
#include "testing/autotest_fixture.h"

#include "support/git_repo.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;

// The folder "proj" the program is started in, a repository with nothing committed yet.
fs::path new_project(const fs::path& scratch) {
    fs::path project = scratch / "work" / "proj";
    fs::create_directories(project);
    test::init_repo(project);
    return project;
}

TEST_F(Autotest, a_review_stages_one_hunk_and_commits_it) {
    const fs::path project = new_project(scratch.path());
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

// A mark made just before quitting is on disk when the program has ended.
TEST_F(Autotest, a_mark_made_just_before_quitting_is_kept) {
    const fs::path project = new_project(scratch.path());
    test::write_file(project / "notes.txt", "one\ntwo\n");
    test::commit_all(project, "first");
    test::write_file(project / "notes.txt", "one\nTWO\n");
    auto outcome = run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2000; keys:]; "
                                 "wait:100; keys:a; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(project / ".git" / "kiv" / "reviews"))
        saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    const auto progress = nlohmann::json::parse(test::read_file(saved[0]));
    EXPECT_EQ(progress["hunks"].size(), 1u) << progress.dump();
}

// The review view in the real program, in each of its states, passes the layout check: split and
// unified rows, rendered Markdown, the comment editor, a draft, the result, and a half-width pane.
TEST_F(Autotest, every_state_of_a_review_passes_the_layout_check) {
    const fs::path project = new_project(scratch.path());
    std::string code;
    for (int i = 1; i <= 40; ++i)
        code += "fn line_" + std::to_string(i) + "() -> u32 { " + std::to_string(i) + " }\n";
    test::write_file(project / "lib.rs", code);
    test::write_file(project / "README.md", "# Title\n\nFirst paragraph of text.\n\n## Section\n\n"
                                            "- item one\n- item two\n\nClosing paragraph.\n");
    test::commit_all(project, "first");
    std::string changed = code;
    changed.replace(changed.find("line_5()"), 8, "line_five()");
    test::write_file(project / "lib.rs", changed);
    test::write_file(project / "README.md",
                     "# Title\n\nFirst paragraph of text, changed.\n\n## Section\n\n"
                     "- item one\n- item two\n- item three\n\nClosing paragraph.\n");

    const std::vector<std::pair<std::string, std::string>> states = {
        {"rendered", ""},
        {"rendered-unified", "keys:t; wait:300"},
        {"source-unified", "keys:m; wait:300"},
        {"split", "keys:t; wait:300"},
        {"comment-editor", "keys:} ]; wait:200; keys:c; wait:300; type:Typed note; wait:300"},
        {"draft", "keys:ctrl-enter; wait:500"},
        {"result", "keys:d; wait:1500; dump:" + (scratch / "result-dump.json").string()},
        {"half-width", "keys:d; wait:300; keys:ctrl-alt-2; wait:800"},
    };
    std::string script = "activate; wait:1500; keys:ctrl-alt-g; wait:2500; ";
    for (const auto& [name, steps] : states)
        script += steps + (steps.empty() ? "" : "; ") +
                  "layout:" + (scratch / (name + ".json")).string() + "; ";
    auto out = scratch / "dump.json";
    script += "dump:" + out.string() + "; quit";
    auto outcome = run({"proj"}, script);
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;

    auto after = dump(out);
    ASSERT_EQ(after["reviews"].size(), 1u) << after.dump();
    auto result = dump(scratch / "result-dump.json");
    ASSERT_EQ(result["reviews"].size(), 1u) << result.dump();
    EXPECT_EQ(result["reviews"][0]["read_result"], true) << result["reviews"][0].dump();
    for (const auto& [name, steps] : states) {
        auto check = dump(scratch / (name + ".json"));
        EXPECT_TRUE(check["problems"].is_array()) << name;
        EXPECT_TRUE(check["problems"].empty()) << name << ": " << check["problems"].dump(2);
    }
}

// A git whose diffs write without end: the read is stopped at its cap, and the review says so
// instead of filling memory.
TEST_F(Autotest, a_git_diff_that_writes_without_end_is_stopped_and_the_review_says_so) {
    const fs::path project = new_project(scratch.path());
    test::write_file(project / "notes.txt", "one\n");
    test::commit_all(project, "first");
    test::write_file(project / "notes.txt", "two\n");
    const fs::path bin = scratch / "bin";
    test::write_script(bin / "git", "case \" $* \" in\n  *' diff '*) exec yes '+a line' ;;\nesac\n"
                                    "exec /usr/bin/git \"$@\"\n");
    isolated["PATH"] = bin.string() + ":/usr/bin:/bin";
    auto out = scratch / "dump.json";
    auto outcome =
        run({"proj"},
            "activate; wait:1500; keys:ctrl-alt-g; wait:8000; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    ASSERT_EQ(d["reviews"].size(), 1u) << d.dump();
    const auto& review = d["reviews"][0];
    EXPECT_EQ(review["loading"], false) << review.dump();
    EXPECT_EQ(review["error"], "The changes are larger than 64 MB; git was stopped")
        << review.dump();
}

// "All changes" before the first commit: the body is git's reason alone (a click finds it as one
// drawn line), while the view's error keeps the whole failure for the record.
TEST_F(Autotest, a_failed_load_shows_gits_reason_without_the_command_line) {
    const fs::path project = new_project(scratch.path());
    test::write_file(project / "notes.txt", "one\n");
    const std::string reason =
        "fatal: ambiguous argument 'HEAD': unknown revision or path not in the working tree.";
    auto out = scratch / "dump.json";
    auto outcome = run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2000; "
                                 "click:All changes; wait:2000; click:" +
                                     reason + "; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
    auto d = dump(out);
    ASSERT_EQ(d["reviews"].size(), 1u) << d.dump();
    const std::string error = d["reviews"][0]["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("git diff ")) << error;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
}

} // namespace
} // namespace kiv
