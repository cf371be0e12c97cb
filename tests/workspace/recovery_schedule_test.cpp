#include "editor/editor_driver.h"
#include "workspace/services/recovery_schedule.h"
#include "workspace/services/recovery_schedule.h"

#include "recovery/recovery_keys.h"
#include "support/git_repo.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;

struct Fixture {
    kiv::test::Scratch scratch;
    kiv::test::ScopedEnv recovery_dir{"KIV_RECOVERY_DIR", (scratch.path() / "recovery").string()};
    kiv::test::ScopedEnv data{"XDG_DATA_HOME", (scratch.path() / "data").string()};
    gui::TestApp t;
    fs::path file = scratch.path() / "doc.txt";
    gui::Entity<kiv::editor::Editor> editor;
    RecoverySchedule schedule;

    Fixture() {
        kiv::test::write_file(file, "saved\n");
        kiv::text::Buffer buffer("saved\n");
        buffer.path = file;
        editor = kiv::editor::Editor::create(t.app(), std::move(buffer),
                                             kiv::syntax::LanguageId::PlainText,
                                             kiv::editor::EditorMode::full());
        editor.update(t.app(), [&](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>&) {
            e.set_recovery_key(kiv::recovery::key_for(file));
            e.set_recovery_owner(kiv::recovery::new_owner());
        });
    }
    void set_text(std::string_view text) {
        editor.update(t.app(), [&](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>& cx) {
            (void)cx;
            ASSERT_TRUE(kiv::editor::EditorDriver(e).buffer().set_text(text, {}));
        });
    }
    std::vector<fs::path> records() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(scratch.path() / "recovery", ec))
            out.push_back(entry.path());
        return out;
    }
};

TEST(RecoverySchedule, WritesOnceAfterTheLastChangeOfABurst) {
    Fixture f;
    for (const char* text : {"a\n", "ab\n", "abc\n"}) {
        f.set_text(text);
        f.schedule.schedule(f.editor, std::nullopt, f.t.app());
        f.t.advance_time(gui::Duration(1000));
    }
    EXPECT_EQ(f.schedule.writes(), 0u);
    EXPECT_TRUE(f.records().empty());
    f.t.advance_time(gui::Duration(500));
    f.t.run_until_parked();
    EXPECT_EQ(f.schedule.writes(), 1u);
    auto files = f.records();
    ASSERT_EQ(files.size(), 1u);
    auto record = kiv::recovery::parse(kiv::test::read_file(files[0]));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, "abc\n");
    EXPECT_EQ(record->base, "saved\n");
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(files[0].parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Typing that never pauses for the debounce still reaches the disk within the longest wait, so a
// forced kill mid-burst keeps what was typed up to then; the pause still writes the rest.
TEST(RecoverySchedule, ContinuousTypingIsWrittenWithinTheLongestWait) {
    Fixture f;
    const auto record_text = [&] {
        auto files = f.records();
        EXPECT_EQ(files.size(), 1u);
        if (files.empty())
            return std::string("<none>");
        auto record = kiv::recovery::parse(kiv::test::read_file(files[0]));
        return record ? record->text : std::string("<unreadable>");
    };
    // A keystroke every 100 ms for 8 s.
    for (int i = 0; i < 80; ++i) {
        f.set_text(std::string(i + 1, 'x') + "\n");
        f.schedule.schedule(f.editor, std::nullopt, f.t.app());
        f.t.advance_time(gui::Duration(100));
        f.t.run_until_parked();
        if (i == 48) { // t = 4.9 s
            EXPECT_EQ(f.schedule.writes(), 0u);
        }
    }
    // Written once at 5 s, with the 50 keystrokes made by then; the next is due at 10.1 s.
    EXPECT_EQ(f.schedule.writes(), 1u);
    EXPECT_EQ(record_text(), std::string(50, 'x') + "\n");
    f.t.advance_time(SNAPSHOT_DELAY);
    f.t.run_until_parked();
    EXPECT_EQ(f.schedule.writes(), 2u);
    EXPECT_EQ(record_text(), std::string(80, 'x') + "\n");
    f.t.advance_time(SNAPSHOT_MAX_DELAY);
    f.t.run_until_parked();
    EXPECT_EQ(f.schedule.writes(), 2u);
    EXPECT_EQ(f.schedule.removals(), 0u);
}

TEST(RecoverySchedule, ACleanEditorRemovesItsSnapshot) {
    Fixture f;
    f.set_text("dirty\n");
    f.schedule.schedule(f.editor, std::nullopt, f.t.app());
    f.t.advance_time(SNAPSHOT_DELAY);
    f.t.run_until_parked();
    ASSERT_EQ(f.records().size(), 1u);
    f.set_text("saved\n");
    f.editor.update(f.t.app(), [](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>&) {
        kiv::editor::EditorDriver(e).buffer().saved_revision =
            e.buffer().revision; // as a save would
    });
    f.schedule.schedule(f.editor, std::nullopt, f.t.app());
    f.t.advance_time(SNAPSHOT_DELAY);
    f.t.run_until_parked();
    EXPECT_EQ(f.schedule.removals(), 1u);
    EXPECT_TRUE(f.records().empty());
}

// The UI thread's capture shares the editor's trees instead of copying the texts; the record made
// from it later is the one a copy taken at that moment gives, byte for byte on disk, whatever the
// editor does meanwhile.
TEST(RecoverySchedule, ACaptureSharesTheTextsAndWritesTheSameRecord) {
    Fixture f;
    const std::string text = "quote \" back \\ tab\t cr\r nul\x01 \xc3\xa9\xe2\x82\xac\n";
    f.set_text(text);
    Capture capture = capture_of(f.editor.read(f.t.app()), "k", f.scratch.path());
    const kiv::text::Buffer& buffer = f.editor.read(f.t.app()).buffer();
    EXPECT_TRUE(capture.text.shares_root_with(buffer.text));
    EXPECT_TRUE(capture.base.shares_root_with(buffer.saved_text));
    const kiv::recovery::Snapshot copied =
        snapshot_of(f.editor.read(f.t.app()), "k", f.scratch.path());

    f.set_text("changed since\n");
    kiv::recovery::Snapshot made = capture.snapshot();
    EXPECT_EQ(made, copied);
    EXPECT_EQ(made.text, text);
    EXPECT_EQ(made.base, "saved\n");

    // The scheduled write goes through a capture too: its file holds the plain record's bytes.
    f.schedule.schedule(f.editor, std::nullopt, f.t.app());
    f.t.advance_time(SNAPSHOT_DELAY);
    f.t.run_until_parked();
    auto files = f.records();
    ASSERT_EQ(files.size(), 1u);
    auto expected = kiv::recovery::to_json(
        snapshot_of(f.editor.read(f.t.app()), f.editor.read(f.t.app()).document().recovery_key(),
                    std::nullopt));
    ASSERT_TRUE(expected);
    EXPECT_EQ(kiv::test::read_file(files[0]), *expected);
}

} // namespace
