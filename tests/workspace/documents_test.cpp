/*
 * Runs documents through their life in real workspace windows, with files and recovery records in
 * a scratch directory. Opening a path puts a placeholder in a tab, and the finished read turns it
 * into an editor or leaves the error showing. Edits are written as recovery snapshots after a
 * pause or on a flush, and a later window on the same folder claims them as dirty tabs. The
 * environment variables have to be set before a window is made, and run_until_parked has to follow
 * each step that works in the background.
 */
#include "workspace/documents.h"

#include "support/git_repo.h"

#include "app/open_paths_windows.h"
#include "app/workspace_windows.h"
#include "config/config.h"
#include "gui/test_app.h"
#include "settings/settings.h"
#include "workspace/services/recovery_schedule.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;
using kiv::editor::Editor;

// The order of the members matters. The scratch directory comes first because the variables point
// into it, and the variables come before the app so that no window sees the user's own recovery
// data. Destruction runs the other way, so the app is gone before the variables are restored.
struct Fixture {
    kiv::test::Scratch scratch;
    kiv::test::ScopedEnv recovery_dir{"KIV_RECOVERY_DIR", (scratch.path() / "recovery").string()};
    kiv::test::ScopedEnv data{"XDG_DATA_HOME", (scratch.path() / "data").string()};
    gui::TestApp t;
    gui::WindowRef<Workspace> w;

    // The window starts without a project folder, so the tests here add their own files or folder.
    Fixture() {
        w = t.open_window<Workspace>({1280, 820}, [](gui::Window& win, gui::App& app) {
            return app.make<Workspace>([&](gui::Context<Workspace>& cx) {
                return Workspace::create(std::nullopt, win, cx);
            });
        });
    }
    // Moves the test clock on while the app and the window still exist, so that timers left by a
    // test come due before the members are destroyed.
    ~Fixture() { t.advance_time(gui::Duration(5000)); }
    gui::App& app() { return t.app(); }
    const Workspace& ws() { return w.root(app())->read(app()); }
    // Returns once the read has finished, so callers find the editor or the error and not the
    // loading state.
    void open(const fs::path& p) {
        (void)w.update(app(), [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.open_path(p, win, cx);
        });
        t.run_until_parked();
    }
    // Only the tabs of the active pane: after a split or a change of pane the same call reads
    // another list.
    const std::vector<ItemView>& tabs() { return ws().active_pane().read(app()).items; }
    const ItemView* active() { return ws().active_pane().read(app()).active_item(); }
    std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (auto& toast : ws().toasts())
            out.push_back(toast.text);
        return out;
    }
};

TEST(OpeningFiles, AFileBecomesAnEditorInItsPlaceholderTab) {
    Fixture f;
    fs::path p = f.scratch.path() / "main.rs";
    kiv::test::write_file(p, "fn main() {}\n");
    f.open(p);
    ASSERT_EQ(f.tabs().size(), 1u);
    // The placeholder was replaced inside its tab, so there is one tab and its item is an editor.
    auto editor = f.tabs()[0].item.as<Editor>();
    ASSERT_TRUE(editor);
    const Editor& e = editor->read(f.app());
    EXPECT_EQ(e.buffer().text.to_string(), "fn main() {}\n");
    EXPECT_EQ(e.language(), kiv::syntax::language_for_path(p));
    EXPECT_TRUE(e.focus_handle.is_focused(*f.w.get(f.app())));
    EXPECT_TRUE(f.ws().status_bar().read(f.app()).editor.has_value());

    // Opening it again, even by another spelling and from another pane, activates that tab.
    std::uint64_t id = f.tabs()[0].id;
    auto first_pane = f.ws().active_pane();
    fs::path other = f.scratch.path() / "extra.txt";
    kiv::test::write_file(other, "x");
    f.open(other);
    ASSERT_EQ(f.tabs().size(), 2u);
    (void)f.w.update(f.app(), [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        // The new pane becomes active and is zoomed, so the file about to be opened again sits in
        // a pane that is not shown.
        ws.split(ws.active_pane(), SplitDirection::Right, win, cx);
        ws.zoom_pane(cx);
    });
    f.t.run_until_parked();
    ASSERT_NE(f.ws().active_pane().id(), first_pane.id());
    // The extra "." makes the path differ as text, so a plain comparison would open a second tab.
    f.open(f.scratch.path() / "." / "main.rs");
    EXPECT_EQ(f.ws().active_pane().id(), first_pane.id());
    // The first pane is active again and still holds main.rs and extra.txt, so nothing was added.
    EXPECT_EQ(f.tabs().size(), 2u);
    ASSERT_TRUE(f.active());
    EXPECT_EQ(f.active()->id, id);
    ASSERT_TRUE(f.ws().zoomed_pane()); // the zoom followed the file
    EXPECT_EQ(f.ws().zoomed_pane()->id(), first_pane.id());
}

TEST(OpeningFiles, AFailedReadStaysVisibleInItsPlaceholder) {
    Fixture f;
    fs::path p = f.scratch.path() / "missing.txt";
    f.open(p);
    ASSERT_EQ(f.tabs().size(), 1u);
    // After a failed read the placeholder stays in the tab and carries the message.
    auto placeholder = f.tabs()[0].item.as<LoadingFile>();
    ASSERT_TRUE(placeholder);
    ASSERT_TRUE(placeholder->read(f.app()).error());
    // Copied, because the retry below replaces the placeholder that owns it.
    const std::string text = *placeholder->read(f.app()).error();
    EXPECT_TRUE(text.starts_with("Could not open " + p.string() + ": ")) << text;
    // The same text shows in the tab and in a toast, so the reason stays readable in the tab after
    // the toast has gone.
    EXPECT_FALSE(f.t.find_text(f.w, text).empty());
    EXPECT_EQ(f.toasts(), std::vector<std::string>{text});

    // Once the file exists, opening it again retries in the same tab.
    kiv::test::write_file(p, "here now\n");
    std::uint64_t id = f.tabs()[0].id;
    f.open(p);
    ASSERT_EQ(f.tabs().size(), 1u);
    EXPECT_EQ(f.tabs()[0].id, id);
    auto editor = f.tabs()[0].item.as<Editor>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->read(f.app()).buffer().text.to_string(), "here now\n");
}

TEST(OpeningFiles, ADirectoryReRootsTheWindowAndKeepsItsTrust) {
    Fixture f;
    // The tuple holds copies. The workspace is changed in place, so a reference would compare the
    // new scope with itself.
    auto before = std::tuple{f.ws().trust_scope().root, f.ws().trust_scope().required,
                             f.ws().trust_scope().exact};
    f.open(f.scratch.path());
    EXPECT_EQ(f.ws().project_root(), normalize(f.scratch.path()));
    // A folder becomes the root of the window and gets no tab.
    EXPECT_TRUE(f.tabs().empty());
    EXPECT_EQ((std::tuple{f.ws().trust_scope().root, f.ws().trust_scope().required,
                          f.ws().trust_scope().exact}),
              before);
}

TEST(OpeningFiles, EditsAreSnapshottedAfterAPauseAndOnFlush) {
    Fixture f;
    fs::path p = f.scratch.path() / "notes.txt";
    kiv::test::write_file(p, "saved\n");
    f.open(p);
    auto editor = f.tabs()[0].item.as<Editor>();
    ASSERT_TRUE(editor);
    // Counts the entries of the recovery directory. With the error code, a directory that does not
    // exist yet counts as 0 and does not throw.
    auto records = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for ([[maybe_unused]] auto& entry :
             fs::directory_iterator(f.scratch.path() / "recovery", ec))
            ++n;
        return n;
    };
    editor->update(f.app(), [&](Editor& e, gui::Context<Editor>& cx) { e.insert("more ", cx); });
    // Only work that is ready runs here. The clock stands still, so the snapshot is still waiting
    // and nothing is on disk.
    f.t.run_until_parked();
    EXPECT_EQ(records(), 0u);
    // Moves the clock by exactly the delay, which is enough for the one write.
    f.t.advance_time(SNAPSHOT_DELAY);
    f.t.run_until_parked();
    EXPECT_EQ(records(), 1u);

    // Removes the first record, so that the one counted at the end can only come from the flush.
    // It also shows that the flush recreates the directory and writes although nothing was typed
    // since.
    fs::remove_all(f.scratch.path() / "recovery");
    // Starts with a value so that the test fails if the update never runs. A flush that succeeds
    // returns nothing.
    std::optional<std::string> failed = std::string("not run");
    (void)f.w.update(f.app(), [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        failed = ws.flush_snapshots(cx);
    });
    EXPECT_FALSE(failed) << *failed;
    EXPECT_EQ(records(), 1u);
}

} // namespace

namespace {

TEST(OpeningFiles, AFileOpenedIntoAnUntrustedWindowGrantsNoTrust) {
    kiv::test::Scratch scratch;
    kiv::test::ScopedEnv config{"KIV_CONFIG_DIR", (scratch.path() / "config").string()};
    kiv::test::ScopedEnv recovery{"KIV_RECOVERY_DIR", (scratch.path() / "recovery").string()};
    fs::path root = normalize(scratch.path());
    kiv::test::write_file(root / "a.txt", "a\n");
    gui::TestApp t;
    t.app().set_global(kiv::settings::Settings(kiv::Config{}, std::nullopt, true));
    // This scope names no trusted root and requires trust, which is the state the opening below
    // must leave alone.
    auto w = kiv::open_workspace_window_with_focus(
        root, {}, GitTrustScope{std::nullopt, true, false}, false, t.app());
    ASSERT_TRUE(w);
    t.run_until_parked();
    // Even an opening that may grant trust to the folders it names grants none for a file.
    kiv::open_paths::open_beside(std::nullopt, {root / "a.txt"}, true, t.app());
    t.run_until_parked();
    const Workspace& ws = w->root(t.app())->read(t.app());
    // Both parts are checked: trust is still required and no root has been filled in.
    EXPECT_TRUE(ws.trust_scope().required);
    EXPECT_FALSE(ws.trust_scope().root);
    EXPECT_EQ(ws.project_root(), root);
    const auto& tabs = ws.active_pane().read(t.app()).items;
    // The tab is in the window opened first, so the file joined that window and the checks above
    // read the right scope.
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_TRUE(tabs[0].item.as<Editor>());
}

} // namespace

namespace {

// Builds a snapshot in memory only. The owner comes from the key, "file" giving "owner-file", and
// is read from s.key because the parameter has been moved from by then.
kiv::recovery::Snapshot record(std::string key, std::optional<fs::path> path, fs::path root,
                               std::string text, std::string base) {
    kiv::recovery::Snapshot s;
    s.key = std::move(key);
    s.owner = "owner-" + s.key;
    s.path = std::move(path);
    s.project_root = std::move(root);
    s.text = std::move(text);
    s.base = std::move(base);
    return s;
}

TEST(RestoringSnapshots, PendingRecordsComeBackAsDirtyTabsOwnedByTheirEditors) {
    kiv::test::Scratch scratch;
    kiv::test::ScopedEnv recovery{"KIV_RECOVERY_DIR", (scratch.path() / "recovery").string()};
    fs::path root = normalize(scratch.path());
    kiv::test::write_file(root / "a.txt", "saved\n");
    // A file, an untitled buffer, and a file deleted since: the last keeps its text.
    const std::vector<kiv::recovery::Snapshot> records = {
        record("file", root / "a.txt", root, "typed\n", "saved\n"),
        record("untitled", std::nullopt, root, "draft", ""),
        record("gone", root / "gone.txt", root, "kept\n", "old\n"),
    };
    // The records have to be on disk before the window is made, since it looks for those of its
    // folder.
    for (const auto& r : records)
        ASSERT_TRUE(kiv::recovery::write_snapshot(r));

    gui::TestApp t;
    auto w = t.open_window<Workspace>({1280, 820}, [&](gui::Window& win, gui::App& app) {
        return app.make<Workspace>(
            [&](gui::Context<Workspace>& cx) { return Workspace::create(root, win, cx); });
    });
    t.run_until_parked();
    const Workspace& ws = w.root(t.app())->read(t.app());
    // Nothing may stay pending: a record left here would be unsaved text that has no tab.
    EXPECT_TRUE(ws.documents().pending_recovery().empty());
    const auto& tabs = ws.active_pane().read(t.app()).items;
    ASSERT_EQ(tabs.size(), 3u);
    // Editors are looked up by recovery key, so the test does not depend on the order of the tabs.
    std::map<std::string, const Editor*> by_key;
    for (auto& tab : tabs) {
        auto e = tab.item.as<Editor>();
        ASSERT_TRUE(e) << tab.item.title(t.app());
        by_key[e->read(t.app()).document().recovery_key()] = &e->read(t.app());
    }
    for (const auto& r : records) {
        ASSERT_TRUE(by_key.count(r.key)) << r.key;
        const Editor& e = *by_key[r.key];
        EXPECT_EQ(e.text(), r.text) << r.key;
        // The editor takes over the owner stored in the record along with its key.
        EXPECT_EQ(e.document().recovery_owner(), *r.owner) << r.key;
        // For the untitled buffer both sides are empty, and the deleted file keeps its old path.
        EXPECT_EQ(e.buffer().path, r.path) << r.key;
    }
    // Restored text differs from what is on disk, or has no file at all, so each tab must count as
    // unsaved.
    for (auto& tab : tabs)
        EXPECT_TRUE(tab.item.is_dirty(t.app())) << tab.item.title(t.app());
    std::vector<std::string> toasts;
    for (auto& toast : ws.toasts())
        toasts.push_back(toast.text);
    // One toast covers all the records, not one for each.
    EXPECT_EQ(toasts,
              std::vector<std::string>{"Reopening 3 unsaved buffers from the last session"});

    // The records are claimed: a second window on the same folder restores nothing.
    auto w2 = t.open_window<Workspace>({1280, 820}, [&](gui::Window& win, gui::App& app) {
        return app.make<Workspace>(
            [&](gui::Context<Workspace>& cx) { return Workspace::create(root, win, cx); });
    });
    t.run_until_parked();
    // The first window is still open and its editors hold the records.
    EXPECT_EQ(w2.root(t.app())->read(t.app()).active_pane().read(t.app()).items.size(), 0u);
    t.advance_time(gui::Duration(5000));
}

} // namespace

namespace {

TEST(RestoringSnapshots, ASnapshotSentAwayComesBackInAWindowOfItsOwn) {
    kiv::test::Scratch scratch;
    kiv::test::ScopedEnv config{"KIV_CONFIG_DIR", (scratch.path() / "config").string()};
    kiv::test::ScopedEnv recovery{"KIV_RECOVERY_DIR", (scratch.path() / "recovery").string()};
    fs::path root = normalize(scratch.path());
    kiv::test::write_file(root / "a.txt", "saved\n");
    gui::TestApp t;
    // Installs the opener called through documents::open_snapshot_window below, so it has to come
    // first. The hook is global and is cleared at the end.
    kiv::install_snapshot_windows();
    t.app().set_global(kiv::settings::Settings(kiv::Config{}, std::nullopt, true));
    // This record is never written to disk: the new window has only the snapshot it is handed.
    auto s = record("sent", root / "a.txt", root, "typed\n", "saved\n");
    documents::open_snapshot_window(root, s, GitTrustScope{root, false, false}, false, t.app());
    t.run_until_parked();
    auto windows = t.app().windows();
    // No window was open before, so this one was made for the snapshot.
    ASSERT_EQ(windows.size(), 1u);
    auto w = windows[0].downcast<Workspace>(t.app());
    ASSERT_TRUE(w);
    const Workspace& ws = w->root(t.app())->read(t.app());
    EXPECT_EQ(ws.project_root(), root);
    // The trust scope passed along with the snapshot becomes the one of the new window.
    EXPECT_EQ(ws.trust_scope().root, root);
    const auto& tabs = ws.active_pane().read(t.app()).items;
    ASSERT_EQ(tabs.size(), 1u);
    auto e = tabs[0].item.as<Editor>();
    ASSERT_TRUE(e);
    // The file on disk says "saved", so this text can only come from the snapshot.
    EXPECT_EQ(e->read(t.app()).text(), "typed\n");
    EXPECT_EQ(e->read(t.app()).document().recovery_owner(), "owner-sent");
    t.advance_time(gui::Duration(5000));
    documents::open_snapshot_window = nullptr;
}

} // namespace
