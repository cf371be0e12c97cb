// The repository views in the real program, offscreen, driven by KIV_AUTOTEST scripts against
// temporary repositories (a local bare repository standing for the remote), checked through the
// debug dump and the repositories afterwards.
#include "support/git_repo.h"
#include "testing/autotest_fixture.h"

#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::init_repo;
using kiv::test::write_file;

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

using nlohmann::json;

class RepositoryViewsEndToEnd : public kiv::testing::Autotest {
protected:
    fs::path work() { return scratch.path() / "work"; }
    json run_and_dump(const std::vector<std::string>& args, const std::string& script,
                      const fs::path& out) {
        auto outcome = run(args, script);
        EXPECT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        return dump(out);
    }
    // A bare "origin" holding one commit on main, pushed from a "seed" clone.
    std::pair<fs::path, fs::path> bare_remote() {
        auto origin = scratch.path() / "origin.git";
        git(scratch.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
        auto seed = init_repo(scratch.path() / "seed", {"-b", "main"});
        write_file(seed / "a.txt", "one\n");
        commit_all(seed, "first");
        git(seed, {"push", "-q", origin.string(), "main"});
        return {origin, seed};
    }
    bool has(const json& list, const std::string& text) {
        for (const auto& item : list)
            if (item.is_string() && item.get<std::string>().find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(RepositoryViewsEndToEnd, KeymapOpensANewTabEachTime) {
    fs::create_directories(work() / "proj");
    auto out = scratch.path() / "dump.json";
    auto d = run_and_dump({"proj"},
                          "activate; wait:500; keys:cmd-shift-p; type:show keymap; wait:300; "
                          "keys:enter; wait:300; keys:cmd-shift-p; type:show keymap; wait:300; "
                          "keys:enter; wait:500; dump:" +
                              out.string() + "; quit",
                          out);
    EXPECT_EQ(d["items"], json::array({"Keymap", "Keymap"})) << d.dump();
    EXPECT_EQ(d["active"], "Keymap") << d.dump();
}

TEST_F(RepositoryViewsEndToEnd, TypedReferenceResolvesAndOpensAtItsLine) {
    auto project = work() / "proj";
    write_file(project / "src" / "main.c", "int a;\nint b;\nint c;\n");
    write_file(project / "src" / "util.c", "int u;\n");
    auto listed = scratch.path() / "listed.json";
    auto opened = scratch.path() / "opened.json";
    auto walked = scratch.path() / "walked.json";
    auto out = scratch.path() / "dump.json";
    auto outcome = run(
        {"proj"}, "activate; wait:1000; keys:cmd-shift-j; type:src/main.c:2:5 "
                  "src/util.c:1; until:items=[\"Locations\"]; wait:800; dump:" +
                      listed.string() + "; keys:cmd-enter; until:panes=2; dump:" + opened.string() +
                      "; type:zzz; keys:down enter; wait:300; "
                      "keys:up enter; wait:300; dump:" +
                      walked.string() + "; keys:escape; wait:300; dump:" + out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    auto before = dump(listed);
    EXPECT_EQ(before["active"], "Locations") << before.dump();
    // The jump opens the first location beside the list, which keeps the keys: the hint's
    // "walk the list" walks it, and typing reaches no source file.
    auto jumped = dump(opened);
    EXPECT_EQ(jumped["active"], "Locations") << jumped.dump();
    EXPECT_EQ(jumped["key_contexts"].back(), "TraceView") << jumped.dump();
    auto walking = dump(walked);
    EXPECT_EQ(walking["panes"], 2) << walking.dump();
    EXPECT_EQ(walking["key_contexts"].back(), "TraceView") << walking.dump();
    // Escape goes back to the editor the locations opened in.
    auto after = dump(out);
    EXPECT_EQ(after["active"], "main.c") << after.dump();
    EXPECT_EQ(after["items"], json::array({"main.c", "util.c"})) << after.dump();
    ASSERT_TRUE(after["editor"].is_object()) << after.dump();
    EXPECT_EQ(after["editor"]["text"], "int a;\nint b;\nint c;\n") << after.dump();
    EXPECT_EQ(after["editor"]["focused"], true) << after.dump();
    // Line 2, column 5: byte 7 + 4.
    EXPECT_EQ(after["editor"]["selections"], json::parse(R"([{"anchor": 11, "head": 11}])"))
        << after.dump();
}

TEST_F(RepositoryViewsEndToEnd, WorktreesListAndSwitchTheWindow) {
    auto main = init_repo(work() / "main");
    write_file(main / "a.txt", "a\n");
    commit_all(main, "first");
    git(main, {"worktree", "add", "-q", "-b", "feature", (work() / "feat").string()});
    auto out = scratch.path() / "dump.json";
    auto d = run_and_dump({"main"},
                          "activate; wait:1500; keys:cmd-alt-b; wait:2500; keys:down; "
                          "keys:enter; wait:1500; dump:" +
                              out.string() + "; quit",
                          out);
    EXPECT_EQ(d["items"], json::array({"Worktrees"})) << d.dump();
    EXPECT_TRUE(has(d["toasts"], "Switched to " + fs::canonical(work() / "feat").string()))
        << d.dump();
    EXPECT_EQ(d["branch"], "feature") << d.dump();
}

TEST_F(RepositoryViewsEndToEnd, FileHistoryOpensForTheActiveFile) {
    auto repo = init_repo(work() / "repo");
    write_file(repo / "old.txt", "one\n");
    commit_all(repo, "first");
    git(repo, {"mv", "old.txt", "new.txt"});
    commit_all(repo, "rename");
    write_file(repo / "new.txt", "one\ntwo\n");
    commit_all(repo, "second");
    auto out = scratch.path() / "dump.json";
    auto d =
        run_and_dump({"repo", "repo/new.txt"},
                     "activate; wait:1500; keys:ctrl-shift-h; wait:1500; keys:left; keys:left; "
                     "wait:800; dump:" +
                         out.string() + "; quit",
                     out);
    EXPECT_EQ(d["active"], "History: new.txt") << d.dump();
    EXPECT_EQ(d["toasts"], json::array()) << d.dump();
}

// Before the first commit git's log refuses: the status line is git's reason as one drawn line
// (a click finds it), not the log's command line.
TEST_F(RepositoryViewsEndToEnd, FileHistoryOfARepositoryWithoutCommitsShowsGitsReason) {
    auto repo = init_repo(work() / "repo", {"-b", "main"});
    write_file(repo / "a.txt", "one\n");
    auto outcome = run({"repo", "repo/a.txt"},
                       "activate; wait:1500; keys:ctrl-shift-h; wait:1500; "
                       "click:fatal: your current branch 'main' does not have any commits yet; "
                       "wait:200; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("autotest: no text"), std::string::npos) << outcome.err;
}

// Outside text of any length reaches the window as one bounded line: git's 1 MB answer in the
// review's body and the file history's status line, and a 1 MB value in config.toml in its toast
// and in the log.
TEST_F(RepositoryViewsEndToEnd, HugeOutsideMessagesAreShownAsOneBoundedLine) {
    auto repo = init_repo(work() / "repo");
    write_file(repo / "a.txt", "one\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "two\n");
    const std::string huge(std::size_t{1} << 20, 'x');
    write_file(scratch.path() / "answer", "fatal: " + huge + "\n");
    kiv::test::write_script(scratch.path() / "bin" / "git",
                            "case \" $* \" in\n  *' log '*|*' diff '*)\n    cat '" +
                                (scratch.path() / "answer").string() +
                                "' >&2\n    exit 128 ;;\nesac\nexec /usr/bin/git \"$@\"\n");
    isolated["PATH"] = (scratch.path() / "bin").string() + ":/usr/bin:/bin";
    write_file(scratch.path() / "config" / "config.toml",
               "soft-wrap = \"" + std::string(std::size_t{1} << 20, 'y') + "\"\n");
    auto out = scratch.path() / "dump.json";
    auto review = scratch.path() / "review.json";
    auto history = scratch.path() / "history.json";
    auto early = scratch.path() / "early.json";
    auto d = run_and_dump({"repo", "repo/a.txt"},
                          "activate; until:editor; layout:" + early.string() +
                              "; wait:500; keys:ctrl-shift-h; "
                              "until:active=History: a.txt; wait:1500; layout:" +
                              history.string() +
                              "; keys:ctrl-alt-g; until:active=Changes; wait:2500; layout:" +
                              review.string() + "; dump:" + out.string() + "; quit",
                          out);
    // Whether a text the frame drew holds `text`.
    auto drew = [&](const fs::path& layout, std::string_view text) {
        const json texts = dump(layout)["texts"];
        for (const auto& run : texts)
            if (run.get<std::string>().find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(drew(early, "Config error: "));
    EXPECT_TRUE(drew(history, "fatal: xxxxxxxxxx"));
    EXPECT_TRUE(drew(review, "fatal: "));
    // The review's body wraps what it shows: one bounded line of the message keeps its start and
    // end around the cut.
    EXPECT_TRUE(drew(review, "x\u2026x")) << dump(review)["texts"].dump().substr(0, 2000);
    EXPECT_EQ(d["active"], "Changes") << d.dump().substr(0, 2000);
    // The log has git's answer as the program read it (its first MB), and the configuration error
    // without copies of its line.
    const std::string log = kiv::testing::read_text(scratch.path() / "stderr");
    EXPECT_NE(log.find("fatal: " + huge.substr(0, 1'000'000)), std::string::npos);
    EXPECT_EQ(log.find(std::string(1000, 'y')), std::string::npos);
    EXPECT_EQ(log.find(std::string(1000, '^')), std::string::npos);
}

TEST_F(RepositoryViewsEndToEnd, PullAndPushAgainstALocalBareRemote) {
    auto [origin, seed] = bare_remote();
    auto clone = work() / "clone";
    git(scratch.path(), {"clone", "-q", origin.string(), clone.string()});
    write_file(seed / "a.txt", "two\n");
    commit_all(seed, "second");
    git(seed, {"push", "-q", origin.string(), "main"});

    auto pulled = scratch.path() / "pulled.json";
    auto d = run_and_dump({"clone"},
                          "activate; wait:1500; keys:ctrl-alt-pagedown; wait:3000; dump:" +
                              pulled.string() + "; quit",
                          pulled);
    EXPECT_TRUE(has(d["toasts"], "Pull completed: origin")) << d.dump();
    EXPECT_EQ(trimmed(git(clone, {"rev-parse", "HEAD"})),
              trimmed(git(seed, {"rev-parse", "HEAD"})));

    git(clone, {"config", "user.name", "Test User"});
    git(clone, {"config", "user.email", "test@example.invalid"});
    write_file(clone / "b.txt", "b\n");
    commit_all(clone, "from the clone");
    auto pushed = scratch.path() / "pushed.json";
    d = run_and_dump(
        {"clone"},
        "activate; wait:1500; keys:ctrl-alt-pageup; wait:3000; dump:" + pushed.string() + "; quit",
        pushed);
    EXPECT_TRUE(has(d["toasts"], "Push completed: origin")) << d.dump();
    EXPECT_EQ(trimmed(git(origin, {"rev-parse", "main"})),
              trimmed(git(clone, {"rev-parse", "HEAD"})));
}

TEST_F(RepositoryViewsEndToEnd, PullRefusesWithAnUnsavedTab) {
    auto [origin, seed] = bare_remote();
    git(scratch.path(), {"clone", "-q", origin.string(), (work() / "clone").string()});
    auto out = scratch.path() / "dump.json";
    auto d = run_and_dump({"clone", "clone/a.txt"},
                          "activate; wait:1500; type:x; keys:ctrl-alt-pagedown; wait:1500; dump:" +
                              out.string() + "; quit",
                          out);
    EXPECT_TRUE(has(d["toasts"], "Save your changes before pulling")) << d.dump();
}

// A long paste into the locations input is parsed beside the UI: the text typed right after it
// arrives at once (parsing it on the UI thread took about a minute).
TEST_F(RepositoryViewsEndToEnd, TypingRightAfterAHugePasteIntoTheLocationsInputArrives) {
    fs::create_directories(work() / "proj" / "src");
    write_file(work() / "proj" / "src" / "a.txt", "a\nb\n");
    std::string paste;
    while (paste.size() < 520'000)
        paste += "a.";
    const auto clip = scratch.path() / "paste.txt";
    write_file(clip, paste);
    auto out = scratch.path() / "dump.json";
    kiv::testing::Command command;
    command.program = KIV_BINARY_DIR "/kiv";
    command.args = {"proj"};
    command.env = isolated;
    command.env["KIV_AUTOTEST"] =
        "activate; wait:1000; keys:ctrl-shift-j; wait:300; paste:" + clip.string() +
        "; keys:ctrl-v; type: src/a.txt:2; wait:1500; dump:" + out.string() + "; quit";
    command.cwd = work();
    command.err = scratch.path() / "stderr";
    // Far less than the minute the paste took to parse on the UI thread.
    auto outcome = kiv::testing::run_bounded(command, std::chrono::seconds(30));
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    EXPECT_EQ(d["active"], "Locations") << d.dump();
    EXPECT_EQ(d["view"]["input_bytes"], paste.size() + 12) << d.dump();
    EXPECT_EQ(d["view"]["input_end"].get<std::string>().substr(18), "a. src/a.txt:2") << d.dump();
    // And the reference typed after the paste is found.
    EXPECT_EQ(d["view"]["locations"],
              json::parse(R"([{"display": "src/a.txt", "line": 2, "found": true}])"))
        << d.dump();
}

} // namespace
