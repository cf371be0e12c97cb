// The window never waits on a child process on its UI thread: the git flows of a window run
// against real repositories with a guard that records each command started inside an update of
// the app on the test thread. The test platform runs background jobs on that thread too, but
// outside any update, so what they run is not recorded.
#include "../window_fixture.h"
#include "support/git_repo.h"

#include "config/actions.h"
#include "review/diff_view.h"
#include "sys/process.h"
#include "workspace/diff_view_item.h"
#include "workspace/panes/pane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::write_file;
namespace fs = std::filesystem;
namespace ws_actions = kiv::actions::workspace;
namespace review = kiv::review::diff_view;

// Builds a bare origin, a seed that fills it, and a clone with one local change for the window to
// work on, then installs the guard. Since the guard is process-wide and its callbacks use this
// object, the destructor has to remove it.
struct GuardedWindow : kiv::test::WorkspaceWindow {
    kiv::test::Scratch scratch;
    fs::path origin, repo;
    // Names the step in progress; each recorded wait starts with it, so a failure tells which flow
    // caused it. The first value covers everything before the first named flow.
    std::string flow = "open the repository";
    std::vector<std::string> waits;

    GuardedWindow() {
        // Bare, because git by default refuses a push to the branch that is checked out in a
        // repository with a working tree, and the push flow goes to main.
        origin = scratch.path() / "origin.git";
        git(scratch.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
        fs::path seed = kiv::test::init_repo(scratch.path() / "seed", {"-b", "main"});
        write_file(seed / "a.txt", "one\ntwo\nthree\n");
        write_file(seed / "b.txt", "b\n");
        commit_all(seed, "first");
        write_file(seed / "a.txt", "one\ntwo\nthree\nfour\n");
        commit_all(seed, "second");
        git(seed, {"push", "-q", origin.string(), "main"});
        repo = fs::canonical(scratch.path()) / "work";
        // Cloning gives main an upstream, which pull and push depend on.
        git(scratch.path(), {"clone", "-q", origin.string(), repo.string()});
        // The identity is stored in the clone itself, so the commit flow does not depend on the
        // configuration of the machine.
        git(repo, {"config", "user.name", "Test User"});
        git(repo, {"config", "user.email", "test@example.invalid"});
        git(repo, {"remote", "add", "fork", origin.string()});
        // An uncommitted edit of a tracked file: the review, stage and commit flows all work on
        // it.
        write_file(repo / "a.txt", "one\nTWO\nthree\nfour\n");

        // Taken on the thread that builds the fixture, which is also the one that runs the
        // updates.
        const std::thread::id ui = std::this_thread::get_id();
        // Both conditions are needed. A command on another thread does not hold up the window, and
        // one on this thread outside an update belongs to the test or to a background job.
        kiv::sys::set_child_wait_guard(kiv::sys::ChildWaitGuard{
            [this, ui] { return std::this_thread::get_id() == ui && app().in_update(); },
            [this](const kiv::sys::Command& command) {
                std::string line = flow + ": " + command.program;
                for (const std::string& arg : command.args)
                    line += " " + arg;
                waits.push_back(line);
            }});
    }
    ~GuardedWindow() { kiv::sys::set_child_wait_guard(std::nullopt); }

    // Lets background work (some of it on threads of its own) finish.
    void settle() {
        // Starts what is queued, waits up to 30 seconds of real time for a remote operation to
        // end, then runs whatever its result has queued in turn. The result of the wait is
        // dropped, so a timeout shows up only in later checks.
        t.run_until_parked();
        (void)t.run_until([&] { return !ws().remote_busy(); }, std::chrono::seconds(30));
        t.run_until_parked();
    }
    std::optional<gui::Entity<review::DiffView>> review_tab() {
        for (const auto& pane : ws().root().panes())
            for (const auto& tab : pane.read(app()).items)
                if (auto view = tab.item.as<review::DiffView>())
                    return view;
        return std::nullopt;
    }
    // Runs `f` on the review tab inside the window.
    void on_review(const std::function<void(review::DiffView&, gui::Window&,
                                            gui::Context<review::DiffView>&)>& f) {
        std::optional<gui::Entity<review::DiffView>> view = review_tab();
        // ASSERT leaves only this function; the flow that called it goes on with its next line.
        ASSERT_TRUE(view) << flow << ": no review tab";
        // The call is made inside an update of the app, as a real click would be, so a git command
        // run directly by it is recorded.
        update([&](kiv::workspace::Workspace&, gui::Window& win,
                   gui::Context<kiv::workspace::Workspace>& cx) {
            view->update(cx.app(), [&](review::DiffView& d, gui::Context<review::DiffView>& c) {
                f(d, win, c);
            });
        });
        // Comes after the update has ended: background jobs run here must not count as waits of
        // the window.
        settle();
    }
};

// The control for the test below: an empty list of waits means something only if the guard does
// record a command run inside an update.
TEST(UiThreadWaits, TheGuardSeesAWaitInsideAnUpdate) {
    GuardedWindow f;
    f.flow = "a direct run";
    f.app().update([&](gui::App&) { (void)git(f.repo, {"status", "--short"}); });
    EXPECT_EQ(f.waits.size(), 1u) << "the guard records a run inside an update";
    // Cleared so that the second half starts from nothing and can show that the same command
    // outside an update leaves no record.
    f.waits.clear();
    (void)git(f.repo, {"status", "--short"});
    EXPECT_TRUE(f.waits.empty()) << "a run outside any update is the test's own";
}

TEST(UiThreadWaits, NoGitFlowOfTheWindowWaitsOnAChild) {
    GuardedWindow f;
    f.open(f.repo);
    // Finding the repository happens in the background, and the git flows need it, so nothing
    // starts until it is known.
    ASSERT_TRUE(f.t.run_until([&] { return f.ws().repo().has_value(); }, std::chrono::seconds(20)));
    f.settle();

    using Step = std::function<void()>;
    // A vector keeps the steps in this order, which matters: stage needs the open review, commit
    // needs the staged file, and push needs the commit. A new flow has to leave the state the next
    // one expects.
    const std::vector<std::pair<std::string, Step>> flows = {
        {"open a file",
         [&] {
             f.update([&](kiv::workspace::Workspace& ws, gui::Window& win,
                          gui::Context<kiv::workspace::Workspace>& cx) {
                 ws.open_path(f.repo / "a.txt", win, cx);
             });
             f.settle();
         }},
        {"the review of local changes",
         [&] {
             f.dispatch<ws_actions::ToggleGitStatus>();
             f.settle();
         }},
        {"the review again",
         [&] {
             f.dispatch<ws_actions::ToggleGitStatus>();
             f.settle();
         }},
        {"show all changes",
         [&] {
             f.on_review([](review::DiffView& d, gui::Window& win,
                            gui::Context<review::DiffView>& c) { d.show_all_changes(win, c); });
             // Passing false shows the side from which files are staged, and true the side from
             // which they are unstaged, as the two steps below use them.
             f.on_review([](review::DiffView& d, gui::Window& win,
                            gui::Context<review::DiffView>& c) { d.show_side(false, win, c); });
         }},
        {"stage",
         [&] {
             f.on_review([](review::DiffView& d, gui::Window&, gui::Context<review::DiffView>& c) {
                 d.stage_file(c);
             });
         }},
        {"unstage and stage again",
         [&] {
             f.on_review([](review::DiffView& d, gui::Window& win,
                            gui::Context<review::DiffView>& c) { d.show_side(true, win, c); });
             f.on_review([](review::DiffView& d, gui::Window&, gui::Context<review::DiffView>& c) {
                 d.unstage_file(c);
             });
             // The file has to end up staged again, because the commit step takes what is in the
             // index.
             f.on_review([](review::DiffView& d, gui::Window& win,
                            gui::Context<review::DiffView>& c) { d.show_side(false, win, c); });
             f.on_review([](review::DiffView& d, gui::Window&, gui::Context<review::DiffView>& c) {
                 d.stage_file(c);
             });
         }},
        {"commit",
         [&] {
             f.on_review([](review::DiffView& d, gui::Window& win,
                            gui::Context<review::DiffView>& c) { d.toggle_commit(win, c); });
             // Typed as the commit message; the check at the end looks for exactly this subject on
             // main.
             f.t.type(f.w, "Change two");
             f.settle();
             f.on_review([](review::DiffView& d, gui::Window&, gui::Context<review::DiffView>& c) {
                 d.commit_staged(c);
             });
         }},
        {"mark the baseline",
         [&] {
             f.dispatch<ws_actions::MarkBaseline>();
             f.settle();
             // The review is opened once while a baseline is set, since it may then compare
             // against something else; clearing it afterwards returns the later flows to the usual
             // state.
             f.dispatch<ws_actions::ToggleGitStatus>();
             f.settle();
             f.dispatch<ws_actions::ClearBaseline>();
             f.settle();
         }},
        {"save a file",
         [&] {
             f.update([&](kiv::workspace::Workspace& ws, gui::Window& win,
                          gui::Context<kiv::workspace::Workspace>& cx) {
                 ws.open_path(f.repo / "b.txt", win, cx);
             });
             f.settle();
             // Changes b.txt through the editor. It is saved but not committed.
             f.t.type(f.w, "x");
             f.dispatch<ws_actions::Save>();
             f.settle();
         }},
        {"the file history",
         [&] {
             f.dispatch<ws_actions::ToggleFileHistory>();
             f.settle();
         }},
        {"the branch picker",
         [&] {
             f.dispatch<ws_actions::ToggleBranchPicker>();
             f.settle();
             // Closes the picker so that it does not take the keys of the flows that follow.
             f.t.keystrokes(f.w, "escape");
             f.settle();
         }},
        {"worktrees",
         [&] {
             f.dispatch<ws_actions::ToggleWorktrees>();
             f.settle();
         }},
        {"trace",
         [&] {
             f.dispatch<ws_actions::ToggleTraceView>();
             f.settle();
         }},
        {"the pull prompt",
         [&] {
             f.dispatch<ws_actions::Pull>();
             f.settle();
             // Confirms the prompt; without it the remote command would not start and the flow
             // would show nothing.
             f.t.keystrokes(f.w, "enter");
             f.settle();
         }},
        {"the push prompt",
         [&] {
             f.dispatch<ws_actions::Push>();
             f.settle();
             f.t.keystrokes(f.w, "enter");
             f.settle();
         }},
        {"an outside change",
         [&] {
             write_file(f.repo / "b.txt", "outside\n");
             // Run by the test itself outside an update, so it is not recorded. It leaves the work
             // tree on topic, which is why the commit is looked up on main by name.
             git(f.repo, {"checkout", "-q", "-b", "topic"});
             // Moves the test clock on so that timers that look for outside changes can come due.
             f.t.advance_time(std::chrono::seconds(2));
             f.settle();
         }},
    };
    // flow is set before the step runs, so that each wait is recorded under the right name.
    for (const auto& [name, step] : flows) {
        f.flow = name;
        step();
    }
    // The flows did their work: otherwise a flow that stopped early would wait on nothing.
    EXPECT_EQ(git(f.repo, {"log", "-1", "--format=%s", "main"}), "Change two\n");
    // b.txt still differs from the index, as the outside write left it.
    EXPECT_NE(git(f.repo, {"diff", "--name-only"}).find("b.txt"), std::string::npos);
    std::string all;
    // Gathers the recorded commands, each with its flow, so that one failure lists all of them.
    for (const std::string& wait : f.waits)
        all += "\n  " + wait;
    EXPECT_TRUE(f.waits.empty()) << "the UI thread waited on children:" << all;
}

} // namespace
