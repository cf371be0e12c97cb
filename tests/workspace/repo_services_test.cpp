// A window's repository services end to end: real repositories in temporary directories, the
// test platform and its virtual clock.
#include "editor/editor_driver.h"
#include "workspace/workspace.h"
#include "workspace/workspace.h"

#include "support/git_repo.h"
#include "window_fixture.h"

#include "config/actions.h"
#include "config/keymap.h"
#include "gui/test_app.h"
#include "instrument/trace.h"
#include "workspace/panes/editor_item.h"
#include "workspace/pickers/picker.h"
#include "workspace/services/repository.h"
#include "workspace/services/trust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;
using kiv::editor::DiffHunk;
using kiv::editor::DiffHunkKind;
using kiv::editor::Editor;
using kiv::editor::EditorEvent;

// Ten short lines, so hunk positions are easy to check by hand: a line appended after them sits at
// index 10 and shows as {10, 11}.
const char* const BASE = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";

// Puts a git in front of PATH that logs every run before handing over to the real one.
struct GitLog {
    // Grows for as long as the object lives, so counts taken from it are cumulative. Create the
    // object after any setup whose git runs should not be counted.
    fs::path log;
    // Optional because it can only be built in the constructor body, once the script exists and
    // the old PATH has been read.
    std::optional<kiv::test::ScopedEnv> path_env;
    explicit GitLog(const fs::path& dir) : log(dir / "git.log") {
        // The script writes its arguments as one line with "$*", then passes them on with "$@",
        // which keeps arguments containing spaces whole. The real git is named by absolute path:
        // looked up through PATH, the script would find itself again and never finish.
        kiv::test::write_script(dir / "bin" / "git", "echo \"$*\" >> '" + log.string() +
                                                         "'\nexec /usr/bin/git \"$@\"\n");
        // Read before the override replaces it. The old entries stay behind the new directory so
        // other programs are still found, and an unset PATH falls back to the usual system
        // directories.
        const char* old = std::getenv("PATH");
        path_env.emplace("PATH", (dir / "bin").string() + ":" + (old ? old : "/usr/bin:/bin"));
    }
    // One entry per git run, oldest first. Before the first run there is no log file, the stream
    // fails to open and the result is empty, which is how a test shows that no git was started.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

// A window fixture with a repository whose two text files are committed with the same contents.
// The constructor opens nothing: each test calls open() itself, so it can change the configuration
// first or choose another folder.
struct RepoWindow : kiv::test::WorkspaceWindow {
    kiv::test::Scratch scratch;
    fs::path repo;

    RepoWindow() {
        // Normalized because the tests compare this path for equality with the root that the
        // workspace reports.
        repo = normalize(kiv::test::init_repo(scratch.path() / "repo"));
        kiv::test::write_file(repo / "notes.txt", BASE);
        kiv::test::write_file(repo / "sub" / "inner.txt", BASE);
        kiv::test::commit_all(repo, "first");
    }

    // An editor tab of `path` whose text changes schedule its gutter, as the window's editor
    // subscription does.
    gui::Entity<Editor> add_editor(const fs::path& path) {
        // Filled inside the update below, since creating the editor needs the window and context
        // handed to that callback.
        gui::Entity<Editor> editor;
        update([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            // The text comes from the disk as it is now, so an editor of an unmodified committed
            // file starts equal to HEAD. The path has to be set before the buffer is moved into
            // the editor.
            kiv::text::Buffer buffer(kiv::test::read_file(path));
            buffer.path = path;
            editor = Editor::create(cx.app(), std::move(buffer), kiv::syntax::LanguageId::PlainText,
                                    kiv::editor::EditorMode::full(), &win);
            cx.subscribe<EditorEvent>(editor, [](Workspace& w, const gui::Entity<Editor>& e,
                                                 const EditorEvent& ev,
                                                 gui::Context<Workspace>& c) {
                  // Other editor events leave the text as it was, so they need no new diff.
                  if (ev.kind == EditorEvent::TextChanged)
                      w.schedule_gutter_refresh(e, c);
              }).detach();
            ws.add_item(Item::of(editor), win, cx);
        });
        return editor;
    }
    // Replaces the whole text through the driver instead of typing it. A failed ASSERT_TRUE
    // returns only from the lambda, so the test is marked as failed but carries on.
    void set_text(const gui::Entity<Editor>& editor, std::string_view text) {
        editor.update(app(), [&](Editor& e, gui::Context<Editor>&) {
            ASSERT_TRUE(kiv::editor::EditorDriver(e).buffer().set_text(text, {}));
        });
    }
    // Hunks are zero-based, half-open line ranges in the edited text: a change to the first line
    // is {0, 1}. This is a reference into the document, so read it again after an update instead
    // of keeping it.
    const std::vector<DiffHunk>& hunks(const gui::Entity<Editor>& e) {
        return e.read(app()).document().diff_hunks();
    }
    // Only the toasts present at this moment, as copies of their texts. Tests that expect an exact
    // list advance the clock first so that earlier toasts are gone.
    std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (const auto& toast : ws().toasts())
            out.push_back(toast.text);
        return out;
    }
    // Reads what the status bar holds, not the workspace's own branch(), so a result that never
    // reached the bar fails the test.
    std::optional<std::string> shown_branch() { return ws().status_bar().read(app()).git.branch; }
};

// Typing at the start turns the first line into "x1", one modified line. The clock stops at 249
// ms, where no mark may show yet, and one more millisecond completes the delay.
TEST(RepoServices, GuttersShowChangesAgainstHead250msAfterTyping) {
    RepoWindow f;
    f.open(f.repo);
    ASSERT_TRUE(f.ws().repo());
    EXPECT_EQ(f.shown_branch(), std::optional<std::string>("main"));
    auto editor = f.add_editor(f.repo / "notes.txt");
    f.t.type(f.w, "x");
    ASSERT_EQ(editor.read(f.app()).buffer().text.to_string(), std::string("x") + BASE);
    f.t.advance_time(gui::Duration(249));
    f.t.run_until_parked();
    EXPECT_TRUE(f.hunks(editor).empty());
    f.t.advance_time(gui::Duration(1));
    f.t.run_until_parked();
    EXPECT_EQ(f.hunks(editor), (std::vector<DiffHunk>{{0, 1, DiffHunkKind::Modified}}));
}

// The clock is never advanced here, so the diffs come from the explicit refreshes and not from the
// typing delay. The computation counter tells a skipped diff from one that was run and then thrown
// away.
TEST(RepoServices, RefreshRediffsOnlyChangedEditorsAndDropsOutdatedResults) {
    RepoWindow f;
    f.open(f.repo);
    auto notes = f.add_editor(f.repo / "notes.txt");
    auto inner = f.add_editor(f.repo / "sub" / "inner.txt");
    f.set_text(notes, std::string(BASE) + "11\n");
    f.update([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.refresh_diff_gutters(cx);
    });
    EXPECT_EQ(f.hunks(notes), (std::vector<DiffHunk>{{10, 11, DiffHunkKind::Added}}));
    // Taken after the first refresh, so the checks below count only the diffs that come later.
    const std::uint64_t before = f.ws().gutters().computations();

    // Nothing changed: the next repository refresh diffs nothing again.
    f.update([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) { ws.refresh_git(cx); });
    EXPECT_EQ(f.ws().gutters().computations(), before);

    // An edit between the snapshot and its result: the result describes an older text.
    f.set_text(inner, "changed\n");
    // The refresh takes its snapshot while the text is "changed", then the same update puts BASE
    // back before the result can be applied. The diff still counts as one computation, but
    // applying it would leave marks on a text that equals HEAD.
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.refresh_diff_gutters(cx);
        f.set_text(inner, BASE);
    });
    EXPECT_EQ(f.ws().gutters().computations(), before + 1) << "only the changed editor";
    EXPECT_TRUE(f.hunks(inner).empty());
}

// Unchanged marks give nothing visible to wait for, so the trace entries are the only sign that a
// diff finished for this revision.
TEST(RepoServices, GutterResultsAreTracedEvenWhenTheMarksStayTheSame) {
    namespace trace = kiv::instrument::trace;
    // Declared before the window so that it is destroyed after it: the trace is reset only once
    // the window is gone, and also when the test is left early.
    struct Uninstall {
        ~Uninstall() { trace::testing::reset(); }
    } uninstall;
    RepoWindow f;
    trace::install({}, trace::Clock::now());
    f.open(f.repo);
    auto editor = f.add_editor(f.repo / "notes.txt"); // equal to HEAD: no marks before or after
    // The trace entries are looked up by stream and revision, so both are taken before the refresh
    // to name the exact text that is diffed.
    const auto stream = editor.read(f.app()).highlighter().stream();
    const auto revision = editor.read(f.app()).buffer().revision;
    f.update([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.refresh_diff_gutters(cx);
    });
    EXPECT_TRUE(f.hunks(editor).empty());
    EXPECT_NE(stream, 0u);
    EXPECT_TRUE(trace::has_completed("gutter.diff", stream, revision));
    EXPECT_TRUE(trace::has_completed("gutter.diff.completed", stream, revision));
}

TEST(RepoServices, UntrustedWindowReadsThroughHardenedGitAndAsksBeforeTheBaseline) {
    RepoWindow f;
    fs::path marker = f.scratch.path() / "ran";
    fs::path program = f.scratch.path() / "program";
    // Leaves a line in the marker file whenever it runs, then copies its input to its output. The
    // absence of the marker is the proof that nothing started it.
    kiv::test::write_script(program, "echo \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
    kiv::test::git(f.repo, {"config", "core.fsmonitor", program.string()});
    kiv::test::git(f.repo, {"config", "core.hooksPath", f.scratch.path().string()});
    kiv::test::write_script(f.scratch.path() / "post-index-change",
                            "echo hook >> '" + marker.string() + "'\n");
    // The opened folder lies inside the repository: its top level is above what was opened.
    f.open(f.repo / "sub");
    // Opening a subfolder still finds the repository above it, but since that root was not what
    // the user opened, the scope asks first.
    ASSERT_TRUE(f.ws().repo());
    EXPECT_EQ(f.ws().repo()->root, f.repo);
    EXPECT_TRUE(f.ws().trust_scope().required);
    // The automatic reads need no trust: the branch and the gutters show.
    EXPECT_EQ(f.shown_branch(), std::optional<std::string>("main"));
    auto editor = f.add_editor(f.repo / "sub" / "inner.txt");
    f.t.type(f.w, "x");
    // One tick takes in both the periodic repository refresh and the shorter gutter delay, so both
    // kinds of automatic read have happened before the marker is checked.
    f.t.advance_time(REPOSITORY_TICK);
    f.t.run_until_parked();
    EXPECT_EQ(f.hunks(editor), (std::vector<DiffHunk>{{0, 1, DiffHunkKind::Modified}}));
    // The message after << is evaluated only when the check fails, so the marker is not read while
    // it does not exist.
    EXPECT_FALSE(fs::exists(marker)) << kiv::test::read_file(marker);
    // Installed only now, so the log leaves out the automatic reads above and holds just what the
    // baseline action starts.
    GitLog git(f.scratch.path());

    // Escape drops the waiting action and trusts nothing.
    f.dispatch<kiv::actions::workspace::MarkBaseline>();
    // The action does not run yet: it waits behind this prompt until a key answers it.
    ASSERT_TRUE(f.ws().modal());
    EXPECT_FALSE(f.t.find_text(f.w, "Trust and mark review baseline").empty());
    f.t.keystrokes(f.w, "escape");
    f.t.run_until_parked();
    EXPECT_FALSE(f.ws().modal());
    EXPECT_TRUE(f.ws().trust_scope().required);
    EXPECT_EQ(git.calls(), std::vector<std::string>{});

    // Confirming trusts exactly that repository and runs the action once.
    f.dispatch<kiv::actions::workspace::MarkBaseline>();
    f.t.keystrokes(f.w, "enter");
    f.t.run_until_parked();
    EXPECT_FALSE(f.ws().modal());
    EXPECT_FALSE(f.ws().trust_scope().required);
    // The root is the repository's top level, not the subfolder that was opened, and exact keeps
    // the scope from covering other repositories below it.
    EXPECT_EQ(f.ws().trust_scope().root, std::optional<fs::path>(f.repo));
    EXPECT_TRUE(f.ws().trust_scope().exact);
    auto baseline = kiv::git::baseline(f.repo);
    ASSERT_TRUE(baseline);
    // A single toast shows that the waiting action ran once after the confirmation.
    EXPECT_EQ(f.toasts(), std::vector<std::string>{baseline_marked_message(*baseline)});
    EXPECT_FALSE(git.calls().empty());
}

TEST(RepoServices, TheOpenedRepositoryIsPinnedWithoutAPrompt) {
    RepoWindow f;
    f.open(f.repo);
    EXPECT_FALSE(f.ws().trust_scope().required);
    EXPECT_EQ(f.ws().trust_scope().root, std::optional<fs::path>(f.repo));
    EXPECT_TRUE(f.ws().trust_scope().exact);

    // A repository of its own below the pinned one is another repository: ask first.
    fs::path nested = normalize(kiv::test::init_repo(f.repo / "sub"));
    // The current scope is handed over unchanged. As it is exact, it matches only the outer
    // repository, so the nested root falls outside it although its path lies below.
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.set_project_root_with_trust_scope(nested, ws.trust_scope().required,
                                             ws.trust_scope().root, ws.trust_scope().exact, cx);
    });
    EXPECT_EQ(f.ws().repo()->root, nested);
    EXPECT_TRUE(f.ws().trust_scope().required);
}

// The other repository is on "topic" while the first is on "main", so the branch shown tells which
// one the window has read.
TEST(RepoServices, ReRootingTakesTheNewScope) {
    RepoWindow f;
    fs::path other = normalize(kiv::test::init_repo(f.scratch.path() / "other"));
    kiv::test::write_file(other / "o.txt", "o\n");
    kiv::test::commit_all(other, "o");
    kiv::test::git(other, {"checkout", "-q", "-b", "topic"});
    f.open(f.repo);
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        // The scope goes in with exact false and is expected to be exact once the repository has
        // been found. Inside this update the new root is already set but its facts are not there
        // yet; they arrive after the update returns.
        ws.set_project_root_with_trust_scope(other, false, other, false, cx);
        EXPECT_FALSE(ws.repo()) << "the old repository's facts go at once";
        EXPECT_EQ(ws.project_root(), std::optional<fs::path>(other));
    });
    EXPECT_EQ(f.ws().repo()->root, other);
    EXPECT_EQ(f.shown_branch(), std::optional<std::string>("topic"));
    EXPECT_TRUE(f.ws().trust_scope().exact);
    EXPECT_FALSE(f.ws().trust_scope().required);

    // Re-rooted under a scope that asks first: the window is untrusted.
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.set_project_root_with_trust_scope(f.repo, true, std::nullopt, false, cx);
    });
    // This repository needed no prompt when the window opened it. The new scope, with required set
    // and no root, replaces that earlier state.
    EXPECT_EQ(f.ws().repo()->root, f.repo);
    EXPECT_TRUE(f.ws().trust_scope().required);
}

TEST(RepoServices, ARefreshThatFindsNothingNewDrawsNothingAndRunsGitOnlyForTheStatus) {
    RepoWindow f;
    f.open(f.repo);
    ASSERT_TRUE(f.ws().repo());
    // Shared with the detached observer, which can outlive this scope's locals during teardown.
    auto notified = std::make_shared<int>(0);
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        cx.observe(ws.status_bar(), [notified](Workspace&,
                                               const gui::Entity<status_bar::StatusBar>&,
                                               gui::Context<Workspace>&) {
              ++*notified;
          }).detach();
    });
    // Reading the count itself goes through an update, so the equality check below also relies on
    // an update that changes nothing drawing no frame.
    auto frames = [&] {
        std::uint64_t count = 0;
        f.update([&](Workspace&, gui::Window& win, gui::Context<Workspace>&) {
            count = win.frame_count();
        });
        return count;
    };
    auto refresh = [&] {
        f.update(
            [](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) { ws.refresh_git(cx); });
        f.t.run_until_parked();
    };
    // Created after open(), so the git runs of the first load are not in the counts below.
    GitLog git(f.scratch.path());
    // The leading space matches "status" as a subcommand that follows global options, as the
    // logged line holds all arguments.
    auto statuses = [](const std::vector<std::string>& calls) {
        return std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.find(" status --porcelain") != std::string::npos;
        });
    };

    const std::uint64_t before = frames();
    refresh();
    EXPECT_EQ(*notified, 0);
    EXPECT_EQ(frames(), before) << "an unchanged refresh builds no scene";
    // One call in total and one status call together mean that the branch and head were checked
    // without a git process of their own.
    ASSERT_EQ(git.calls().size(), 1u) << ::testing::PrintToString(git.calls());
    EXPECT_EQ(statuses(git.calls()), 1);

    // A new file changes the status: it is shown, still with the one git process.
    kiv::test::write_file(f.repo / "new.txt", "new\n");
    refresh();
    EXPECT_EQ(*notified, 1);
    EXPECT_GT(frames(), before);
    EXPECT_EQ(f.ws().status_bar().read(f.app()).git.changed, 1u);
    // The log is cumulative: one call from the first refresh and one from this one.
    EXPECT_EQ(git.calls().size(), 2u) << ::testing::PrintToString(git.calls());
    EXPECT_EQ(statuses(git.calls()), 2);

    // A commit moves HEAD: the facts are read again and the new head is shown.
    kiv::test::commit_all(f.repo, "second");
    // The commit was made outside the window, so until the refresh this is still the old head.
    const std::string head = f.ws().repo()->head;
    refresh();
    EXPECT_EQ(*notified, 2);
    EXPECT_NE(f.ws().repo()->head, head);
    EXPECT_EQ(f.ws().status_bar().read(f.app()).git.changed, 0u);
}

TEST(RepoServices, RefreshShowsTheBranchAndAppliesOnlyTheNewestResult) {
    RepoWindow f;
    fs::path other = normalize(kiv::test::init_repo(f.scratch.path() / "other"));
    kiv::test::write_file(other / "o.txt", "o\n");
    kiv::test::commit_all(other, "o");
    f.open(f.repo);
    EXPECT_EQ(f.shown_branch(), std::optional<std::string>("main"));

    // The first job finishes first, but a newer refresh started meanwhile: it is dropped.
    auto applied = std::make_shared<std::vector<std::optional<fs::path>>>();
    // Both refreshes start within one update, the first for the old root and the second for the
    // new one. The observer records the root at each change of the status bar, so a single entry
    // naming the new root shows that the first result was never applied.
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        cx.observe(ws.status_bar(), [applied](Workspace& w,
                                              const gui::Entity<status_bar::StatusBar>&,
                                              gui::Context<Workspace>&) {
              applied->push_back(w.repo() ? std::optional(w.repo()->root) : std::nullopt);
          }).detach();
        ws.refresh_git(cx);
        ws.set_project_root(other);
        // The scope has to follow the root. Left pinned to the first repository, it would not
        // match the second one.
        GitTrustScope scope = ws.trust_scope();
        scope.root = other;
        scope.exact = false;
        ws.set_trust_scope(scope);
        ws.refresh_git(cx);
    });
    ASSERT_EQ(applied->size(), 1u);
    EXPECT_EQ((*applied)[0], std::optional<fs::path>(other));
    EXPECT_EQ(f.ws().repo()->root, other);

    // The tick picks up a detached HEAD.
    std::string head = kiv::test::git(other, {"rev-parse", "--short", "HEAD"});
    // Git ends its output with a newline. Erasing from just after the last other character leaves
    // only the short hash, which the bar shows in parentheses when no branch is checked out.
    head.erase(head.find_last_not_of("\n") + 1);
    kiv::test::git(other, {"checkout", "-q", "--detach"});
    f.t.advance_time(REPOSITORY_TICK);
    f.t.run_until_parked();
    EXPECT_EQ(f.shown_branch(), std::optional<std::string>("(" + head + ")"));
    EXPECT_EQ(f.ws().branch(), f.shown_branch());
}

// Outside a repository, clearing is silent while marking explains itself. Each later step first
// advances the clock by 4000 ms so that the exact toast lists hold only the newest message.
TEST(RepoServices, MarkAndClearBaselineToasts) {
    RepoWindow f;
    fs::create_directories(f.scratch.path() / "plain");
    f.open(f.scratch.path() / "plain"); // a folder outside any repository
    f.dispatch<kiv::actions::workspace::ClearBaseline>();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{});
    f.dispatch<kiv::actions::workspace::MarkBaseline>();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Not a git repository"});
    f.t.advance_time(gui::Duration(4000));
    f.t.run_until_parked();

    // The new root is also given as the scope's root, so marking below runs at once instead of
    // opening the prompt.
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.set_project_root_with_trust_scope(f.repo, false, f.repo, false, cx);
    });
    kiv::test::write_file(f.repo / "untracked.txt", "new\n");
    f.dispatch<kiv::actions::workspace::MarkBaseline>();
    auto baseline = kiv::git::baseline(f.repo);
    ASSERT_TRUE(baseline);
    EXPECT_EQ(f.toasts(),
              std::vector<std::string>{"Review baseline marked at " + baseline->substr(0, 7)});
    // Marking must leave the user's index alone: the new file is still reported as untracked and
    // not as added.
    EXPECT_EQ(kiv::test::git(f.repo, {"status", "--porcelain"}), "?? untracked.txt\n");
    f.t.advance_time(gui::Duration(4000));
    f.t.run_until_parked();

    f.dispatch<kiv::actions::workspace::ClearBaseline>();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Review baseline cleared"});
    EXPECT_FALSE(kiv::git::baseline(f.repo));
    f.t.advance_time(gui::Duration(4000));
    f.t.run_until_parked();

    // A failing git is reported with its own words.
    kiv::test::write_file(f.repo / ".git" / "refs" / "kiv" / "baseline.lock", "");
    // Git creates a ref's ".lock" file exclusively before changing the ref, so the one left above
    // makes this deletion fail. Only the start of the toast is checked, as the rest is git's own
    // wording.
    f.dispatch<kiv::actions::workspace::ClearBaseline>();
    ASSERT_EQ(f.toasts().size(), 1u);
    EXPECT_TRUE(f.toasts()[0].starts_with("Could not clear baseline: ")) << f.toasts()[0];
}

TEST(RepoServices, AMarkThatFinishesAfterAReRootIsStillReported) {
    RepoWindow f;
    f.open(f.repo);
    // The root changes in the same update that starts the mark, before its result is reported. The
    // baseline still lands in the first repository, and the toast adds that repository's path
    // because the window no longer shows it.
    f.update([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.mark_baseline(win, cx);
        ws.set_project_root_with_trust_scope(f.scratch.path(), false, f.scratch.path(), false, cx);
    });
    auto baseline = kiv::git::baseline(f.repo);
    ASSERT_TRUE(baseline);
    EXPECT_EQ(f.toasts(), std::vector<std::string>{baseline_marked_message(*baseline) + " in " +
                                                   f.repo.string()});
}

TEST(RepoServices, ConfirmingTrustAfterTheRepositoryChangedTrustsNothing) {
    RepoWindow f;
    f.open(f.repo / "sub");
    ASSERT_TRUE(f.ws().trust_scope().required);
    f.dispatch<kiv::actions::workspace::MarkBaseline>();
    ASSERT_TRUE(f.ws().modal());
    // The prompt is still open for the first repository when the root moves away. Enter then
    // answers a question about a repository that is no longer current, so neither the trust nor
    // the waiting mark may take effect.
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.set_project_root_with_trust_scope(f.scratch.path(), true, std::nullopt, false, cx);
    });
    f.t.keystrokes(f.w, "enter");
    f.t.run_until_parked();
    EXPECT_TRUE(f.ws().trust_scope().required);
    EXPECT_FALSE(kiv::git::baseline(f.repo));
    ASSERT_EQ(f.toasts().size(), 1u);
    EXPECT_NE(f.toasts()[0].find("nothing was trusted"), std::string::npos) << f.toasts()[0];
}

// Each configured program and hook would write to the same marker, so one check covers them all.
// The branch and gutter must still work, which shows that the reads took place and were not just
// skipped.
TEST(RepoServices, AutomaticWorkNeverRunsProgramsTheRepositoryNames) {
    RepoWindow f;
    fs::path marker = f.scratch.path() / "ran";
    fs::path program = f.scratch.path() / "program";
    kiv::test::write_script(program, "echo \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
    fs::path hooks = f.scratch.path() / "hooks";
    for (const char* hook : {"reference-transaction", "post-index-change", "post-checkout",
                             "pre-auto-gc", "post-rewrite", "fsmonitor-watchman"})
        kiv::test::write_script(hooks / hook, "echo hook >> '" + marker.string() + "'\n");
    // The attribute ties every .txt file to the "mark" diff driver, whose textconv is configured
    // below. It is committed before those settings exist, so the commit itself cannot start the
    // programs and create the marker.
    kiv::test::write_file(f.repo / ".gitattributes", "*.txt diff=mark\n");
    kiv::test::commit_all(f.repo, "attributes");
    const std::string p = program.string();
    for (std::vector<std::string> setting : {
             std::vector<std::string>{"core.fsmonitor", p},
             {"core.hooksPath", hooks.string()},
             {"core.sshCommand", p},
             {"core.pager", p},
             {"diff.mark.textconv", p},
             {"diff.external", p},
             {"remote.origin.url", "git@example.invalid:team/project.git"},
         })
        kiv::test::git(f.repo, {"config", setting[0], setting[1]});

    f.open(f.repo);
    ASSERT_TRUE(f.ws().repo());
    EXPECT_EQ(f.shown_branch(), std::optional<std::string>("main"));
    auto editor = f.add_editor(f.repo / "notes.txt");
    f.t.type(f.w, "x");
    f.t.advance_time(REPOSITORY_TICK);
    f.t.run_until_parked();
    // The marks are the same as with plain settings: the diff uses the raw text even though a
    // textconv and an external diff are configured.
    EXPECT_EQ(f.hunks(editor), (std::vector<DiffHunk>{{0, 1, DiffHunkKind::Modified}}));
    EXPECT_FALSE(fs::exists(marker)) << kiv::test::read_file(marker);

    // A filter program makes the automatic status stand aside instead of running it.
    kiv::test::write_file(f.repo / ".gitattributes", "*.txt diff=mark filter=mark\n");
    // Clean and process filters are what git may run to compare a changed file with its index, so
    // here a status could start the program even with hooks and fsmonitor out of the way.
    kiv::test::git(f.repo, {"config", "filter.mark.clean", p});
    kiv::test::git(f.repo, {"config", "filter.mark.smudge", p});
    kiv::test::git(f.repo, {"config", "filter.mark.process", p});
    // Without this, the next tick could reuse a status from before the filter was set, and the
    // check would not exercise the new configuration.
    kiv::git::invalidate_status_cache(f.repo);
    f.t.advance_time(REPOSITORY_TICK);
    f.t.run_until_parked();
    // The bar reports the status as unavailable instead of showing a count, so the missing result
    // is not mistaken for zero changes.
    EXPECT_FALSE(f.ws().status_bar().read(f.app()).git.status_available);
    EXPECT_FALSE(fs::exists(marker)) << kiv::test::read_file(marker);
}

} // namespace
