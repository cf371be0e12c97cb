// The file history: the log against a real repository with renames and odd names, the texts at
// a commit, the timeline arithmetic, and the tab with its refusals and navigation.
#include "workspace/history/history_log.h"
#include "workspace/history/history_view.h"

#include "../window_fixture.h"
#include "history_driver.h"
#include "support/git_repo.h"
#include "support/outside_messages.h"

#include "config/actions.h"
#include "workspace/repository_view_items.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
using namespace kiv::workspace::history;
using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::init_repo;
using kiv::test::write_file;
namespace fs = std::filesystem;

// Tests the file history from the bottom up: the log loader and its parser, the arithmetic that
// turns a pointer position into a commit, then the tab in a workspace window. Entries run from
// newest to oldest, so index 0 is the latest commit and a larger index is older. The window tests
// share a fixture with three commits of a.txt: they open that file, dispatch the toggle action and
// settle before reading the view, because the log and the texts arrive later. Where the public
// interface is not enough, a driver reaches into the view's state.
TEST(HistoryLog, FollowsRenamesAndKeepsOddNamesAndSubjectsWhole) {
    kiv::test::Scratch s;
    fs::path repo = init_repo(s.path() / "r");
    write_file(repo / " sp ace.txt", "one\r\ntwo\r\n");
    // The two control characters are ASCII's record and unit separators. A parser that split git's
    // output on them would cut this subject into pieces.
    commit_all(repo, "first \x1e odd \x1f subject");
    // In its default line output git would quote and escape a name with quotes and a non-ASCII
    // letter. The paths expected below are the plain bytes instead.
    git(repo, {"mv", " sp ace.txt", "\"q\" né.txt"});
    // The content is untouched, so git finds an exact rename and need not judge how similar two
    // files are.
    commit_all(repo, "rename");
    write_file(repo / "\"q\" né.txt", "one\ntwo\nthree\n");
    commit_all(repo, "third");

    auto entries = load(repo, "\"q\" né.txt");
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].subject, "third");
    EXPECT_EQ((*entries)[0].path, "\"q\" né.txt");
    // The rename commit carries the new name and the one before it the old name. An entry's path
    // is the name at that commit, which is what a read of its text has to use.
    EXPECT_EQ((*entries)[1].path, "\"q\" né.txt");
    EXPECT_EQ((*entries)[2].path, " sp ace.txt");
    EXPECT_EQ((*entries)[2].subject, "first \x1e odd \x1f subject");
    EXPECT_EQ((*entries)[2].hash.size(), 40u);
    EXPECT_FALSE((*entries)[2].short_hash.empty());
    EXPECT_EQ((*entries)[2].author, "Test User");

    // Each side is read under the name it had; CRLF becomes LF; a name absent there is no text.
    auto oldest = text_at(repo, (*entries)[2].hash, (*entries)[2].path);
    ASSERT_TRUE(oldest);
    EXPECT_EQ(*oldest, std::optional<std::string>("one\ntwo\n"));
    // The outer result holds while the inner optional is empty: the commit was read, but it has no
    // file of this later name. A read that fails makes the outer result false instead.
    auto missing = text_at(repo, (*entries)[2].hash, "\"q\" né.txt");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

// With log.showSignature set, git log runs the signature program and mixes its report into the
// output, where it would disturb the records. The test wants the entries intact and the program
// not started by the load.
TEST(HistoryLog, SignedCommitsStayWhenTheUserAsksLogsToShowSignatures) {
    kiv::test::Scratch s;
    fs::path repo = init_repo(s.path() / "r");
    // A stand-in signer: it signs anything, and notes each verification it is asked for.
    const fs::path verified = s.path() / "verified";
    // Called with --verify, the script adds a line to the marker file and reports a good signature
    // on stderr. Otherwise it reads the commit from stdin and prints a SIG_CREATED status and an
    // armored block, because git refuses to make a signed commit without that status.
    kiv::test::write_script(s.path() / "gpg",
                            "case \" $* \" in *' --verify '*)\n"
                            "  echo run >> '" +
                                verified.string() +
                                "'; echo 'gpg: Good signature from someone' >&2; exit 0;;\n"
                                "esac\n"
                                "cat > /dev/null\n"
                                "printf '\\n[GNUPG:] SIG_CREATED D 1 8 00 0 X\\n' >&2\n"
                                "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nAAAA\\n"
                                "-----END PGP SIGNATURE-----\\n'\n");
    git(repo, {"config", "gpg.program", (s.path() / "gpg").string()});
    write_file(repo / "a.txt", "one\n");
    commit_all(repo, "plain");
    write_file(repo / "a.txt", "two\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-S", "-m", "signed"});
    git(repo, {"config", "log.showSignature", "true"});
    ASSERT_NE(git(repo, {"log", "-1"}).find("Good signature"), std::string::npos)
        << "the stand-in signer is used";
    // The control run has just written the marker, so it must go before the load or the last check
    // would fail.
    fs::remove(verified);

    auto entries = load(repo, "a.txt");
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].subject, "signed");
    EXPECT_EQ((*entries)[1].subject, "plain");
    EXPECT_FALSE(fs::exists(verified)) << "the repository's signature program was run";
}

TEST(HistoryLog, ParsesRecordsAndSkipsBrokenOnes) {
    const std::string h1(40, 'a'), h2(40, 'b'), h3(40, 'c');
    std::string out;
    // A full record is five fields, each ended by NUL, then a newline and the file name with a NUL
    // of its own. The NUL is appended as a char, since a string literal holding just a NUL would
    // append nothing.
    out += h1 + '\0' + "aaa" + '\0' + "1 day ago" + '\0' + "Ann" + '\0' + "s1" + '\0' + "\nx.txt" +
           '\0';
    // Four fields only: the record is skipped.
    out += h2 + '\0' + "bbb" + '\0' + "2 days ago" + '\0' + "Bob" + '\0';
    // Counting fields blindly would take this hash as the missing subject of the record before and
    // shift what follows. The parser has to find the start of the record again. This one also ends
    // without a name.
    out += h3 + '\0' + "ccc" + '\0' + "3 days ago" + '\0' + "Cy" + '\0' + "s3" + '\0';
    auto entries = parse_log(out, "asked.txt");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "x.txt");
    EXPECT_EQ(entries[1].subject, "s3");
    EXPECT_EQ(entries[1].path, "asked.txt"); // no name line: the path asked for
    EXPECT_TRUE(parse_log("", "a").empty());
}

TEST(HistoryLog, AFailingLogOrReadIsAnErrorNotAnEmptySide) {
    kiv::test::Scratch s;
    fs::create_directories(s.path() / "plain");
    auto entries = load(s.path() / "plain", "a.txt");
    ASSERT_FALSE(entries);
    // The error names the command that failed. The tab's status line is held to a shorter text,
    // tested further down.
    EXPECT_NE(entries.error().message().find("git log"), std::string::npos);
    // Outside a repository the read fails for another reason than an absent file.
    auto text = text_at(s.path() / "plain", std::string(40, 'a'), "a.txt");
    // This tests the outer result. An empty inner optional would mean that the commit lacks the
    // file, and a failed read would then pass for an added or removed file.
    EXPECT_FALSE(text);
}

TEST(HistoryTimeline, PointerPositionsPickCommits) {
    const gui::Rect track{{100, 0}, {400, 24}};
    struct Case {
        float x;
        // The left end is the oldest commit, index 4, and the right end the newest, index 0. For x
        // = 150 the pointer is 50/400 = 0.125 along, so the index is (1 - 0.125) * 4 = 3.5,
        // rounded to 4; for x = 450 it is 0.5, rounded to 1. Positions 0 and 900 lie outside the
        // track and are held to its ends.
        std::size_t want;
    } cases[] = {{100, 4}, {500, 0}, {300, 2}, {150, 4}, {450, 1}, {0, 4}, {900, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(timeline_target(c.x, track, 5, 2), std::optional<std::size_t>(c.want)) << c.x;
    // With no track laid out yet there is nothing to measure against, so the current selection, 3,
    // comes back.
    EXPECT_EQ(timeline_target(300, std::nullopt, 5, 3), std::optional<std::size_t>(3));
    // A single commit is the answer wherever the pointer is, and an empty list has no answer. Both
    // would otherwise make the scale between first and last commit zero or negative.
    EXPECT_EQ(timeline_target(300, track, 1, 0), std::optional<std::size_t>(0));
    EXPECT_FALSE(timeline_target(300, track, 0, 0));
}

struct HistoryWindow : kiv::test::WorkspaceWindow {
    kiv::test::Scratch s;
    fs::path repo;
    HistoryWindow() {
        repo = fs::canonical(init_repo(s.path() / "r"));
        // Commit c1 writes v1, c2 writes v2 and c3 writes v3, so entry 0 is c3 and entry 2 is c1.
        for (int i = 1; i <= 3; ++i) {
            write_file(repo / "a.txt", "v" + std::to_string(i) + "\n");
            commit_all(repo, "c" + std::to_string(i));
        }
        open(repo);
        // The repository is found some time after the workspace opens. Waiting here lets the tests
        // dispatch the toggle at once; the 20 seconds are an upper bound, not a delay.
        t.run_until([&] { return ws().repo().has_value(); }, std::chrono::seconds(20));
    }
    // Searches the tabs of all panes and returns the first history tab, whichever file it belongs
    // to, or none.
    std::optional<gui::Entity<HistoryView>> view() {
        for (const auto& pane : ws().root().panes())
            for (const auto& tab : pane.read(app()).items)
                if (auto v = tab.item.as<HistoryView>())
                    return v;
        return std::nullopt;
    }
    // Dereferences the result of view() unchecked, so a history tab must be open before this or
    // settle() is called.
    const HistoryView& read() { return view()->read(app()); }
    // Runs what is queued, waits for loading to end, then runs the queue again so that work set
    // off by the end of the load is done before a test looks.
    void settle() {
        t.run_until_parked();
        t.run_until([&] { return !read().loading(); }, std::chrono::seconds(20));
        t.run_until_parked();
    }
    void open_file(const fs::path& p) {
        update([&](Workspace& w, gui::Window& win, gui::Context<Workspace>& c) {
            w.open_file_with(p, OpenTarget{}, std::nullopt, win, c);
        });
        // The toggle works on the file of the active tab's editor, so returning before that editor
        // exists would make the next dispatch refuse.
        t.run_until([&] { return ws().active_tab_editor(app()).has_value(); },
                    std::chrono::seconds(20));
    }
};

TEST(HistoryViewWindow, RefusesWithoutAnEditorAFileOrARepository) {
    HistoryWindow f;
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Open a file first"});
    // The new file has an editor but no path yet, which leads to the second refusal. Toasts add
    // up, so the check after it looks at the last one.
    f.dispatch<kiv::actions::workspace::NewFile>();
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    EXPECT_EQ(f.toasts().back(), "Save the file first");
}

TEST(HistoryViewWindow, LoadsNavigatesAndReusesTheTab) {
    HistoryWindow f;
    f.open_file(f.repo / "a.txt");
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    ASSERT_TRUE(f.view());
    f.settle();
    ASSERT_EQ(f.read().entries().size(), 3u);
    EXPECT_EQ(f.read().selected(), 0u);
    // Opening the tab shows the newest commit by itself, which accounts for the first show.
    EXPECT_EQ(HistoryViewDriver::shows_started(f.read()), 1u);
    EXPECT_FALSE(f.t.find_text(f.w, "1 of 3 (newest first)").empty());

    auto v = *f.view();
    v.update(f.app(), [](HistoryView& h, gui::Context<HistoryView>& c) {
        h.newer(c); // already the newest: nothing starts
        h.newest(c);
    });
    EXPECT_EQ(HistoryViewDriver::shows_started(f.read()), 1u);
    // The selection goes from 0 to 1 to 2, and the third step finds no older commit and starts
    // nothing. Two new shows bring the count from 1 to 3.
    v.update(f.app(), [](HistoryView& h, gui::Context<HistoryView>& c) {
        h.older(c);
        h.older(c);
        h.older(c);
    });
    EXPECT_EQ(f.read().selected(), 2u);
    EXPECT_EQ(HistoryViewDriver::shows_started(f.read()), 3u);
    f.settle();
    // Only the last show lands: the oldest commit, shown as an addition.
    const auto& source = f.read().diff_view().read(f.app()).source();
    const auto* snapshot = std::get_if<kiv::review::diff_view::SnapshotSource>(&source);
    ASSERT_TRUE(snapshot);
    // The oldest commit has no earlier text of the file, so the old side is empty rather than an
    // empty string.
    EXPECT_FALSE(snapshot->old_text);
    EXPECT_EQ(snapshot->new_text, std::optional<std::string>("v1\n"));
    EXPECT_NE(snapshot->title.find("c1"), std::string::npos);

    // The keys of the view: left is older, right newer.
    gui::FocusHandle focus = f.read().focus_handle();
    // Keystrokes go to the focused element, so the view must take the focus before its keys can be
    // tried.
    f.update([&](Workspace&, gui::Window& win, gui::Context<Workspace>&) { focus.focus(win); });
    f.t.keystrokes(f.w, "right");
    f.t.run_until_parked();
    EXPECT_EQ(f.read().selected(), 1u);
    // Home means the left end of the timeline, which is the oldest commit: the selection goes from
    // 1 back to 2, not to 0.
    f.t.keystrokes(f.w, "home");
    f.t.run_until_parked();
    EXPECT_EQ(f.read().selected(), 2u);

    // Asking again for the same file brings back its tab.
    f.open_file(f.repo / "a.txt");
    // Counted with the editor tab in front again, so that an equal count afterwards means the
    // toggle added no tab.
    const std::size_t tabs = f.ws().active_pane().read(f.app()).items.size();
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    EXPECT_EQ(f.ws().active_pane().read(f.app()).items.size(), tabs);
    EXPECT_TRUE(f.ws().active_pane().read(f.app()).active_item()->item.as<HistoryView>());
}

// With the change below focused, Left and Right still step through the commits: the change
// takes them only where its code is too narrow to wrap and scrolls sideways.
TEST(HistoryViewWindow, LeftAndRightStepTheCommitsFromTheFocusedChange) {
    HistoryWindow f;
    f.open_file(f.repo / "a.txt");
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    f.settle();
    ASSERT_EQ(f.read().entries().size(), 3u);
    // This is the focus of the change inside the tab, not that of the history view, so the keys
    // have to get past the change to step the commits.
    gui::FocusHandle focus = f.read().diff_view().read(f.app()).focus_handle();
    f.update([&](Workspace&, gui::Window& win, gui::Context<Workspace>&) { focus.focus(win); });
    f.t.run_until_parked();
    f.t.keystrokes(f.w, "left");
    f.settle();
    EXPECT_EQ(f.read().selected(), 1u);
    f.t.keystrokes(f.w, "right");
    f.settle();
    EXPECT_EQ(f.read().selected(), 0u);
}

// A read that failed is said; the next show that succeeds takes the message away again.
TEST(HistoryViewWindow, AShowThatSucceedsClearsTheLastShowsError) {
    HistoryWindow f;
    f.open_file(f.repo / "a.txt");
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    f.settle();
    ASSERT_EQ(f.read().entries().size(), 3u);
    auto v = *f.view();
    v.update(f.app(), [](HistoryView& h, gui::Context<HistoryView>& c) {
        // The entry is altered after the log has loaded, so the list is intact and just the show
        // of c1 fails. A name that was merely absent would give an addition, not an error.
        HistoryViewDriver::entries(h)[2].path = "../outside.txt"; // git refuses to read it
        h.oldest(c);
    });
    f.settle();
    ASSERT_TRUE(f.read().error());
    v.update(f.app(), [](HistoryView& h, gui::Context<HistoryView>& c) { h.newest(c); });
    f.settle();
    // The message after the check is evaluated when the check fails, so the error is not
    // dereferenced when there is none.
    EXPECT_FALSE(f.read().error()) << *f.read().error();
    EXPECT_NE(f.read().status_text().find("c3"), std::string::npos) << f.read().status_text();
}

TEST(HistoryViewWindow, DraggingTheThumbFollowsThePointerBeyondTheTrack) {
    HistoryWindow f;
    f.open_file(f.repo / "a.txt");
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    f.settle();
    const auto track = HistoryViewDriver::timeline_bounds(f.read());
    ASSERT_TRUE(track);
    // The newest commit is selected, so the thumb sits at the right end of the track.
    const gui::Point thumb{track->origin.x + track->size.width, track->origin.y + 12};
    // The drag ends 50 left of the track and 40 below its start. The position is held to the left
    // end, index 2, and the move downwards does not break off the drag.
    f.t.drag(f.w, thumb, {track->origin.x - 50, thumb.y + 40});
    f.t.run_until_parked();
    EXPECT_EQ(f.read().selected(), 2u);
    // A press in the middle of the track picks the middle commit.
    f.t.click(f.w, {track->origin.x + track->size.width / 2, thumb.y});
    f.t.run_until_parked();
    EXPECT_EQ(f.read().selected(), 1u);
}

TEST(HistoryViewWindow, RepositoryMovedToTheTrash) {
    HistoryWindow f;
    f.open_file(f.repo / "a.txt");
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    f.settle();
    f.update([&](Workspace& w, gui::Window&, gui::Context<Workspace>& c) {
        // No new location is given, which the view reports as a move to the Trash. Its state
        // changes within this call, so the checks need no settling.
        w.relocate_repository_views(f.repo, std::nullopt, c);
    });
    EXPECT_EQ(f.read().status_text(), "Repository moved to Trash");
    EXPECT_TRUE(f.read().entries().empty());
}

// A file git does not know shows its message alone: no nameless, empty "added" file below it.
// A file with history shows its newest commit's change there.
TEST(HistoryViewWindow, OnlyACommitOfTheListIsShownBelowTheTimeline) {
    HistoryWindow f;
    // The log succeeds here and is empty, which is a different case from a log that fails.
    write_file(f.repo / "new.txt", "not committed\n");
    f.open_file(f.repo / "new.txt");
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    f.settle();
    EXPECT_EQ(f.read().status_text(), "No history for this file");
    EXPECT_TRUE(f.t.find_text(f.w, "Mark reviewed").empty());
    EXPECT_TRUE(f.t.find_text(f.w, "added").empty());
    EXPECT_TRUE(f.t.find_text(f.w, "1 file").empty());

    f.open_file(f.repo / "a.txt");
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    f.settle();
    // Finding this text proves that the change does draw it, so its absence above means something.
    // The wait is for the text itself because view() may still return the tab of new.txt, and
    // settling then says nothing about a.txt.
    f.t.run_until([&] { return !f.t.find_text(f.w, "Mark reviewed").empty(); },
                  std::chrono::seconds(20));
    EXPECT_FALSE(f.t.find_text(f.w, "Mark reviewed").empty());
}

// Opens the file history of `file` in `repo` and waits for its log.
gui::Entity<HistoryView> open_history(kiv::test::WorkspaceWindow& f, const fs::path& repo,
                                      const fs::path& file) {
    // The order matters: the repository must be known and the file's editor active before the
    // toggle, and the status is worth reading only once the load has ended.
    f.open(repo);
    f.t.run_until([&] { return f.ws().repo().has_value(); }, std::chrono::seconds(20));
    f.update([&](Workspace& w, gui::Window& win, gui::Context<Workspace>& c) {
        w.open_file_with(file, OpenTarget{}, std::nullopt, win, c);
    });
    f.t.run_until([&] { return f.ws().active_tab_editor(f.app()).has_value(); },
                  std::chrono::seconds(20));
    f.dispatch<kiv::actions::workspace::ToggleFileHistory>();
    std::optional<gui::Entity<HistoryView>> view;
    for (const auto& tab : f.ws().active_pane().read(f.app()).items)
        if (auto v = tab.item.as<HistoryView>())
            view = v;
    EXPECT_TRUE(view);
    f.t.run_until([&] { return !view->read(f.app()).loading(); }, std::chrono::seconds(20));
    f.t.run_until_parked();
    return *view;
}

// In a repository without a commit git's log refuses: the status line gives git's reason, not
// the log's whole command line.
TEST(HistoryViewWindow, AFailingLogShowsGitsReason) {
    kiv::test::Scratch s;
    fs::path repo = fs::canonical(init_repo(s.path() / "empty"));
    write_file(repo / "a.txt", "a\n");
    kiv::test::WorkspaceWindow f;
    auto view = open_history(f, repo, repo / "a.txt");
    const std::string shown = view.read(f.app()).status_text();
    EXPECT_TRUE(shown.starts_with("fatal: ")) << shown;
    EXPECT_NE(shown.find("does not have any commits yet"), std::string::npos) << shown;
    // This is an argument of the log command, so finding it on screen would mean the command line
    // was shown.
    EXPECT_TRUE(f.t.find_text(f.w, "--format=").empty());
    EXPECT_FALSE(f.t.find_text(f.w, shown).empty());
}

// A git whose log answers with a whole file's worth of error: the status line is one bounded
// line of it, the rest in the log.
TEST(HistoryViewWindow, AnOversizedLogErrorShowsOneBoundedLine) {
    for (const auto& [shape, answer] : kiv::test::outside_messages("fatal: ")) {
        SCOPED_TRACE(shape);
        kiv::test::Scratch s;
        fs::path repo = fs::canonical(init_repo(s.path() / "r"));
        write_file(repo / "a.txt", "a\n");
        commit_all(repo, "first");
        // The script prints the answer from a file, so its bytes need no quoting for the shell.
        write_file(s.path() / "answer", answer);
        // Only log commands get the canned error, with 128, git's exit code for fatal errors.
        // Others pass to the real git, so the repository is still found.
        kiv::test::write_script(s.path() / "bin" / "git",
                                "case \" $* \" in\n  *' log '*)\n    cat '" +
                                    (s.path() / "answer").string() +
                                    "' >&2\n    exit 128 ;;\nesac\nexec /usr/bin/git \"$@\"\n");
        // The path is set after the commits above, which use the real git, and before the window
        // exists, so that its git calls meet the script.
        kiv::test::ScopedEnv path("PATH", (s.path() / "bin").string() + ":/usr/bin:/bin");
        kiv::test::WorkspaceWindow f;
        auto view = open_history(f, repo, repo / "a.txt");
        const std::string shown = view.read(f.app()).status_text();
        kiv::test::expect_one_bounded_line(shown, "fatal: ");
        // A prefix is enough, as the line on screen may be cut shorter than the status text.
        EXPECT_FALSE(f.t.find_text(f.w, shown.substr(0, 20)).empty());
    }
}

} // namespace
