// The review loop walked as a reviewer walks it, in the real program offscreen: a repository of
// Python sources with edits, a staged rename and a changed Markdown file with a diagram, a local
// bare repository as its remote, and the review of its changes driven by keys.
#include "testing/autotest_fixture.h"

#include "support/git_repo.h"

#include <chrono>
#include <thread>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;

// A module of `steps` small functions, as a package's source reads.
std::string python_module(const std::string& name, int steps) {
    std::string text = "\"\"\"The " + name + " of the json package.\"\"\"\n\nimport re\n\n";
    for (int i = 1; i <= steps; ++i)
        text += "\ndef " + name + "_step_" + std::to_string(i) + "(value):\n    \"\"\"Step " +
                std::to_string(i) + ".\"\"\"\n    return value + " + std::to_string(i) + "\n";
    return text;
}

void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The folder "proj" the program starts in: a package committed and pushed to a bare "origin",
// then two edited modules, a changed Markdown file with a diagram, and src/json/helpers.py
// renamed to src/json/util.py with one line changed, staged. Unstaged: README.md,
// src/json/decoder.py (two hunks), src/json/encoder.py; staged: the rename.
fs::path reviewer_project(const fs::path& scratch) {
    const fs::path work = scratch / "work";
    const fs::path project = work / "proj";
    test::git(work, {"init", "-q", "--bare", "remote.git"});
    test::init_repo(project);
    for (const char* name : {"decoder", "encoder", "scanner", "tool"})
        test::write_file(project / "src" / "json" / (std::string(name) + ".py"),
                         python_module(name, 30));
    std::string helpers = "\"\"\"Helpers.\"\"\"\n";
    for (int i = 1; i <= 98; ++i)
        helpers += "HELPER_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    test::write_file(project / "src" / "json" / "helpers.py", helpers);
    const std::string readme = "# Json package\n\nReaders and writers of JSON.\n\n```mermaid\n"
                               "graph TD\n  A[decoder] --> B[scanner]\n  B --> C[encoder]\n```\n\n"
                               "Closing words.\n";
    test::write_file(project / "README.md", readme);
    test::commit_all(project, "first");
    test::git(project, {"remote", "add", "origin", "../remote.git"});
    test::git(project, {"push", "-q", "-u", "origin", "HEAD:main"});
    test::git(project, {"branch", "-q", "--set-upstream-to=origin/main"});

    test::git(project, {"mv", "src/json/helpers.py", "src/json/util.py"});
    std::string util = helpers;
    replace_once(util, "HELPER_50 = 50\n", "HELPER_50 = 5000\n");
    test::write_file(project / "src" / "json" / "util.py", util);
    test::git(project, {"add", "src/json/util.py"});

    std::string decoder = python_module("decoder", 30);
    replace_once(decoder, "return value + 3\n", "return value * 3\n");
    replace_once(decoder, "return value + 25\n", "return value * 25\n");
    test::write_file(project / "src" / "json" / "decoder.py", decoder);
    std::string encoder = python_module("encoder", 30);
    replace_once(encoder, "return value + 7\n", "return value - 7\n");
    test::write_file(project / "src" / "json" / "encoder.py", encoder);
    std::string changed = readme;
    replace_once(changed, "Readers and writers of JSON.", "Readers and writers of JSON, fast.");
    test::write_file(project / "README.md", changed);
    return project;
}

// Waits (up to 20 s) for the program to write `path`.
void await_file(const fs::path& path) {
    for (int i = 0; i < 400 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::vector<std::string> files_of(const nlohmann::json& review) {
    std::vector<std::string> out;
    for (const auto& f : review["files"])
        out.push_back(f.get<std::string>());
    return out;
}

// An edit made by another program reaches every review of the working tree with the next batch
// of outside changes, on the unstaged side as on the baseline's, without a key pressed.
TEST_F(Autotest, an_outside_edit_reloads_the_reviews_of_the_working_tree) {
    for (const bool baseline : {false, true}) {
        SCOPED_TRACE(baseline ? "baseline" : "unstaged");
        const fs::path project = reviewer_project(scratch.path());
        if (baseline)
            test::git(project, {"update-ref", "refs/kiv/baseline", "HEAD"});
        const std::string side = baseline ? "baseline" : "unstaged";
        const fs::path before = scratch / (side + "-before.json"),
                       after = scratch / (side + "-after.json");
        auto outcome =
            run({"proj"},
                "activate; wait:1500; keys:ctrl-alt-g; wait:2500; dump:" + before.string() +
                    "; wait:4000; dump:" + after.string() + "; quit",
                [&] {
                    await_file(before);
                    std::string scanner = test::read_file(project / "src/json/scanner.py");
                    test::write_file(project / "src/json/scanner.py", scanner + "x\n");
                });
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        auto first = dump(before), second = dump(after);
        ASSERT_EQ(first["reviews"].size(), 1u) << first.dump();
        ASSERT_EQ(second["reviews"].size(), 1u) << second.dump();
        EXPECT_EQ(first["reviews"][0]["title"], baseline ? "Changes since baseline" : "Changes");
        const auto shown = files_of(first["reviews"][0]);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "src/json/scanner.py"), 0);
        const auto reloaded = files_of(second["reviews"][0]);
        EXPECT_EQ(reloaded.size(), shown.size() + 1) << second["reviews"][0].dump();
        EXPECT_EQ(std::count(reloaded.begin(), reloaded.end(), "src/json/scanner.py"), 1)
            << second["reviews"][0].dump();
        fs::remove_all(scratch.path() / "work");
        fs::create_directories(scratch.path() / "work");
        fs::remove_all(scratch.path() / "config");
        fs::create_directories(scratch.path() / "config");
    }
}

bool has_toast(const nlohmann::json& d, std::string_view text) {
    for (const auto& toast : d["toasts"])
        if (toast.get<std::string>() == text)
            return true;
    return false;
}

// A pending note holds back a pull and the closing of its tab, and both say that it is the
// review's notes, naming the review.
TEST_F(Autotest, a_pending_note_holds_back_a_pull_and_says_so) {
    reviewer_project(scratch.path());
    const fs::path pulled = scratch / "pulled.json", closing = scratch / "closing.json";
    auto outcome =
        run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2500; keys:]; "
                      "wait:100; keys:c; wait:300; type:Check this; wait:200; "
                      "keys:ctrl-enter; wait:300; keys:ctrl-alt-pagedown; wait:1500; "
                      "dump:" +
                          pulled.string() + "; keys:ctrl-w; wait:300; dump:" + closing.string() +
                          "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(pulled);
    EXPECT_TRUE(has_toast(d, "Changes has review notes: export or delete them before pulling"))
        << d["toasts"].dump();
    EXPECT_FALSE(has_toast(d, "Save your changes before pulling")) << d["toasts"].dump();
    auto c = dump(closing);
    EXPECT_EQ(c["reviews"].size(), 1u) << "the first close is refused";
    EXPECT_TRUE(
        has_toast(c, "Changes has review notes: close again to discard them, or keep this tab"))
        << c["toasts"].dump();
}

// A note on a hunk that is then staged and committed stays on screen, listed beyond the changes
// shown, on every side.
TEST_F(Autotest, a_note_on_a_committed_hunk_stays_in_sight) {
    reviewer_project(scratch.path());
    const fs::path shot = scratch / "after-commit.png";
    auto outcome = run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2500; keys:]; "
                                 "wait:100; keys:c; wait:300; type:Why fast; wait:200; "
                                 "keys:ctrl-enter; wait:300; keys:shift-a; wait:2000; "
                                 "keys:ctrl-enter; wait:1500; type:Commit the title; wait:200; "
                                 "keys:ctrl-enter; wait:3000; click:Why fast; shot:" +
                                     shot.string() +
                                     "; click:Unstaged (2); wait:2500; click:Why fast; "
                                     "click:All changes; wait:2500; keys:m; wait:500; "
                                     "click:Why fast; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(test::git(scratch / "work" / "proj", {"log", "-1", "--format=%s"}),
              "Commit the title\n");
    EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
}

// A note on the rendered Markdown file stays on screen and a click reaches it, with the file
// rendered, then collapsed, then with its hunk marked reviewed.
TEST_F(Autotest, a_note_stays_in_sight_in_rendered_collapsed_or_reviewed_markdown) {
    reviewer_project(scratch.path());
    const fs::path noted = scratch / "noted.json", reviewed = scratch / "reviewed.json";
    auto outcome =
        run({"proj"},
            "activate; wait:1500; keys:ctrl-alt-g; wait:2500; click:Unstaged (3); wait:2500; "
            "keys:]; wait:100; keys:c; wait:300; type:Why fast; wait:200; keys:ctrl-enter; "
            "wait:300; dump:" +
                noted.string() + "; click:All changes; wait:3000; click:Why fast; shot:" +
                (scratch / "rendered.png").string() +
                "; keys:,; wait:300; click:Collapse files; wait:500; click:Why fast; shot:" +
                (scratch / "collapsed.png").string() +
                "; keys:,; wait:300; click:Expand files; wait:500; click:Why fast; keys:]; "
                "wait:100; keys:a; wait:500; click:Why fast; shot:" +
                (scratch / "reviewed.png").string() + "; dump:" + reviewed.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
    auto n = dump(noted)["reviews"][0];
    EXPECT_EQ(n["active_file"], "README.md") << n.dump();
    auto r = dump(reviewed)["reviews"][0];
    EXPECT_EQ(r["title"], "Uncommitted changes");
    EXPECT_EQ(r["reviewed_hunks"], 1) << r.dump();
    EXPECT_EQ(r["active_file"], "README.md") << "the click landed on the note: " << r.dump();
}

// The staged rename is one renamed file with its one changed line, the old path shown.
TEST_F(Autotest, a_staged_rename_shows_only_its_changed_line) {
    reviewer_project(scratch.path());
    const fs::path staged = scratch / "staged.json", shot = scratch / "rename.png";
    auto outcome = run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2500; "
                                 "click:Next commit (1); wait:2500; dump:" +
                                     staged.string() + "; shot:" + shot.string() +
                                     "; click:from src/json/helpers.py; click:+1; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(staged);
    ASSERT_EQ(d["reviews"].size(), 1u) << d.dump();
    EXPECT_EQ(files_of(d["reviews"][0]), std::vector<std::string>{"src/json/util.py"});
    EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
}

// Each side opens at its first hunk the first time, and where it was left after that.
TEST_F(Autotest, each_side_opens_at_its_first_hunk_or_where_it_was_left) {
    reviewer_project(scratch.path());
    const fs::path deep = scratch / "deep.json", staged = scratch / "staged.json",
                   all = scratch / "all.json", back = scratch / "back.json";
    auto outcome =
        run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2500; "
                      "keys:} } ] ]; wait:200; dump:" +
                          deep.string() + "; click:Next commit (1); wait:2500; dump:" +
                          staged.string() + "; click:All changes; wait:3000; dump:" + all.string() +
                          "; click:Unstaged; wait:2500; dump:" + back.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto left = dump(deep)["reviews"][0];
    EXPECT_EQ(left["active_file"], "src/json/encoder.py") << left.dump();
    auto s = dump(staged)["reviews"][0];
    EXPECT_EQ(s["active_file"], "src/json/util.py") << s.dump();
    EXPECT_EQ(s["active_hunk"], 48) << s.dump();
    auto a = dump(all)["reviews"][0];
    EXPECT_EQ(a["title"], "Uncommitted changes");
    EXPECT_EQ(a["active_file"], "README.md") << a.dump();
    auto b = dump(back)["reviews"][0];
    EXPECT_EQ(b["active_file"], "src/json/encoder.py") << b.dump();
    EXPECT_EQ(b["active_hunk"], left["active_hunk"]) << b.dump();
}

// "]" and "[" stop at the rendered Markdown file, and "a" marks it reviewed there.
TEST_F(Autotest, the_hunk_keys_reach_the_rendered_markdown_file) {
    reviewer_project(scratch.path());
    const fs::path stepped = scratch / "stepped.json", marked = scratch / "marked.json";
    auto outcome = run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2500; "
                                 "click:All changes; wait:3000; keys:] [; wait:200; dump:" +
                                     stepped.string() +
                                     "; keys:a; wait:300; dump:" + marked.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto s = dump(stepped)["reviews"][0];
    EXPECT_EQ(s["active_file"], "README.md") << s.dump();
    auto d = dump(marked);
    auto m = d["reviews"][0];
    EXPECT_EQ(m["reviewed_hunks"], 1) << m.dump();
    EXPECT_FALSE(has_toast(d, "Move onto a hunk first (] and [)")) << d["toasts"].dump();

    // Where "All changes" opens, on the rendered file, "a" marks it without a key before.
    fs::remove_all(scratch.path() / "work");
    fs::create_directories(scratch.path() / "work");
    reviewer_project(scratch.path());
    const fs::path direct = scratch / "direct.json";
    outcome = run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2500; "
                            "click:All changes; wait:3000; keys:a; wait:300; dump:" +
                                direct.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    auto at_once = dump(direct);
    EXPECT_EQ(at_once["reviews"][0]["reviewed_hunks"], 1) << at_once["reviews"][0].dump();
    EXPECT_FALSE(has_toast(at_once, "Move onto a hunk first (] and [)"))
        << at_once["toasts"].dump();
}

// On the rendered Markdown file the keys that stage, unstage and revert a hunk act on the file:
// the index and the working tree show it once the program has quit.
TEST_F(Autotest, the_staging_keys_and_revert_act_on_the_rendered_markdown_file) {
    const fs::path project = reviewer_project(scratch.path());
    const std::string committed = test::git(project, {"show", "HEAD:README.md"});
    const fs::path staged = scratch / "staged.json", unstaged = scratch / "unstaged.json",
                   reverted = scratch / "reverted.json";
    // The staging sides show Markdown as source: "m" renders it, and "] [" lands on it.
    auto outcome = run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2500; keys:m; "
                                 "wait:500; keys:] [; wait:200; keys:shift-a; wait:2500; dump:" +
                                     staged.string() +
                                     "; click:Next commit (2); wait:2500; keys:m; wait:500; "
                                     "keys:] [; wait:200; keys:u; wait:2500; dump:" +
                                     unstaged.string() +
                                     "; click:All changes; wait:3000; keys:] [; wait:200; "
                                     "keys:x; wait:2500; dump:" +
                                     reverted.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
    auto s = dump(staged)["reviews"][0];
    EXPECT_EQ(s["undo"], "Staged hunk in README.md") << s.dump();
    auto u = dump(unstaged)["reviews"][0];
    EXPECT_EQ(u["undo"], "Unstaged hunk in README.md") << u.dump();
    EXPECT_EQ(files_of(u), std::vector<std::string>{"src/json/util.py"}) << u.dump();
    auto d = dump(reverted);
    EXPECT_EQ(d["reviews"][0]["undo"], "Reverted a hunk in README.md") << d["reviews"][0].dump();
    EXPECT_FALSE(has_toast(d, "Move onto a hunk first (] and [)")) << d["toasts"].dump();

    EXPECT_EQ(test::read_file(project / "README.md"), committed);
    EXPECT_EQ(test::git(project, {"diff", "--cached", "--name-only", "--", "README.md"}), "");
    EXPECT_EQ(test::git(project, {"diff", "--name-only"}),
              "src/json/decoder.py\nsrc/json/encoder.py\n")
        << "only the Markdown file was taken back";
}

// The comment editor wraps a long line within its box, and the saved note keeps its lines.
TEST_F(Autotest, the_comment_editor_wraps_and_the_note_keeps_its_lines) {
    reviewer_project(scratch.path());
    const fs::path typing = scratch / "typing.png", saved = scratch / "saved.png",
                   check = scratch / "layout.json";
    const std::string long_line =
        "This sentence goes on and on so that it is far wider than the comment box, and it "
        "must wrap onto the next rows of the editor rather than run off its right edge";
    auto outcome = run({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2500; "
                                 "keys:ctrl-alt-2; wait:800; keys:]; wait:100; keys:c; "
                                 "wait:300; type:" +
                                     long_line + "; wait:300; shot:" + typing.string() +
                                     "; layout:" + check.string() +
                                     "; keys:ctrl-a; type:First line; keys:enter; "
                                     "type:second line; wait:200; keys:ctrl-enter; wait:500; "
                                     "shot:" +
                                     saved.string() + "; click:second line; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto layout = dump(check);
    EXPECT_TRUE(layout["problems"].empty()) << layout["problems"].dump(2);
    EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
}

} // namespace
} // namespace kiv
