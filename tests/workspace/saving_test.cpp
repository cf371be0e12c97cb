/*
 * Drives a workspace window through typing, snapshot timers, saves and tab closing, then compares
 * the recovery folder, the files on disk, the toasts and the editors with what is expected. The
 * test cases build their own SavingFixture where they need a window, so scratch files and recovery
 * records are not shared between them. Time moves when a test calls advance_time, which makes it
 * exact when a snapshot falls due. Work queued by an update settles in run_until_parked; the
 * fixture's helpers such as edit, tab and save call it themselves, while with_ws does not.
 */
#include "saving_fixture.h"

#include "instrument/trace.h"
#include "recovery/recovery.h"
#include "settings/settings.h"
#include "workspace/services/loading.h"
#include "workspace/services/recovery_schedule.h"

#include <algorithm>

namespace {

using kiv::editor::Editor;
using kiv::test::SavingFixture;
using kiv::text::Selection;
using kiv::workspace::Workspace;
namespace fs = std::filesystem;
namespace trace = kiv::instrument::trace;

// Inserts at the editor's cursor, which is at the start in a freshly opened tab: typing "1" over a
// file holding "a\n" gives "1a\n". The expected texts below depend on this.
void type(SavingFixture& f, const gui::Entity<Editor>& e, std::string_view text) {
    f.edit(e, [&](Editor& ed, auto& cx) { ed.insert(text, cx); });
}

// The records of the recovery directory as parsed, by text.
std::vector<std::string> record_texts(SavingFixture& f) {
    // A record that does not parse becomes an "unreadable" entry with its path instead of being
    // dropped, so a comparison with the expected texts fails and names the file.
    std::vector<std::string> out;
    for (auto& file : f.records()) {
        auto record = kiv::recovery::parse(kiv::test::read_file(file));
        out.push_back(record ? record->text : "unreadable " + file.string());
    }
    // Directory iteration has no fixed order, so the texts are sorted; expected lists must be
    // written in sorted order too.
    std::sort(out.begin(), out.end());
    return out;
}

// Writes the pending snapshots at once, without waiting for the delay. An empty result means
// success, otherwise it holds the error text.
std::optional<std::string> flush(SavingFixture& f) {
    return f.with_ws([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        return ws.flush_snapshots(cx);
    });
}

TEST(SnapshotScheduling, ContinuousTypingIsWrittenEveryFiveSecondsNotPerKey) {
    SavingFixture f;
    auto a = f.tab(f.file("a.txt", ""));
    // The key comes before the clock moves, so key i lands at i * 100 ms. After the pass with i =
    // 48 the clock has moved 49 * 100 ms = 4.9 s, just short of the first write. The last key
    // lands at 9.9 s, so the write at 10 s holds all 100.
    for (int i = 0; i < 100; ++i) { // a key every 100 ms for 10 s
        type(f, a, "x");
        f.t.advance_time(gui::Duration(100));
        if (i == 48) { // 4.9 s
            EXPECT_TRUE(f.records().empty());
        }
    }
    // Written at 5 s and at 10 s, the second time with every key; the pause adds nothing.
    f.t.run_until_parked();
    EXPECT_EQ(f.ws().documents().snapshot_schedule().writes(), 2u);
    EXPECT_EQ(record_texts(f), std::vector<std::string>{std::string(100, 'x')});
    // One more delay with nothing typed: the count must stay at 2, as no text is left that the
    // second write did not cover.
    f.t.advance_time(kiv::workspace::SNAPSHOT_DELAY);
    f.t.run_until_parked();
    EXPECT_EQ(f.ws().documents().snapshot_schedule().writes(), 2u);
}

// A snapshot that cannot be written is not only logged: the window says so once, until a write
// succeeds again.
TEST(SnapshotScheduling, AFailedSnapshotIsShownOncePerRunOfFailures) {
    SavingFixture f;
    auto a = f.tab(f.file("a.txt", "a\n"));
    const fs::path recovery = f.scratch.path() / "recovery";
    // A plain file takes the name of the recovery folder, so no record can be created under it and
    // each snapshot write fails.
    kiv::test::write_file(recovery, "not a folder");
    // Counts the toasts that are showing now, not those shown since the start, so a toast that has
    // expired drops out of the number.
    auto failures = [&] {
        std::size_t n = 0;
        for (const auto& toast : f.toasts())
            n += toast.starts_with("Could not save recovery data: ");
        return n;
    };
    // Each round makes a new change and lets its delay run out, giving two failed writes in a row
    // that must share a single toast.
    for (int round = 0; round < 2; ++round) {
        type(f, a, "1");
        f.t.advance_time(kiv::workspace::SNAPSHOT_DELAY);
        f.t.run_until_parked();
    }
    EXPECT_EQ(failures(), 1u) << ::testing::PrintToString(f.toasts());
    const std::string shown = f.toasts().back();
    EXPECT_TRUE(shown.ends_with(". Save your changes to keep them.")) << shown;
    // Written again, then failing again: told again.
    fs::remove(recovery);
    // With the blocking file gone this write succeeds, which ends the first run of failures and
    // allows the next one to be reported.
    type(f, a, "2");
    f.t.advance_time(kiv::workspace::SNAPSHOT_DELAY);
    f.t.run_until_parked();
    EXPECT_FALSE(f.records().empty());
    f.t.advance_time(gui::Duration(5000)); // the first toast is gone
    // The successful write left a folder with a record in it, so remove_all is needed here where
    // plain remove was enough for the file.
    fs::remove_all(recovery);
    kiv::test::write_file(recovery, "not a folder");
    type(f, a, "3");
    f.t.advance_time(kiv::workspace::SNAPSHOT_DELAY);
    f.t.run_until_parked();
    // Still 1 and not 2, because the first toast expired in the 5 s wait. Without that wait both
    // toasts could be counted together.
    EXPECT_EQ(failures(), 1u) << ::testing::PrintToString(f.toasts());
}

TEST(SnapshotScheduling, ACompletedWriteIsTracedWithTheEditorsRevision) {
    SavingFixture f;
    auto a = f.tab(f.file("a.txt", ""));
    // Clears what earlier tests may have traced, so the stages found below come from this
    // snapshot.
    trace::testing::reset();
    trace::install({}, trace::Clock::now());
    type(f, a, "x");
    // Stream and revision are read after the key and before the delay, so they name the exact
    // state that the snapshot has to capture. Reading the revision before typing would give a
    // different one.
    const auto stream = f.read(a).highlighter().stream();
    const auto revision = f.read(a).buffer().revision;
    f.t.advance_time(kiv::workspace::SNAPSHOT_DELAY);
    f.t.run_until_parked();
    EXPECT_TRUE(trace::has_completed("recovery.capture", stream, revision));
    EXPECT_TRUE(trace::has_completed("recovery.write", stream, revision));
    EXPECT_TRUE(trace::has_completed("recovery.write.completed", stream, revision));
    trace::testing::reset();
}

// Saving has to remove the record and also leave nothing scheduled: the second delay checks that
// no snapshot of the saved text comes back afterwards.
TEST(SnapshotScheduling, TheSnapshotGoesWhenTheDocumentIsSaved) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "saved\n");
    auto a = f.tab(p);
    type(f, a, "typed ");
    f.t.advance_time(kiv::workspace::SNAPSHOT_DELAY);
    f.t.run_until_parked();
    ASSERT_EQ(f.records().size(), 1u);
    f.save();
    EXPECT_TRUE(f.records().empty());
    EXPECT_EQ(kiv::test::read_file(p), "typed saved\n");
    f.t.advance_time(kiv::workspace::SNAPSHOT_DELAY);
    f.t.run_until_parked();
    EXPECT_TRUE(f.records().empty());
}

TEST(SnapshotFlush, OneWritePerDocumentHoweverManyTabsShowIt) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "a\n");
    auto a = f.tab(p);
    f.split();
    // Passing a forks its buffer and copies its recovery owner, which makes this a second tab of
    // the same document rather than a separate one.
    f.tab(p, a);
    auto b = f.tab(f.file("b.txt", "b\n"));
    auto clean = f.tab(f.file("c.txt", "c\n"));
    type(f, a, "1");
    type(f, b, "2");
    // Tracing starts after the typing, and no delay has run, so the writes counted are those of
    // the flush.
    trace::testing::reset();
    trace::install({}, trace::Clock::now());
    auto failed = flush(f);
    auto report = trace::finish();
    trace::testing::reset();
    // The message is evaluated only when the expectation fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(failed) << *failed;
    auto writes = std::count_if(report.events.begin(), report.events.end(),
                                [](const trace::Event& e) { return e.stage == "recovery.write"; });
    // Four tabs were opened over three documents: a.txt counts once for its two tabs, b.txt once,
    // and the unchanged c.txt not at all.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(record_texts(f), (std::vector<std::string>{"1a\n", "2b\n"}));
}

TEST(SnapshotFlush, APlaceholdersPendingSnapshotSurvives) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "a\n");
    fs::path q = f.file("b.txt", "b\n");
    auto snapshot = [](fs::path path, std::string owner, std::string text) {
        kiv::recovery::Snapshot s;
        s.key = kiv::recovery::key_for(path);
        s.owner = std::move(owner);
        s.path = std::move(path);
        s.text = std::move(text);
        s.base = "base\n";
        return s;
    };
    // One document still loading, and one whose editor is open too: the editor's text wins.
    auto open = f.tab(q, std::nullopt, "owner-b");
    type(f, open, "typed ");
    f.with_ws([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        // Both placeholders carry a snapshot that no editor has taken over yet. If a flush looked
        // at editors alone, "pending a" would be lost.
        for (auto& s : {snapshot(p, "owner-a", "pending a\n"), snapshot(q, "owner-b", "stale b\n")})
            ws.add_item(kiv::workspace::Item::of(kiv::workspace::LoadingFile::create(
                            f.app(), *s.path, kiv::workspace::OpenTarget{}, s)),
                        win, cx);
        return 0;
    });
    // Follows the added items without run_until_parked, so the flush meets the placeholders before
    // their loading has been given a chance to settle.
    auto failed = flush(f);
    EXPECT_FALSE(failed) << *failed;
    EXPECT_EQ(record_texts(f), (std::vector<std::string>{"pending a\n", "typed b\n"}));
}

TEST(SnapshotFlush, AFailedWriteIsReturned) {
    SavingFixture f;
    auto a = f.tab(f.file("a.txt", "a\n"));
    type(f, a, "1");
    // Put in place before any delay has passed, so the flush is the first attempt to write and its
    // error is the one returned.
    kiv::test::write_file(f.scratch.path() / "recovery", "not a folder");
    auto failed = flush(f);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("recovery"), std::string::npos) << *failed;
}

TEST(Saving, AFailedSaveShowsItsErrorAndKeepsTheChanges) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "a\n");
    auto a = f.tab(p);
    type(f, a, "1");
    // A folder now stands where the file was, so the path still exists but cannot be written as a
    // file. The save must report this and leave the buffer modified.
    fs::remove(p);
    fs::create_directory(p);
    f.save();
    ASSERT_EQ(f.toasts().size(), 1u);
    EXPECT_TRUE(f.toasts()[0].starts_with("Save failed: ")) << f.toasts()[0];
    EXPECT_EQ(f.toasts()[0], "Save failed: Could not save a.txt: The path is no longer a file. Use "
                             "Save As to keep these contents elsewhere");
    EXPECT_TRUE(f.ws().toasts()[0].error);
    EXPECT_TRUE(f.read(a).buffer().is_modified());
}

TEST(Saving, SaveAllSavesTheRestAndListsEveryFailure) {
    SavingFixture f;
    fs::path good = f.file("good.txt", "g\n");
    fs::path bad1 = f.file("bad1.txt", "b\n");
    fs::path bad2 = f.file("bad2.txt", "c\n");
    std::vector<gui::Entity<Editor>> editors;
    // The good file sits between the two bad ones, so saving it proves that the first failure does
    // not stop the rest. The editors vector keeps this order: 0 is bad1, 1 is good, 2 is bad2.
    for (auto& p : {bad1, good, bad2}) {
        editors.push_back(f.tab(p));
        type(f, editors.back(), "1");
    }
    f.with_ws([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.new_file(win, cx); // untitled: skipped without a message
        return 0;
    });
    // The new untitled tab is the active item. The text makes it dirty, so it is a real candidate
    // that Save All has to pass over.
    type(f, *f.ws().active_pane().read(f.app()).active_item()->item.as<Editor>(), "draft");
    // One path is now a folder, the other changed on disk where the tab changed it too.
    fs::remove(bad1);
    fs::create_directory(bad1);
    // The file was loaded as "c\n" and the tab now holds "1c\n". Writing "2c\n" changes the same
    // line differently, which cannot be merged and gives the one conflict expected below.
    kiv::test::write_file(bad2, "2c\n");
    f.with_ws([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.save_all(cx);
        return 0;
    });
    EXPECT_EQ(kiv::test::read_file(good), "1g\n");
    EXPECT_FALSE(f.read(editors[1]).buffer().is_modified());
    EXPECT_TRUE(f.read(editors[0]).buffer().is_modified());
    EXPECT_TRUE(f.read(editors[2]).buffer().is_modified());
    // One toast for the save, in tab order; the merge that found the conflict reports it too.
    ASSERT_EQ(f.toasts().size(), 2u);
    EXPECT_EQ(f.toasts()[0], "Could not save bad1.txt: The path is no longer a file. Use Save As "
                             "to keep these contents elsewhere; Could not save bad2.txt: 1 "
                             "conflict with changes on disk; resolve, then save");
    EXPECT_TRUE(f.ws().toasts()[0].error);
    EXPECT_TRUE(f.toasts()[1].starts_with("1 conflict with changes on disk in bad2.txt."))
        << f.toasts()[1];
}

TEST(Saving, LeavingTheWindowSavesDirtyFilesOnlyWithAutosaveOn) {
    SavingFixture f;
    fs::path path = f.file("a.txt", "a\n");
    auto editor = f.tab(path);
    // Makes the window active first, so that set_active(false) further down is a real loss of
    // focus.
    f.t.set_active(f.w, true);
    f.t.run_until_parked();
    type(f, editor, "1");
    f.t.set_active(f.w, false);
    f.t.run_until_parked();
    EXPECT_EQ(kiv::test::read_file(path), "a\n"); // off by default
    // Changes a copy of the current configuration, so the other settings keep their values. The
    // window is inactive at this point, and the later check of "a\n" also shows that switching the
    // setting on saves nothing by itself.
    f.app().modify_global<kiv::settings::Settings>([](kiv::settings::Settings& s, gui::App&) {
        kiv::Config config = s.config;
        config.autosave_on_focus_change = true;
        s.set_config(config, std::nullopt, true);
    });
    f.t.set_active(f.w, true);
    f.t.run_until_parked();
    EXPECT_EQ(kiv::test::read_file(path), "a\n"); // gaining focus writes nothing
    f.t.set_active(f.w, false);
    f.t.run_until_parked();
    EXPECT_EQ(kiv::test::read_file(path), "1a\n");
    EXPECT_FALSE(f.read(editor).buffer().is_modified());
    EXPECT_TRUE(f.toasts().empty());
}

TEST(Saving, SaveAsGivesAnUntitledBufferItsNewFile) {
    SavingFixture f;
    f.dispatch<kiv::actions::workspace::NewFile>();
    ASSERT_EQ(f.ws().active_pane().read(f.app()).items.size(), 1u);
    auto e = *f.ws().active_pane().read(f.app()).active_item()->item.as<Editor>();
    EXPECT_EQ(f.read(e).title(), "untitled");
    EXPECT_FALSE(f.read(e).buffer().path);
    type(f, e, "fn main() {}\n");
    f.t.advance_time(kiv::workspace::SNAPSHOT_DELAY);
    f.t.run_until_parked();
    ASSERT_EQ(f.records().size(), 1u); // the untitled snapshot

    // Save on an untitled buffer asks for a path; cancelling changes nothing.
    f.save();
    // An empty answer stands for a cancelled prompt. The buffer must stay without a path, and no
    // error is shown since nothing failed.
    f.t.answer_save_prompt(std::nullopt);
    EXPECT_FALSE(f.read(e).buffer().path);
    EXPECT_TRUE(f.toasts().empty());

    // The new file is named as the window names files: through the link to its folder.
    fs::create_directory(f.scratch.path() / "real");
    fs::create_directory_symlink(f.scratch.path() / "real", f.scratch.path() / "link");
    f.save();
    f.t.answer_save_prompt((f.scratch.path() / "link" / "main.rs").string());
    // Spelled with "real" although the prompt was answered through "link": the buffer's path and
    // recovery key must use the resolved folder. The scratch path is made canonical too, as it may
    // itself lie behind a link.
    fs::path p = fs::canonical(f.scratch.path()) / "real" / "main.rs";
    EXPECT_EQ(kiv::test::read_file(p), "fn main() {}\n");
    EXPECT_EQ(f.read(e).buffer().path, p);
    EXPECT_EQ(f.read(e).document().recovery_key(), kiv::recovery::key_for(p));
    EXPECT_EQ(f.read(e).title(), "main.rs");
    EXPECT_EQ(f.read(e).language(), kiv::syntax::language_for_path(p));
    EXPECT_FALSE(f.read(e).buffer().is_modified());
    // The record made while the buffer was untitled must be gone, although the document now has a
    // different recovery key.
    EXPECT_TRUE(f.records().empty());
    EXPECT_TRUE(f.toasts().empty());
}

TEST(Saving, SaveAsOfOneTabOfADocumentLeavesTheOtherWithTheOldFile) {
    SavingFixture f;
    fs::path old_path = f.file("a.txt", "a\n");
    auto first = f.tab(old_path);
    auto second = f.tab(old_path, first);
    type(f, first, "1");
    const std::string owner = f.read(first).document().recovery_owner();
    // Save As works on the active tab, and the second tab was added after the first, so the first
    // has to be brought forward.
    f.activate(first);
    // canonical needs an existing path, and b.txt does not exist yet, so the folder is resolved
    // and the name added after it.
    fs::path new_path = fs::canonical(f.scratch.path()) / "b.txt";
    f.dispatch<kiv::actions::workspace::SaveAs>();
    f.t.answer_save_prompt(new_path.string());
    EXPECT_EQ(kiv::test::read_file(new_path), "1a\n");
    EXPECT_EQ(kiv::test::read_file(old_path), "a\n");
    EXPECT_EQ(f.read(first).buffer().path, new_path);
    EXPECT_NE(f.read(first).document().recovery_owner(), owner);
    EXPECT_FALSE(f.read(first).buffer().is_modified());
    // The other tab stays on the old file with its unsaved text and its snapshot.
    EXPECT_EQ(f.read(second).buffer().path, old_path);
    EXPECT_EQ(f.read(second).document().recovery_owner(), owner);
    EXPECT_TRUE(f.read(second).buffer().is_modified());
    // No snapshot delay has run in this test, so the record was written by Save As itself. It
    // holds the text typed in the first tab, which the second shares and still has unsaved.
    EXPECT_EQ(record_texts(f), std::vector<std::string>{"1a\n"});
    // The two are separate documents from now on.
    type(f, second, "2");
    EXPECT_EQ(f.read(first).text(), "1a\n");
}

TEST(Saving, SaveAsToItsOwnPathSavesInPlaceAndKeepsTheIdentity) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "a\n");
    auto e = f.tab(p);
    type(f, e, "1");
    f.t.advance_time(kiv::workspace::SNAPSHOT_DELAY);
    f.t.run_until_parked();
    ASSERT_EQ(f.records().size(), 1u);
    const auto before =
        std::pair{f.read(e).document().recovery_key(), f.read(e).document().recovery_owner()};
    f.dispatch<kiv::actions::workspace::SaveAs>();
    // The extra "." spells the same file differently. It must be recognised as the document's own
    // path, or the tab would be given a new identity as in the test above.
    f.t.answer_save_prompt((f.scratch.path() / "." / "a.txt").string());
    EXPECT_EQ(kiv::test::read_file(p), "1a\n");
    EXPECT_EQ(
        (std::pair{f.read(e).document().recovery_key(), f.read(e).document().recovery_owner()}),
        before);
    EXPECT_FALSE(f.read(e).buffer().is_modified());
    EXPECT_TRUE(f.records().empty());
}

TEST(Saving, AFailedSaveAsKeepsThePathKeyAndOwner) {
    SavingFixture f;
    fs::path p = f.file("a.txt", "a\n");
    auto first = f.tab(p);
    auto second = f.tab(p, first);
    type(f, first, "1");
    // The tuple holds copies, so a value taken before a save can be compared with the state after
    // it.
    const auto identity = [&](const gui::Entity<Editor>& e) {
        return std::tuple{f.read(e).buffer().path, f.read(e).document().recovery_key(),
                          f.read(e).document().recovery_owner()};
    };
    const auto before = identity(first);
    f.activate(first);
    // The target is a folder: the write fails.
    fs::create_directory(f.scratch.path() / "folder");
    f.dispatch<kiv::actions::workspace::SaveAs>();
    f.t.answer_save_prompt((f.scratch.path() / "folder").string());
    ASSERT_EQ(f.toasts().size(), 1u);
    EXPECT_TRUE(f.toasts()[0].starts_with("Save failed: ")) << f.toasts()[0];
    EXPECT_TRUE(f.toasts()[0].starts_with("Save failed: Could not save folder: ")) << f.toasts()[0];
    EXPECT_EQ(identity(first), before);
    EXPECT_TRUE(f.read(first).buffer().is_modified());

    // The snapshot of the tab left behind cannot be written first: nothing is written at all.
    fs::remove_all(f.scratch.path() / "recovery");
    kiv::test::write_file(f.scratch.path() / "recovery", "not a folder");
    f.dispatch<kiv::actions::workspace::SaveAs>();
    f.t.answer_save_prompt((f.scratch.path() / "b.txt").string());
    // No time has passed since the first failure, so its toast is still showing and the new one is
    // the second.
    ASSERT_EQ(f.toasts().size(), 2u);
    EXPECT_TRUE(f.toasts()[1].starts_with("Save failed: ")) << f.toasts()[1];
    EXPECT_TRUE(f.toasts()[1].starts_with("Save failed: Could not save b.txt: ")) << f.toasts()[1];
    EXPECT_FALSE(fs::exists(f.scratch.path() / "b.txt"));
    EXPECT_EQ(identity(first), before);
    // The second tab is compared with the first tab's values because the two share path, key and
    // owner; a failed Save As must not separate them.
    EXPECT_EQ(identity(second), before);
}

TEST(Saving, SaveAsStartsInTheFilesFolderElseTheProjectElseHome) {
    // Fixes the home folder for the last case, so the result does not depend on who runs the test.
    kiv::test::ScopedEnv home{"HOME", "/home/someone"};
    EXPECT_EQ(Workspace::save_as_directory(fs::path("/p/src/a.rs"), fs::path("/p")), "/p/src");
    EXPECT_EQ(Workspace::save_as_directory(std::nullopt, fs::path("/p")), "/p");
    EXPECT_EQ(Workspace::save_as_directory(std::nullopt, std::nullopt), "/home/someone");
}

TEST(Saving, SavingTheConfigurationFromItsTabReloadsIt) {
    SavingFixture f;
    fs::create_directories(f.scratch.path() / "config");
    // The fixture points KIV_CONFIG_DIR at this folder, which makes the file the program's own
    // configuration and not just another text file.
    fs::path config = f.file("config/config.toml", "");
    auto c = f.tab(config);
    // Opened last, so this is the active tab while Save All writes the configuration.
    auto other = f.tab(f.file("a.txt", "a\n"));
    type(f, c, "font-size = 15\n");
    // Saved from Save All while another tab is active: no reload.
    f.with_ws([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.save_all(cx);
        return 0;
    });
    EXPECT_TRUE(f.toasts().empty());
    f.activate(c);
    // Save All left the tab without changes, so it is edited again before the save. A "#" starts a
    // comment in TOML, so the file still parses.
    type(f, c, "# ");
    f.save();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Config reloaded"});
    (void)other;
}

TEST(Saving, ReopenClosedTabWalksBackThroughTheClosedPaths) {
    SavingFixture f;
    fs::path a = f.file("a.txt", "a\n"), b = f.file("b.txt", "b\n");
    for (auto& p : {a, b})
        f.with_ws([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.open_path(p, win, cx);
            return 0;
        });
    f.t.run_until_parked();
    auto paths = [&] {
        std::vector<fs::path> out;
        for (auto& tab : f.ws().active_pane().read(f.app()).items)
            out.push_back(*tab.item.path(f.app()));
        return out;
    };
    ASSERT_EQ(paths(), (std::vector<fs::path>{a, b}));
    auto reopen = [&] {
        f.with_ws([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.reopen_closed(win, cx);
            return 0;
        });
        f.t.run_until_parked();
    };
    f.with_ws([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>&) {
        // Index 0 is closed twice because b moves down to it once a is gone. The last closed path
        // is therefore b, and reopening brings back b first and a second.
        ws.active_pane().update(f.app(), [&](kiv::workspace::Pane& p, auto& c) {
            (void)p.close_item(0, win, c); // a
            (void)p.close_item(0, win, c); // b
        });
        return 0;
    });
    f.t.run_until_parked();
    ASSERT_TRUE(paths().empty());
    reopen();
    EXPECT_EQ(paths(), std::vector<fs::path>{b});
    reopen();
    EXPECT_EQ(paths(), (std::vector<fs::path>{b, a}));
    // With both paths used up, another call must do nothing: no third tab and no repeat of an open
    // one.
    reopen(); // nothing left
    EXPECT_EQ(paths().size(), 2u);
}

} // namespace
