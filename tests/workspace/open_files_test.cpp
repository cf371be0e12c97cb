// Opening files into a window: placeholders, load completion, forks of open documents, recovery
// snapshots on the way in, restore and relocation, against real files in a scratch directory.
#include "workspace/documents.h"

#include "support/git_repo.h"

#include "config/config.h"
#include "gui/test_app.h"
#include "settings/settings.h"
#include "sys/save_file.h"
#include "workspace/panes/editor_item.h"
#include "workspace/loading_driver.h"
#include "workspace/pickers/picker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <sys/stat.h>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;
using kiv::editor::Editor;
using kiv::recovery::Snapshot;
using kiv::test::LoadingFileDriver;

// A snapshot window the workspace asked for.
struct SentWindow {
    std::optional<fs::path> root;
    Snapshot snapshot;
    GitTrustScope scope;
    bool focus = false;
};

// Opens one workspace window on the test platform and wraps the steps the tests repeat. Members
// are destroyed in reverse order, so the window and the app go before the environment variable is
// put back and the scratch directory goes last.
struct OpenWindow {
    kiv::test::Scratch scratch;
    // Keeps recovery records inside the scratch directory. It is set before the window is made, so
    // the workspace does not look at the user's own records.
    kiv::test::ScopedEnv recovery_dir{"KIV_RECOVERY_DIR", (scratch.path() / "recovery").string()};
    gui::TestApp t;
    gui::WindowRef<Workspace> w;
    fs::path dir = normalize(scratch.path());
    std::vector<SentWindow> sent;

    explicit OpenWindow(std::optional<fs::path> root = std::nullopt) {
        // The hook is a global that captures this fixture, so the destructor has to clear it and
        // two fixtures should not be alive together.
        documents::open_snapshot_window = [this](std::optional<fs::path> r, Snapshot s,
                                                 GitTrustScope scope, bool focus, gui::App&) {
            sent.push_back({std::move(r), std::move(s), std::move(scope), focus});
        };
        w = t.open_window<Workspace>({1280, 820}, [&](gui::Window& win, gui::App& app) {
            return app.make<Workspace>(
                [&](gui::Context<Workspace>& cx) { return Workspace::create(root, win, cx); });
        });
    }
    ~OpenWindow() {
        // Timers that are still waiting run now, while the window, the list of sent windows and
        // the hook all exist.
        t.advance_time(gui::Duration(5000));
        documents::open_snapshot_window = nullptr;
    }
    gui::App& app() { return t.app(); }
    const Workspace& ws() { return w.root(app())->read(app()); }
    template <class F> auto with(F f) {
        return *w.update(app(), [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            return f(ws, win, cx);
        });
    }
    // Asks for the file and returns before anything is read.
    std::optional<gui::Entity<Editor>> request(const fs::path& p, OpenTarget target = {},
                                               std::optional<Snapshot> snapshot = {}) {
        // Returns an editor when the file is already open, and nothing when a load has to start,
        // in which case the tab holds a LoadingFile.
        return with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            return ws.open_file_with(p, std::move(target), std::move(snapshot), win, cx);
        });
    }
    // The result dates from the moment of the request. A first open gives nothing even though its
    // tab holds an editor by the time this returns, so the tests fetch that editor through tabs().
    std::optional<gui::Entity<Editor>> open(const fs::path& p, OpenTarget target = {},
                                            std::optional<Snapshot> snapshot = {}) {
        auto e = request(p, std::move(target), std::move(snapshot));
        t.run_until_parked();
        return e;
    }
    void split() {
        with([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.split(ws.active_pane(), SplitDirection::Right, win, cx);
        });
        t.run_until_parked();
    }
    fs::path file(const std::string& name, std::string_view text) {
        kiv::test::write_file(dir / name, text);
        return dir / name;
    }
    // SIZE_MAX stands for the active pane, and another index that is out of range throws. The
    // reference leads into the pane's live list, so it shows later changes and should not be kept
    // across them.
    const std::vector<ItemView>& tabs(std::size_t pane = SIZE_MAX) {
        auto panes = ws().root().panes();
        return (pane == SIZE_MAX ? ws().active_pane() : panes.at(pane)).read(app()).items;
    }
    // Every tab of the window in tree order.
    std::vector<Item> all_tabs() {
        std::vector<Item> out;
        for (auto& p : ws().root().panes())
            for (auto& tab : p.read(app()).items)
                out.push_back(tab.item);
        return out;
    }
    std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (auto& toast : ws().toasts())
            out.push_back(toast.text);
        return out;
    }
    std::size_t cursor_line(const gui::Entity<Editor>& e) {
        return Item::of(e).editor_status(app())->line;
    }
    void edit(const gui::Entity<Editor>& e, std::string_view text) {
        // Inserts at the cursor, which is at the start of a freshly opened file: "typed " turns
        // "both" into "typed both".
        e.update(app(), [&](Editor& ed, gui::Context<Editor>& cx) { ed.insert(text, cx); });
        t.run_until_parked();
    }
};

// A missing owner makes a legacy record, which goes by the owner name "legacy-" followed by its
// key.
Snapshot snapshot_for(const fs::path& path, std::optional<std::string> owner, std::string text,
                      std::string base) {
    Snapshot s;
    // The key follows from path and text, so equal arguments give equal keys within a run.
    s.key = "k" + std::to_string(std::hash<std::string>{}(path.string() + text) % 100000);
    s.owner = std::move(owner);
    s.path = path;
    s.text = std::move(text);
    s.base = std::move(base);
    return s;
}

TEST(OpenFiles, AFileChangedWhileItIsReadIsReadAgain) {
    OpenWindow f;
    fs::path p = f.file("a.txt", "old\n");
    f.request(p);
    auto placeholder = f.tabs()[0].item.as<LoadingFile>();
    ASSERT_TRUE(placeholder);
    // The read ends; before the window takes its result the watcher records a change.
    ASSERT_TRUE(f.t.platform().run_one_background());
    kiv::test::write_file(p, "new\n");
    {
        // The inner block releases the mutex before the queue runs, so other code that takes it is
        // not held up.
        std::lock_guard lock(f.ws().documents().file_changes()->mutex);
        f.ws().documents().file_changes()->paths.push_back(p);
    }
    f.t.run_until_parked();
    // The placeholder's handle was fetched earlier and still works after its tab has turned into
    // an editor, so its count of reads can be checked below.
    auto editor = f.tabs()[0].item.as<Editor>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->read(f.app()).text(), "new\n");
    // The window's own watcher may have seen the write as well and asked for one more read.
    EXPECT_GE(LoadingFileDriver::reads(placeholder->read(f.app())), 2u);
    std::lock_guard lock(f.ws().documents().file_changes()->mutex);
    EXPECT_GE(f.ws().documents().file_changes()->loading_seen, 1u)
        << "the change was offered to the loads";
}

TEST(OpenFiles, AChangeToAFolderMarksEveryLoadBelowIt) {
    OpenWindow f;
    // The third folder begins with the same letters as src but is not inside it. Comparing paths
    // as plain strings would wrongly mark its load as stale.
    const fs::path files[] = {f.file("src/a.txt", "a"), f.file("src/sub/b.txt", "b"),
                              f.file("srcs/c.txt", "c")};
    for (const auto& p : files)
        f.request(p);
    f.with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        // The trailing dot names the same folder, so paths have to be normalized before they are
        // compared.
        ws.note_loading_changes({f.dir / "src" / "."}, cx);
    });
    std::vector<bool> stale;
    for (auto& tab : f.tabs())
        stale.push_back(tab.item.as<LoadingFile>()->read(f.app()).stale());
    EXPECT_EQ(stale, (std::vector<bool>{true, true, false}));
    // The marked loads read once more, and all three still end as editors.
    f.t.run_until_parked();
    for (auto& tab : f.tabs())
        EXPECT_TRUE(tab.item.as<Editor>()) << tab.item.title(f.app());
}

TEST(OpenFiles, AnUnreadableFileSaysSoAndIsRetriedInItsTabWithItsTarget) {
    OpenWindow f;
    fs::path p = f.dir / "later.txt";
    // The file does not exist yet. The placeholder keeps the requested line while it shows the
    // error.
    f.open(p, OpenTarget{OpenTarget::Line{2, std::nullopt}});
    ASSERT_EQ(f.tabs().size(), 1u);
    auto placeholder = f.tabs()[0].item.as<LoadingFile>();
    ASSERT_TRUE(placeholder && placeholder->read(f.app()).error());
    const std::string text = *placeholder->read(f.app()).error();
    EXPECT_TRUE(text.starts_with("Could not open " + p.string() + ": ")) << text;
    EXPECT_FALSE(f.t.find_text(f.w, text).empty());
    // One message serves both the tab and the toast, and it appears in a single toast.
    EXPECT_EQ(f.toasts(), std::vector<std::string>{text});

    kiv::test::write_file(p, "one\ntwo\nthree\n");
    const std::uint64_t id = f.tabs()[0].id;
    f.open(p);
    ASSERT_EQ(f.tabs().size(), 1u);
    EXPECT_EQ(f.tabs()[0].id, id);
    auto editor = f.tabs()[0].item.as<Editor>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(f.cursor_line(*editor), 2u) << "the first request's target was kept";
}

// The copy and record an in-place save of `file` leaves when it is killed right after it kept
// its copy of `bytes`.
kiv::sys::SafetyCopy interrupted_save(const fs::path& file, std::string_view bytes) {
    // Keeps the copy and its record and stops there. The file itself is not touched, so callers
    // write its half-saved content themselves. The records live under KIV_RECOVERY_DIR, so an
    // OpenWindow has to exist first.
    auto kept = kiv::sys::keep_safety_copy(file, bytes, *kiv::recovery::save_copy_records());
    EXPECT_TRUE(kept) << kept.error().alternate();
    return *kept;
}

const Picker* prompt(OpenWindow& f) {
    // The type is compared before the cast below, since the modal's view is held without its
    // static type. Another kind of modal counts as no prompt.
    if (!f.ws().modal() || f.ws().modal()->view.entity.type() != typeid(Picker))
        return nullptr;
    return &static_cast<const gui::Entity<Picker>&>(f.ws().modal()->view.entity).read(f.app());
}

// The copy an interrupted save kept is shown in a prompt; only the user's choice brings it back,
// as unsaved changes over the file as it is on disk, or discards it. Dismissed, it waits.
TEST(OpenFiles, TheCopyOfAnInterruptedSaveIsOfferedAndTheUserChooses) {
    struct Case {
        std::optional<int> row; // the row confirmed; none: dismissed
        bool restored, kept;
    };
    // The first row restores the text and uses up the copy, the second discards the copy, and
    // dismissing the prompt changes nothing and keeps it.
    const Case cases[] = {{0, true, false}, {1, false, false}, {std::nullopt, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row ? *c.row : -1);
        OpenWindow f;
        fs::path p = f.file("notes.txt", "half writ");
        kiv::sys::SafetyCopy copy = interrupted_save(p, "the whole\r\nnew text\r\n");
        f.open(p);
        auto editor = f.tabs().at(0).item.as<Editor>();
        ASSERT_TRUE(editor);
        // The editor opens with what is on disk, even though that content was cut short.
        EXPECT_EQ(editor->read(f.app()).buffer().text.to_string(), "half writ")
            << "nothing is taken before the user answers";
        const Picker* shown = prompt(f);
        ASSERT_TRUE(shown);
        EXPECT_NE(shown->title()->find("A save of notes.txt was interrupted"), std::string::npos)
            << *shown->title();
        ASSERT_EQ(shown->items().size(), 2u);
        EXPECT_EQ(shown->items().at(0).label, LEFT_COPY_RESTORE);
        EXPECT_EQ(shown->items().at(1).label, LEFT_COPY_DISCARD);
        // Takes a copy of the handle, not a reference, because confirming or dismissing closes the
        // modal that holds the original.
        auto picker = static_cast<const gui::Entity<Picker>&>(f.ws().modal()->view.entity);
        f.with([&](Workspace&, gui::Window& win, gui::Context<Workspace>& cx) {
            picker.update(cx.app(), [&](Picker& p, gui::Context<Picker>& pc) {
                if (!c.row)
                    return p.dismiss(pc);
                // The prompt starts on its first row, so the second needs one step down before it
                // is confirmed.
                if (*c.row == 1)
                    p.select_next(pc);
                p.confirm(false, win, pc);
            });
            return 0;
        });
        f.t.run_until_parked();
        EXPECT_FALSE(prompt(f));
        const Editor& e = editor->read(f.app());
        // The copy was kept with CR LF line ends. Restored, it goes through the same conversion as
        // a loaded file and shows bare LF.
        EXPECT_EQ(e.buffer().text.to_string(), c.restored ? "the whole\nnew text\n" : "half writ");
        EXPECT_EQ(e.buffer().is_modified(), c.restored);
        EXPECT_EQ(e.buffer().saved_text.to_string(), "half writ") << "the disk stays the base";
        // Restoring changes the buffer alone. The file keeps its cut content until the user saves.
        EXPECT_EQ(kiv::test::read_file(p), "half writ");
        // The copy and its record go together or stay together.
        EXPECT_EQ(fs::exists(copy.path), c.kept);
        EXPECT_EQ(fs::exists(copy.record), c.kept);
        EXPECT_TRUE(f.toasts().empty());
    }
}

TEST(OpenFiles, UnsavedWorkFromASnapshotIsNotReplacedByALeftCopy) {
    OpenWindow f;
    fs::path p = f.file("notes.txt", "on disk\n");
    kiv::sys::SafetyCopy copy = interrupted_save(p, "the copy\n");
    // The snapshot's base equals the file on disk, so its text is restored without a merge.
    f.open(p, {}, snapshot_for(p, "owner-1", "on disk\nrecovered\n", "on disk\n"));
    auto editor = f.tabs().at(0).item.as<Editor>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->read(f.app()).buffer().text.to_string(), "on disk\nrecovered\n");
    // Offering the copy here would invite the user to replace recovered work with other text. It
    // stays on disk instead.
    EXPECT_FALSE(prompt(f));
    EXPECT_TRUE(fs::exists(copy.path));
}

// Nothing is offered but a copy this program recorded: a file with a copy's name planted beside
// the file (a cloned repository may hold one) is neither read nor removed.
TEST(OpenFiles, ACopyThatIsNotASavesOwnIsLeftAlone) {
    struct Case {
        const char* name;
        // Prepares the situation and returns the path to look at afterwards.
        std::function<fs::path(const fs::path&)> make; // the copy beside the file
        // False just for the last case: a copy equal to the file has nothing to bring back, so it
        // is removed without a prompt.
        bool kept;
    };
    const std::vector<Case> cases = {
        {"a planted copy",
         [](const fs::path& p) {
             // Follows the naming pattern of a real copy but has no record, so the name alone must
             // not be enough.
             fs::path copy = p.parent_path() / ("." + p.filename().string() + ".kiv-copy-AAAAAA");
             kiv::test::write_file(copy, "planted text\n");
             return copy;
         },
         true},
        {"a recorded copy replaced by a link",
         [](const fs::path& p) {
             fs::path copy = interrupted_save(p, "linked\n").path;
             kiv::test::write_file(p.parent_path() / "elsewhere", "linked\n");
             // The link takes the place of the recorded copy, and the old file must go first
             // because a link cannot be created over it. The content is the same, so the text
             // cannot give the exchange away.
             fs::remove(copy);
             fs::create_symlink(p.parent_path() / "elsewhere", copy);
             return copy;
         },
         true},
        {"a recorded copy given a second hard link",
         [](const fs::path& p) {
             fs::path copy = interrupted_save(p, "linked\n").path;
             // A second name raises the link count, although path and content still match the
             // record.
             fs::create_hard_link(copy, p.parent_path() / "other-name");
             return copy;
         },
         true},
        {"invalid UTF-8", [](const fs::path& p) { return interrupted_save(p, "\xff\xfe").path; },
         true},
        {"the content on disk already",
         [](const fs::path& p) { return interrupted_save(p, "on disk\n").path; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWindow f;
        fs::path p = f.file("doc.txt", "on disk\n");
        fs::path copy = c.make(p);
        f.open(p);
        auto editor = f.tabs().at(0).item.as<Editor>();
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->read(f.app()).buffer().text.to_string(), "on disk\n");
        EXPECT_FALSE(editor->read(f.app()).buffer().is_modified());
        EXPECT_FALSE(prompt(f));
        EXPECT_TRUE(f.toasts().empty());
        // Looks at the entry itself and does not follow it, so the link that replaced a copy
        // counts as present.
        EXPECT_EQ(fs::exists(fs::symlink_status(copy)), c.kept);
    }
}

TEST(OpenFiles, OnlyRegularFilesAreRead) {
    OpenWindow f;
    fs::path fifo = f.dir / "pipe";
    // Opening a FIFO that has no writer would normally block the reader, so the load has to
    // recognise the kind of file instead of waiting for data.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    f.open(fifo);
    auto placeholder = f.tabs()[0].item.as<LoadingFile>();
    ASSERT_TRUE(placeholder);
    ASSERT_TRUE(placeholder->read(f.app()).error());
    EXPECT_NE(placeholder->read(f.app()).error()->find("pipe is not a regular file"),
              std::string::npos);
}

TEST(OpenFiles, AVeryLargeFileAsksBeforeItIsRead) {
    OpenWindow f;
    fs::path p = f.dir / "huge.log";
    kiv::test::write_file(p, "");
    // One byte more than the limit is enough to bring up the question.
    fs::resize_file(p, LARGE_FILE_BYTES + 1); // sparse
    f.open(p);
    auto placeholder = f.tabs()[0].item.as<LoadingFile>();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->read(f.app()).too_large(), LARGE_FILE_BYTES + 1);
    auto button = f.t.find_text(f.w, "Open Anyway");
    ASSERT_FALSE(button.empty());
    // The question is shown inside the tab and is not reported as an error.
    EXPECT_TRUE(f.toasts().empty());

    // Agreeing reads the file in the same tab, whatever its size now.
    fs::resize_file(p, 3);
    f.t.click(f.w, button[0].bounds.center());
    f.t.run_until_parked();
    ASSERT_EQ(f.tabs().size(), 1u);
    auto editor = f.tabs()[0].item.as<Editor>();
    ASSERT_TRUE(editor);
    // The file was extended from empty and then cut to 3 bytes, so what is left are three zero
    // bytes, which are valid text.
    EXPECT_EQ(editor->read(f.app()).text(), std::string(3, '\0'));
    // The refused attempt counts as a read, and the confirmed one comes on top of it.
    EXPECT_GE(LoadingFileDriver::reads(placeholder->read(f.app())), 2u);
}

TEST(OpenFiles, ClosingALoadingTabProducesNothing) {
    OpenWindow f;
    fs::path p = f.file("a.txt", "x\n");
    f.request(p);
    // The tab is closed before the queue has run, so the load has not delivered anything yet. Its
    // result must neither reopen a tab nor show a message.
    f.with([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.active_pane().update(
            cx.app(), [&](Pane& pane, gui::Context<Pane>& c) { (void)pane.close_item(0, win, c); });
    });
    f.t.run_until_parked();
    EXPECT_TRUE(f.all_tabs().empty());
    EXPECT_TRUE(f.toasts().empty());
}

TEST(OpenFiles, RequestsForALoadingFileKeepTheNewestTarget) {
    OpenWindow f;
    fs::path p = f.file("a.txt", "1\n2\n3\n4\n");
    f.request(p, OpenTarget{OpenTarget::Line{3, std::nullopt}});
    f.request(p); // no target: the first one stays
    auto placeholder = f.tabs()[0].item.as<LoadingFile>();
    ASSERT_EQ(f.tabs().size(), 1u);
    EXPECT_EQ(LoadingFileDriver::target(placeholder->read(f.app())),
              (OpenTarget{OpenTarget::Line{3, std::nullopt}}));
    f.request(p, OpenTarget{OpenTarget::Line{2, std::nullopt}});
    f.t.run_until_parked();
    auto editor = f.tabs()[0].item.as<Editor>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(f.cursor_line(*editor), 2u);

    // Open in this pane: the tab is activated, the target applied and the editor returned.
    auto again = f.open(p, OpenTarget{OpenTarget::Range{4, 5}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id(), editor->id());
    EXPECT_EQ(f.cursor_line(*editor), 3u);
    EXPECT_EQ(f.tabs().size(), 1u);
}

TEST(OpenFiles, AFileOpenInAnotherPaneOpensAsASecondTabOfTheSameDocument) {
    OpenWindow f;
    fs::path p = f.file("a.txt", "shared\n");
    auto first = f.open(p);
    EXPECT_FALSE(first) << "a file that begins to load returns no editor";
    auto original = f.tabs()[0].item.as<Editor>();
    ASSERT_TRUE(original);
    // Edited before the split, so the second view can be right only if it takes the unsaved text
    // and not the file on disk.
    f.edit(*original, "typed ");
    f.split();
    auto fork = f.open(p);
    ASSERT_TRUE(fork);
    ASSERT_EQ(f.tabs().size(), 1u);
    EXPECT_EQ(f.tabs()[0].item.as<Editor>()->id(), fork->id());
    EXPECT_NE(fork->id(), original->id());
    const Editor& a = original->read(f.app());
    const Editor& b = fork->read(f.app());
    EXPECT_EQ(b.text(), a.text());
    // Equal owner and key mean that both tabs stand for one document in recovery, not for two that
    // compete over the same file.
    EXPECT_EQ(b.document().recovery_owner(), a.document().recovery_owner());
    EXPECT_EQ(b.document().recovery_key(), a.document().recovery_key());
    EXPECT_TRUE(b.buffer().is_modified()) << "the fork shares the unsaved state";
    EXPECT_TRUE(b.focus_handle.is_focused(*f.w.get(f.app())));
    // Typing in the second view must reach the first, which shows a shared document and not a copy
    // made at the split.
    f.edit(*fork, "more ");
    EXPECT_EQ(original->read(f.app()).text(), fork->read(f.app()).text());
}

TEST(OpenFiles, TwoLoadsOfOneFileInTwoPanesEndAsOneDocument) {
    OpenWindow g;
    fs::path q = g.file("b.txt", "both\n");
    g.request(q);
    g.with([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        // The split comes while the first load is still waiting. There is no editor to share yet,
        // so the second request has to start a placeholder of its own.
        ws.split(ws.active_pane(), SplitDirection::Right, win, cx);
    });
    g.request(q);
    auto tabs = g.all_tabs();
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_TRUE(tabs[0].as<LoadingFile>() && tabs[1].as<LoadingFile>());
    g.t.run_until_parked();
    // The earlier list still holds the placeholders, so it is fetched again.
    tabs = g.all_tabs();
    auto a = tabs[0].as<Editor>();
    auto b = tabs[1].as<Editor>();
    ASSERT_TRUE(a && b);
    // There are two views with separate ids, and the shared owner below shows that one document is
    // behind both.
    EXPECT_NE(a->id(), b->id());
    EXPECT_EQ(b->read(g.app()).text(), "both\n");
    EXPECT_EQ(b->read(g.app()).document().recovery_owner(),
              a->read(g.app()).document().recovery_owner());
    EXPECT_EQ(g.ws().editors_for_path(q, g.app()).size(), 2u);
    // One document: an edit in either tab shows in both.
    g.edit(*a, "typed ");
    EXPECT_EQ(b->read(g.app()).text(), "typed both\n");
    EXPECT_TRUE(b->read(g.app()).buffer().is_modified());
}

TEST(OpenFiles, ASnapshotArrivingForAnOpenDocumentFollowsItsOwner) {
    // The three ways a late snapshot can end: ignored because the document is already its own,
    // sent to a separate window, or put into the open document.
    enum class Expect { Dropped, OwnWindow, Restored };
    struct Case {
        const char* name;
        bool sibling_dirty;
        bool same_owner;
        bool legacy;
        Expect expect;
    };
    // Ownership decides first. A snapshot of another owner may replace the text of a clean
    // document, but one with unsaved changes sends it to its own window, so neither side's work is
    // lost.
    const Case cases[] = {
        {"same owner", false, true, false, Expect::Dropped},
        {"same owner, legacy record", true, true, true, Expect::Dropped},
        {"other owner, unsaved sibling", true, false, false, Expect::OwnWindow},
        {"other owner, clean sibling", false, false, false, Expect::Restored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWindow f;
        fs::path p = f.file("doc.txt", "disk\n");
        f.open(p);
        auto sibling = f.tabs()[0].item.as<Editor>();
        ASSERT_TRUE(sibling);
        Snapshot s = snapshot_for(p, "owner-from-record", "recovered\n", "disk\n");
        if (c.legacy) {
            // A record without an owner is matched by the name built from its key, so the open
            // document is given exactly that name.
            s.owner.reset();
            sibling->update(f.app(), [&](Editor& e, gui::Context<Editor>&) {
                e.set_recovery_owner("legacy-" + s.key);
            });
        } else if (c.same_owner) {
            s.owner = sibling->read(f.app()).document().recovery_owner();
        }
        if (c.sibling_dirty)
            f.edit(*sibling, "mine ");
        // Taken after the edit, so in the unsaved cases it holds "mine disk" and not the text on
        // disk.
        const std::string sibling_text = sibling->read(f.app()).text();
        f.split();
        // A second load of the file that carries the snapshot ends after the first editor
        // exists.
        auto placeholder = LoadingFile::create(f.app(), p, OpenTarget{}, s);
        f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.add_item(Item::of(placeholder), win, cx);
            // The load is finished by hand with a text found nowhere else. None of the cases
            // expects it, so its appearance would mean that the late read had replaced the open
            // document.
            ws.complete_file_load(placeholder, kiv::text::Buffer("read again\n"), 0, win, cx);
        });
        f.t.run_until_parked();
        auto opened = f.tabs()[0].item.as<Editor>();
        ASSERT_TRUE(opened);
        const Editor& e = opened->read(f.app());
        switch (c.expect) {
        case Expect::Dropped:
            EXPECT_EQ(e.text(), sibling_text);
            EXPECT_EQ(sibling->read(f.app()).text(), sibling_text);
            EXPECT_TRUE(f.sent.empty());
            break;
        case Expect::OwnWindow:
            // The new tab joins the open document and shows its unsaved text, while the recovered
            // text goes to the other window.
            EXPECT_EQ(e.text(), sibling_text);
            EXPECT_EQ(sibling->read(f.app()).text(), sibling_text) << "its own changes stay";
            ASSERT_EQ(f.sent.size(), 1u);
            EXPECT_EQ(f.sent[0].snapshot, s);
            EXPECT_FALSE(f.sent[0].focus) << "opened in the background";
            // The other window gets the same project root and trust requirement as this one.
            EXPECT_EQ(f.sent[0].root, f.ws().project_root());
            EXPECT_EQ(f.sent[0].scope.required, f.ws().trust_scope().required);
            break;
        case Expect::Restored:
            EXPECT_EQ(e.text(), "recovered\n");
            EXPECT_EQ(e.document().recovery_owner(), "owner-from-record");
            // The document is shared, so the sibling takes on the recovered owner together with
            // the text.
            EXPECT_EQ(sibling->read(f.app()).document().recovery_owner(), "owner-from-record");
            EXPECT_TRUE(f.sent.empty());
            break;
        }
    }
}

TEST(OpenFiles, PendingOwnersAreThoseOfSnapshotsWaitingInPlaceholders) {
    OpenWindow f;
    fs::path p = f.file("a.txt", "x");
    f.request(p);
    // A load without a snapshot has no owner to report.
    EXPECT_TRUE(f.ws().pending_recovery_owners(p, f.app()).empty());
    Snapshot s = snapshot_for(p, std::nullopt, "y", "x");
    // The second request finds the placeholder and hands it the snapshot. The lookup below spells
    // the path with a dot and must still match.
    f.request(p, {}, s);
    EXPECT_EQ(f.ws().pending_recovery_owners(f.dir / "." / "a.txt", f.app()),
              std::vector<std::string>{"legacy-" + s.key});
    f.t.run_until_parked();
}

TEST(OpenFiles, MarkdownFilesAskForTheConfiguredPreviewMode) {
    // The mode is recorded for a new Markdown editor and carried out by the next render: a side
    // preview, or a reading view in the editor's tab.
    struct Case {
        std::string setting, file;
        std::size_t previews;
        bool reading;
    };
    // A reading view counts as a preview too, hence one preview for both modes. The difference
    // lies in the first tab, which stays an editor for split.
    const Case cases[] = {
        {"split", "a.md", 1, false},
        {"reading", "a.md", 1, true},
        {"off", "a.md", 0, false},
        {"split", "a.txt", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting + " " + c.file);
        OpenWindow f;
        kiv::Config config;
        config.markdown_preview = c.setting;
        // Set before the file is opened, because the mode is chosen when the new editor is made.
        f.app().set_global(kiv::settings::Settings(config, std::nullopt, true));
        f.open(f.file(c.file, "# title\n"));
        f.t.run_until_parked();
        EXPECT_TRUE(f.ws().documents().markdown_modes_empty());
        EXPECT_EQ(f.ws().previews(f.app()).size(), c.previews);
        EXPECT_EQ(f.tabs()[0].item.reading_view(f.app()), c.reading);
    }
}

TEST(OpenFiles, ZoomFollowsTheTabThatActivateOpenPathFinds) {
    OpenWindow f;
    fs::path p = f.file("a.txt", "x");
    f.open(p);
    auto first = f.ws().active_pane();
    f.split();
    // Zooms the second pane, which is empty. Activating the file in the first pane has to move the
    // zoom along, or the tab it found would stay hidden.
    f.with([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) { ws.zoom_pane(cx); });
    ASSERT_NE(f.ws().active_pane().id(), first.id());
    bool found = f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        return ws.activate_open_path(p, win, cx);
    });
    EXPECT_TRUE(found);
    EXPECT_EQ(f.ws().active_pane().id(), first.id());
    ASSERT_TRUE(f.ws().zoomed_pane());
    EXPECT_EQ(f.ws().zoomed_pane()->id(), first.id());
    // A path that is not open is reported as false, so the caller can open it itself.
    EXPECT_FALSE(f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        return ws.activate_open_path(f.dir / "other.txt", win, cx);
    }));
}

} // namespace

namespace {

// Of the four snapshots, one belongs to the open document and is skipped, and one for the same
// path has another owner and goes to its own window. The file that is not open and the untitled
// draft are restored, which makes the 2 in the toast.
TEST(RestorePending, CountsWhatItRestoresAndSendsOtherDocumentsAway) {
    OpenWindow f;
    fs::path open_path = f.file("open.txt", "disk\n");
    fs::path closed_path = f.file("closed.txt", "disk\n");
    f.open(open_path);
    auto open = f.tabs()[0].item.as<Editor>();
    ASSERT_TRUE(open);
    const std::string owner = open->read(f.app()).document().recovery_owner();
    Snapshot same = snapshot_for(open_path, owner, "same\n", "disk\n");
    Snapshot other = snapshot_for(open_path, "someone-else", "other\n", "disk\n");
    Snapshot file = snapshot_for(closed_path, "o1", "restored\n", "disk\n");
    Snapshot untitled = snapshot_for("x", "o2", "draft", "");
    // The path above just served to build the key. Without one, the snapshot stands for an
    // untitled buffer.
    untitled.path.reset();
    f.with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.documents().replace_recovery({same, other, file, untitled});
        // Restoring is not called directly here. The notify causes a render, and the pending
        // snapshots are handled from there.
        cx.notify();
    });
    f.t.run_until_parked();
    EXPECT_TRUE(f.ws().documents().pending_recovery().empty());
    EXPECT_EQ(f.toasts(),
              std::vector<std::string>{"Reopening 2 unsaved buffers from the last session"});
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].snapshot, other);
    // This window takes the focus, in contrast to one sent away when a load completes.
    EXPECT_TRUE(f.sent[0].focus);
    EXPECT_EQ(open->read(f.app()).text(), "disk\n") << "the open document is left alone";
    std::map<std::string, std::string> texts;
    for (auto& item : f.all_tabs())
        if (auto e = item.as<Editor>())
            texts[e->read(f.app()).document().recovery_owner()] = e->read(f.app()).text();
    EXPECT_EQ(texts["o1"], "restored\n");
    EXPECT_EQ(texts["o2"], "draft");
    // The file that was already open, the restored file and the draft.
    EXPECT_EQ(f.all_tabs().size(), 3u);

    // One restored snapshot: no plural.
    f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        Snapshot again = untitled;
        // A new owner is needed, because a document with the old one is open by now and the
        // snapshot would be skipped.
        again.owner = "o3";
        ws.documents().replace_recovery({again});
        ws.restore_pending(win, cx);
    });
    EXPECT_EQ(f.toasts().back(), "Reopening 1 unsaved buffer from the last session");
}

TEST(RestorePending, ASnapshotOfAFileChangedSinceMergesTheDiskChangeAfterItsRead) {
    OpenWindow f;
    fs::path p = f.file("a.txt", "one\ntwo\nthree\n");
    fs::path gone = f.dir / "gone.txt";
    Snapshot changed = snapshot_for(p, "o1", "one\nmine\nthree\n", "one\ntwo\nthree\n");
    kiv::test::write_file(p, "one\ntwo\nthree\ntheirs\n");
    Snapshot untitled_path = snapshot_for(gone, "o2", "kept\n", "was\n");
    f.with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.documents().replace_recovery({changed, untitled_path});
        cx.notify();
    });
    f.t.run_until_parked();
    // Holds pointers into the editors, so nothing may update them between here and the last check.
    std::map<std::string, const Editor*> by_owner;
    for (auto& item : f.all_tabs())
        if (auto e = item.as<Editor>())
            by_owner[e->read(f.app()).document().recovery_owner()] = &e->read(f.app());
    ASSERT_EQ(by_owner.size(), 2u);
    EXPECT_EQ(by_owner["o1"]->text(), "one\nmine\nthree\ntheirs\n");
    EXPECT_TRUE(by_owner["o1"]->buffer().is_modified());
    // A file gone from disk keeps the snapshot's text, unsaved.
    EXPECT_EQ(by_owner["o2"]->text(), "kept\n");
    EXPECT_TRUE(by_owner["o2"]->buffer().is_modified());
}

TEST(RestorePending, NothingCountedShowsNoToast) {
    OpenWindow f;
    fs::path p = f.file("a.txt", "disk\n");
    f.open(p);
    const std::string owner =
        f.tabs()[0].item.as<Editor>()->read(f.app()).document().recovery_owner();
    f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        // The snapshot's owner is that of the open document, so it is dropped. The count stays at
        // zero, and its text "x" must not turn up in a tab.
        ws.documents().replace_recovery({snapshot_for(p, owner, "x", "disk\n")});
        ws.restore_pending(win, cx);
    });
    EXPECT_TRUE(f.toasts().empty());
    EXPECT_EQ(f.all_tabs().size(), 1u);
}

} // namespace

namespace {

TEST(RelocateLoading, ARenamedFolderTakesItsLoadingFilesAlong) {
    OpenWindow f;
    const fs::path inside[] = {f.file("dir/a.txt", "a"), f.file("dir/b.txt", "b"),
                               f.file("dir/sub/c.txt", "c")};
    // The name starts like the renamed folder but is a different one, so its load has to keep its
    // path.
    fs::path outside = f.file("dirt/d.txt", "d");
    for (const auto& p : inside)
        f.request(p);
    f.request(outside);
    // The folder is moved on disk before the window hears of it. A load that kept the old path
    // would now end in an error.
    fs::rename(f.dir / "dir", f.dir / "moved");
    f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.relocate_loading(f.dir / "dir", f.dir / "moved", {}, win, cx);
    });
    // Collected before the queue runs, so these are the placeholders' own paths and show the
    // relocation itself, not the result of a read.
    std::vector<fs::path> paths;
    for (auto& item : f.all_tabs())
        paths.push_back(item.as<LoadingFile>()->read(f.app()).path());
    EXPECT_EQ(paths, (std::vector<fs::path>{f.dir / "moved/a.txt", f.dir / "moved/b.txt",
                                            f.dir / "moved/sub/c.txt", outside}));
    f.t.run_until_parked();
    std::vector<std::string> texts;
    for (auto& item : f.all_tabs()) {
        auto e = item.as<Editor>();
        ASSERT_TRUE(e) << item.title(f.app());
        texts.push_back(e->read(f.app()).text());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(f.toasts().empty());
}

TEST(RelocateLoading, ANameThatPrefixesAnotherMovesOnlyItsOwnFile) {
    OpenWindow f;
    fs::path a = f.file("a", "1");
    fs::path ab = f.file("ab", "2");
    f.request(a);
    f.request(ab);
    Snapshot s = snapshot_for(a, "o", "unsaved", "1");
    // This adds the snapshot to the load that is already waiting, so there are still two tabs.
    f.request(a, {}, s);
    fs::rename(a, f.dir / "c");
    // The snapshot names its file too, so the relocated one carries the new path and replaces the
    // one held by the placeholder.
    Snapshot moved = s;
    moved.path = f.dir / "c";
    f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.relocate_loading(a, f.dir / "c", {RelocatedSnapshot{moved}}, win, cx);
    });
    auto tabs = f.all_tabs();
    ASSERT_EQ(tabs.size(), 2u);
    const LoadingFile& first = tabs[0].as<LoadingFile>()->read(f.app());
    const LoadingFile& second = tabs[1].as<LoadingFile>()->read(f.app());
    EXPECT_EQ(first.path(), f.dir / "c");
    EXPECT_EQ(first.pending_snapshot(), moved);
    // A read begun under the old name no longer counts, so the load is marked to read again. The
    // neighbour is not affected.
    EXPECT_TRUE(first.stale());
    EXPECT_EQ(second.path(), ab);
    EXPECT_FALSE(second.stale());
    f.t.run_until_parked();
    auto e = f.all_tabs()[0].as<Editor>();
    ASSERT_TRUE(e);
    // The snapshot's text wins over the "1" on disk, and the buffer now belongs to the new path.
    EXPECT_EQ(e->read(f.app()).text(), "unsaved");
    EXPECT_EQ(e->read(f.app()).buffer().path, f.dir / "c");
}

TEST(RelocateLoading, ATrashedFileWithUnsavedWorkKeepsItInADirtyTab) {
    OpenWindow f;
    fs::path kept = f.file("notes.txt", "disk\n");
    fs::path plain = f.file("plain.txt", "plain\n");
    Snapshot s = snapshot_for(kept, "o", "unsaved work\n", "disk\n");
    f.request(kept, {}, s);
    f.request(plain);
    fs::remove(kept);
    fs::remove(plain);
    f.with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        // An empty destination means the file was trashed. With a snapshot present the tab becomes
        // an editor at once, since no later read could bring the text back.
        ws.relocate_loading(kept, std::nullopt, {RelocatedSnapshot{s}}, win, cx);
        ws.relocate_loading(plain, std::nullopt, {}, win, cx);
    });
    auto tabs = f.all_tabs();
    ASSERT_EQ(tabs.size(), 2u);
    auto e = tabs[0].as<Editor>();
    ASSERT_TRUE(e);
    EXPECT_EQ(tabs[0].title(f.app()), "notes.txt (trashed)");
    EXPECT_EQ(e->read(f.app()).text(), "unsaved work\n");
    EXPECT_TRUE(tabs[0].is_dirty(f.app()));
    EXPECT_TRUE(tabs[1].as<LoadingFile>()) << "a plain load finishes its read";
    f.t.run_until_parked();
    tabs = f.all_tabs();
    // The first file's read may still end after the editor was made. The same id shows that it did
    // not replace the unsaved work.
    EXPECT_EQ(tabs[0].as<Editor>()->id(), e->id());
    ASSERT_TRUE(tabs[1].as<LoadingFile>());
    // The plain file had nothing unsaved, so its read simply runs and reports that the file is
    // gone.
    EXPECT_TRUE(tabs[1].as<LoadingFile>()->read(f.app()).error());
}

} // namespace
