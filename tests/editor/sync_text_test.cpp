// Reconciling an editor with a text read elsewhere (the workspace reads files off the main
// thread): the same outcomes and events as reading the file on the spot.
#include "harness.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace editor_test;
using kiv::syntax::LanguageId;
namespace fs = std::filesystem;

namespace {

kiv::text::Buffer file_buffer(const fs::path& p, std::string_view text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back. Binary mode keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << text;
    return kiv::text::Buffer::from_file(p).value();
}

bool has(const std::vector<EditorEvent::Kind>& events, EditorEvent::Kind k) {
    return std::find(events.begin(), events.end(), k) != events.end();
}

// Hands the editor a text as if it had just been read; nullopt stands for a file that is gone. The
// outcome is written through a captured reference, so the callback must have run before the
// return.
SyncOutcome sync(Fixture& f, std::optional<Editor::DiskText> disk) {
    SyncOutcome out;
    f.with(
        [&](Editor& e, gui::Context<Editor>& cx) { out = e.sync_with_text(std::move(disk), cx); });
    return out;
}

} // namespace

TEST(SyncWithText, ACleanEditorReloadsWithoutTouchingTheDisk) {
    TempDir dir;
    Fixture f(file_buffer(dir.path / "a.txt", "one\ntwo\n"), LanguageId::PlainText);
    // The file on disk says something else: only the given text counts.
    std::ofstream(dir.path / "a.txt") << "unrelated\n";
    EXPECT_EQ(sync(f, Editor::DiskText{"one\n2\n", std::nullopt}).kind, SyncOutcome::Reloaded);
    EXPECT_EQ(f.text(), "one\n2\n");
    EXPECT_FALSE(f.ed().buffer().is_modified());
    // Pending changes are half-open, zero-based line ranges: only the second line differs, hence 1
    // to 2.
    EXPECT_EQ(f.ed().document().pending_external_changes(), (std::vector<Range>{{1, 2}}));
    // The reload made the given text the new reference, so the same text again is no change.
    EXPECT_EQ(sync(f, Editor::DiskText{"one\n2\n", std::nullopt}).kind, SyncOutcome::Unchanged);
}

TEST(SyncWithText, ADirtyEditorMergesAndReportsIt) {
    TempDir dir;
    Fixture f(file_buffer(dir.path / "a.txt", "a\nb\nc\n"), LanguageId::PlainText);
    f.carets({0});
    f.type("x");
    // Taking the events also empties the list, so the later check sees only what the sync emitted
    // and not the typing.
    f.take_events();
    EXPECT_EQ(sync(f, Editor::DiskText{"a\nb\nC\n", std::nullopt}),
              (SyncOutcome{SyncOutcome::Merged, 1}));
    // The typed x on line one and the disk's C on line three touch different lines, so both
    // survive. The buffer stays modified because the disk lacks the x.
    EXPECT_EQ(f.text(), "xa\nb\nC\n");
    EXPECT_TRUE(f.ed().buffer().is_modified());
    EXPECT_TRUE(has(f.take_events(), EditorEvent::Reconciled));

    // Both sides changed one line: a conflict block, counted in the event.
    f.carets({5});
    // Offset 5 is the start of the third line, which becomes yC while the disk has Z.
    f.type("y");
    f.take_events();
    EXPECT_EQ(sync(f, Editor::DiskText{"a\nb\nZ\n", std::nullopt}).kind, SyncOutcome::Conflicts);
    EXPECT_NE(f.text().find("<<<<<<< "), std::string::npos);
    EXPECT_TRUE(has(f.take_events(), EditorEvent::Reconciled));
}

TEST(SyncWithText, AVanishedFileMakesACleanEditorDirtyOnce) {
    TempDir dir;
    Fixture f(file_buffer(dir.path / "a.txt", "kept\n"), LanguageId::PlainText);
    // The text is kept and marked modified, since the buffer now holds the only copy.
    EXPECT_EQ(sync(f, std::nullopt).kind, SyncOutcome::Missing);
    EXPECT_EQ(f.text(), "kept\n");
    EXPECT_TRUE(f.ed().buffer().is_modified());
    EXPECT_TRUE(has(f.take_events(), EditorEvent::TextChanged));
    (void)sync(f, std::nullopt);
    EXPECT_FALSE(has(f.take_events(), EditorEvent::TextChanged)) << "already dirty";
    // The file comes back with the same text: clean again.
    EXPECT_EQ(sync(f, Editor::DiskText{"kept\n", std::nullopt}).kind, SyncOutcome::Unchanged);
    EXPECT_FALSE(f.ed().buffer().is_modified());
}

TEST(SyncWithText, TextThatWasNotUtf8KeepsTheDocumentFromBeingSaved) {
    TempDir dir;
    Fixture f(file_buffer(dir.path / "a.txt", "ok\n"), LanguageId::PlainText);
    (void)sync(f, Editor::DiskText{"ok\xef\xbf\xbd\n", "a.txt is not valid UTF-8"});
    // The given text already holds a replacement character for the bad byte, so saving it would
    // overwrite the original bytes.
    EXPECT_FALSE(f.ed().buffer().writable());
}

TEST(SyncWithText, AnEditorWithoutAPathIsLeftAlone) {
    Fixture f("scratch");
    // For a buffer that never had a file, nullopt must not be taken for a vanished one.
    EXPECT_EQ(sync(f, std::nullopt).kind, SyncOutcome::Unchanged);
    EXPECT_FALSE(f.ed().buffer().is_modified());
}

TEST(SyncWithDisk, AFifoInTheFilesPlaceIsNotWaitedOn) {
    TempDir dir;
    fs::path p = dir.path / "a.txt";
    Fixture f(file_buffer(p, "text\n"), LanguageId::PlainText);
    // mkfifo fails if the name exists, so the regular file has to go first.
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    SyncOutcome out;
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // plain open would hang this test.
    f.with([&](Editor& e, gui::Context<Editor>& cx) { out = e.sync_with_disk(cx); });
    EXPECT_EQ(out.kind, SyncOutcome::Missing);
    EXPECT_EQ(f.text(), "text\n");
}
