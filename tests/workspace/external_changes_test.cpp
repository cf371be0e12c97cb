// Changes made to a window's files by other programs, through the real inotify watcher on files
// in a temporary directory: reloads, merges, vanished files, marks, and the slower path once
// the watch limit is reached.
#include "workspace/documents.h"
#include "workspace/panes/editor_item.h"
#include "workspace/services/watch.h"

#include "support/git_repo.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;
using kiv::editor::Editor;
using kiv::editor::EditorEvent;

// Records the events of one editor.
struct Listener {
    // Copies, in the order they arrived.
    std::vector<EditorEvent> events;
    // Kept in the listener so that the subscription lives as long as the list it fills.
    gui::Subscription sub;
};

// Member order matters. The environment and the root are built from the scratch directory, so it
// comes first, and the application comes after the variables that it may read. Destruction runs in
// reverse: window and application go before the variables are restored and the directory is given
// up.
struct Fixture {
    kiv::test::Scratch scratch;
    // Recovery files and application data go below the scratch directory, beside the project
    // folder and not in it, so they are no part of the folder the window watches.
    kiv::test::ScopedEnv recovery_dir{"KIV_RECOVERY_DIR", (scratch.path() / "recovery").string()};
    kiv::test::ScopedEnv data{"XDG_DATA_HOME", (scratch.path() / "data").string()};
    // Normalized before use because tests compare these paths with the ones the workspace reports.
    // As a subfolder of the scratch directory it leaves room for folders outside the project.
    fs::path root = normalize(scratch.path()) / "project";
    gui::TestApp t;
    gui::WindowRef<Workspace> w;

    // A test can open the window on a folder other than the root, even one that does not exist.
    // The root is created in either case.
    explicit Fixture(std::optional<fs::path> window_root = std::nullopt) {
        // Has to come before the window opens, since the watcher starts with the window and cannot
        // start on a missing folder.
        fs::create_directories(root);
        fs::path opened = window_root.value_or(root);
        w = t.open_window<Workspace>({1280, 820}, [&](gui::Window& win, gui::App& app) {
            return app.make<Workspace>(
                [&](gui::Context<Workspace>& cx) { return Workspace::create(opened, win, cx); });
        });
    }
    // Runs while all members still exist. Five seconds on the application's clock is longer than a
    // toast stays, so such timers fire before anything is torn down.
    ~Fixture() { t.advance_time(gui::Duration(5000)); }
    gui::App& app() { return t.app(); }
    const Workspace& ws() { return w.root(app())->read(app()); }
    template <class F> void with(F&& f) {
        (void)w.update(app(), [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            f(ws, win, cx);
        });
        // Work that the callback started, including background reads and their results, has run by
        // the time this returns. A test that needs to step in between must call w.update itself.
        t.run_until_parked();
    }
    gui::Entity<Editor> open(const fs::path& p) {
        with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            (void)ws.open_file_with(p, {}, std::nullopt, win, cx);
        });
        // Takes the active item of the active pane, so it depends on the opened file having become
        // the active tab there.
        auto e = ws().active_pane().read(app()).active_item()->item.as<Editor>();
        EXPECT_TRUE(e) << p;
        return *e;
    }
    // Lets the changes made so far arrive and pass.
    void quiet() {
        for (int i = 0; i < 4; ++i) {
            // Two clocks are in play: the watcher's thread needs real time to see a change, while
            // the batches run on the application's clock. Advancing only one of them would leave
            // changes undelivered.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            t.advance_time(FILE_BATCH_INTERVAL);
        }
    }
    // Lets the watcher's thread see the changes and the batches (and their reads) run.
    bool settle(const std::function<bool()>& done) {
        // Returns as soon as the condition holds, and otherwise gives up after 300 rounds of 5 ms,
        // about a second and a half of real sleep. The condition is called many times, so side
        // effects in it must bear repeating.
        for (int i = 0; i < 300; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            t.advance_time(FILE_BATCH_INTERVAL);
        }
        return done();
    }
    std::string text(const gui::Entity<Editor>& e) {
        return e.read(app()).buffer().text.to_string();
    }
    // Counts reads made to compare a file with its editor. Opening the file does not add to it, so
    // a test can tell whether a change led to a read at all.
    std::uint64_t reads(const fs::path& p) { return ws().documents().reconcile_reads(p); }
    std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (auto& toast : ws().toasts())
            out.push_back(toast.text);
        return out;
    }
    gui::Entity<Listener> listen(const gui::Entity<Editor>& editor) {
        return app().make<Listener>([&](gui::Context<Listener>& cx) {
            Listener l;
            // The handler reaches the listener through its argument. Capturing the local would
            // leave a dangling reference once this function has returned.
            l.sub = cx.template subscribe<EditorEvent>(
                editor, [](Listener& me, const gui::Entity<Editor>&, const EditorEvent& e,
                           gui::Context<Listener>&) { me.events.push_back(e); });
            return l;
        });
    }
    void type_at_start(const gui::Entity<Editor>& e, std::string_view s) {
        e.update(app(), [&](Editor& ed, gui::Context<Editor>& cx) {
            // The empty range 0 to 0 makes this a pure insertion, independent of where the
            // editor's cursor is.
            ed.apply_edits_remap({kiv::editor::Edit{{0, 0}, std::string(s)}}, cx);
        });
        t.run_until_parked();
    }
};

TEST(ExternalChanges, AnOutsideWriteReloadsACleanEditor) {
    Fixture f;
    fs::path a = f.root / "a.txt";
    kiv::test::write_file(a, "one\ntwo\n");
    auto editor = f.open(a);
    kiv::test::write_file(a, "one\n2\n");
    ASSERT_TRUE(f.settle([&] { return f.text(editor) == "one\n2\n"; }));
    // A reload moves the saved text along with the buffer. Setting the text alone would leave the
    // editor dirty.
    EXPECT_FALSE(editor.read(f.app()).buffer().is_modified());
}

TEST(ExternalChanges, AnOutsideWriteMergesIntoADirtyEditor) {
    Fixture f;
    fs::path a = f.root / "a.txt";
    kiv::test::write_file(a, "a\nb\nc\n");
    auto editor = f.open(a);
    auto listener = f.listen(editor);
    f.type_at_start(editor, "x");
    // The user changed the first line and this changes the third, so the edits do not overlap and
    // the merge has no conflict.
    kiv::test::write_file(a, "a\nb\nC\n");
    ASSERT_TRUE(f.settle([&] { return f.text(editor) == "xa\nb\nC\n"; })) << f.text(editor);
    EXPECT_TRUE(editor.read(f.app()).buffer().is_modified()) << "the user's edit is still unsaved";
    const auto& events = listener.read(f.app()).events;
    auto merged = std::find_if(events.begin(), events.end(), [](const EditorEvent& e) {
        return e.kind == EditorEvent::Reconciled;
    });
    ASSERT_NE(merged, events.end());
    EXPECT_EQ(merged->conflicts, 0u);
}

TEST(ExternalChanges, AReadOvertakenByAnEditIsRepeatedAndLosesNothing) {
    Fixture f;
    fs::path a = f.root / "a.txt";
    kiv::test::write_file(a, "a\nb\nc\n");
    auto editor = f.open(a);
    kiv::test::write_file(a, "a\nb\nC\n");
    // The read starts, then the user types before its result arrives.
    f.with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        // The read and the typing share one update, so the result cannot be applied in between.
        // When it arrives, the buffer is no longer the one the read was started for.
        ws.sync_editors_with_disk({editor}, false, {}, nullptr, cx);
        editor.update(cx.app(), [](Editor& ed, gui::Context<Editor>& ec) {
            ed.apply_edits_remap({kiv::editor::Edit{{0, 0}, "x"}}, ec);
        });
    });
    EXPECT_EQ(f.text(editor), "xa\nb\nc\n") << "the overtaken read was dropped";
    // The dropped read leaves its path here, which is how a later batch knows to read the file
    // again.
    ASSERT_EQ(f.ws().documents().resync_paths(), std::vector<fs::path>{a});
    ASSERT_TRUE(f.settle([&] { return f.text(editor) == "xa\nb\nC\n"; })) << f.text(editor);
    EXPECT_TRUE(f.ws().documents().resync_paths().empty());
}

TEST(ExternalChanges, TheWindowsOwnSaveIsNotAnOutsideChange) {
    Fixture f;
    fs::path a = f.root / "a.txt", b = f.root / "b.txt";
    kiv::test::write_file(a, "a\n");
    kiv::test::write_file(b, "b\n");
    auto ea = f.open(a);
    (void)f.open(b); // a is in a background tab: an outside change to it would be marked
    f.type_at_start(ea, "mine ");
    // Saves through the editor alone, so the note that the window would make of its own write is
    // added by hand below.
    ea.update(f.app(), [](Editor& e, gui::Context<Editor>& cx) { ASSERT_TRUE(e.save(cx)); });
    f.with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.documents().note_own_write(a, cx->now()); // as the window's save handler records it
    });
    // Waiting for this count to rise shows that the batch with the save was really handled.
    // Otherwise the checks below could pass before anything had happened.
    std::uint64_t before = f.reads(a);
    ASSERT_TRUE(f.settle([&] { return f.reads(a) > before; }));
    f.t.advance_time(FILE_BATCH_INTERVAL);
    const Editor& e = ea.read(f.app());
    // The file was read again, but its text equals the buffer, so nothing changes and nothing is
    // marked.
    EXPECT_EQ(e.buffer().text.to_string(), "mine a\n");
    EXPECT_FALSE(e.buffer().is_modified());
    EXPECT_TRUE(e.document().external_changes().empty());
    EXPECT_FALSE(e.document().external_changes_flag());
    EXPECT_TRUE(f.ws().documents().changed_paths().empty());

    // Three seconds later a write is someone else's.
    f.t.advance_time(gui::Duration(3000));
    kiv::test::write_file(a, "theirs\n");
    // The note of the window's own write no longer covers the file, and its tab is still in the
    // background, so this change is marked.
    ASSERT_TRUE(f.settle([&] { return ea.read(f.app()).document().external_changes_flag(); }));
    EXPECT_EQ(f.text(ea), "theirs\n");
    EXPECT_TRUE(f.ws().documents().changed_paths().contains(a));
}

TEST(ExternalChanges, AChangedFileAndItsFoldersAreMarkedButNotTheRoot) {
    Fixture f;
    fs::path dir = f.root / "x" / "y";
    fs::create_directories(dir);
    fs::path a = dir / "a.txt", b = f.root / "b.txt";
    kiv::test::write_file(a, "1\n2\n3\n");
    kiv::test::write_file(b, "b\n");
    auto ea = f.open(a);
    auto eb = f.open(b);
    kiv::test::write_file(a, "1\ntwo\n3\n");
    ASSERT_TRUE(f.settle([&] { return ea.read(f.app()).document().external_changes_flag(); }));
    const Editor& e = ea.read(f.app());
    // Lines are counted from 0 and the end is not included: 1 to 2 is the second line, the one
    // that now reads "two".
    EXPECT_EQ(e.document().external_changes(), (std::vector<kiv::text::Range>{{1, 2}}));
    EXPECT_TRUE(e.document().pending_external_changes().empty());
    // Marks climb from the file through its folders and stop below the root.
    EXPECT_EQ(f.ws().documents().changed_paths(),
              (std::set<fs::path>{a, f.root / "x" / "y", f.root / "x"}));

    // The focused file of an active application is reconciled but not marked...
    kiv::test::write_file(b, "changed\n");
    ASSERT_TRUE(f.settle([&] { return f.text(eb) == "changed\n"; }));
    // One more interval, so that a mark arriving after the new text would still be caught.
    f.t.advance_time(FILE_BATCH_INTERVAL);
    EXPECT_FALSE(eb.read(f.app()).document().external_changes_flag());
    EXPECT_FALSE(f.ws().documents().changed_paths().contains(b));
    // ...while the application is in the background, the same change is.
    f.t.set_active(f.w, false);
    // (The editor's paint takes the highlight of a shown tab; the tree's mark stays.)
    kiv::test::write_file(b, "changed again\n");
    EXPECT_TRUE(f.settle([&] { return f.ws().documents().changed_paths().contains(b); }));
}

// Activating a changed file's tab in the active pane takes its marks away, and its folders'
// once no marked file is left in them; a tab activated in another pane is not looked at.
TEST(ExternalChanges, LookingAtAChangedFileTakesItsMarksAway) {
    Fixture f;
    fs::path x = f.root / "x", y = x / "y";
    fs::create_directories(y);
    fs::path a = y / "a.txt", c = x / "c.txt", b = f.root / "b.txt";
    for (const auto& p : {a, c, b})
        kiv::test::write_file(p, "1\n");
    auto ea = f.open(a);
    auto ec = f.open(c);
    // Opened last so that the other two are in the background, as tabs 0 and 1, when they change.
    f.open(b);
    const auto first = f.ws().active_pane();
    kiv::test::write_file(a, "a\n");
    kiv::test::write_file(c, "c\n");
    ASSERT_TRUE(f.settle([&] {
        return ea.read(f.app()).document().external_changes_flag() &&
               ec.read(f.app()).document().external_changes_flag();
    }));
    ASSERT_EQ(f.ws().documents().changed_paths(), (std::set<fs::path>{a, c, x, y}));
    // Acts on the first pane whichever pane is active. That is the only difference between the two
    // halves of the test.
    const auto activate = [&](std::size_t index) {
        f.with([&](Workspace&, gui::Window& win, gui::Context<Workspace>&) {
            first.update(f.app(), [&](Pane& p, gui::Context<Pane>& pc) {
                p.activate(index, false, win, pc);
            });
        });
    };

    // Another pane is active: the tab activated in the first is not looked at.
    f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.split(first, SplitDirection::Right, win, cx);
    });
    ASSERT_NE(f.ws().active_pane().id(), first.id());
    activate(0);
    EXPECT_TRUE(ea.read(f.app()).document().external_changes_flag());
    EXPECT_EQ(f.ws().documents().changed_paths(), (std::set<fs::path>{a, c, x, y}));

    f.with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.set_active_pane(first, cx);
    });
    // Tab 0 is already the one shown in this pane, from the call above. Activating it again still
    // has to clear its marks.
    activate(0);
    EXPECT_FALSE(ea.read(f.app()).document().external_changes_flag());
    // The folder y held only a.txt and loses its mark with it, while x still holds the marked
    // c.txt.
    EXPECT_EQ(f.ws().documents().changed_paths(), (std::set<fs::path>{c, x}));
    activate(1);
    EXPECT_FALSE(ec.read(f.app()).document().external_changes_flag());
    // With c.txt looked at, no marked file is left below x, so its mark goes as well.
    EXPECT_TRUE(f.ws().documents().changed_paths().empty());
}

TEST(ExternalChanges, ADeletedFileMakesACleanEditorDirtyAndIsReportedOnReload) {
    Fixture f;
    fs::path a = f.root / "a.txt";
    kiv::test::write_file(a, "keep me\n");
    auto editor = f.open(a);
    fs::remove(a);
    ASSERT_TRUE(f.settle([&] { return editor.read(f.app()).buffer().is_modified(); }));
    EXPECT_EQ(f.text(editor), "keep me\n");
    // The text is unchanged, so it is this flag and not a difference in content that tells why the
    // editor counts as modified.
    EXPECT_TRUE(editor.read(f.app()).buffer().file_missing);
    EXPECT_TRUE(f.ws().documents().changed_paths().empty()) << "a vanished file is not marked";
    EXPECT_TRUE(f.toasts().empty()) << "a batch reports nothing itself";

    f.with(
        [](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) { ws.reload_open_files(cx); });
    EXPECT_EQ(f.toasts(), std::vector<std::string>{
                              a.string() + " was deleted on disk. Unsaved contents retained; "
                                           "saving will recreate it"});

    // A folder now stands at the file's path. Saving could not recreate the file there, so the
    // message is a different one.
    fs::create_directories(a);
    f.with(
        [](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) { ws.reload_open_files(cx); });
    ASSERT_EQ(f.toasts().size(), 2u);
    EXPECT_EQ(f.toasts()[1], a.string() + " is no longer a file. Unsaved contents retained; use "
                                          "Save As to keep them elsewhere");
}

TEST(ExternalChanges, ABatchReadsOnlyTheFilesItNames) {
    Fixture f;
    fs::path a = f.root / "a.txt", b = f.root / "b.txt";
    kiv::test::write_file(a, "a\n");
    kiv::test::write_file(b, "b\n");
    auto ea = f.open(a);
    auto eb = f.open(b);
    f.quiet(); // the batch of the files' creation has passed
    std::uint64_t reads_b = f.reads(b);
    kiv::test::write_file(a, "A\n");
    ASSERT_TRUE(f.settle([&] { return f.text(ea) == "A\n"; }));
    f.t.advance_time(FILE_BATCH_INTERVAL);
    // One write can be reported in more than one batch, so the exact number of reads is left open.
    // For the other file the count must not move at all.
    EXPECT_GE(f.reads(a), 1u);
    EXPECT_EQ(f.reads(b), reads_b);
}

TEST(ExternalChanges, ChangesInIgnoredFoldersAreIgnored) {
    Fixture f;
    // One ignored folder is nested and the other lies directly in the root, so the rule is tested
    // at both depths.
    fs::create_directories(f.root / "src" / "target");
    fs::create_directories(f.root / "node_modules");
    fs::path built = f.root / "src" / "target" / "out.txt";
    fs::path module = f.root / "node_modules" / "m.js";
    fs::path a = f.root / "a.txt";
    kiv::test::write_file(built, "old\n");
    kiv::test::write_file(module, "old\n");
    kiv::test::write_file(a, "a\n");
    auto eb = f.open(built);
    auto em = f.open(module);
    auto ea = f.open(a);
    kiv::test::write_file(built, "new\n");
    kiv::test::write_file(module, "new\n");
    kiv::test::write_file(a, "A\n"); // arrives after the ignored ones
    ASSERT_TRUE(f.settle([&] { return f.text(ea) == "A\n"; }));
    f.t.advance_time(FILE_BATCH_INTERVAL);
    EXPECT_EQ(f.text(eb), "old\n");
    EXPECT_EQ(f.text(em), "old\n");
    // No read at all: the changes were dropped before the files were looked at, and not read and
    // then discarded.
    EXPECT_EQ(f.reads(built), 0u);
    EXPECT_EQ(f.reads(module), 0u);
}

TEST(ExternalChanges, AFileOutsideTheRootIsWatchedThroughItsFolder) {
    Fixture f;
    fs::path outside = normalize(f.scratch.path()) / "outside";
    fs::create_directories(outside);
    fs::path o = outside / "o.txt";
    kiv::test::write_file(o, "o\n");
    // The list names only folders watched in addition to the root, so it is empty although the
    // root is being watched.
    EXPECT_TRUE(f.ws().documents().watcher()->watched_paths().empty());
    auto editor = f.open(o);
    // The folder is listed and not the file itself.
    EXPECT_EQ(f.ws().documents().watcher()->watched_paths(), std::set<fs::path>{outside});
    kiv::test::write_file(o, "changed\n");
    ASSERT_TRUE(f.settle([&] { return f.text(editor) == "changed\n"; }));

    // Closing the tab ends the watch.
    f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.active_pane().update(cx.app(), [&](Pane& p, gui::Context<Pane>& pc) {
            (void)p.close_item(p.active, win, pc);
        });
    });
    EXPECT_TRUE(f.ws().documents().watcher()->watched_paths().empty());
}

TEST(ExternalChanges, AtTheWatchLimitTheWindowSaysSoOnceAndPollsOpenFiles) {
    Fixture f;
    fs::create_directories(f.root / "deep");
    fs::path d = f.root / "deep" / "d.txt";
    kiv::test::write_file(d, "d\n");
    f.with([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        // The window's first watcher is already running without this limit, so it has to be
        // started again for the limit to count.
        ws.documents().set_watch_limit(1); // the root only: "deep" goes unwatched
        ws.start_fs_watcher(cx);
    });
    auto editor = f.open(d);
    // Toasts go after 4 s: remember every one seen.
    std::set<gui::Instant> shown;
    // Keyed by the time a toast appeared: one seen in many rounds counts once, and one that has
    // since gone stays counted. A second entry would mean that the message was shown twice.
    auto limit_toasts = [&] {
        for (const auto& toast : f.ws().toasts())
            if (toast.text.starts_with("Too many folders to watch"))
                shown.insert(toast.shown_at);
        return shown.size();
    };
    ASSERT_TRUE(f.settle([&] { return limit_toasts() > 0; }));
    EXPECT_TRUE(f.ws().documents().watcher()->polling());
    // Let the first poll take its stamps.
    for (int i = 0; i < 4; ++i) {
        // Polling compares a file with the stamp it took before. A write made before the first
        // stamp would become the baseline and go unnoticed.
        f.t.advance_time(FILE_BATCH_INTERVAL);
        limit_toasts();
    }
    kiv::test::write_file(d, "changed outside\n");
    ASSERT_TRUE(f.settle([&] {
        // Called in every round, so that a toast which comes and goes while waiting is not missed.
        limit_toasts();
        return f.text(editor) == "changed outside\n";
    }));
    f.quiet();
    EXPECT_EQ(limit_toasts(), 1u);
}

TEST(ExternalChanges, AFailedWatcherStartIsShown) {
    kiv::test::Scratch scratch;
    fs::path missing = normalize(scratch.path()) / "gone";
    // The fixture creates only its own root, so the folder this window opens on never exists.
    Fixture f(missing);
    auto all = f.toasts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].starts_with("Could not watch " + missing.string())) << all[0];
    // The window itself opens all the same, just without a running watcher.
    EXPECT_FALSE(f.ws().documents().watcher()->running());
}

} // namespace

namespace {

TEST(ExternalChanges, BothTabsOfADocumentFollowTheDiskOnce) {
    Fixture f;
    fs::path a = f.root / "a.txt";
    kiv::test::write_file(a, "a\nb\nc\n");
    // Two tabs of one document in two panes, the second over a fork of the first's buffer.
    std::optional<gui::Entity<Editor>> made, fork;
    f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        made = ws.file_editor(kiv::text::Buffer::from_file(a).value(), std::nullopt, 0, win, cx);
        ws.add_item(Item::of(*made), win, cx);
        // The new pane becomes the active one, so the second tab is added there and not beside the
        // first.
        ws.split(ws.active_pane(), SplitDirection::Right, win, cx);
        const Editor& e = made->read(cx.app());
        // Handing over the first editor's recovery owner is what makes the two editors tabs of one
        // document. The forked buffer alone would not say so.
        fork = ws.file_editor(e.buffer().fork(), e.document().recovery_owner(), 0, win, cx);
        ws.add_item(Item::of(*fork), win, cx);
    });
    auto first = *made, second = *fork;
    // Lets the batch from the file's creation pass, so that the reload below can only come from
    // the next write.
    f.quiet();

    // Clean: both reload, and neither is left dirty by the other's reload.
    kiv::test::write_file(a, "a\nB\nc\n");
    ASSERT_TRUE(f.settle([&] {
        return f.text(first) == "a\nB\nc\n" && f.text(second) == "a\nB\nc\n";
    })) << f.text(first)
        << "|" << f.text(second);
    // A reload mirrored late from one tab to the other could still change the text or leave it
    // dirty, so time passes before the state is checked.
    f.quiet();
    EXPECT_EQ(f.text(first), "a\nB\nc\n");
    EXPECT_EQ(f.text(second), "a\nB\nc\n");
    EXPECT_FALSE(first.read(f.app()).buffer().is_modified());
    EXPECT_FALSE(second.read(f.app()).buffer().is_modified());

    // Dirty: the outside change arrives once in the shared text.
    f.type_at_start(first, "x");
    kiv::test::write_file(a, "a\nB\nC\n");
    // Looks only at the end of the text, because a change applied twice would also satisfy it. The
    // full comparison follows once things are quiet.
    ASSERT_TRUE(f.settle([&] { return f.text(first).ends_with("C\n"); })) << f.text(first);
    f.quiet();
    f.quiet();
    // Both editors hear of the same write. If each merged it and also mirrored its merge, the line
    // would be changed twice.
    EXPECT_EQ(f.text(first), "xa\nB\nC\n");
    EXPECT_EQ(f.text(second), f.text(first));
}

} // namespace

namespace {

TEST(ExternalChanges, AReRootedWindowWatchesItsNewFolderAndKeepsTheOldOneIfItCannot) {
    Fixture f;
    fs::path other = normalize(f.scratch.path()) / "other";
    fs::create_directories(other);
    fs::path b = other / "b.txt";
    kiv::test::write_file(b, "b\n");
    std::uint64_t generation = f.ws().documents().watcher()->generation();
    f.with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        // The restart happens inside this call and not with a later frame, as the check on the
        // next line shows while still in the same update.
        ws.set_project_root_with_trust_scope(other, false, other, false, cx);
        EXPECT_EQ(ws.documents().watcher()->generation(), generation + 1) << "restarted at once";
    });
    // Checked again after pending work has run: the new root must not lead to a second restart.
    EXPECT_EQ(f.ws().documents().watcher()->generation(), generation + 1);
    auto editor = f.open(b);
    kiv::test::write_file(b, "B\n");
    ASSERT_TRUE(f.settle([&] { return f.text(editor) == "B\n"; }));

    // Re-rooted some other way, by a folder that cannot be watched: the next frame says so,
    // once, and the running watcher stays.
    f.with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        // Unlike the call above, this does not restart the watcher itself. The difference is
        // noticed when the next frame is drawn, which notify asks for.
        ws.set_project_root(other / "missing");
        cx.notify();
    });
    f.t.advance_time(FILE_BATCH_INTERVAL);
    // A start that fails leaves the count alone, so the watcher is still the one that was started
    // for the other folder.
    EXPECT_EQ(f.ws().documents().watcher()->generation(), generation + 1);
    EXPECT_EQ(f.toasts().size(), 1u);
    kiv::test::write_file(b, "again\n");
    // The window's root is now the missing folder, yet changes below the earlier one keep
    // arriving.
    ASSERT_TRUE(f.settle([&] { return f.text(editor) == "again\n"; }));
}

} // namespace

namespace {

TEST(ExternalChanges, AReadOlderThanASaveNeverUndoesTheSave) {
    Fixture f;
    fs::path a = f.root / "a.txt";
    kiv::test::write_file(a, "base\n");
    auto editor = f.open(a);
    f.type_at_start(editor, "mine ");
    // The read finishes before the save, but its result arrives after it.
    (void)f.w.update(f.app(), [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        // Updates the window directly because the fixture's helper would run the read and apply
        // its result before returning.
        ws.sync_editors_with_disk({editor}, false, {}, nullptr, cx);
    });
    // Runs one background job, the read, which sees "base\n". Its result is left waiting to be
    // delivered.
    ASSERT_TRUE(f.t.platform().run_one_background());
    // Now the disk holds "mine base\n", the same as the buffer, while the waiting result is older
    // than both.
    editor.update(f.app(), [](Editor& e, gui::Context<Editor>& cx) { ASSERT_TRUE(e.save(cx)); });
    // Delivers the old result. The buffer looks clean after the save, so taking that text as an
    // ordinary reload would lose "mine ".
    f.t.run_until_parked();
    EXPECT_EQ(f.text(editor), "mine base\n") << "the text read before the save is not taken";
    EXPECT_EQ(kiv::test::read_file(a), "mine base\n");
    EXPECT_FALSE(editor.read(f.app()).buffer().is_modified());
    // Read again with the next batch: nothing to change.
    f.quiet();
    EXPECT_EQ(f.text(editor), "mine base\n");
    EXPECT_FALSE(editor.read(f.app()).buffer().is_modified());
}

} // namespace
