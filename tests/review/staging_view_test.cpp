/*
 * Drives a diff view in a test window over a scratch git repository, and checks staging,
 * unstaging, committing, reverting and undoing against what git and the files then hold. A test
 * prepares its repository, opens the view on an index or local source, makes a row active and
 * starts an operation on it. Starting only marks the index busy; the result arrives once queued
 * work has run, so tests choose between looking at once and settling first. Notices reach the host
 * through a subscription and are drained from there.
 */
#include "review/diff_view.h"
#include "review/revert.h"
#include "review/staging_view.h"

#include "settle_review.h"
#include "support/git_repo.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace kiv::review::diff_view;
using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::read_file;
using kiv::test::write_file;
namespace fs = std::filesystem;

// Owns the view in a window and keeps what it tells its owner.
struct Host {
    gui::Entity<DiffView> view;
    // Filled by the subscription made in `open` and emptied by `notices`, so it holds what the
    // view emitted since the last drain.
    std::vector<DiffViewEvent> events;
    gui::Subscription subscription;
    gui::ElementPtr render(gui::Window&, gui::Context<Host>&) {
        gui::Div root;
        root.size_full().child(gui::view(view));
        return root;
    }
};

// Twenty numbered lines, with the lines named in `changed` in capitals.
std::string numbered(std::initializer_list<int> changed = {}) {
    std::string out;
    for (int i = 1; i <= 20; ++i) {
        bool upper = std::find(changed.begin(), changed.end(), i) != changed.end();
        out += (upper ? "LINE " : "line ") + std::to_string(i) + "\n";
    }
    return out;
}

struct StagingView : ::testing::Test {
    kiv::test::Scratch scratch;
    // Uses `scratch`, and members are built in the order they are declared, so it has to stay
    // below it.
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    gui::TestApp t;
    gui::WindowRef<Host> w;
    gui::Entity<DiffView> view;

    // Call it after the repository has its starting state and before `v()`, `act` or `notices`,
    // which need the window and view it sets. It settles at the end, so the first load is done
    // when a test looks at the rows.
    void open(DiffSource source) {
        w = t.open_window<Host>({900, 600}, [&](gui::Window&, gui::App& a) {
            auto host = a.make<Host>([&](gui::Context<Host>& cx) {
                Host h;
                h.view = a.make<DiffView>([&](gui::Context<DiffView>& vc) {
                    return DiffView::with_trust(repo, std::move(source), true, vc);
                });
                h.subscription = cx.template subscribe<DiffViewEvent>(
                    h.view, [](Host& me, const gui::Entity<DiffView>&, const DiffViewEvent& e,
                               gui::Context<Host>&) { me.events.push_back(e); });
                return h;
            });
            // Taken from the host before `settle` is called below, because settling already goes
            // through this handle.
            view = host.read(a).view;
            return host;
        });
        settle();
    }
    const DiffView& v() { return view.read(t.app()); }
    void settle() { kiv::test::settle_review(t, view); }
    // Runs `f` on the view inside its window, without letting anything else run.
    template <class F> void act(F f) {
        (void)w.update(t.app(), [&](Host&, gui::Window& win, gui::Context<Host>&) {
            // The outer update supplies the window and the inner one the view with its own
            // context; `f` gets both, since opening and closing the commit panel needs the window
            // too.
            view.update(t.app(), [&](DiffView& d, gui::Context<DiffView>& c) { f(d, win, c); });
        });
    }
    template <class F> void run(F f) {
        act(f);
        settle();
    }
    // The notices since the last call.
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        (void)w.update(t.app(), [&](Host& h, gui::Window&, gui::Context<Host>&) {
            // The exchange leaves an empty list in the host while the loop walks the old one.
            // Events of other kinds are dropped along with the notices.
            for (const DiffViewEvent& e : std::exchange(h.events, {}))
                if (const auto* notice = std::get_if<Notice>(&e))
                    out.push_back(notice->message);
        });
        return out;
    }
    // The index of the first line row of hunk `hunk` of the first file.
    std::size_t line_row(std::size_t hunk) {
        // Only the hunk number is compared, so the first match in row order wins. Hunk header rows
        // are passed over.
        for (std::size_t i = 0; i < v().rows().size(); ++i)
            if (const auto* line = v().rows()[i].as<Row::Line>(); line && line->hunk == hunk)
                return i;
        // This marks the test as failed but does not stop it, so a row still has to be returned.
        ADD_FAILURE() << "no line of hunk " << hunk;
        return 0;
    }
    void activate(std::size_t row) {
        act([&](DiffView& d, gui::Window&, gui::Context<DiffView>&) {
            // Row numbers hold only for the current rows. After an operation that rebuilds them,
            // look the row up again before activating it.
            d.state().row_model().set_active(row);
        });
    }
};

TEST_F(StagingView, StagingAHunkCanBeUndone) {
    write_file(repo / "a.txt", numbered());
    commit_all(repo, "first");
    write_file(repo / "a.txt", numbered({2, 18}));
    open(IndexSource{false});
    ASSERT_EQ(v().loaded()->files[0].hunks.size(), 2u);

    activate(0);
    act([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.stage_hunk(c); });
    EXPECT_FALSE(v().index_busy()) << "a file header names no hunk";
    EXPECT_TRUE(notices().empty());

    activate(line_row(1));
    // Both calls share one update, so the first one's work is still pending when the second
    // arrives. Using `run` for each would let the first finish, and the second would not be
    // refused for being busy. The single notice and single undo entry below show that only one
    // took effect.
    act([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) {
        d.stage_hunk(c);
        d.stage_hunk(c); // refused while the first runs
    });
    EXPECT_TRUE(v().index_busy());
    EXPECT_EQ(v().state().debug_state()["index_busy"], true);
    settle();
    EXPECT_EQ(notices(), std::vector<std::string>{"Staged hunk in a.txt. Undo is available."});
    EXPECT_EQ(v().state().index().undo().size(), 1u);
    EXPECT_EQ(v().state().debug_state()["undo"], "Staged hunk in a.txt");
    // The pair counts files with unstaged and with staged changes, in that order. With one of its
    // two hunks staged, a.txt counts on both sides; after the undo it has two unstaged hunks and
    // the pair is 1 and 0, so hunks are not what is counted.
    EXPECT_EQ(v().state().debug_state()["staging_counts"], nlohmann::ordered_json::array({1, 1}));
    EXPECT_EQ(v().state().debug_state()["partially_staged"],
              nlohmann::ordered_json::array({"a.txt"}));
    const std::string cached = git(repo, {"diff", "--cached"});
    EXPECT_NE(cached.find("+LINE 18"), std::string::npos);
    // The line break closes the match, so a number that merely starts with 2 could not satisfy it.
    EXPECT_EQ(cached.find("LINE 2\n"), std::string::npos);

    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.undo_change(c); });
    EXPECT_EQ(notices(), std::vector<std::string>{"Change undone"});
    EXPECT_TRUE(v().state().index().undo().empty());
    // An empty cached diff means the index equals the last commit again.
    EXPECT_EQ(git(repo, {"diff", "--cached"}), "");
    EXPECT_EQ(v().state().debug_state()["staging_counts"], nlohmann::ordered_json::array({1, 0}));
}

TEST_F(StagingView, UnstagingAFileAndCommitting) {
    write_file(repo / "a.txt", "a\n");
    write_file(repo / "b.txt", "b\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "A\n");
    write_file(repo / "b.txt", "B\n");
    git(repo, {"add", "a.txt", "b.txt"});
    open(IndexSource{true});
    // Row 0 is the header of a.txt. Unstaging a file works from there, whereas staging a hunk
    // needs a row inside one.
    activate(0);
    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.unstage_file(c); });
    EXPECT_EQ(notices(), std::vector<std::string>{"Unstaged file a.txt. Undo is available."});
    EXPECT_EQ(git(repo, {"diff", "--cached", "--name-only"}), "b.txt\n");

    run([](DiffView& d, gui::Window& win, gui::Context<DiffView>& c) {
        // Moves to the unstaged side first, so that opening the panel has to switch the source
        // back to the staged side for the check below to hold.
        d.set_source(IndexSource{false}, c);
        d.toggle_commit(win, c);
    });
    EXPECT_EQ(v().source(), DiffSource(IndexSource{true}))
        << "the commit panel shows what it commits";
    ASSERT_TRUE(v().state().index().commit_open() && v().commit_editor());
    auto editor = *v().commit_editor();
    // Not settled on purpose: a commit that had started would show as busy right now, whereas
    // after settling the flag would be clear either way.
    act([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.commit_staged(c); });
    EXPECT_FALSE(v().index_busy()) << "an empty message is never committed";

    // A refused commit keeps the message and shows git's text until the message is edited.
    write_file(repo / ".git" / "hooks" / "pre-commit",
               "#!/bin/sh\necho hook says no >&2\nexit 1\n");
    // Git skips a hook that is not executable, and the commit would then go through.
    fs::permissions(repo / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
    editor.update(t.app(), [](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>& c) {
        e.insert("Change b", c);
    });
    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.commit_staged(c); });
    ASSERT_TRUE(v().state().index().commit_error());
    EXPECT_NE(v().state().index().commit_error()->find("hook says no"), std::string::npos);
    EXPECT_EQ(editor.read(t.app()).text(), "Change b");
    EXPECT_FALSE(editor.read(t.app()).document().read_only());
    editor.update(t.app(), [](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>& c) {
        e.insert("!", c);
    });
    // The edit alone has to clear the error; no second commit is tried before the check.
    t.run_until_parked();
    EXPECT_FALSE(v().state().index().commit_error());

    fs::remove(repo / ".git" / "hooks" / "pre-commit");
    // Drops whatever the refused commit left, so that the count below covers the successful one
    // alone.
    notices();
    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.commit_staged(c); });
    EXPECT_FALSE(v().state().index().commit_error());
    EXPECT_EQ(git(repo, {"log", "-1", "--format=%s"}), "Change b!\n");
    std::vector<std::string> said = notices();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("Change b!"), std::string::npos);
    EXPECT_TRUE(v().state().index().undo().empty()) << "a commit ends what could be undone";
    EXPECT_EQ(editor.read(t.app()).text(), "");
    // The message was nine characters long, so a cursor left where it was would lie past the end
    // of the emptied text.
    EXPECT_EQ(editor.read(t.app()).selections.primary().head, 0u);
    // b.txt is committed, while a.txt, unstaged at the start, still differs from the index.
    EXPECT_EQ(v().state().debug_state()["staging_counts"], nlohmann::ordered_json::array({1, 0}));

    run([](DiffView& d, gui::Window& win, gui::Context<DiffView>& c) { d.close_commit(win, c); });
    EXPECT_FALSE(v().state().index().commit_open());
}

// A commit that completes after trust was withdrawn, and after another operation began, is
// stale: it must leave that operation's busy flag and the undo stack alone.
TEST_F(StagingView, AStaleCommitLeavesTheNextOperationAlone) {
    write_file(repo / "a.txt", numbered());
    commit_all(repo, "first");
    write_file(repo / "a.txt", numbered({2, 18}));
    open(IndexSource{false});
    activate(line_row(0));
    // Provides both a staged change to commit and an undo entry for the second operation to work
    // on.
    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.stage_hunk(c); });
    ASSERT_EQ(v().state().index().undo().size(), 1u);
    run([](DiffView& d, gui::Window& win, gui::Context<DiffView>& c) { d.toggle_commit(win, c); });
    auto editor = *v().commit_editor();
    editor.update(t.app(), [](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>& c) {
        e.insert("Stale", c);
    });
    t.run_until_parked();
    notices();

    act([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.commit_staged(c); });
    ASSERT_TRUE(v().index_busy());
    // Runs the git part of the commit but leaves its completion queued for the main thread, which
    // is the gap the next operation has to start in.
    ASSERT_TRUE(t.platform().run_one_background()) << "the commit's git work";
    // Trust withdrawn as the workspace does it, given back, and an undo started.
    act([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) {
        // Withdrawing trust gives up the pending commit's hold on the busy flag, so the undo can
        // start in the same update. Trust has to come back first, since an undo without it is
        // answered with a notice.
        d.state().set_trusted(false);
        d.state().set_trusted(true);
        d.undo_change(c);
    });
    ASSERT_TRUE(v().index_busy());
    // Runs main thread steps only: the commit's completion is delivered while the undo's
    // background work stays queued. Settling here would finish both and hide which of them cleared
    // the flag.
    while (t.platform().run_one_main()) {
    }
    EXPECT_TRUE(v().index_busy()) << "the undo still runs";
    // A commit that still counted would have emptied the stack, as the previous test shows.
    EXPECT_EQ(v().state().index().undo().size(), 1u);
    EXPECT_TRUE(notices().empty()) << "the stale commit reports nothing";
    EXPECT_FALSE(editor.read(t.app()).document().read_only()) << "the commit editor is released";
    settle();
    EXPECT_FALSE(v().index_busy());
}

TEST_F(StagingView, RevertingAHunkAndUndoingIt) {
    write_file(repo / "a.txt", numbered());
    commit_all(repo, "first");
    write_file(repo / "a.txt", numbered({2, 18}));
    open(LocalSource{});
    activate(0);
    // On a file header a revert answers with a notice, unlike `stage_hunk`, which stays silent
    // there.
    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.revert_hunk(c); });
    EXPECT_EQ(notices(), std::vector<std::string>{std::string(MOVE_ONTO_HUNK)});

    activate(line_row(1));
    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.accept_hunk(c); });
    EXPECT_EQ(v().state().debug_state()["reviewed_hunks"], 1);
    activate(line_row(0) + 1);
    act([](DiffView& d, gui::Window&, gui::Context<DiffView>&) {
        // The fallback when no reviewed row is found: the revert would then only give the notice
        // about moving onto a hunk, and the next check would fail.
        d.state().row_model().set_active(0);
        for (std::size_t i = 0; i < d.rows().size(); ++i)
            if (d.rows()[i].as<Row::ReviewedHunk>())
                d.state().row_model().set_active(i);
    });
    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.revert_hunk(c); });
    EXPECT_EQ(notices(), std::vector<std::string>{"Reverted a hunk in a.txt. Undo is available."});
    EXPECT_EQ(read_file(repo / "a.txt"), numbered({2}));
    EXPECT_EQ(v().state().debug_state()["reviewed_hunks"], 0)
        << "a reverted hunk is no longer reviewed";
    EXPECT_EQ(v().loaded()->files[0].hunks.size(), 1u);

    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.undo_change(c); });
    EXPECT_EQ(notices(), std::vector<std::string>{"Change undone"});
    EXPECT_EQ(read_file(repo / "a.txt"), numbered({2, 18}));
    EXPECT_TRUE(v().state().index().undo().empty());
}

TEST_F(StagingView, RevertAndReviewedRefuseWhileALoadErrorIsShown) {
    write_file(repo / "a.txt", numbered());
    commit_all(repo, "first");
    write_file(repo / "a.txt", numbered({2}));
    open(LocalSource{});
    activate(line_row(0));
    // Saved so that it can be put back. Spoiling the index makes the refresh fail without touching
    // a.txt.
    const std::string index = read_file(repo / ".git" / "index");
    write_file(repo / ".git" / "index", "not an index");
    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.refresh(c); });
    ASSERT_TRUE(v().error());
    ASSERT_TRUE(v().loaded()) << "the rows of the last load stay behind the error";
    // Put back before the operations, so that git itself could do the work again. With no refresh
    // in between the error is still shown, and it alone can explain the refusals.
    write_file(repo / ".git" / "index", index);

    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) {
        d.revert_hunk(c);
        d.accept_hunk(c);
    });
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(read_file(repo / "a.txt"), numbered({2}));
    EXPECT_EQ(v().state().debug_state()["reviewed_hunks"], 0);
    EXPECT_TRUE(v().state().index().undo().empty());
}

TEST_F(StagingView, AcceptingTogglesAndClearsTheFilesMarkAndRevertStaysOutOfTheIndex) {
    write_file(repo / "a.txt", numbered());
    commit_all(repo, "first");
    write_file(repo / "a.txt", numbered({2}));
    open(IndexSource{false});
    activate(line_row(0));
    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) {
        d.revert_hunk(c);
        d.toggle_file_reviewed("a.txt", c);
    });
    EXPECT_TRUE(notices().empty()) << "revert does nothing in the staging view";
    EXPECT_EQ(v().state().row_model().reviewed_files(), std::set<std::string>{"a.txt"});

    // Marking the file reviewed also counts its only hunk as reviewed and turns the hunk's row,
    // right below the file header, into a reviewed one.
    EXPECT_EQ(v().state().debug_state()["reviewed_hunks"], 1);
    ASSERT_TRUE(v().rows().at(1).as<Row::ReviewedHunk>());
    activate(1);
    // Accepting a hunk that is already reviewed reopens it.
    run([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.accept_hunk(c); });
    EXPECT_TRUE(v().state().row_model().reviewed_files().empty())
        << "reopening a hunk clears its file's mark";
    EXPECT_EQ(v().state().debug_state()["reviewed_hunks"], 0);
    ASSERT_TRUE(v().rows().at(1).as<Row::Hunk>());
    act([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) {
        d.state().set_trusted(false); // marks are the reader's own: no trust needed
        d.accept_hunk(c);
    });
    EXPECT_EQ(v().state().debug_state()["reviewed_hunks"], 1);
    // Nothing has been staged or reverted in this test, yet the answer is about trust and not
    // about having nothing to undo.
    act([](DiffView& d, gui::Window&, gui::Context<DiffView>& c) { d.undo_change(c); });
    EXPECT_EQ(notices(), std::vector<std::string>{std::string(NOT_TRUSTED_TO_WORK)});
}

} // namespace
