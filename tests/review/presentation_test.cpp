// The drawn review diff view on the test platform: header, rows, keys of the action table, the
// options menu, comments and drafts, notes export and the side panels.
#include "config/keymap.h"
#include "review/controls.h"
#include "review/diff_view.h"
#include "workspace/diff_view_item.h"

#include "support/git_repo.h"
#include "support/side_by_side.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

using namespace kiv::review::diff_view;
using kiv::test::commit_all;
using kiv::test::write_file;
namespace fs = std::filesystem;

// Collects the events a DiffView emits, in the order they arrive. The subscription is held beside
// the list it fills, so listening lasts as long as this entity does.
struct Catcher {
    std::vector<DiffViewEvent> events;
    gui::Subscription subscription;
};

// The common path of these tests: write a repository, call `open()`, which builds the view and
// waits for its load, then drive it with `keys()`, `act()` or clicks and read the result through
// `view()`, `shows()` and `notices()`. A test may call `open()` more than once: `w` and `catcher`
// are then replaced, while the repository and what was saved for it carry over to the next view.
struct Presentation : ::testing::Test {
    kiv::test::Scratch scratch;
    // Initialised from `scratch`, so it has to stay declared after it: members are built in
    // declaration order.
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    gui::TestApp t;
    // Empty until `open()` has run. `view()`, `keys()`, `shows()` and `act()` all go through it,
    // so none of them may be called earlier.
    gui::WindowRef<DiffView> w;
    // The review's own id, above the ids of everything it draws.
    gui::ElementId review_id() { return gui::ElementId("review", w.root(t.app())->id().key()); }
    gui::Entity<Catcher> catcher;

    // Installs the key table with no user keys, before a window exists, so the strokes the tests
    // send are resolved by the default bindings.
    Presentation() { (void)kiv::keymap::install(kiv::keymap::UserKeys{}, t.app()); }

    // Opens a trusted view on `source`, subscribes a new catcher to it and waits until it has
    // settled. The repository has to be in the wanted state before the call; a later change on
    // disk needs a refresh or another `open()`.
    void open(DiffSource source, gui::Size size = {1000, 700}) {
        w = t.open_window<DiffView>(size, [&](gui::Window& win, gui::App& app) {
            auto v = app.make<DiffView>([&](gui::Context<DiffView>& cx) {
                return DiffView::with_trust(repo, source, true, cx);
            });
            // Key strokes go to what has the focus. Without this `keys()` would not reach the
            // view's bindings.
            v.read(app).focus_handle().focus(win);
            return v;
        });
        gui::Entity<DiffView> v = *w.root(t.app());
        // The view exists before the catcher does, so an event emitted while the window is being
        // built is not recorded. The notices the tests compare come from later actions.
        catcher = t.app().update([&](gui::App& app) {
            return app.make<Catcher>([&](gui::Context<Catcher>& cx) {
                Catcher c;
                c.subscription = cx.template subscribe<DiffViewEvent>(
                    v, [](Catcher& me, const gui::Entity<DiffView>&, const DiffViewEvent& e,
                          gui::Context<Catcher>&) { me.events.push_back(e); });
                return c;
            });
        });
        settle();
    }
    const DiffView& view() { return w.root(t.app())->read(t.app()); }
    // Waits for three things: no load running, no index operation running and, if a diff was
    // loaded, its enriched form. A load that failed leaves `loaded()` empty and settles as well,
    // which the tests of failed loads depend on. On a timeout the assertion marks the test failed
    // but leaves only this helper.
    void settle() {
        ASSERT_TRUE(t.run_until(
            [&] {
                return !view().loading() && !view().index_busy() &&
                       (!view().loaded() || view().loaded()->enriched);
            },
            std::chrono::seconds(20)));
        // The condition can turn true while tasks are still queued. Draining them lets the tests
        // read a drawn state that no longer changes under them.
        t.run_until_parked();
    }
    // Strokes are separated by blanks and sent in order: "] down" is two keys. The queue is
    // drained once, after the last of them, so a test that needs the state between two keys makes
    // two calls.
    void keys(std::string_view strokes) {
        t.keystrokes(w, strokes);
        t.run_until_parked();
    }
    // Searches what is drawn in the window, not the model. A row scrolled out of sight is not
    // found even though `rows()` holds it.
    bool shows(std::string_view text) { return !t.find_text(w, text).empty(); }
    // The messages of the Notice events since the last `open()`, oldest first. The list is not
    // cleared between steps, so `back()` is the newest message and the size counts them all.
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& e : catcher.read(t.app()).events)
            if (const auto* n = std::get_if<Notice>(&e))
                out.push_back(n->message);
        return out;
    }
    // Runs `f` inside one update of the view and then drains the queue, so work it started in the
    // background has finished on return. Tests that have to look before that work runs call
    // `w.update` themselves.
    template <class F> void act(F&& f) {
        (void)w.update(t.app(), [&](DiffView& v, gui::Window& win, gui::Context<DiffView>& cx) {
            f(v, win, cx);
        });
        t.run_until_parked();
    }
    // Two files, each with one changed line in the middle of ten.
    void two_files() {
        std::string text;
        for (int i = 1; i <= 10; ++i)
            text += "line " + std::to_string(i) + "\n";
        write_file(repo / "a.txt", text);
        write_file(repo / "b.txt", text);
        // The commit has to come before the edits: it is the state the diff compares with.
        commit_all(repo, "first");
        std::string changed = text;
        changed.replace(changed.find("line 5"), 6, "LINE 5");
        write_file(repo / "a.txt", changed);
        write_file(repo / "b.txt", changed);
    }
};

TEST_F(Presentation, MarksAreSavedOffTheUiThreadAndTheNewestEndsOnDisk) {
    two_files();
    open(LocalSource{});
    ASSERT_TRUE(view().loaded() && view().loaded()->store);
    const fs::path file = view().loaded()->store->path;
    // Read before the marks are made, to show below that the update itself writes nothing.
    const std::string before = kiv::test::read_file(file);
    (void)w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        // Three marks in one update, each asking for a save. a.txt is marked and unmarked again,
        // so b.txt alone remains. A save of an earlier state that landed last would leave a.txt in
        // the file.
        v.toggle_file_reviewed("a.txt", cx);
        v.toggle_file_reviewed("b.txt", cx);
        v.toggle_file_reviewed("a.txt", cx);
    });
    EXPECT_EQ(kiv::test::read_file(file), before) << "the marks wait for the pool";
    t.run_until_parked();
    EXPECT_EQ(view().state().row_model().reviewed_files(), std::set<std::string>{"b.txt"});
    // The file is compared with the model as it is now, so it must hold the newest of the three
    // states and not merely one of them.
    EXPECT_EQ(kiv::test::read_file(file),
              kiv::review::progress::serialize(view().state().row_model().progress()));
    EXPECT_TRUE(notices().empty());
}

// A save that fails must not lose the mark: it stays in the model, the user is told once, and the
// next mark writes the whole progress again.
TEST_F(Presentation, AFailedSaveIsToldAndTheNextMarkSavesAgain) {
    two_files();
    open(LocalSource{});
    const fs::path file = view().loaded()->store->path;
    fs::remove(file);
    // A folder where the file belongs: the rename fails.
    fs::create_directories(file / "inside");
    act([](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        v.toggle_file_reviewed("a.txt", cx);
    });
    // Saves to the same blocked path directly to learn the error's text. The expected notice is
    // built from it, so the test does not depend on how the system words the failure.
    kiv::review::progress::Store direct;
    direct.path = file;
    const kiv::Status failed = direct.save(view().state().row_model().progress());
    ASSERT_FALSE(failed);
    EXPECT_EQ(notices(), std::vector<std::string>{"Could not save review progress: " +
                                                  failed.error().message()});
    // The mark is kept in memory although it did not reach the disk.
    EXPECT_EQ(view().state().row_model().reviewed_files(), std::set<std::string>{"a.txt"});
    // Clears the obstacle, folder and content, so that the next save can put its file there.
    fs::remove_all(file);
    act([](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        v.toggle_file_reviewed("b.txt", cx);
    });
    // Still the one notice of the first failure: the second save raised none. The file then equals
    // the full progress, so it holds a.txt's mark as well as b.txt's.
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_EQ(kiv::test::read_file(file),
              kiv::review::progress::serialize(view().state().row_model().progress()));
}

TEST_F(Presentation, TheProgramsEndWritesAMarkStillQueued) {
    two_files();
    open(LocalSource{});
    const fs::path file = view().loaded()->store->path;
    (void)w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        v.toggle_file_reviewed("a.txt", cx);
    });
    // Called straight after the update, with no drain between, so the mark has not been written by
    // the pool yet. The file is read right after the call, so the queued save must have been
    // written by the time it returns.
    EXPECT_TRUE(kiv::review::progress::write_all_queued().empty());
    EXPECT_EQ(kiv::test::read_file(file),
              kiv::review::progress::serialize(view().state().row_model().progress()));
    EXPECT_EQ(view().state().row_model().reviewed_files(), std::set<std::string>{"a.txt"});
}

TEST_F(Presentation, TheHeaderRowsAndFileListAreDrawn) {
    two_files();
    open(LocalSource{});
    EXPECT_TRUE(shows("Uncommitted changes"));
    // From `two_files()`: one line replaced in each of two files gives two added, two removed and
    // two hunks, none of them reviewed yet.
    EXPECT_TRUE(shows("2 files \u00b7 +2 \u22122 \u00b7 0/2 hunks reviewed"));
    EXPECT_TRUE(shows("Every change to tracked files. New files appear in Unstaged."));
    EXPECT_TRUE(shows("Mark reviewed")); // the file header's pill
    EXPECT_TRUE(shows("@@ -2,7 +2,7 @@ "));
    EXPECT_TRUE(shows("LINE 5"));
    // The path of element ids leads to row 1 of the file list, which is the second file. Its
    // bounds exist only if the list was drawn that far.
    EXPECT_TRUE(
        t.bounds_of(w, {review_id(), "diff-files", "diff-file-rows", {"df", 1}}).has_value());
    // Split layout: the removed line on the left, the added one on the right, one row.
    auto removed = t.find_text(w, "line 5");
    auto added = t.find_text(w, "LINE 5");
    ASSERT_FALSE(removed.empty());
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(removed[0].bounds.origin.y, added[0].bounds.origin.y);
    EXPECT_LT(removed[0].bounds.origin.x, added[0].bounds.origin.x);
}

TEST_F(Presentation, AFailedFirstLoadDoesNotSayItIsLoading) {
    // No commit yet: there is no HEAD to diff against.
    write_file(repo / "a.txt", "a\n");
    open(LocalSource{});
    // The failed load has ended with an error and no diff. The header must then show neither a
    // loading text nor a count of hunks, while the title, which comes from the source, stays.
    ASSERT_TRUE(view().error().has_value());
    EXPECT_FALSE(view().loaded());
    EXPECT_FALSE(shows("Loading diff\u2026"));
    EXPECT_FALSE(shows("loading\u2026"));
    EXPECT_FALSE(shows("hunks reviewed"));
    EXPECT_TRUE(shows("Uncommitted changes"));
}

// The body gives git's reason for the failure; the diff's command line and git's usage advice
// stay in the error the view keeps.
TEST_F(Presentation, AFailedLoadShowsGitsReasonAlone) {
    write_file(repo / "a.txt", "a\n");
    open(LocalSource{});
    ASSERT_TRUE(view().error().has_value());
    // The stored error begins with the command that was run. The checks below show that the body
    // leaves this part out and draws git's own "fatal:" line.
    EXPECT_TRUE(view().error()->starts_with("git diff ")) << *view().error();
    EXPECT_TRUE(shows("fatal: ambiguous argument 'HEAD': unknown revision or path not in the "
                      "working tree."));
    EXPECT_FALSE(shows("--find-renames"));
    EXPECT_FALSE(shows("Use '--' to separate paths from revisions"));
}

TEST_F(Presentation, OnlyVisibleRowsAreBuilt) {
    std::string text;
    for (int i = 1; i <= 3000; ++i)
        text += "row " + std::to_string(i) + "\n";
    // The file is committed empty, so all 3000 lines are additions in one hunk. With the file and
    // hunk headers the model has more than 3000 rows, far more than a window 700 high can show.
    write_file(repo / "big.txt", "");
    commit_all(repo, "first");
    write_file(repo / "big.txt", text);
    open(LocalSource{});
    EXPECT_GT(view().rows().size(), 3000u);
    EXPECT_TRUE(shows("row 3"));
    EXPECT_FALSE(shows("row 2999"));
    // Far more than the height of the content, so the list stops at its end and the last row comes
    // into sight.
    t.scroll(w, {500, 400}, gui::PixelDelta{0, -1e6f});
    t.run_until_parked();
    EXPECT_TRUE(shows("row 3000"));
    // The first row in view is read from the view's own list state. An index over 2900 out of
    // somewhat more than 3000 rows shows that the wheel moved that state and not just the picture.
    EXPECT_GT(view().state().list_state().logical_top().item, 2900u)
        << "the model learns the scroll";
}

// One walk through the keys in which each step starts from the active row the step before left
// behind. Reordering them changes what later keys act on: "v" at the end marks b.txt because "{"
// had moved to that file's header.
TEST_F(Presentation, KeysOfTheActionTableReachTheView) {
    two_files();
    open(LocalSource{});
    keys("]");
    ASSERT_TRUE(view().rows()[view().active()].as<Row::Hunk>());
    keys("a");
    EXPECT_EQ(view().state().row_model().progress().hunks.size(), 1u);
    EXPECT_TRUE(shows("1/2 hunks reviewed"));
    // The reviewed hunk folds to a row of another kind and stays the active one, so the next "]"
    // starts from it.
    EXPECT_TRUE(view().rows()[view().active()].as<Row::ReviewedHunk>());
    keys("]"); // the next unreviewed hunk, in the second file
    ASSERT_TRUE(view().rows()[view().active()].as<Row::Hunk>());
    EXPECT_EQ(view().rows()[view().active()].as<Row::Hunk>()->file, 1u);
    // From a hunk "{" goes to the header of the same file, still file 1.
    keys("{");
    EXPECT_EQ(view().rows()[view().active()].as<Row::File>()->file, 1u);
    keys("t");
    EXPECT_TRUE(view().state().layout().unified());
    keys("f");
    EXPECT_FALSE(view().state().layout().show_file_list());
    EXPECT_FALSE(t.bounds_of(w, {review_id(), "diff-files"}).has_value());
    keys("s"); // the symbols list brings the side panel back
    EXPECT_TRUE(view().state().layout().show_file_list());
    EXPECT_TRUE(view().state().layout().show_symbols());
    keys("v");
    // a.txt is absent although its only hunk was marked with "a": the progress keeps marks on
    // hunks apart from marks on files.
    EXPECT_EQ(view().state().row_model().reviewed_files(), std::set<std::string>{"b.txt"});
}

TEST_F(Presentation, TheOptionsMenuWrapsAndDispatchesLikeTheKey) {
    two_files();
    open(LocalSource{});
    keys(",");
    // The menu takes the arrow and enter keys from here on, so the test first makes sure it is
    // open.
    ASSERT_TRUE(view().state().layout().options_open());
    EXPECT_EQ(controls::options(view()).size(), 8u); // no Markdown file: no rendered row
    EXPECT_TRUE(shows("Export notes"));
    // Eight entries have indexes 0 to 7. From 0 "up" wraps to 7, and from 7 "down" wraps back to
    // 0.
    keys("up");
    EXPECT_EQ(view().state().layout().options_index(), 7u);
    keys("down");
    EXPECT_EQ(view().state().layout().options_index(), 0u);
    keys("enter"); // "Split diff"
    EXPECT_FALSE(view().state().layout().options_open());
    EXPECT_TRUE(view().state().layout().unified());
    // Closing the menu hands the focus back to the view. Otherwise the single-letter keys would
    // stop working after a choice.
    EXPECT_TRUE(view().focus_handle().is_focused(t.window(w)));
}

TEST_F(Presentation, AKeyForAClosedOptionsMenuDispatchesNothing) {
    two_files();
    open(LocalSource{});
    keys(",");
    keys("escape");
    ASSERT_FALSE(view().state().layout().options_open());
    // The handler is called directly, since with the menu closed the key table need not lead
    // there. If the closed menu still took "down", "enter" would run the second entry and hide the
    // file list.
    act([](DiffView& v, gui::Window& win, gui::Context<DiffView>& cx) {
        (void)controls::options_key(v, "down", win, cx);
        (void)controls::options_key(v, "enter", win, cx); // "File list" had it moved
    });
    settle();
    EXPECT_TRUE(view().state().layout().show_file_list());
    keys(",");
    EXPECT_EQ(view().state().layout().options_index(), 0u) << "the menu opens at its first entry";
}

// Follows one note from the composer to its end: blank text refused, text saved as a draft, shown
// as pending, exported to the clipboard and deleted. The later steps need the single draft made
// here.
TEST_F(Presentation, ACommentBecomesADraftAndTheNotesAreCopied) {
    two_files();
    open(LocalSource{});
    // The first "]" reaches a.txt's hunk and "down" leaves its header; the next "]" then goes on
    // to the hunk of b.txt.
    keys("] down");
    keys("]"); // a hunk header: its first changed line takes the comment
    keys("c");
    ASSERT_TRUE(view().state().composing());
    EXPECT_TRUE(shows("Leave a comment\u2026"));
    // Only blanks: saving is refused and the composer stays open, so the user can go on typing.
    t.type(w, "   ");
    keys("ctrl-enter");
    EXPECT_TRUE(view().drafts().empty()) << "a blank comment is not saved";
    ASSERT_TRUE(view().state().composing());
    t.type(w, "Why upper case?");
    t.run_until_parked();
    keys("ctrl-enter");
    ASSERT_EQ(view().drafts().size(), 1u);
    EXPECT_FALSE(view().state().composing());
    const auto& draft = view().drafts()[0];
    EXPECT_EQ(draft.path, "b.txt");
    EXPECT_EQ(draft.side, "LEFT"); // the removed line comes first
    EXPECT_EQ(draft.line, 5u);
    // The stored body lacks the three blanks typed before the text.
    EXPECT_EQ(draft.body, "Why upper case?");
    EXPECT_EQ(notices().back(), "Note saved; e copies every note as Markdown");
    EXPECT_TRUE(shows("Why upper case?"));
    EXPECT_TRUE(shows("Pending"));
    // The workspace sees the view through this wrapper; an unsaved set of drafts must show there
    // as a dirty item.
    kiv::workspace::Item item = kiv::workspace::Item::of(*w.root(t.app()));
    EXPECT_TRUE(item.is_dirty(t.app())) << "closing a view with drafts asks first";
    keys("e");
    ASSERT_TRUE(t.clipboard());
    EXPECT_EQ(t.clipboard()->text(),
              std::optional<std::string>("# Review notes on uncommitted changes\n\n## b.txt\n\n"
                                         "- line 5: `line 5`\n  Why upper case?\n"));
    EXPECT_EQ(notices().back(), "Copied 1 note as Markdown");
    // The draft's card deletes it.
    act([](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.remove_draft(0, cx); });
    EXPECT_TRUE(view().drafts().empty());
    // With no drafts left the key gives a hint instead of a count.
    keys("e");
    EXPECT_EQ(notices().back(), "No notes yet; c adds one on the current line");
}

TEST_F(Presentation, EscapeClosesOnlyTheComposer) {
    two_files();
    open(LocalSource{});
    keys("] c");
    ASSERT_TRUE(view().state().composing());
    // Escape belongs to the composer while it is open. It must close that alone and return the
    // focus to the view, since until then "t" would be typed as text.
    keys("escape");
    EXPECT_FALSE(view().state().composing());
    EXPECT_TRUE(view().focus_handle().is_focused(t.window(w)));
    // The single-letter keys work again.
    keys("t");
    EXPECT_TRUE(view().state().layout().unified());
}

// A long line in the comment editor wraps inside its box, which grows to show every row.
TEST_F(Presentation, TheCommentEditorGrowsWithItsWrappedRows) {
    two_files();
    open(LocalSource{});
    keys("] c");
    std::string words;
    // Forty words and a closing "zulu" are far too wide for one row of the editor. Finding both
    // ends drawn shows that no row is scrolled away or cut off.
    for (int i = 0; i < 40; ++i)
        words += "word" + std::to_string(i) + " ";
    t.type(w, words + "zulu");
    t.run_until_parked();
    auto first = t.find_text(w, "word0 ");
    auto last = t.find_text(w, "zulu");
    ASSERT_EQ(first.size(), 1u) << "the first row is in sight";
    ASSERT_EQ(last.size(), 1u);
    // More than 5 below the first word means a later row; a smaller difference could be mere
    // placement within one row.
    EXPECT_GT(last[0].bounds.origin.y, first[0].bounds.origin.y + 5);
}

// A saved note shows its lines as they were written, one under the other.
TEST_F(Presentation, ANoteKeepsItsLines) {
    two_files();
    open(LocalSource{});
    keys("] c");
    t.type(w, "First line of the note");
    // In the composer enter starts a new line and ctrl-enter saves, so the body holds a line break
    // between the two texts.
    keys("enter");
    t.type(w, "second line of it");
    t.run_until_parked();
    keys("ctrl-enter");
    ASSERT_EQ(view().drafts().size(), 1u);
    EXPECT_EQ(view().drafts()[0].body, "First line of the note\nsecond line of it");
    auto first = t.find_text(w, "First line of the note");
    auto second = t.find_text(w, "second line of it");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_GT(second[0].bounds.origin.y, first[0].bounds.origin.y + 5);
}

// A note whose line is no longer a change (taken back, or committed with its whole file) stays in
// sight as a note beyond the changes shown, under its file or before the first file.
TEST_F(Presentation, ANoteOnALineThatLeftTheDiffIsStillShown) {
    std::string text;
    for (int i = 1; i <= 20; ++i)
        text += "line " + std::to_string(i) + "\n";
    write_file(repo / "a.txt", text);
    write_file(repo / "b.txt", text);
    commit_all(repo, "first");
    std::string changed = text;
    changed.replace(changed.find("line 2\n"), 6, "LINE 2");
    changed.replace(changed.find("line 15\n"), 7, "LINE 15");
    write_file(repo / "a.txt", changed);
    std::string b = text;
    b.replace(b.find("line 4\n"), 6, "LINE 4");
    write_file(repo / "b.txt", b);
    open(LocalSource{});
    // Moves with the given keys, opens the composer there and saves `body`. The strokes continue
    // from the row the previous note left active, so the calls depend on their order.
    const auto note = [&](std::string_view hunk_keys, std::string_view body) {
        keys(hunk_keys);
        keys("c");
        t.type(w, body);
        t.run_until_parked();
        keys("ctrl-enter");
    };
    note("]", "About line two");
    note("] ] ]", "About line four");
    ASSERT_EQ(view().drafts().size(), 2u);
    EXPECT_EQ(view().drafts()[0].path, "a.txt");
    EXPECT_EQ(view().drafts()[1].path, "b.txt");

    // Line 2 of a.txt is taken back; b.txt is committed whole.
    std::string back = text;
    back.replace(back.find("line 15\n"), 7, "LINE 15");
    write_file(repo / "a.txt", back);
    // Naming the path commits b.txt only, so a.txt stays an uncommitted change.
    kiv::test::git(repo, {"commit", "-q", "-m", "b", "b.txt"});
    // The view is refreshed and not opened again: drafts live in the view, and the same ones have
    // to survive the new diff.
    act([](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.refresh(cx); });
    settle();
    ASSERT_EQ(view().loaded()->files.size(), 1u);
    EXPECT_TRUE(shows("About line two"));
    EXPECT_TRUE(shows("About line four"));
    EXPECT_TRUE(shows("Discussion on a.txt at line 2, beyond the changes shown"));
    EXPECT_TRUE(shows("Discussion on b.txt at line 4, beyond the changes shown"));
    // b.txt is no file of the diff: its note comes first; a.txt's follows a.txt's header.
    std::vector<std::size_t> threads;
    for (std::size_t i = 0; i < view().rows().size(); ++i)
        if (view().rows()[i].as<Row::Thread>())
            threads.push_back(i);
    ASSERT_EQ(threads.size(), 2u);
    // A note whose file has left the diff has no header to stand under, so it takes the very first
    // row.
    EXPECT_EQ(threads[0], 0u);
    EXPECT_EQ(view().rows()[threads[0]].as<Row::Thread>()->anchor.path, "b.txt");
    EXPECT_TRUE(view().rows()[threads[1] - 1].as<Row::File>());
    // Deleting the shown note takes it out of what a pull and the export count.
    auto remove = t.find_text(w, "Delete");
    ASSERT_EQ(remove.size(), 2u);
    // The first hit belongs to b.txt's note, the topmost row. That a.txt's draft is the one left
    // confirms it.
    t.click(w, remove[0].bounds.center());
    t.run_until_parked();
    ASSERT_EQ(view().drafts().size(), 1u);
    EXPECT_EQ(view().drafts()[0].path, "a.txt");
}

// A note whose line is not drawn (its hunk marked reviewed, its file collapsed or shown rendered)
// is listed where the line would be, headed by its line: it can be read, replied to, stepped to
// with "n" and deleted there.
TEST_F(Presentation, ANoteInAReviewedHunkACollapsedFileOrRenderedMarkdownIsListed) {
    // Written before `two_files()`, whose commit then takes in this first version too. The edit
    // two lines below is made after that commit and so becomes the change of doc.md.
    write_file(repo / "doc.md", "# Title\n\nOne paragraph.\n\nKept as is.\n");
    two_files();
    write_file(repo / "doc.md", "# Title\n\nAnother paragraph.\n\nKept as is.\n");
    open(LocalSource{});
    ASSERT_EQ(view().loaded()->files.size(), 3u);
    // Index of the row equal to `wanted`. If there is none the check fails without stopping the
    // test, and the number of rows is returned, which is no valid index.
    const auto row_of = [&](const Row& wanted) {
        const auto& rows = view().rows();
        const auto at = std::find(rows.begin(), rows.end(), wanted);
        EXPECT_NE(at, rows.end());
        return static_cast<std::size_t>(at - rows.begin());
    };
    // Activates the hunk by its row, not by stepping, so the place of the note does not depend on
    // where the last one left the active row.
    const auto note_on = [&](const Row& hunk, std::string_view body) {
        const std::size_t at = row_of(hunk);
        act([&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.set_active(at, cx); });
        keys("c");
        t.type(w, body);
        t.run_until_parked();
        keys("ctrl-enter");
    };
    note_on(Row{Row::Hunk{0, 0}}, "About line five");
    // Rendered Markdown has no hunk rows, so doc.md is switched to its source before hunk 0 of
    // file 2 can be looked up. The second "m" below renders it again.
    keys("m");
    note_on(Row{Row::Hunk{2, 0}}, "About the paragraph");
    ASSERT_EQ(view().drafts().size(), 2u);
    keys("m");
    ASSERT_TRUE(view().state().layout().rendered_markdown());
    EXPECT_TRUE(shows("Rendered \u00b7 1 changed block \u00b7 m for source"));
    EXPECT_TRUE(shows("About the paragraph"));
    EXPECT_TRUE(shows("Discussion on doc.md at old line 3"));

    // a.txt's hunk marked reviewed: its header, then the note.
    const std::size_t hunk = row_of(Row{Row::Hunk{0, 0}});
    act([&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.set_active(hunk, cx); });
    // The hunk folds to a single row, and its lines, with the place the note had, are gone. The
    // note must follow the folded row directly.
    keys("a");
    const std::size_t folded = row_of(Row{Row::ReviewedHunk{0, 0}});
    ASSERT_LT(folded + 1, view().rows().size());
    EXPECT_TRUE(view().rows()[folded + 1].as<Row::Thread>());
    EXPECT_TRUE(shows("About line five"));
    EXPECT_TRUE(shows("Discussion on a.txt at old line 5"));

    // a.txt collapsed as well: the note stays under its header, and "n" steps onto it.
    act([&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        // The change goes to the state, not through a method of the view, so the view has to be
        // told to draw again.
        v.state().toggle_collapsed_at(0);
        cx.notify();
    });
    ASSERT_EQ(view().state().row_model().collapsed(), std::set<std::string>{"a.txt"});
    ASSERT_TRUE(view().rows().at(1).as<Row::Thread>());
    EXPECT_TRUE(shows("About line five"));
    // Starts on the file's header in row 0, so "n" has exactly one row to go to reach the note in
    // row 1.
    act([&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.set_active(0, cx); });
    keys("n");
    EXPECT_EQ(view().active(), 1u);
    // A reply written there is shown there too.
    keys("c");
    // The editor opens below the note it answers: header, note, editor are rows 0, 1 and 2.
    EXPECT_TRUE(view().rows().at(2).as<Row::CommentEditor>());
    t.type(w, "And a second thought");
    t.run_until_parked();
    keys("ctrl-enter");
    ASSERT_EQ(view().drafts().size(), 3u);
    EXPECT_EQ(view().drafts()[2].side, "LEFT");
    EXPECT_EQ(view().drafts()[2].line, 5u);
    EXPECT_TRUE(shows("And a second thought"));
    // Deleting both takes the collapsed file's notes out of what counts.
    for (int i = 0; i < 2; ++i) {
        // Searched again in each round, because a deletion moves the rows below it. a.txt comes
        // before doc.md, so the first hit is one of its two notes both times.
        auto remove = t.find_text(w, "Delete");
        ASSERT_FALSE(remove.empty());
        t.click(w, remove[0].bounds.center());
        t.run_until_parked();
    }
    ASSERT_EQ(view().drafts().size(), 1u);
    EXPECT_EQ(view().drafts()[0].path, "doc.md");
    EXPECT_FALSE(view().rows().at(1).as<Row::Thread>());
}

} // namespace

namespace {

TEST_F(Presentation, AMarkdownFileIsDrawnRenderedWithItsChangedBlocks) {
    write_file(repo / "README.md", "# Title\n\nOne paragraph.\n\nKept as is.\n");
    commit_all(repo, "first");
    write_file(repo / "README.md", "# Title\n\nAnother paragraph.\n\nKept as is.\n");
    open(LocalSource{});
    // One entry more than without a Markdown file: the rendered view's entry, at index 3.
    EXPECT_EQ(controls::options(view()).size(), 9u);
    EXPECT_EQ(controls::options(view())[3].label, "Rendered Markdown");
    EXPECT_TRUE(shows("Rendered \u00b7 1 changed block \u00b7 m for source"));
    EXPECT_TRUE(shows("Another paragraph."));
    EXPECT_TRUE(shows("One paragraph."));
    // Split layout: old and new parts side by side; one column: stacked.
    auto old_part = t.find_text(w, "One paragraph.");
    auto new_part = t.find_text(w, "Another paragraph.");
    // Equal heights mean side by side. After "t" the old part must lie above the new one.
    EXPECT_EQ(old_part[0].bounds.origin.y, new_part[0].bounds.origin.y);
    keys("t");
    old_part = t.find_text(w, "One paragraph.");
    new_part = t.find_text(w, "Another paragraph.");
    EXPECT_LT(old_part[0].bounds.origin.y, new_part[0].bounds.origin.y);
    keys("m");
    EXPECT_FALSE(view().state().layout().rendered_markdown());
    EXPECT_FALSE(shows("m for source"));
    // The file's and the hunk's headers come before the source lines, so a line is expected in the
    // third or fourth row.
    EXPECT_TRUE(view().rows()[2].as<Row::Line>() || view().rows()[3].as<Row::Line>());
}

// A Markdown file of two changed paragraphs between two changed sources; the document's text
// before and after.
struct RenderedFixture {
    std::string doc, changed_doc;
};
RenderedFixture rendered_between_sources(const fs::path& repo) {
    std::string code;
    for (int i = 1; i <= 12; ++i)
        code += "value_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    RenderedFixture f;
    f.doc = "# Title\n\nOne paragraph.\n\n";
    for (int i = 1; i <= 10; ++i)
        f.doc += "Filler " + std::to_string(i) + ".\n\n";
    f.doc += "Last paragraph.\n";
    write_file(repo / "a.py", code);
    write_file(repo / "b.md", f.doc);
    write_file(repo / "c.py", code);
    commit_all(repo, "first");
    std::string changed = code;
    changed.replace(changed.find("value_6 = 6"), 11, "value_6 = 60");
    write_file(repo / "a.py", changed);
    write_file(repo / "c.py", changed);
    f.changed_doc = f.doc;
    // Both replacements search the text as it is at that moment. The first makes it longer, so an
    // offset taken from the original would miss the second paragraph.
    f.changed_doc.replace(f.changed_doc.find("One paragraph."), 14, "First paragraph.");
    f.changed_doc.replace(f.changed_doc.find("Last paragraph."), 15, "Final paragraph.");
    write_file(repo / "b.md", f.changed_doc);
    return f;
}

// The keys that step through hunks stop at a rendered Markdown file as at any other, and "a"
// marks all its hunks reviewed at once (it then folds to them, as a reviewed hunk does).
TEST_F(Presentation, HunkKeysReachARenderedMarkdownFile) {
    rendered_between_sources(repo);
    open(LocalSource{});
    ASSERT_EQ(view().loaded()->files[1].hunks.size(), 2u);
    auto active_row = [&] { return view().rows()[view().active()]; };
    // The first "]" stops at a.py's hunk, the second at the single rendered row that stands for
    // both hunks of b.md.
    keys("] ]");
    ASSERT_TRUE(active_row().as<Row::Rendered>());
    keys("a");
    EXPECT_EQ(view().state().row_model().progress().hunks.size(), 2u);
    for (const std::string& n : notices())
        EXPECT_NE(n, "Move onto a hunk first (] and [)");
    // The rows of reviewed hunks in file 1, b.md. Computed anew at each call, since marking and
    // reopening rebuild the rows.
    const auto folded = [&] {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < view().rows().size(); ++i)
            if (const auto* r = view().rows()[i].as<Row::ReviewedHunk>(); r && r->file == 1)
                out.push_back(i);
        return out;
    };
    ASSERT_EQ(folded().size(), 2u);
    keys("]");
    ASSERT_TRUE(active_row().as<Row::Hunk>());
    EXPECT_EQ(active_row().as<Row::Hunk>()->file, 2u);
    keys("[");
    ASSERT_TRUE(active_row().as<Row::Hunk>()) << "the reviewed file is stepped over";
    // Back from c.py the step passes b.md, whose hunks are both reviewed, and lands on a.py, which
    // is still open.
    EXPECT_EQ(active_row().as<Row::Hunk>()->file, 0u);
    // Reopening one of its hunks shows the file rendered again, and "a" reopens the rest.
    const std::size_t first_folded = folded()[0];
    act([&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        v.set_active(first_folded, cx);
    });
    keys("a");
    // Of the two marks one is left. Even so no folded row remains: with one hunk open again the
    // whole file is drawn rendered, including the hunk still marked.
    EXPECT_EQ(view().state().row_model().progress().hunks.size(), 1u);
    EXPECT_TRUE(folded().empty());
    EXPECT_TRUE(std::any_of(view().rows().begin(), view().rows().end(),
                            [](const Row& r) { return r.as<Row::Rendered>() != nullptr; }));
}

TEST_F(Presentation, RenderedMarkdownIsStyledAndMarksOnlyTheChangedBlock) {
    write_file(repo / "notes.md", "# Title\n\n- first item\n- second item\n\nOld words.\n");
    commit_all(repo, "first");
    write_file(repo / "notes.md", "# Title\n\n- first item\n- second item\n\nNew words.\n");
    open(LocalSource{});
    EXPECT_TRUE(shows("Rendered \u00b7 1 changed block \u00b7 m for source"));
    // Drawn, not the source: no heading or list markers as text, the heading larger.
    EXPECT_FALSE(shows("# Title"));
    EXPECT_FALSE(shows("- first item"));
    auto heading = t.find_text(w, "Title");
    auto item = t.find_text(w, "first item");
    ASSERT_FALSE(heading.empty());
    ASSERT_FALSE(item.empty());
    // The heading's text is drawn in a larger size, so its box is taller than that of a list item.
    EXPECT_GT(heading[0].bounds.size.height, item[0].bounds.size.height);
    // The first primitive that draws a run containing `text`, or null. The whole primitive is
    // returned, not just the run, because the opacity is kept on it.
    auto run = [&](std::string_view text) -> const gui::Primitive* {
        for (const auto& p : t.scene(w).primitives())
            if (const auto* g = p.as<gui::GlyphRun>(); g && g->text.find(text) != std::string::npos)
                return &p;
        return nullptr;
    };
    // Unchanged blocks are dimmed; the changed ones sit on a marked box.
    ASSERT_TRUE(run("Title") && run("New words.") && run("Old words."));
    EXPECT_LT(run("Title")->opacity, 1.0f);
    EXPECT_LT(run("first item")->opacity, 1.0f);
    EXPECT_EQ(run("New words.")->opacity, 1.0f);
    // Looks for a box with a left border of 2 that starts at or before the text, above it or level
    // with it, and reaches at least to its bottom. The right edge is not compared.
    auto marked = [&](std::string_view text) {
        const gui::Rect b = t.find_text(w, text)[0].bounds;
        for (const auto* q : t.scene(w).all<gui::Quad>())
            if (q->borders.left == 2 && q->bounds.origin.x <= b.origin.x &&
                q->bounds.origin.y <= b.origin.y &&
                q->bounds.origin.y + q->bounds.size.height >= b.origin.y + b.size.height)
                return true;
        return false;
    };
    EXPECT_TRUE(marked("New words."));
    EXPECT_TRUE(marked("Old words."));
    EXPECT_FALSE(marked("first item"));
}

// The old and the new side of a changed block each keep their own sideways offset: a wide
// diagram changed in place pans on one side alone.
TEST_F(Presentation, TheSidesOfAChangedDiagramPanApart) {
    // Twenty linked nodes laid out from left to right, wider than one side of the split. The names
    // alone differ between the two versions, so the block counts as changed and not as one removed
    // and one added.
    auto diagram = [](const std::string& name) {
        std::string text = "# Title\n\n```mermaid\ngraph LR\n";
        for (int i = 0; i < 20; ++i)
            text += "N" + std::to_string(i) + "[" + name + " node " + std::to_string(i) + "] --> ";
        return text + "End\n```\n";
    };
    write_file(repo / "README.md", diagram("Old"));
    commit_all(repo, "first");
    write_file(repo / "README.md", diagram("New"));
    open(LocalSource{});
    ASSERT_TRUE(shows("Rendered \u00b7 1 changed block \u00b7 m for source"));
    // Where the first node of one side is drawn. Exactly one hit is expected; without one the
    // check fails and an empty box is returned, so the test can go on.
    auto first_label = [&](const char* side) {
        auto hits = t.find_text(w, std::string(side) + " node 0");
        EXPECT_EQ(hits.size(), 1u) << side;
        return hits.empty() ? gui::Rect{} : hits[0].bounds;
    };
    const std::vector<const char*> sides = {"Old", "New"};
    for (std::size_t panned = 0; panned < sides.size(); ++panned) {
        SCOPED_TRACE(sides[panned]);
        // Taken anew in each round and for both sides, so the side that is not scrolled can be
        // checked for standing still.
        const gui::Rect start[] = {first_label(sides[0]), first_label(sides[1])};
        // Over where the label starts unscrolled: still over its side once scrolled.
        const gui::Point over{start[panned].left() + 5, start[panned].center().y};
        // Three steps of 100 are 300 in all, well over the 100 the check below asks for.
        auto wheel = [&](float dx) {
            for (int i = 0; i < 3; ++i) {
                t.scroll(w, over, gui::PixelDelta{dx, 0});
                t.run_until_parked();
            }
        };
        wheel(-100);
        for (std::size_t s = 0; s < sides.size(); ++s) {
            if (s == panned)
                EXPECT_LT(first_label(sides[s]).left(), start[s].left() - 100)
                    << sides[s] << " moved";
            else
                EXPECT_EQ(first_label(sides[s]).left(), start[s].left()) << sides[s] << " stayed";
        }
        // Scrolls back by the same amount, so the next round starts with both sides in their first
        // place.
        wheel(100);
        ASSERT_EQ(first_label(sides[panned]).left(), start[panned].left());
    }
}

// Two reviews side by side in a window, as in two panes.
using TwoReviews = kiv::test::SideBySide<DiffView>;

// Each review keeps its own sideways offsets: a wide diagram of one change, shown in two reviews,
// pans in one alone.
TEST_F(Presentation, TwoReviewsOfOneChangePanTheirDiagramsApart) {
    std::string text = "# Title\n\n```mermaid\ngraph LR\n";
    for (int i = 0; i < 20; ++i)
        text += "N" + std::to_string(i) + "[Wide node " + std::to_string(i) + "] --> ";
    // The diagram is absent from the commit, so each review draws it once, as new text. Two hits
    // in the window therefore mean one for each review.
    write_file(repo / "README.md", "# Title\n");
    commit_all(repo, "first");
    write_file(repo / "README.md", text + "End\n```\n");
    auto two = t.open_window<TwoReviews>({1600, 700}, [&](gui::Window&, gui::App& app) {
        auto make = [&] {
            return app.make<DiffView>([&](gui::Context<DiffView>& cx) {
                return DiffView::with_trust(repo, LocalSource{}, true, cx);
            });
        };
        return app.make<TwoReviews>([&](gui::Context<TwoReviews>&) {
            return TwoReviews{make(), make()};
        });
    });
    // The fixture's `settle()` watches `w` only, so this window needs a wait of its own, for both
    // reviews and for both diagrams to be drawn.
    ASSERT_TRUE(t.run_until(
        [&] {
            const TwoReviews& r = two.root(t.app())->read(t.app());
            for (const gui::Entity<DiffView>* v : {&r.left, &r.right})
                if (v->read(t.app()).loading() || !v->read(t.app()).loaded())
                    return false;
            return t.find_text(two, "Wide node 0").size() == 2;
        },
        std::chrono::seconds(20)));
    t.run_until_parked();
    auto first_labels = [&] {
        auto hits = t.find_text(two, "Wide node 0");
        // Ordered by their left edge, so the first is the one in the left review whatever order
        // the search returns them in.
        std::sort(hits.begin(), hits.end(),
                  [](const auto& a, const auto& b) { return a.bounds.left() < b.bounds.left(); });
        EXPECT_EQ(hits.size(), 2u);
        return hits.size() == 2 ? std::pair{hits[0].bounds, hits[1].bounds}
                                : std::pair{gui::Rect{}, gui::Rect{}};
    };
    const auto [left_before, right_before] = first_labels();
    // The window is 1600 wide, so 800 is its middle: one diagram starts in each half.
    ASSERT_LT(left_before.left(), 800);
    ASSERT_GT(right_before.left(), 800);
    const gui::Point over_left{left_before.left() + 5, left_before.center().y};
    for (int i = 0; i < 3; ++i) {
        t.scroll(two, over_left, gui::PixelDelta{-100, 0});
        t.run_until_parked();
    }
    const auto [left_after, right_after] = first_labels();
    EXPECT_LT(left_after.left(), left_before.left() - 100) << "the left diagram moved";
    EXPECT_EQ(right_after.left(), right_before.left()) << "the right diagram stayed";
}

TEST_F(Presentation, TheStagingStripAndTheCommitPanel) {
    two_files();
    // `IndexSource{false}` shows the changes not yet staged, `IndexSource{true}` those of the next
    // commit.
    open(IndexSource{false});
    EXPECT_TRUE(shows("Unstaged (2)"));
    EXPECT_TRUE(shows("Next commit (0)"));
    EXPECT_TRUE(shows("Stage a file or hunk to include it in your next commit."));
    // Stages the hunk of the first file. It is that file's only one, so one file moves to the next
    // commit and one stays unstaged. The operation runs in the background, hence the wait.
    keys("] shift-a");
    settle();
    EXPECT_EQ(view().state().index().counts(),
              (std::optional<std::pair<std::size_t, std::size_t>>{{1, 1}}));
    auto tab = t.find_text(w, "Next commit (1)");
    ASSERT_FALSE(tab.empty());
    t.click(w, tab[0].bounds.center());
    settle();
    // Choosing the tab changes the source of the same view; no new one is opened.
    EXPECT_EQ(view().source(), DiffSource(IndexSource{true}));
    EXPECT_TRUE(shows("Only these changes go into your next commit."));
    // With no composer open ctrl-enter opens the commit panel; in a composer the same key saves
    // the note.
    keys("ctrl-enter");
    ASSERT_TRUE(view().state().index().commit_open());
    EXPECT_TRUE(shows("Commit staged changes"));
    EXPECT_TRUE(shows("1 staged file"));
    EXPECT_FALSE(shows("Stage files or hunks to commit."));
    // Without a message the commit control does nothing.
    auto commit = t.find_text(w, "Commit staged");
    ASSERT_FALSE(commit.empty());
    // The panel's title "Commit staged changes" holds the searched words too, so the last hit is
    // taken for the control.
    t.click(w, commit.back().bounds.center());
    t.run_until_parked();
    EXPECT_FALSE(view().index_busy());
    t.type(w, "Stage one file");
    t.run_until_parked();
    // Looked up again after typing, as the message may have moved the control.
    commit = t.find_text(w, "Commit staged");
    t.click(w, commit.back().bounds.center());
    settle();
    EXPECT_EQ(kiv::test::git(repo, {"log", "-1", "--format=%s"}), "Stage one file\n");
    // The commit emptied the staged side, so the panel now asks for something to stage.
    EXPECT_TRUE(shows("Stage files or hunks to commit."));
}

// On a rendered Markdown file the keys that stage, unstage and revert a hunk take every hunk of
// the file, and each can be undone.
TEST_F(Presentation, StagingKeysAndRevertTakeEveryHunkOfARenderedMarkdownFile) {
    const RenderedFixture f = rendered_between_sources(repo);
    // Makes the first rendered row the active one and tells whether there was any. The keys below
    // act on the active row, so each opened view needs this call first.
    auto on_rendered = [&] {
        for (std::size_t i = 0; i < view().rows().size(); ++i)
            if (view().rows()[i].as<Row::Rendered>()) {
                act([&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
                    v.set_active(i, cx);
                });
                return true;
            }
        return false;
    };
    auto git = [&](std::initializer_list<std::string> args) { return kiv::test::git(repo, args); };
    auto last_notice = [&] {
        const std::vector<std::string> all = notices();
        return all.empty() ? std::string() : all.back();
    };

    // The staging sides open on the source: "m" renders.
    open(IndexSource{false});
    keys("m");
    ASSERT_TRUE(on_rendered());
    keys("shift-a");
    settle();
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "b.md\n");
    // The list of names would be the same with one hunk staged. The text of the staged diff shows
    // that both paragraphs went in.
    const std::string cached = git({"diff", "--cached"});
    EXPECT_NE(cached.find("+First paragraph."), std::string::npos) << cached;
    EXPECT_NE(cached.find("+Final paragraph."), std::string::npos) << cached;
    EXPECT_EQ(last_notice(), "Staged 2 hunks in b.md. Undo is available.");

    // A new view on the staged side, with a new catcher, so `last_notice` speaks of this view
    // only. The index still holds what the first view staged.
    open(IndexSource{true});
    keys("m");
    ASSERT_TRUE(on_rendered());
    keys("u");
    settle();
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
    EXPECT_EQ(last_notice(), "Unstaged 2 hunks in b.md. Undo is available.");

    open(LocalSource{});
    // Against the last commit the file opens rendered, so no "m" is sent here; it would switch to
    // the source.
    ASSERT_TRUE(on_rendered());
    keys("x");
    settle();
    // Equal to the committed text, so both hunks were taken back, not just the first.
    EXPECT_EQ(kiv::test::read_file(repo / "b.md"), f.doc);
    const std::string left = git({"diff", "--name-only"});
    EXPECT_NE(left.find("a.py"), std::string::npos) << "the sources are left alone: " << left;
    EXPECT_NE(left.find("c.py"), std::string::npos) << left;
    EXPECT_EQ(last_notice(), "Reverted 2 hunks in b.md. Undo is available.");
    keys("ctrl-z");
    settle();
    // One undo brings back both hunks, as the revert was a single operation.
    EXPECT_EQ(kiv::test::read_file(repo / "b.md"), f.changed_doc);
    for (const std::string& n : notices())
        EXPECT_NE(n, "Move onto a hunk first (] and [)");

    // The file's own key stages the file there as well.
    open(IndexSource{false});
    keys("m");
    ASSERT_TRUE(on_rendered());
    keys("shift-s");
    settle();
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "b.md\n");
    EXPECT_EQ(last_notice(), "Staged file b.md. Undo is available.");
}

// The other keys of the active hunk on a rendered Markdown file: each acts on the file.
TEST_F(Presentation, TheKeysOfTheActiveHunkActOnARenderedMarkdownFile) {
    rendered_between_sources(repo);
    // A key and what must hold right after it. The checks return nothing because a fatal assertion
    // may only stand in a function that returns void.
    struct Case {
        const char* key;
        std::function<void(const DiffView&)> check;
    };
    const std::vector<Case> cases = {
        {"d",
         [](const DiffView& v) {
             ASSERT_TRUE(v.result());
             EXPECT_EQ(v.result()->file, 1u);
         }},
        // The source is shown and the note opens on the file's first changed line.
        {"c",
         [](const DiffView& v) {
             ASSERT_TRUE(v.state().composing());
             EXPECT_EQ(v.state().composing()->anchor.path, "b.md");
             EXPECT_EQ(v.state().composing()->anchor.line, 3u);
             EXPECT_FALSE(v.state().layout().rendered_markdown());
         }},
        // Last: a file marked reviewed folds away.
        {"v",
         [](const DiffView& v) {
             EXPECT_TRUE(v.state().row_model().reviewed_files().contains("b.md"));
         }},
    };
    // Its heading is the file's symbol: symbol steps and the symbols list reach it too.
    open(LocalSource{});
    auto on_rendered = [&] {
        return view().rows()[view().active()].as<Row::Rendered>() != nullptr;
    };
    act([](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.set_active(1, cx); });
    ASSERT_TRUE(view().rows()[1].as<Row::Hunk>());
    keys("ctrl-]");
    EXPECT_TRUE(on_rendered()) << "ctrl-] from the first source";
    // Moved away from the rendered row first; otherwise the next check would pass on the position
    // "ctrl-]" had left.
    act([](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.set_active(0, cx); });
    // Hunk 1 of file 1 is the second change of b.md. It has no row of its own while rendered, so
    // the file's rendered row has to become active.
    act([](DiffView& v, gui::Window&, gui::Context<DiffView>&) { v.state().reveal_hunk(1, 1); });
    EXPECT_TRUE(on_rendered()) << "a press on the file's symbol";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Each key gets a new view, so a composer or a result left by one cannot affect the next.
        // Saved review marks do carry over, which is why "v" comes last.
        open(LocalSource{});
        keys("] ]");
        ASSERT_TRUE(view().rows()[view().active()].as<Row::Rendered>());
        keys(c.key);
        c.check(view());
        for (const std::string& n : notices())
            EXPECT_NE(n, "Move onto a hunk first (] and [)");
    }
}

TEST_F(Presentation, TheSymbolsPanelGroupsHunksByFile) {
    std::string text = "fn one() {\n";
    for (int i = 0; i < 30; ++i)
        text += "    let x" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    text += "}\n";
    write_file(repo / "a.rs", text);
    // The length is given because the content starts with a zero byte, which would end a plain C
    // string at once. The file is committed and not changed, so it adds nothing to the diff.
    write_file(repo / "empty.bin", std::string("\0\1\2", 3));
    commit_all(repo, "first");
    std::string changed = text;
    changed.replace(changed.find("= 2;"), 4, "= 20;");
    changed.replace(changed.find("= 27;"), 5, "= 270;");
    write_file(repo / "a.rs", changed);
    open(LocalSource{});
    keys("s");
    ASSERT_TRUE(t.bounds_of(w, {review_id(), "diff-symbols"}).has_value());
    EXPECT_TRUE(shows("one"));
    EXPECT_TRUE(shows("\u00d72")) << "two hunks in one function are one entry";
    EXPECT_FALSE(shows("Resolving symbols"));
}

} // namespace

namespace {

TEST_F(Presentation, WithdrawnTrustDropsTheOperationInFlight) {
    two_files();
    open(IndexSource{false});
    keys("]");
    (void)w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        // Everything up to the end of this update runs without a drain, so the operation has no
        // chance to finish before trust is withdrawn. The view must stop being busy at once, not
        // when an answer comes.
        v.stage_hunk(cx);
        ASSERT_TRUE(v.index_busy());
        v.set_trusted(false, cx);
        EXPECT_FALSE(v.index_busy()) << "the view is not left busy waiting for a dropped answer";
        EXPECT_FALSE(v.loading());
    });
    // Gives a late answer the chance to arrive. It must neither make the view busy again nor add
    // an undo step.
    t.run_until_parked();
    EXPECT_FALSE(view().index_busy());
    EXPECT_TRUE(view().state().index().undo().empty()) << "the dropped completion recorded nothing";
    (void)w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        // Trust given back must lead to a complete load, with nothing left over from the dropped
        // operation.
        v.set_trusted(true, cx);
    });
    settle();
    EXPECT_TRUE(view().loaded());
    EXPECT_FALSE(view().error());
}

// What a scene shows, as comparable lines: boxes and text runs with their places.
std::vector<std::string> scene_lines(const gui::Scene& scene) {
    std::vector<std::string> out;
    auto place = [](gui::Rect r) {
        return std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + " " +
               std::to_string(r.size.width) + "x" + std::to_string(r.size.height);
    };
    for (const auto& p : scene.primitives()) {
        if (const auto* q = p.as<gui::Quad>())
            out.push_back("box " + place(q->bounds));
        else if (const auto* g = p.as<gui::GlyphRun>())
            out.push_back("text " + std::to_string(g->origin.x) + "," +
                          std::to_string(g->origin.y) + " " + g->text);
    }
    return out;
}

// Line rows keep their layout between frames: after moving the active row and switching the
// layout there and back, the view draws what a view opened in that state draws.
TEST_F(Presentation, KeptRowLayoutsDrawAsAFreshView) {
    two_files();
    open(LocalSource{});
    // The first line row after index 3. Zero stands for none found, which the assertion below
    // refuses; it also keeps `line - 1` from running below zero.
    const std::size_t line = [&] {
        for (std::size_t i = 0; i < view().rows().size(); ++i)
            if (view().rows()[i].as<Row::Line>() && i > 3)
                return i;
        return std::size_t{0};
    }();
    ASSERT_GT(line, 0u);
    // Four updates, each drained, take the view through another active row and the other layout
    // and back. Layouts kept from those states must not show in the last picture.
    act([&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.set_active(line - 1, cx); });
    act([&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.toggle_layout(cx); });
    act([&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.toggle_layout(cx); });
    act([&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.set_active(line, cx); });
    std::vector<std::string> kept = scene_lines(t.scene(w));

    // The size equals the default of `open()`. With another size the places in the two scenes
    // could not be compared.
    auto fresh = t.open_window<DiffView>({1000, 700}, [&](gui::Window& win, gui::App& app) {
        auto v = app.make<DiffView>([&](gui::Context<DiffView>& cx) {
            return DiffView::with_trust(repo, LocalSource{}, true, cx);
        });
        v.read(app).focus_handle().focus(win);
        return v;
    });
    // `settle()` looks at `w`, so the wait for loaded and enriched is written out for the second
    // window.
    ASSERT_TRUE(t.run_until(
        [&] {
            const DiffView& v = fresh.root(t.app())->read(t.app());
            return !v.loading() && v.loaded() && v.loaded()->enriched;
        },
        std::chrono::seconds(20)));
    t.run_until_parked();
    (void)fresh.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        // The same active row as in the first view, since the active row is part of what is drawn.
        v.set_active(line, cx);
    });
    t.run_until_parked();
    EXPECT_EQ(kept, scene_lines(t.scene(fresh)));
}

} // namespace
