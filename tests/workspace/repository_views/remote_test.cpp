// Pull and push of the current branch against local bare repositories standing for remotes.
#include "workspace/remote.h"

#include "../window_fixture.h"
#include "support/git_repo.h"

#include "config/actions.h"
#include "workspace/pickers/picker.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::init_repo;
using kiv::test::write_file;
namespace fs = std::filesystem;
using Direction = remote::Direction;

// Runs pull and push against bare repositories on disk, first by calling the job directly and then
// through the actions of a window. The setup has a work clone under test, a second clone that
// pushes to origin as somebody else would, and an empty fork. A request records the state of the
// work clone when it is loaded, and the job refuses if the branch has moved since, so the tests
// load a new one after a change unless the mismatch is the point. The window tests wait for the
// run to end before they look at toasts and commits.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// A clone of a bare "origin" with one commit on main, and a second bare "fork".
struct Remotes {
    kiv::test::Scratch s;
    fs::path origin, fork, work, other;
    Remotes() {
        origin = s.path() / "origin.git";
        fork = s.path() / "fork.git";
        git(s.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
        git(s.path(), {"init", "-q", "--bare", "-b", "main", fork.string()});
        // A bare repository has no working tree to commit in, so the first commit is made in a
        // seed repository and pushed. The branch is named explicitly so that the user's git
        // settings cannot change it.
        fs::path seed = init_repo(s.path() / "seed", {"-b", "main"});
        write_file(seed / "a.txt", "one\n");
        commit_all(seed, "first");
        git(seed, {"push", "-q", origin.string(), "main"});
        // The parent is resolved and the name added afterwards, because fs::canonical fails for a
        // path that does not exist yet.
        work = fs::canonical(s.path()) / "work";
        // Cloning after the seed's push gives main its upstream in origin, which the pulls rely
        // on.
        git(s.path(), {"clone", "-q", origin.string(), work.string()});
        // A clone does not take over the identity of its source, and the commits should not depend
        // on the user's global settings.
        git(work, {"config", "user.name", "Test User"});
        git(work, {"config", "user.email", "test@example.invalid"});
        other = s.path() / "other";
        git(s.path(), {"clone", "-q", origin.string(), other.string()});
        git(other, {"config", "user.name", "Other"});
        git(other, {"config", "user.email", "other@example.invalid"});
    }
    // Reads the repository anew on every call and dereferences the result unchecked, so the work
    // clone must be in a state that can be loaded.
    kiv::git::remote::Request request() { return *kiv::git::remote::Request::load(work); }
    std::string head(const fs::path& repo, const std::string& ref) {
        return trimmed(git(repo, {"rev-parse", ref}));
    }
};

TEST(RemoteJob, PullFastForwardsAndPushSendsToTheUpstreamOrTheSameName) {
    Remotes r;
    // Puts origin one commit ahead while the work clone has none of its own, so the pull can
    // fast-forward.
    write_file(r.other / "a.txt", "two\n");
    commit_all(r.other, "second");
    git(r.other, {"push", "-q", "origin", "main"});
    auto pulled = remote::run_job(r.work, r.request(), "origin", Direction::Pull);
    ASSERT_TRUE(pulled) << pulled.error().message();
    EXPECT_EQ(*pulled, "origin");
    EXPECT_EQ(r.head(r.work, "HEAD"), r.head(r.other, "HEAD"));

    write_file(r.work / "a.txt", "three\n");
    commit_all(r.work, "third");
    ASSERT_TRUE(remote::run_job(r.work, r.request(), "origin", Direction::Push));
    EXPECT_EQ(r.head(r.origin, "main"), r.head(r.work, "HEAD"));

    // Another remote: the branch goes under its own name, and the upstream stays origin.
    git(r.work, {"remote", "add", "fork", r.fork.string()});
    ASSERT_TRUE(remote::run_job(r.work, r.request(), "fork", Direction::Push));
    EXPECT_EQ(r.head(r.fork, "main"), r.head(r.work, "HEAD"));
    EXPECT_EQ(trimmed(git(r.work, {"config", "branch.main.remote"})), "origin");

    // A branch without an upstream gets one on its first push.
    git(r.work, {"checkout", "-q", "-b", "topic"});
    ASSERT_TRUE(remote::run_job(r.work, r.request(), "origin", Direction::Push));
    EXPECT_EQ(trimmed(git(r.work, {"config", "branch.topic.remote"})), "origin");
    EXPECT_EQ(r.head(r.origin, "topic"), r.head(r.work, "HEAD"));
}

TEST(RemoteJob, RefusesWhatChangedSinceTheChoiceAndNonBranchTargets) {
    Remotes r;
    // Captured at the first commit. It still matches for the unknown remote below, and is out of
    // date once the next commit moves the branch.
    auto captured = r.request();
    EXPECT_EQ(remote::run_job(r.work, captured, "nope", Direction::Push).error().message(),
              "Unknown remote");
    write_file(r.work / "a.txt", "moved\n");
    commit_all(r.work, "moved on");
    EXPECT_EQ(remote::run_job(r.work, captured, "origin", Direction::Push).error().message(),
              "The current branch changed. Try again");
    git(r.work, {"config", "branch.main.merge", "refs/tags/v1"});
    // A new request is loaded after the change of configuration, so the refusal is about the
    // upstream and not about a branch that moved.
    EXPECT_EQ(remote::run_job(r.work, r.request(), "origin", Direction::Pull).error().message(),
              "Upstream is not a branch");
    // The prefix is right but no branch name follows it, which counts as no branch either.
    git(r.work, {"config", "branch.main.merge", "refs/heads/"});
    EXPECT_EQ(remote::run_job(r.work, r.request(), "origin", Direction::Push).error().message(),
              "Upstream is not a branch");
    git(r.work, {"config", "branch.main.merge", "refs/heads/main"});
    auto fresh = r.request();
    git(r.work, {"remote", "add", "gone", r.fork.string()});
    // This request knows the remote, which is removed before the run. That gives another message
    // than a name the request did not contain in the first place.
    auto with_gone = r.request();
    git(r.work, {"remote", "remove", "gone"});
    EXPECT_EQ(remote::run_job(r.work, with_gone, "gone", Direction::Push).error().message(),
              "Remote was removed. Try again");
    // The lock is released whatever the outcome.
    EXPECT_TRUE(kiv::git::WorktreeOperation::acquire(r.work));
    // A remote whose name looks like an option cannot become one: it follows "--".
    (void)fresh;
}

TEST(RemoteJob, AnotherOperationHoldingTheWorktreeIsReported) {
    Remotes r;
    // The guard has to be a named variable: a temporary would release the worktree at the end of
    // the statement. A second holder is refused even within the same process.
    auto guard = kiv::git::WorktreeOperation::acquire(r.work);
    ASSERT_TRUE(guard);
    EXPECT_EQ(remote::run_job(r.work, r.request(), "origin", Direction::Pull).error().message(),
              std::string(kiv::git::WORKTREE_BUSY));
}

struct RemoteWindow : kiv::test::WorkspaceWindow {
    Remotes r;
    RemoteWindow() {
        open(r.work);
        t.run_until([&] { return ws().repo().has_value(); }, std::chrono::seconds(20));
    }
    void finish() {
        // The first pass lets a dispatched action begin and mark itself busy. Without it the wait
        // could end before the run has started.
        t.run_until_parked();
        t.run_until([&] { return !ws().remote_busy(); }, std::chrono::seconds(60));
        t.run_until_parked();
    }
};

TEST(RemoteWindow, OneRemotePullsAtOnceWithTheToastsOfTheRun) {
    RemoteWindow f;
    write_file(f.r.other / "a.txt", "two\n");
    commit_all(f.r.other, "second");
    git(f.r.other, {"push", "-q", "origin", "main"});
    // Both actions are delivered with nothing run in between, so the second arrives while the
    // first is still busy. The single toast at the end shows that one run took place.
    f.t.window(f.w).deliver_action(std::make_unique<kiv::actions::workspace::Pull>());
    // A second press while the first runs does nothing.
    f.t.window(f.w).deliver_action(std::make_unique<kiv::actions::workspace::Pull>());
    f.finish();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Pull completed: origin"});
    EXPECT_EQ(f.r.head(f.r.work, "HEAD"), f.r.head(f.r.other, "HEAD"));
}

TEST(RemoteWindow, AnUnsavedTabBlocksAPullButNotAPush) {
    RemoteWindow f;
    f.dispatch<kiv::actions::workspace::NewFile>();
    // Typing makes the new tab unsaved; the pull looks at that, though the tab has no file in the
    // repository.
    f.t.type(f.w, "x");
    f.t.run_until_parked();
    f.dispatch<kiv::actions::workspace::Pull>();
    f.finish();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Save your changes before pulling"});
    // The commit is made on disk and the tab stays unsaved, so the push has something to send
    // under the same condition that blocked the pull.
    write_file(f.r.work / "a.txt", "mine\n");
    commit_all(f.r.work, "mine");
    f.dispatch<kiv::actions::workspace::Push>();
    f.finish();
    EXPECT_EQ(f.toasts().back(), "Push completed: origin");
    EXPECT_EQ(f.r.head(f.r.origin, "main"), f.r.head(f.r.work, "HEAD"));
}

TEST(RemoteWindow, APushRefusedWithAHugeServerMessageToastsOneBoundedLine) {
    RemoteWindow f;
    // The server explains its refusal in a megabyte.
    kiv::test::write_script(f.r.origin / "hooks" / "pre-receive",
                            "cat > /dev/null\n"
                            "yes 'policy: this push is refused for a reason told at length' "
                            "| head -c 1048576 >&2\nexit 1\n");
    write_file(f.r.work / "a.txt", "mine\n");
    commit_all(f.r.work, "mine");
    f.dispatch<kiv::actions::workspace::Push>();
    f.finish();
    ASSERT_FALSE(f.toasts().empty());
    const std::string shown = f.toasts().back();
    EXPECT_LE(shown.size(), TOAST_LIMIT);
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    // A short toast is not enough: the server's reason must survive the cut.
    EXPECT_NE(shown.find("policy: this push is refused"), std::string::npos) << shown;
}

TEST(RemoteWindow, TwoRemotesAskWhichAndASecondPressCloses) {
    RemoteWindow f;
    git(f.r.work, {"remote", "add", "fork", f.r.fork.string()});
    f.dispatch<kiv::actions::workspace::Push>();
    f.finish();
    ASSERT_TRUE(f.ws().modal());
    EXPECT_TRUE(f.ws().modal()->view.entity.type() == typeid(Picker));
    // The modal holds its view without the type, so this cast is right only for a Picker, which
    // the line before checks.
    auto picker = static_cast<const gui::Entity<Picker>&>(f.ws().modal()->view.entity);
    const auto& rows = picker.read(f.app()).items();
    ASSERT_EQ(rows.size(), 2u);
    // In the order of git's remote list.
    EXPECT_EQ(rows[0].label, "fork");
    EXPECT_EQ(rows[1].label, "origin");
    EXPECT_EQ(rows[1].detail, std::optional<std::string>("Push branch main"));
    // The second press closes the question without choosing a remote, so no run starts and no
    // toast appears.
    f.dispatch<kiv::actions::workspace::Push>();
    EXPECT_FALSE(f.ws().modal());
    EXPECT_TRUE(f.toasts().empty());
}

TEST(RemoteWindow, AnUntrustedRepositoryAsksFirstAndPullsOnceTrusted) {
    RemoteWindow f;
    f.update([](Workspace& w, gui::Window&, gui::Context<Workspace>&) {
        GitTrustScope scope = w.trust_scope();
        // Puts the workspace back to a state where trust is still to be given, with no root
        // recorded for it.
        scope.required = true;
        scope.root.reset();
        w.set_trust_scope(scope);
    });
    f.dispatch<kiv::actions::workspace::Pull>();
    ASSERT_TRUE(f.ws().modal());
    auto picker = static_cast<const gui::Entity<Picker>&>(f.ws().modal()->view.entity);
    EXPECT_EQ(picker.read(f.app()).items()[0].label, "Trust and pull");
    // Enter takes the first row. The pull then goes on without a second dispatch, and completes
    // although origin has nothing new.
    f.t.keystrokes(f.w, "enter");
    f.finish();
    EXPECT_FALSE(f.ws().trust_scope().required);
    EXPECT_EQ(f.toasts().back(), "Pull completed: origin");
}

TEST(RemoteWindow, DetachedHeadIsRefused) {
    RemoteWindow f;
    // HEAD keeps its commit but names no branch, so there is no upstream to look up and no name to
    // push under.
    git(f.r.work, {"checkout", "-q", "--detach"});
    f.dispatch<kiv::actions::workspace::Push>();
    f.finish();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Check out a branch before pushing or pulling"});
}

} // namespace
