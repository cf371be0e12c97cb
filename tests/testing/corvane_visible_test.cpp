// The pieces of the visible Corvane tests that need no window: the result records, the
// exclusive write and rename of the result file, and the paint probe's matching.
#include "instrument/corvane_visible_probe.h"
#include "support/temp_env.h"
#include "testing/corvane_visible.h"

#include <gtest/gtest.h>
#include <gui/test_app.h>

#include <sys/stat.h>
#include <unistd.h>

namespace kiv::corvane_visible {

using instrument::corvane_visible::arm;
using instrument::corvane_visible::install_probe;
using instrument::corvane_visible::painted;
using instrument::corvane_visible::PaintProbe;
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Both records are compared as whole strings, so key order, two-space indentation and the missing
// final newline are all part of the contract.
TEST(CorvaneVisibleRecord, PassedAndFailedRecordsAreIndentedWithoutATrailingNewline) {
    // The fields fill in the order highlights, token checks, newlines, elapsed time, so 1234 ms
    // comes out as the bare number 1234.
    Summary s{2282, 301, 11, std::chrono::milliseconds(1234)};
    EXPECT_EQ(passed_record(s), "{\n"
                                "  \"status\": \"passed\",\n"
                                "  \"highlights\": 2282,\n"
                                "  \"token_checks\": 301,\n"
                                "  \"newlines\": 11,\n"
                                "  \"elapsed_ms\": 1234\n"
                                "}");
    // The alternate form: context, then cause.
    EXPECT_EQ(failed_record(Error("bad \"x\"").context("case")),
              "{\n"
              "  \"status\": \"failed\",\n"
              "  \"error\": \"case: bad \\\"x\\\"\"\n"
              "}");
}

TEST(CorvaneVisibleRecord, TheTemporarySitsBesideTheResultWithTheExtensionJsonTmp) {
    // The last extension is replaced, not appended to: r.json, r.txt and plain r in one folder all
    // share r.json.tmp. In a.b.json only the final .json counts, and the leading dot of .hidden
    // starts a name rather than an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/d/r.json", "/d/r.json.tmp"},        {"/d/r", "/d/r.json.tmp"},
        {"/d/r.txt", "/d/r.json.tmp"},         {"/d/a.b.json", "/d/a.b.json.tmp"},
        {"/d/.hidden", "/d/.hidden.json.tmp"}, {"r.json", "r.json.tmp"},
    };
    for (const auto& [result, tmp] : cases)
        EXPECT_EQ(temporary_path(result), fs::path(tmp)) << result;
}

TEST(CorvaneVisibleWrite, WritesThroughAFreshTemporaryAndRenamesIt) {
    TempDir dir;
    auto result = dir / "r.json";
    // The old content makes the rename replace an existing file, not just create one.
    write_text(result, "stale");
    ASSERT_TRUE(write_result(result, "{\n  \"status\": \"passed\"\n}"));
    EXPECT_EQ(read_text(result), "{\n  \"status\": \"passed\"\n}");
    EXPECT_FALSE(fs::exists(dir / "r.json.tmp"));

    // Without an extension the temporary gets one; the rename still targets the path itself.
    auto bare = dir / "result";
    ASSERT_TRUE(write_result(bare, "x"));
    EXPECT_EQ(read_text(bare), "x");
    EXPECT_FALSE(fs::exists(dir / "result.json.tmp"));
}

TEST(CorvaneVisibleWrite, NeverWritesThroughSomethingAlreadyAtTheTemporaryName) {
    TempDir dir;
    auto result = dir / "r.json";
    auto victim = dir / "victim";
    write_text(victim, "keep me");
    // A write that followed this link would overwrite the victim. Creating the temporary
    // exclusively fails instead, because the name is already taken.
    ASSERT_EQ(::symlink(victim.c_str(), (dir / "r.json.tmp").c_str()), 0);
    auto written = write_result(result, "record");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().alternate().find("r.json.tmp"), std::string::npos)
        << written.error().alternate();
    EXPECT_EQ(read_text(victim), "keep me");
    // The failure comes before the rename, so no result appears under the final name.
    EXPECT_FALSE(fs::exists(result));

    // A new run clears what an earlier one left and can write again.
    ASSERT_TRUE(remove_previous(result));
    // is_symlink looks at the link itself, whereas exists would follow it and answer for the
    // victim.
    EXPECT_FALSE(fs::is_symlink(dir / "r.json.tmp"));
    EXPECT_EQ(read_text(victim), "keep me");
    ASSERT_TRUE(write_result(result, "record"));
    EXPECT_EQ(read_text(result), "record");
}

TEST(CorvaneVisibleWrite, AnUnwritableLocationIsAnError) {
    TempDir dir;
    // The parent folder is not created on demand; a missing one surfaces as the system's error
    // text.
    auto written = write_result(dir / "missing" / "r.json", "record");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().alternate().find("No such file or directory"), std::string::npos)
        << written.error().alternate();
}

TEST(CorvaneVisibleWrite, RemovingThePreviousResultKeepsDirectories) {
    TempDir dir;
    auto result = dir / "r.json";
    EXPECT_TRUE(remove_previous(result)) << "nothing there is fine";
    write_text(result, "old");
    // A half-written temporary must go along with the result, or the next exclusive write would
    // fail on it.
    write_text(dir / "r.json.tmp", "half");
    ASSERT_TRUE(remove_previous(result));
    EXPECT_FALSE(fs::exists(result));
    EXPECT_FALSE(fs::exists(dir / "r.json.tmp"));

    fs::create_directories(dir / "taken.json");
    auto removed = remove_previous(dir / "taken.json");
    ASSERT_FALSE(removed);
    // message() holds just this outer text; the path appears when the whole chain is printed.
    EXPECT_EQ(removed.error().message(), "could not remove the previous result");
    EXPECT_TRUE(fs::is_directory(dir / "taken.json"));
}

// Each test gets its own app, and the probe is a global of that app, so a case left pending in one
// test cannot reach the next. Paints are simulated by calling painted directly.
class CorvaneVisibleProbe : public ::testing::Test {
protected:
    std::unique_ptr<gui::App> app = gui::App::windowless();
    gui::EntityId test_editor{7, 1};
};

TEST_F(CorvaneVisibleProbe, WithoutTheModeNothingIsInstalledAndPaintsAreIgnored) {
    painted(test_editor, 1, 10, true, *app);
    // Arming fails outright here, so a caller never holds a receiver that no paint could complete.
    EXPECT_FALSE(arm(1, *app));
}

TEST_F(CorvaneVisibleProbe, OnlyAParsedPaintOfTheTestEditorAtTheArmedRevisionCompletesTheCase) {
    install_probe(test_editor, *app);
    auto armed = arm(5, *app);
    ASSERT_TRUE(armed);
    struct Paint {
        const char* what;
        gui::EntityId editor;
        std::uint64_t revision;
        std::size_t rows;
        // Each row departs from the matching paint (editor {7, 1}, revision 5, at least one row,
        // ready) in a single field, so every condition is tested on its own.
        bool ready;
    } ignored[] = {
        {"another editor", {8, 1}, 5, 10, true},
        {"an older generation of the slot", {7, 2}, 5, 10, true},
        {"still parsing", test_editor, 5, 10, false},
        {"no rows drawn", test_editor, 5, 0, true},
        {"another revision", test_editor, 4, 10, true},
    };
    for (const auto& p : ignored) {
        painted(p.editor, p.revision, p.rows, p.ready, *app);
        EXPECT_FALSE(armed->try_recv()) << p.what;
    }
    // A second case is refused while revision 5 is pending, and the refusal leaves the first
    // intact: the paint below still completes it.
    auto again = arm(6, *app);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "a visible case is already pending");

    painted(test_editor, 5, 3, true, *app);
    auto got = armed->try_recv();
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got);
    // The probe is idle again: the next case can arm.
    EXPECT_TRUE(arm(6, *app));
}

TEST_F(CorvaneVisibleProbe, APaintAfterTheWaitingCaseGaveUpIsHarmless) {
    install_probe(test_editor, *app);
    { auto dropped = arm(5, *app); }
    // The receiver is already destroyed, so this paint has nobody to notify, yet it must still
    // leave the probe able to arm revision 6.
    painted(test_editor, 5, 3, true, *app);
    EXPECT_TRUE(arm(6, *app));
}

// Waits on the virtual clock of the test platform.
class CorvaneVisibleWait : public ::testing::Test {
protected:
    // The body runs after all members are initialised, so the app and the editor id are ready for
    // the probe.
    CorvaneVisibleWait() { install_probe(test_editor, t.app()); }

    // Arms a case and starts waiting for it; the outcome lands in `outcome`.
    void wait(std::uint64_t key) {
        auto armed = arm(key, t.app());
        ASSERT_TRUE(armed);
        task =
            t.app().spawn([this, rx = std::move(*armed)](gui::AppRef) mutable -> gui::Task<void> {
                outcome = co_await wait_for_paint(std::move(rx));
            });
        // Runs the task up to its suspension, so the time limit starts counting before a test
        // advances the clock.
        t.run_until_parked();
    }

    gui::TestApp t;
    gui::EntityId test_editor{3, 1};
    // Empty means still waiting; a value holds how the wait ended, success or error.
    std::optional<Status> outcome;
    // Declared last and so destroyed first, before the outcome it writes to and the app it runs
    // on.
    gui::Task<void> task;
};

TEST_F(CorvaneVisibleWait, TheMatchingPaintEndsTheWait) {
    wait(2);
    t.advance_time(gui::Duration(9000));
    EXPECT_FALSE(outcome);
    painted(test_editor, 2, 1, true, t.app());
    // The paint only signals the channel; the waiting task resumes when the app runs again.
    t.run_until_parked();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
}

TEST_F(CorvaneVisibleWait, NoPaintWithinTenSecondsIsATimeout) {
    wait(2);
    // 9999 ms is still inside the limit and one more makes exactly 10000, which pins the boundary.
    // Advancing the clock also runs the tasks that fall due.
    t.advance_time(gui::Duration(9999));
    EXPECT_FALSE(outcome);
    t.advance_time(gui::Duration(1));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(),
              "timed out waiting for a painted, parsed editor; keep the Kiv window visible");
}

TEST_F(CorvaneVisibleWait, ASenderDroppedUnsentClosesTheChannel) {
    wait(2);
    // The probe goes away with its pending sender.
    (void)t.app().take_global<PaintProbe>();
    // No time passes here, so the wait ends through the closed channel and not through the
    // timeout.
    t.run_until_parked();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(), "visible paint channel closed");
}

} // namespace
} // namespace kiv::corvane_visible
