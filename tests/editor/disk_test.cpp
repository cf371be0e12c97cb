// Saving, reconciling with the file on disk, conflict regions and snapshots, against real files
// in a temporary directory.
#include "harness.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using namespace editor_test;
using kiv::syntax::LanguageId;
namespace fs = std::filesystem;

namespace {

// Replaces the whole file. Binary mode keeps CR LF and invalid UTF-8 bytes as given. The stream is
// a temporary that closes at the end of the statement, so the bytes are on disk before the next
// line of a test looks at them.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Returns the raw bytes without any decoding. A file that cannot be opened gives an empty string,
// so a test that has to tell a missing file from an empty one needs fs::exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The buffer remembers the path it came from, and that is where save and sync_with_disk go later.
// The file has to be written first, since a failed load is not handled here.
kiv::text::Buffer load(const fs::path& p) {
    return kiv::text::Buffer::from_file(p).value();
}

} // namespace

TEST(Disk, CleanBufferReloadsAsOneUndoStep) {
    TempDir dir;
    auto p = dir.path / "a.txt";
    write_file(p, "one\ntwo\n");
    Fixture f(load(p), LanguageId::PlainText);
    // Near the end of the old text of 8 bytes. The reloaded text has only 6, so the caret must be
    // brought back into range. The pending change is counted in lines: {1, 2} is the second line
    // alone.
    f.carets({7});
    write_file(p, "one\n2\n");
    SyncOutcome out;
    f.with([&](Editor& e, gui::Context<Editor>& cx) { out = e.sync_with_disk(cx); });
    EXPECT_EQ(out.kind, SyncOutcome::Reloaded);
    EXPECT_EQ(f.text(), "one\n2\n");
    EXPECT_FALSE(f.ed().buffer().is_modified());
    EXPECT_EQ(f.ed().document().pending_external_changes(), (std::vector<Range>{{1, 2}}));
    EXPECT_LE(f.ed().selections.primary().head, 6u);
    // The reload counts as an edit that can be undone, so a user can get back the text the disk
    // version replaced.
    f.act<Undo>();
    EXPECT_EQ(f.text(), "one\ntwo\n");
}

TEST(Disk, ModifiedBufferMergesOrStopsOnConflicts) {
    TempDir dir;
    auto p = dir.path / "a.txt";
    write_file(p, "a\nb\nc\n");
    Fixture f(load(p), LanguageId::PlainText);
    // The edit is on the first line and the disk change on the third, so both can be kept. The
    // outcome counts one merged change. The buffer stays modified, because the disk does not have
    // the x yet.
    f.carets({0});
    f.type("x");
    write_file(p, "a\nb\nC\n");
    SyncOutcome out;
    f.with([&](Editor& e, gui::Context<Editor>& cx) { out = e.sync_with_disk(cx); });
    EXPECT_EQ(out, (SyncOutcome{SyncOutcome::Merged, 1}));
    EXPECT_EQ(f.text(), "xa\nb\nC\n");
    EXPECT_TRUE(f.ed().buffer().is_modified());

    // Both sides change the same line: the save stops, then refuses while the block stays.
    f.carets({5});
    f.type("y");
    write_file(p, "a\nb\nZ\n");
    // Starts as success, so the failure checked below can only come from the save itself.
    kiv::Status saved = kiv::ok();
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "1 conflict with changes on disk; resolve, then save");
    EXPECT_EQ(f.ed().document().conflicts().size(), 1u);
    // The second message differs from the first: the conflict is no longer news from the disk but
    // a block in the text that still waits for an answer.
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    ASSERT_FALSE(saved.has_value());
    // The hint names the keys the keymap binds, with the Linux captions.
    EXPECT_EQ(saved.error().message(), "1 unresolved conflict; Ctrl+Alt+M jumps to the next");
    kiv::Config rebound = kiv::Config::defaults();
    // A binding added by the user takes the place of the default one in the hint, so the message
    // follows the current settings.
    rebound.keys["Editor:ctrl-shift-j"] = "editor::NextConflict";
    f.settings(rebound);
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "1 unresolved conflict; Ctrl+Shift+J jumps to the next");
    f.settings(kiv::Config::defaults());
    // None of the refused saves may have touched the file.
    EXPECT_EQ(read_file(p), "a\nb\nZ\n");
    // Keeping ours resolves it and the save goes through.
    f.carets({f.ed().buffer().line_start(f.ed().document().conflicts()[0].opener + 1)});
    // The caret was placed on the line after the opener, because the action resolves the block the
    // caret is in.
    f.act<AcceptOurs>();
    EXPECT_TRUE(f.ed().document().conflicts().empty());
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    EXPECT_TRUE(saved.has_value());
    EXPECT_EQ(read_file(p), f.text());
}

TEST(Disk, SaveCleansUpAfterTheWriteAsOneStep) {
    TempDir dir;
    auto p = dir.path / "a.rs";
    // The buffer holds LF only, while the file keeps its CR LF endings. Saving strips trailing
    // spaces and tabs and adds the missing final line break, so the file ends in CR LF and the
    // text in LF.
    write_file(p, "a  \r\nb\t\r\n\xC3\xA9");
    Fixture f(load(p), LanguageId::Rust);
    kiv::Status saved = kiv::ok();
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_EQ(read_file(p), "a\r\nb\r\n\xC3\xA9\r\n");
    EXPECT_EQ(f.text(), "a\nb\n\xC3\xA9\n");
    EXPECT_FALSE(f.ed().buffer().is_modified());
    // One Undo takes back the whole cleanup, the stripped whitespace as well as the added break.
    f.act<Undo>();
    EXPECT_EQ(f.text(), "a  \nb\t\n\xC3\xA9");

    auto md = dir.path / "n.md";
    // Two spaces at a line end are a hard line break in Markdown, so the cleanup must leave them
    // alone.
    write_file(md, "line  \n");
    Fixture m(load(md), LanguageId::Markdown);
    m.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    EXPECT_EQ(read_file(md), "line  \n");
}

TEST(Disk, MissingFileIsRecreatedAndADirectoryRefused) {
    TempDir dir;
    auto p = dir.path / "sub" / "a.txt";
    fs::create_directories(p.parent_path());
    write_file(p, "x\n");
    Fixture f(load(p), LanguageId::PlainText);
    // The parent directory goes too, so the save below has to create it again before it can write
    // the file.
    fs::remove_all(dir.path / "sub");
    SyncOutcome out;
    f.with([&](Editor& e, gui::Context<Editor>& cx) { out = e.sync_with_disk(cx); });
    EXPECT_EQ(out.kind, SyncOutcome::Missing);
    // With the file gone the buffer holds the only copy, so it counts as modified although nobody
    // edited it.
    EXPECT_TRUE(f.ed().buffer().is_modified());
    kiv::Status saved = kiv::ok();
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    EXPECT_TRUE(saved.has_value());
    EXPECT_EQ(read_file(p), "x\n");
    fs::remove(p);
    // A directory now has the file's name. It must not be replaced, so the save stops and points
    // the user to another path.
    fs::create_directory(p);
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(),
              "The path is no longer a file. Use Save As to keep these contents elsewhere");
}

TEST(Disk, UnreadableFileFailsTheSaveInsteadOfBeingOverwritten) {
    // Root can read a file whatever its mode says, so the save would not fail and the test would
    // prove nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not apply to root";
    TempDir dir;
    auto p = dir.path / "a.txt";
    write_file(p, "theirs\n");
    Fixture f(load(p), LanguageId::PlainText);
    f.type("mine ");
    // The file can be written but not read. The save cannot find out whether the contents changed
    // on disk, so it has to fail even though a blind write would succeed.
    fs::permissions(p, fs::perms::owner_write);
    kiv::Status saved = kiv::ok();
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    EXPECT_FALSE(saved.has_value());
    EXPECT_TRUE(f.ed().buffer().is_modified());
    // Gives the read permission back, because read_file would otherwise return an empty string.
    fs::permissions(p, fs::perms::owner_all);
    EXPECT_EQ(read_file(p), "theirs\n");
}

TEST(Disk, AFailedWriteLeavesTheOldFileWholeAndTheBufferDirty) {
    TempDir dir;
    auto p = dir.path / "a.txt";
    std::string old(3000, 'o');
    write_file(p, old);
    Fixture f(load(p), LanguageId::PlainText);
    f.carets({0});
    // The new text is 10000 + 3000 = 13000 bytes. The limit of 4096 set below lies between that
    // and the old 3000.
    f.with([](Editor& e, gui::Context<Editor>& cx) { e.insert(std::string(10000, 'n'), cx); });
    // A file-size limit makes the larger write fail the way a full disk does.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // The signal is ignored first because its default action ends the process; with it ignored, a
    // write past the limit returns an error. Only the soft limit is lowered, since an ordinary
    // process could not raise the hard one again.
    rlimit saved_limit{};
    getrlimit(RLIMIT_FSIZE, &saved_limit);
    rlimit limit = saved_limit;
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    kiv::Status saved = kiv::ok();
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    // Put back before any check, because the limit holds for the whole process and would also
    // affect files written by later tests.
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved.has_value());
    EXPECT_TRUE(f.ed().buffer().is_modified());
    // Had the write gone straight over the old contents, part of the new text would be found here.
    EXPECT_EQ(read_file(p), old);
}

TEST(Conflicts, JumpAndResolveIncludingDiff3) {
    std::string text = "top\n<<<<<<< ours\nmine\n||||||| base\norig\n=======\ntheirs\n>>>>>>> x\n"
                       "mid\n<<<<<<< a\n=======\nt\n>>>>>>> b";
    Fixture f(text);
    ASSERT_EQ(f.ed().document().conflicts().size(), 2u);
    f.carets({0});
    f.act<NextConflict>();
    EXPECT_EQ(f.ed().buffer().text.line_of_offset(f.ed().selections.primary().head), 2u);
    f.act<NextConflict>();
    // The second block's ours is empty: the caret goes to its separator.
    EXPECT_EQ(f.ed().buffer().text.line_of_offset(f.ed().selections.primary().head), 10u);
    // The last marker line has no break after it, yet the accepted text keeps its own, so the
    // result ends with one.
    f.act<AcceptTheirs>();
    EXPECT_EQ(f.text(), "top\n<<<<<<< ours\nmine\n||||||| base\norig\n=======\ntheirs\n>>>>>>> x\n"
                        "mid\nt\n");
    // Offset 20 is within mine, which starts at 4 + 13 = 17. Resolving a block with a base section
    // removes the base along with the other side.
    f.carets({20});
    f.act<AcceptOurs>();
    EXPECT_EQ(f.text(), "top\nmine\nmid\nt\n");
    EXPECT_TRUE(f.ed().document().conflicts().empty());
    // The list is empty but tracking stays on: has_conflicts tells that the text is being watched
    // for markers, not that a block is left.
    EXPECT_TRUE(f.ed().document().has_conflicts());
}

TEST(Conflicts, TypedMarkersAreNotTrackedButLoadedOnesAre) {
    TempDir dir;
    auto p = dir.path / "a.txt";
    write_file(p, "x\n");
    Fixture f(load(p), LanguageId::PlainText);
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        // Text put in with insert does not start tracking, so someone writing about merge markers
        // is not told of a conflict. The two fixtures below get similar markers from a reload and
        // from the clipboard, and both do start it.
        e.insert("<<<<<<< a\n1\n=======\n2\n>>>>>>> b\n", cx);
    });
    EXPECT_TRUE(f.ed().document().conflicts().empty());
    // Loads the old contents before the file is rewritten, so the markers reach this editor
    // through sync_with_disk and not when it opens.
    Fixture g(load(p), LanguageId::PlainText);
    write_file(p, "<<<<<<< HEAD\n1\n=======\n2\n>>>>>>> other\n");
    g.with([](Editor& e, gui::Context<Editor>& cx) { (void)e.sync_with_disk(cx); });
    EXPECT_EQ(g.ed().document().conflicts().size(), 1u);
    Fixture h("");
    h.t.clipboard() = gui::ClipboardContent::plain("<<<<<<< a\n1\n=======\n2\n>>>>>>> b\n");
    h.act<Paste>();
    EXPECT_EQ(h.ed().document().conflicts().size(), 1u);
}

// A text this large is scanned for markers on the pool; `lines` filler lines come before each of
// its two blocks (a diff3 one, then a plain one).
std::string large_text_with_blocks(std::size_t lines) {
    std::string filler;
    for (std::size_t i = 0; i < lines; ++i)
        filler += "filler line\n";
    return filler + "<<<<<<< ours\nmine\n||||||| base\norig\n=======\ntheirs\n>>>>>>> x\n" +
           filler + "<<<<<<< a\n=======\n>>>>>>> b\n";
}

TEST(Conflicts, ALargeTextScannedOnThePoolEndsAsThePlainScanOfItsCurrentText) {
    constexpr std::size_t n = 100'000; // 1.2 MB
    const std::string text = large_text_with_blocks(n);
    // The first block begins on line n and takes 7 lines, then n more filler lines follow, so the
    // second opens on line n + 7 + n.
    const std::size_t second = 2 * n + 7;
    using Step = std::function<void(Editor&, gui::Context<Editor>&)>;
    // before_delivery runs while the scan is still pending, and its edits must be reflected in the
    // final list. The expected conflicts give the lines of opener, separator, closer and, for a
    // diff3 block, the base marker: n, n + 4, n + 6 and n + 2 for the first. tracked also decides
    // whether the opened text has markers.
    struct Case {
        const char* name;
        Step before_delivery;
        std::vector<Conflict> expected;
        bool tracked;
    };
    const Step replace_all = [](Editor& e, gui::Context<Editor>& cx) {
        // Selects everything, so the insert replaces the text and no marker is left for the scan
        // result to point at.
        e.selections.set_single({0, e.buffer().len(), std::nullopt});
        e.insert("plain\n", cx);
    };
    const std::vector<Case> cases = {
        {"untouched",
         [](Editor&, gui::Context<Editor>&) {},
         {{n, n + 4, n + 6, n + 2}, {second, second + 1, second + 2, std::nullopt}},
         true},
        {"a line typed above both blocks",
         [](Editor& e, gui::Context<Editor>& cx) { e.insert("\n", cx); },
         {{n + 1, n + 5, n + 7, n + 3}, {second + 1, second + 2, second + 3, std::nullopt}},
         true},
        {"the first opener removed",
         [&](Editor& e, gui::Context<Editor>& cx) {
             // Selects exactly the opener's line with its break, and inserting an empty string
             // deletes it. The rest of the first block is then no conflict, and the second one
             // moves up by one line.
             const std::size_t at = e.buffer().line_start(n);
             e.selections.set_single({at, e.buffer().line_start(n + 1), std::nullopt});
             e.insert("", cx);
         },
         {{second - 1, second, second + 1, std::nullopt}},
         true},
        // Tracking stays on, as for any text opened with markers.
        {"the whole text replaced by one without markers", replace_all, {}, true},
        {"no markers at all", replace_all, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f("");
        // The text without markers has the same length as the other one, so the cases differ in
        // content and not in size.
        const std::string opened = c.tracked ? text : std::string(text.size(), 'x');
        auto editor = Editor::create(f.app(), kiv::text::Buffer(opened), LanguageId::PlainText,
                                     EditorMode::full());
        editor.update(f.app(), [&](Editor& e, gui::Context<Editor>& cx) {
            EXPECT_TRUE(e.document().conflicts().empty()); // not delivered yet
            c.before_delivery(e, cx);
        });
        // Lets the pool finish and delivers its result. The scan began on the text as it was
        // opened, so its lines would be wrong wherever an edit came in between.
        f.t.run_until_parked();
        const Editor& e = editor.read(f.app());
        EXPECT_EQ(e.document().has_conflicts(), c.tracked);
        EXPECT_EQ(e.document().conflicts(), c.expected);
    }
}

// What reads the conflicts before the pool's scan delivers sees them all the same.
TEST(Conflicts, JumpingAndSavingBeforeTheScanDeliversSeeTheBlocks) {
    constexpr std::size_t n = 100'000;
    TempDir dir;
    Fixture f("");
    auto editor = Editor::create(f.app(), kiv::text::Buffer(large_text_with_blocks(n)),
                                 LanguageId::PlainText, EditorMode::full());
    editor.update(f.app(), [&](Editor& e, gui::Context<Editor>& cx) {
        // No run_until_parked has happened yet, so the jump cannot rely on a delivered list. It
        // lands on the line after the first opener.
        e.jump_conflict(true, cx);
        EXPECT_EQ(e.buffer().text.line_of_offset(e.selections.primary().head), n + 1);
    });
    auto other = Editor::create(f.app(), kiv::text::Buffer(large_text_with_blocks(n)),
                                LanguageId::PlainText, EditorMode::full());
    other.update(f.app(), [&](Editor& e, gui::Context<Editor>& cx) {
        // A save that took the still empty list at face value would write the markers to disk; the
        // check further down makes sure no file was created.
        auto saved = e.write_to_path(dir.path / "out.txt", LanguageId::PlainText, cx);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().message().starts_with("2 unresolved conflicts;"));
    });
    EXPECT_FALSE(fs::exists(dir.path / "out.txt"));
    // The late delivery must not add the same blocks a second time to an editor that already knows
    // them.
    f.t.run_until_parked();
    EXPECT_EQ(editor.read(f.app()).document().conflicts().size(), 2u);
}

TEST(Snapshots, RestoreKeepsWorkAndNamesLegacyOwners) {
    Fixture f("");
    kiv::recovery::Snapshot snap;
    // No owner is set in this snapshot, so the restored document gets one made from the key,
    // legacy- followed by k1. The base is empty and the text is not, so the buffer comes back
    // modified.
    snap.key = "k1";
    snap.text = "unsaved\n";
    snap.base = "";
    f.with([&](Editor& e, gui::Context<Editor>& cx) { e.restore_snapshot(snap, cx); });
    EXPECT_EQ(f.text(), "unsaved\n");
    EXPECT_EQ(f.ed().document().recovery_owner(), "legacy-k1");
    EXPECT_TRUE(f.ed().buffer().is_modified());
    EXPECT_EQ(f.ed().title(), "untitled");
}

TEST(Disk, MergeReportsItsCountsAndReadErrorsStopASave) {
    TempDir dir;
    auto p = dir.path / "a.txt";
    write_file(p, "a\nb\nc\n");
    Fixture f(load(p), LanguageId::PlainText);
    f.carets({0});
    f.type("x");
    // Drops the events of typing, so the loop below looks only at those of the merge. The flag
    // matters because a loop that finds no Reconciled event would otherwise pass without checking
    // anything.
    f.take_events();
    write_file(p, "a\nb\nC\n");
    f.with([&](Editor& e, gui::Context<Editor>& cx) { (void)e.sync_with_disk(cx); });
    bool reconciled = false;
    for (const auto& ev : f.take_full_events())
        if (ev.kind == EditorEvent::Reconciled) {
            reconciled = true;
            EXPECT_EQ(ev.conflicts, 0u);
            EXPECT_EQ(ev.merged, 1u);
        }
    EXPECT_TRUE(reconciled);

    // A file that reads with an I/O error (whoever runs the test): the save fails, nothing is
    // written and the buffer stays modified.
    kiv::text::Buffer b("mine\n");
    // On Linux this file can be opened, but reading it from the start fails with an I/O error, for
    // root as well. That makes it a test of read errors that does not depend on permissions.
    b.path = "/proc/self/mem";
    Fixture g(std::move(b), LanguageId::PlainText);
    g.type("x");
    SyncOutcome out;
    g.with([&](Editor& e, gui::Context<Editor>& cx) { out = e.sync_with_disk(cx); });
    // A failed read is not taken for a missing or changed file, so syncing leaves the buffer
    // alone. The save is stricter and reports the error.
    EXPECT_EQ(out.kind, SyncOutcome::Unchanged);
    kiv::Status saved = kiv::ok();
    g.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().message().starts_with("Could not read /proc/self/mem"));
    EXPECT_TRUE(g.ed().buffer().is_modified());
}

TEST(Disk, ShorterTextIsWrittenInPlaceKeepingPermissions) {
    TempDir dir;
    auto p = dir.path / "a.sh";
    write_file(p, "a long first version\n");
    fs::permissions(p, fs::perms::owner_all);
    Fixture f(load(p), LanguageId::Bash);
    // Replaces all 21 bytes by one. If the file were not cut to the new length, the rest of the
    // old line would still follow. The expected second byte is the final break added by the save.
    f.select({{0, f.ed().buffer().len()}});
    f.type("b");
    kiv::Status saved = kiv::ok();
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(read_file(p), "b\n");
    // The owner's execute permission is part of the mask, so a script can still be run after it
    // was saved.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::owner_all, fs::perms::owner_all);
    auto events = f.take_events();
    EXPECT_NE(std::find(events.begin(), events.end(), EditorEvent::Saved), events.end());
}

TEST(Conflicts, UndoOfAResolutionBringsTheRegionBack) {
    Fixture f("<<<<<<< a\nx\n=======\ny\n>>>>>>> b\n");
    // Offset 12 is the start of the separator line, which still counts as inside the block.
    f.carets({12});
    f.act<AcceptTheirs>();
    EXPECT_EQ(f.text(), "y\n");
    EXPECT_TRUE(f.ed().document().conflicts().empty());
    f.act<Undo>();
    // The undone text contains the markers again, and the tracked list has to follow it, otherwise
    // a save would not be stopped.
    EXPECT_EQ(f.ed().document().conflicts().size(), 1u);
    // Jumping from the opener line wraps to the only region's first line of ours.
    f.carets({0});
    f.act<PreviousConflict>();
    EXPECT_EQ(f.selections()[0].first, 10u);
}

TEST(Disk, AReloadOfBytesThatAreNotUtf8KeepsTheFileFromBeingOverwritten) {
    TempDir dir;
    auto p = dir.path / "a.txt";
    write_file(p, "plain\n");
    Fixture f(load(p), LanguageId::PlainText);
    // A lone E9 byte is not valid UTF-8. It is shown as U+FFFD, three bytes in the buffer, and the
    // original byte cannot be recovered from the text. Saving would destroy it, so the save is
    // refused and the file keeps its bytes.
    write_file(p, "caf\xE9\n");
    SyncOutcome out;
    f.with([&](Editor& e, gui::Context<Editor>& cx) { out = e.sync_with_disk(cx); });
    EXPECT_EQ(out.kind, SyncOutcome::Reloaded);
    EXPECT_EQ(f.text(), "caf\xEF\xBF\xBD\n");
    kiv::Status saved = kiv::ok();
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().message().find("not valid UTF-8"), std::string::npos);
    EXPECT_EQ(read_file(p), "caf\xE9\n");
}

// A file whose bytes are not UTF-8 shows U+FFFD in their place and can never be saved, so the
// user's edits are refused; its file and its other tabs still change it.
TEST(Disk, AFileThatIsNotUtf8TakesNoEditsButFollowsItsFile) {
    TempDir dir;
    auto p = dir.path / "a.txt";
    write_file(p, "caf\xE9\nb\n");
    Fixture f(load(p), LanguageId::PlainText);
    // The reason is set by loading alone, before any edit or save is tried.
    ASSERT_TRUE(f.ed().buffer().read_only_reason);
    const std::string shown = "caf\xEF\xBF\xBD\nb\n";
    f.t.clipboard() = gui::ClipboardContent::plain("P");
    // Covers typing, the clipboard, line commands and a direct call to insert, so the refusal must
    // hold below the level of actions too.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"typing", [&] { f.type("x"); }},
        {"paste", [&] { f.act<Paste>(); }},
        {"backspace", [&] { f.act<Backspace>(); }},
        {"delete line", [&] { f.act<DeleteLine>(); }},
        {"duplicate line", [&] { f.act<DuplicateLine>(); }},
        {"join lines", [&] { f.act<JoinLines>(); }},
        {"indent", [&] { f.act<Indent>(); }},
        {"cut", [&] { f.act<Cut>(); }},
        {"insert", [&] { f.with([](Editor& e, gui::Context<Editor>& cx) { e.insert("i", cx); }); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // Every edit starts from the same selection and an empty event queue. A refused edit must
        // leave the selection as well as the text, and may raise events, but not TextChanged.
        f.select({{4, 6}});
        f.take_events();
        edit();
        EXPECT_EQ(f.text(), shown);
        EXPECT_FALSE(f.ed().buffer().is_modified());
        EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{4, 6}}));
        for (auto kind : f.take_events())
            EXPECT_NE(kind, EditorEvent::TextChanged);
    }

    // A reload from disk still applies.
    write_file(p, "caf\xE9\nB\n");
    SyncOutcome out;
    f.with([&](Editor& e, gui::Context<Editor>& cx) { out = e.sync_with_disk(cx); });
    EXPECT_EQ(out.kind, SyncOutcome::Reloaded);
    EXPECT_EQ(f.text(), "caf\xEF\xBF\xBD\nB\n");

    // So does the merge into unsaved work restored from a snapshot, and an edit mirrored from
    // another tab of the document.
    kiv::recovery::Snapshot snap;
    snap.key = "k";
    snap.path = p;
    // The base is given as the text on screen, with U+FFFD, and equals the last reload. The
    // snapshot adds a line at the end while the disk then changes the second line, so the two do
    // not clash and one change is merged.
    snap.base = "caf\xEF\xBF\xBD\nB\n";
    snap.text = "caf\xEF\xBF\xBD\nB\nmine\n";
    f.with([&](Editor& e, gui::Context<Editor>& cx) { e.restore_snapshot_text(snap, cx); });
    write_file(p, "caf\xE9\nBB\n");
    f.with([&](Editor& e, gui::Context<Editor>& cx) { out = e.sync_with_disk(cx); });
    EXPECT_EQ(out, (SyncOutcome{SyncOutcome::Merged, 1}));
    EXPECT_EQ(f.text(), "caf\xEF\xBF\xBD\nBB\nmine\n");
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        // The flag marks the edit as coming from another tab; without it, it would be refused like
        // the user's own. It has to be cleared again afterwards, or later edits would pass as
        // mirrored ones.
        EditorDriver(e).set_mirroring(true);
        e.apply_edits_remap({Edit{{0, 0}, ">"}}, cx);
        EditorDriver(e).set_mirroring(false);
    });
    EXPECT_EQ(f.text(), ">caf\xEF\xBF\xBD\nBB\nmine\n");
}

// The conflict actions are edits too; once the file is UTF-8 again the document takes edits.
TEST(Disk, AFileThatIsNotUtf8KeepsItsConflictsUntilItsFileIsUtf8Again) {
    TempDir dir;
    auto p = dir.path / "a.txt";
    write_file(p, "<<<<<<< ours\ncaf\xE9\n=======\ncafe\n>>>>>>> theirs\n");
    Fixture f(load(p), LanguageId::PlainText);
    ASSERT_TRUE(f.ed().buffer().read_only_reason);
    const std::string shown = f.text();
    const std::vector<std::pair<const char*, std::function<void()>>> actions = {
        {"ours", [&] { f.act<AcceptOurs>(); }},
        {"theirs", [&] { f.act<AcceptTheirs>(); }},
    };
    for (const auto& [name, action] : actions) {
        SCOPED_TRACE(name);
        // The opener line takes 13 bytes, so offset 14 is in the first side of the block, where
        // both actions would normally resolve it.
        f.carets({14});
        action();
        EXPECT_EQ(f.text(), shown);
        EXPECT_FALSE(f.ed().buffer().is_modified());
    }

    // The same text with the accented e as two valid bytes. The reload clears the read-only
    // reason, and the block is still tracked, so it can now be resolved and saved.
    write_file(p, "<<<<<<< ours\ncaf\xC3\xA9\n=======\ncafe\n>>>>>>> theirs\n");
    SyncOutcome out;
    f.with([&](Editor& e, gui::Context<Editor>& cx) { out = e.sync_with_disk(cx); });
    EXPECT_EQ(out.kind, SyncOutcome::Reloaded);
    EXPECT_FALSE(f.ed().buffer().read_only_reason);
    f.carets({14});
    f.act<AcceptTheirs>();
    EXPECT_EQ(f.text(), "cafe\n");
    // Starts as a failure, so the success below can only come from a save that really ran.
    kiv::Status saved = kiv::fail("unset");
    f.with([&](Editor& e, gui::Context<Editor>& cx) { saved = e.save(cx); });
    EXPECT_TRUE(saved.has_value());
    EXPECT_EQ(read_file(p), "cafe\n");
}
