// The file commands end to end on disk, and every window following a rename or a move to the
// Trash: tabs, loading tabs, recovery records, project roots and closed-tab paths.
#include "workspace/file_operations.h"

#include "support/git_repo.h"

#include "config/keymap.h"
#include "gui/test_app.h"
#include "recovery/recovery.h"
#include "recovery/recovery_keys.h"
#include "workspace/documents.h"
#include "workspace/panes/editor_item.h"
#include "workspace/workspace.h"
#include "workspace/pickers/picker.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;
namespace ops = kiv::workspace::file_operations;
using kiv::editor::Editor;
using kiv::recovery::Snapshot;
using ops::FileOperation;
using ops::FileOperationKind;

// Two windows of one app on the same project folder, working on real files in a scratch directory.
// Member order matters: the variables and dir are built from scratch, and the app starts after
// both variables are set.
struct Windows {
    kiv::test::Scratch scratch;
    kiv::test::ScopedEnv recovery_dir{"KIV_RECOVERY_DIR", (scratch.path() / "recovery").string()};
    // The desktop Trash lives below this folder, so trashed files land in data/Trash/files of the
    // scratch directory, where the tests look for them.
    kiv::test::ScopedEnv data{"XDG_DATA_HOME", (scratch.path() / "data").string()};
    gui::TestApp t;
    fs::path dir = normalize(scratch.path() / "project");
    gui::WindowRef<Workspace> a, b;

    // The keymap goes in before the windows open, as the prompt tests press real keys, and the
    // folder is made before it becomes a project root.
    Windows() {
        kiv::keymap::install(kiv::keymap::UserKeys{}, t.app());
        fs::create_directories(dir);
        a = open_window(dir);
        b = open_window(dir);
    }
    // The body runs before the members are destroyed, so the clock moves on while the app and its
    // windows still exist.
    ~Windows() { t.advance_time(gui::Duration(5000)); }
    gui::App& app() { return t.app(); }

    gui::WindowRef<Workspace> open_window(std::optional<fs::path> root) {
        return t.open_window<Workspace>({1280, 820}, [&](gui::Window& win, gui::App& app) {
            return app.make<Workspace>(
                [&](gui::Context<Workspace>& cx) { return Workspace::create(root, win, cx); });
        });
    }
    const Workspace& ws(gui::WindowRef<Workspace> w) { return w.root(app())->read(app()); }
    // Returns the callback's own value by dereferencing the update's result, so the window must
    // still be open. It does not run queued work: callers that need settled state call
    // run_until_parked themselves, and request relies on its absence.
    template <class F> auto with(gui::WindowRef<Workspace> w, F f) {
        return *w.update(app(), [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            return f(ws, win, cx);
        });
    }
    // The name may hold folders, as in "dir/sub/a.txt". The returned path is spelled from dir, so
    // it can be compared directly with the paths that tabs report.
    fs::path file(const std::string& name, std::string_view text) {
        kiv::test::write_file(dir / name, text);
        return dir / name;
    }
    // Asks for the file; the tab is still loading when this returns.
    void request(gui::WindowRef<Workspace> w, const fs::path& p,
                 std::optional<Snapshot> snapshot = std::nullopt) {
        with(w, [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.open_file_with(p, OpenTarget{}, std::move(snapshot), win, cx);
        });
    }
    // Expects the opened file to become the active tab and to load as an editor. Both dereferences
    // depend on that, so use request for a file that is to stay loading.
    gui::Entity<Editor> open(gui::WindowRef<Workspace> w, const fs::path& p) {
        request(w, p);
        t.run_until_parked();
        auto tab = ws(w).active_pane().read(app()).active_item();
        return *tab->item.as<Editor>();
    }
    void split(gui::WindowRef<Workspace> w) {
        with(w, [](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.split(ws.active_pane(), SplitDirection::Right, win, cx);
        });
        t.run_until_parked();
    }
    // In a freshly opened editor the text goes in at the start: "unsaved " put into "text\n" gives
    // "unsaved text\n". Nothing is saved to the file.
    void edit(const gui::Entity<Editor>& e, std::string_view text) {
        e.update(app(), [&](Editor& ed, gui::Context<Editor>& cx) { ed.insert(text, cx); });
        t.run_until_parked();
    }
    // Walks the panes in the root's order and the tabs in each pane's order, so the titles built
    // from it come in a fixed order that tests can compare whole.
    std::vector<Item> tabs(gui::WindowRef<Workspace> w) {
        std::vector<Item> out;
        for (auto& p : ws(w).root().panes())
            for (auto& tab : p.read(app()).items)
                out.push_back(tab.item);
        return out;
    }
    std::vector<std::string> titles(gui::WindowRef<Workspace> w) {
        std::vector<std::string> out;
        for (auto& item : tabs(w))
            out.push_back(item.title(app()));
        return out;
    }
    std::vector<std::string> toasts(gui::WindowRef<Workspace> w) {
        std::vector<std::string> out;
        for (auto& toast : ws(w).toasts())
            out.push_back(toast.text);
        return out;
    }
    // Runs the operation inside one app update and the work it queued afterwards. No window is
    // passed: the operation has to reach the open windows through the app. A test that must look
    // before the queue runs calls ops::perform directly.
    kiv::Result<std::optional<fs::path>> perform(FileOperationKind kind, const fs::path& path,
                                                 const std::string& name = "",
                                                 const ops::Preloaded& preloaded = {}) {
        auto result = app().update([&](gui::App& app) {
            return ops::perform(FileOperation{path, kind}, name, preloaded, app);
        });
        t.run_until_parked();
        return result;
    }
    // The recovery records on disk, by file name.
    std::vector<std::string> records() {
        // With the error code, a recovery folder that does not exist yet gives an empty list
        // instead of an exception. Directory order is unspecified, hence the sort.
        std::vector<std::string> out;
        std::error_code ignored;
        for (auto& entry : fs::directory_iterator(scratch.path() / "recovery", ignored))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<Snapshot> record_snapshots() {
        std::vector<Snapshot> out;
        // Files that do not parse are left out, so this list can be shorter than records(). That
        // is why some assertions print the file names when a count is wrong.
        for (const auto& name : records())
            if (auto s =
                    kiv::recovery::parse(kiv::test::read_file(scratch.path() / "recovery" / name)))
                out.push_back(*s);
        return out;
    }
};

// Three editors show the file: two in panes of window a and one in window b. Only the first is
// edited, so the rename has to carry both unsaved and clean documents.
TEST(Relocation, a_rename_reaches_every_tab_of_every_window_and_one_record_per_owner) {
    Windows f;
    fs::path file = f.file("notes.txt", "text\n");
    auto first = f.open(f.a, file);
    f.split(f.a);
    auto second = f.open(f.a, file);
    auto other = f.open(f.b, file);
    f.edit(first, "unsaved ");

    ASSERT_TRUE(f.perform(FileOperationKind::Rename, file, "main.rs").has_value());
    const fs::path renamed = f.dir / "main.rs";
    EXPECT_FALSE(fs::exists(file));
    // The file moves with its saved text. The unsaved words must stay in the editor and not be
    // written out by the rename.
    EXPECT_EQ(kiv::test::read_file(renamed), "text\n");
    for (const auto& e : {first, second, other}) {
        const Editor& ed = e.read(f.app());
        EXPECT_EQ(ed.buffer().path, renamed);
        EXPECT_EQ(ed.title(), "main.rs");
        EXPECT_EQ(ed.language(), kiv::syntax::language_for_path(renamed));
        EXPECT_EQ(ed.document().recovery_key(), kiv::recovery::key_for(renamed));
    }
    // Shows that the language check in the loop means something: if both names gave the same
    // language, it would pass even with a stale one.
    EXPECT_NE(kiv::syntax::language_for_path(renamed), kiv::syntax::language_for_path(file));
    EXPECT_EQ(first.read(f.app()).text(), "unsaved text\n");
    // The dirty document's record followed it; the clean one in window b needs none.
    std::vector<Snapshot> kept = f.record_snapshots();
    // A single record also proves that the one under the old key is gone; a leftover would bring
    // the unsaved text back under a name that no longer exists.
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(f.records());
    EXPECT_EQ(kept[0].key, kiv::recovery::key_for(renamed));
    EXPECT_EQ(kept[0].path, renamed);
    EXPECT_EQ(kept[0].text, "unsaved text\n");
}

// "dirt" begins with the letters of "dir", so comparing paths as plain strings would move
// dirt/b.txt too. Paths have to be matched by whole components.
TEST(Relocation, a_renamed_folder_takes_its_files_and_closed_tabs_but_not_a_prefixed_sibling) {
    Windows f;
    fs::path inner = f.file("dir/sub/a.txt", "a");
    fs::path sibling = f.file("dirt/b.txt", "b");
    auto e = f.open(f.a, inner);
    auto kept = f.open(f.b, sibling);
    auto closed = f.open(f.b, f.file("dir/c.txt", "c"));
    f.with(f.b, [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.active_pane().update(cx.app(), [&](Pane& p, gui::Context<Pane>& pc) {
            // c.txt was opened after b.txt, so it is the last tab. Closing it puts its path on the
            // pane's closed list, which the rename must also rewrite.
            p.close_item(p.items.size() - 1, win, pc);
        });
    });
    f.t.run_until_parked();
    // Checks the starting point; without a remembered path, the check after the rename would prove
    // nothing.
    ASSERT_EQ(f.ws(f.b).active_pane().read(f.app()).closed_paths.back(), f.dir / "dir/c.txt");

    ASSERT_TRUE(f.perform(FileOperationKind::Rename, f.dir / "dir", "moved").has_value());
    EXPECT_EQ(e.read(f.app()).buffer().path, f.dir / "moved/sub/a.txt");
    EXPECT_EQ(kept.read(f.app()).buffer().path, sibling);
    EXPECT_EQ(f.ws(f.b).active_pane().read(f.app()).closed_paths.back(), f.dir / "moved/c.txt");
    f.with(f.b, [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        // Reopening reads from the remembered path. With the old one, dir/c.txt, there would be no
        // file to load, so the tab's return without a toast shows that the new path is in use.
        ws.reopen_closed(win, cx);
    });
    f.t.run_until_parked();
    EXPECT_EQ(f.titles(f.b), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_TRUE(f.toasts(f.b).empty()) << ::testing::PrintToString(f.toasts(f.b));
}

// The clean file is open in both windows and the edited one in window a alone, which makes three
// documents for two files.
TEST(Relocation, a_trashed_file_stays_open_as_an_unsaved_draft_in_every_window) {
    Windows f;
    fs::path clean = f.file("clean.txt", "clean\n");
    fs::path dirty = f.file("dirty.txt", "disk\n");
    auto c1 = f.open(f.a, clean);
    auto c2 = f.open(f.b, clean);
    auto d = f.open(f.a, dirty);
    f.edit(d, "edited ");

    ASSERT_TRUE(f.perform(FileOperationKind::Trash, clean).has_value());
    ASSERT_TRUE(f.perform(FileOperationKind::Trash, dirty).has_value());
    EXPECT_FALSE(fs::exists(clean));
    EXPECT_TRUE(fs::exists(f.scratch.path() / "data/Trash/files/clean.txt"));
    for (const auto& e : {c1, c2}) {
        EXPECT_EQ(e.read(f.app()).title(), "clean.txt (trashed)");
        // Having lost its file, the document has no path and counts as dirty even when it was
        // never edited: its text is no longer saved under any name in the project.
        EXPECT_FALSE(e.read(f.app()).buffer().path);
        EXPECT_TRUE(Item::of(e).is_dirty(f.app()));
        EXPECT_EQ(e.read(f.app()).text(), "clean\n");
    }
    EXPECT_EQ(f.titles(f.a),
              (std::vector<std::string>{"clean.txt (trashed)", "dirty.txt (trashed)"}));
    // Only untitled records remain, one per document, holding the texts.
    std::vector<std::string> texts;
    // Expects three records: "clean\n" once for each window and "edited disk\n" once. An entry
    // with a path would still point at a file that has been trashed.
    for (const Snapshot& s : f.record_snapshots()) {
        EXPECT_FALSE(s.path);
        EXPECT_TRUE(s.key.starts_with("untitled-")) << s.key;
        texts.push_back(s.text);
    }
    // Records are read in order of file name, which says nothing about their texts, so the texts
    // are sorted before comparing.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"clean\n", "clean\n", "edited disk\n"}))
        << "one record per document: each window opened the file on its own";
}

TEST(Relocation, trashing_a_link_leaves_its_target_and_the_target_s_tab_alone) {
    Windows f;
    fs::path target = f.file("target.txt", "kept\n");
    fs::create_symlink(target, f.dir / "link.txt");
    auto e = f.open(f.a, target);
    // The link itself is the thing to trash. Resolving it first would take target.txt away and
    // turn its open tab into a draft.
    ASSERT_TRUE(f.perform(FileOperationKind::Trash, f.dir / "link.txt").has_value());
    EXPECT_FALSE(fs::is_symlink(f.dir / "link.txt"));
    EXPECT_EQ(kiv::test::read_file(target), "kept\n");
    // is_symlink does not follow the link, so this shows that the link itself was moved, not a
    // copy of the file it points to.
    EXPECT_TRUE(fs::is_symlink(f.scratch.path() / "data/Trash/files/link.txt"));
    EXPECT_EQ(e.read(f.app()).buffer().path, target);
    EXPECT_EQ(f.titles(f.a), std::vector<std::string>{"target.txt"});
}

TEST(Relocation, a_loading_tab_keeps_the_text_read_before_the_trash) {
    Windows f;
    fs::path file = f.file("slow.txt", "preloaded\n");
    // The queue is not run here, so the tab is still loading when the file goes to the Trash, and
    // its text has not reached an editor.
    f.request(f.b, file);
    // Asks which files have to be read before the Trash. The answer uses the same path as the
    // request, and the preloaded buffers are keyed by that path.
    auto pending = f.app().update([&](gui::App& app) {
        return ops::pending_trash_files({file, FileOperationKind::Trash}, app);
    });
    ASSERT_EQ(pending, std::set<fs::path>{file});
    ops::Preloaded preloaded;
    preloaded.emplace(file, *kiv::text::Buffer::from_file(file));
    // Hands over the buffer read while the file was still there. The loading tab has to take its
    // text from it, as the path is gone once the operation is done.
    auto result = f.app().update([&](gui::App& app) {
        return ops::perform({file, FileOperationKind::Trash}, "", preloaded, app);
    });
    ASSERT_TRUE(result.has_value()) << result.error().message();
    f.t.run_until_parked();
    auto tabs = f.tabs(f.b);
    // The loading tab itself became the draft; it neither vanished nor gained a second tab beside
    // it.
    ASSERT_EQ(tabs.size(), 1u);
    auto e = tabs[0].as<Editor>();
    ASSERT_TRUE(e);
    EXPECT_EQ(tabs[0].title(f.app()), "slow.txt (trashed)");
    EXPECT_EQ(e->read(f.app()).text(), "preloaded\n");
    EXPECT_TRUE(tabs[0].is_dirty(f.app()));
    // The draft was never edited, yet it has a record, because the open tab now holds the text and
    // the file no longer does.
    ASSERT_EQ(f.record_snapshots().size(), 1u);
    EXPECT_EQ(f.record_snapshots()[0].text, "preloaded\n");
}

TEST(Relocation, waiting_recovery_snapshots_and_a_search_result_follow_a_rename) {
    Windows f;
    fs::path file = f.file("dir/draft.txt", "disk");
    // The owner is left unset, as in a record that names none. Further down, the tab gets an owner
    // made from "legacy-" and the key the snapshot had before the rename.
    Snapshot waiting;
    waiting.key = kiv::recovery::key_for(file);
    waiting.path = file;
    waiting.text = "unsaved";
    waiting.base = "disk";
    // Leaves both a snapshot and a search result waiting in window b, with no tab open, so the
    // rename has to rewrite paths that are not yet in an editor.
    f.with(f.b, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>&) {
        ws.documents().replace_recovery({waiting});
        ws.request_search_open({file, OpenTarget::Range{0, 1}});
    });
    ASSERT_TRUE(f.perform(FileOperationKind::Rename, f.dir / "dir", "moved").has_value());
    const fs::path moved = f.dir / "moved/draft.txt";
    // The next render put the relocated snapshot into a tab and served the search result there.
    EXPECT_TRUE(f.ws(f.b).documents().pending_recovery().empty());
    // The request is used up. A result still naming dir/draft.txt would ask for a file that has
    // moved.
    EXPECT_FALSE(f.ws(f.b).search_open_request());
    auto tabs = f.tabs(f.b);
    // One tab serves both: the snapshot and the search result name the same file after the move,
    // so the second must find the first one's tab.
    ASSERT_EQ(tabs.size(), 1u) << ::testing::PrintToString(f.titles(f.b));
    auto e = tabs[0].as<Editor>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->read(f.app()).buffer().path, moved);
    EXPECT_EQ(e->read(f.app()).text(), "unsaved");
    // The owner keeps the old key while the record's key follows the file. The two are separate:
    // the owner tells documents apart and does not have to match the path.
    EXPECT_EQ(e->read(f.app()).document().recovery_owner(), "legacy-" + waiting.key);
    // The store holds the waiting text under the new key alone.
    std::vector<Snapshot> kept = f.record_snapshots();
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(f.records());
    EXPECT_EQ(kept[0].key, kiv::recovery::key_for(moved));
    EXPECT_EQ(kept[0].text, "unsaved");
}

TEST(Relocation, a_tab_that_started_loading_after_the_confirmation_stops_the_trash) {
    Windows f;
    fs::path file = f.file("dir/late.txt", "late");
    // Starts a load that the empty preloaded map below knows nothing of, as if the tab had been
    // opened after the files to read were collected.
    f.request(f.a, file);
    auto result = f.app().update([&](gui::App& app) {
        return ops::perform({f.dir / "dir", FileOperationKind::Trash}, "", {}, app);
    });
    // The operation must refuse before it touches the disk: going on would take the file away from
    // a tab whose text nobody has read.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "A file started opening while preparing Trash; try again");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(f.records().empty());
}

TEST(Relocation, a_rename_onto_an_existing_name_changes_nothing) {
    Windows f;
    fs::path file = f.file("a.txt", "a");
    f.file("b.txt", "b");
    auto e = f.open(f.a, file);
    // Gives the document unsaved text, so there is recovery data that a failed rename could
    // wrongly move to the target's key.
    f.edit(e, "dirty ");
    auto before = f.records();
    auto result = f.perform(FileOperationKind::Rename, file, "b.txt");
    ASSERT_FALSE(result.has_value());
    // Looks for a part of the message only, so text around the system's reason does not matter.
    EXPECT_NE(result.error().message().find("File exists"), std::string::npos)
        << result.error().message();
    EXPECT_EQ(kiv::test::read_file(f.dir / "b.txt"), "b");
    EXPECT_EQ(e.read(f.app()).buffer().path, file);
    // Record names begin with the key, so a name starting with the key of b.txt would mean that
    // the record moved although the file did not.
    for (const auto& name : f.records())
        EXPECT_FALSE(name.starts_with(kiv::recovery::key_for(f.dir / "b.txt"))) << name;
}

TEST(Relocation, the_project_folder_follows_a_rename_and_falls_back_to_its_parent_in_the_trash) {
    Windows f;
    f.file("x.txt", "x");
    // Only window a gets a scope. Its root has to follow the folder along with the project root,
    // the file tree and the watcher.
    f.with(f.a, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>&) {
        ws.set_trust_scope(GitTrustScope{f.dir, false, true});
    });
    const fs::path renamed = f.dir.parent_path() / "renamed";
    // From here on f.dir names a folder that no longer exists, so the rest of the test uses
    // renamed.
    ASSERT_TRUE(f.perform(FileOperationKind::Rename, f.dir, "renamed").has_value());
    EXPECT_EQ(f.ws(f.a).project_root(), renamed);
    EXPECT_EQ(f.ws(f.b).project_root(), renamed);
    EXPECT_EQ(f.ws(f.a).trust_scope().root, renamed);
    EXPECT_EQ(f.ws(f.b).file_tree().read(f.app()).root, renamed);
    EXPECT_EQ(f.ws(f.b).documents().watcher_root(), renamed);

    ASSERT_TRUE(f.perform(FileOperationKind::Trash, renamed).has_value());
    // With the project folder in the Trash, the windows fall back to the folder that held it, here
    // the scratch directory.
    EXPECT_EQ(f.ws(f.a).project_root(), renamed.parent_path());
    EXPECT_EQ(f.ws(f.a).file_tree().read(f.app()).root, renamed.parent_path());
    // The scope's root is dropped, not moved up to the parent as the project root is: trust given
    // to one folder must not spread to all that lies beside it.
    EXPECT_FALSE(f.ws(f.a).trust_scope().root);
    EXPECT_TRUE(f.ws(f.a).trust_scope().required);
    EXPECT_FALSE(f.ws(f.a).trust_scope().exact);
}

TEST(FileOperations, names_are_checked_as_typed) {
    Windows f;
    // Each name is refused with the same message: blank ones, the two special folder names, both
    // kinds of separator and line breaks.
    for (const char* refused :
         {"", "   ", "\xe3\x80\x80", ".", "..", "a/b", "a\\b", "a\nb", "a\rb"}) {
        auto result = f.perform(FileOperationKind::NewFile, f.dir, refused);
        ASSERT_FALSE(result.has_value()) << refused;
        EXPECT_EQ(result.error().message(),
                  "Enter one file or folder name without path separators");
    }
    // The length is given because a conversion from a plain literal would stop at the zero byte
    // and yield "a", a valid name that would create a file.
    EXPECT_FALSE(f.perform(FileOperationKind::NewFile, f.dir, std::string("a\0b", 3)).has_value());
    // None of the refused names left anything behind, not even a partly made file.
    EXPECT_TRUE(fs::is_empty(f.dir));

    // Blanks around a name are kept, not trimmed; only a name made of nothing but blanks is
    // refused.
    auto blanks = f.perform(FileOperationKind::NewFile, f.dir, " spaced ");
    ASSERT_TRUE(blanks.has_value());
    EXPECT_EQ(*blanks, f.dir / " spaced ");
    EXPECT_TRUE(fs::is_regular_file(f.dir / " spaced "));
    // Three dots are an ordinary name. The check has to refuse exactly "." and "..", not names
    // made of dots.
    ASSERT_TRUE(f.perform(FileOperationKind::NewFolder, f.dir, "...").has_value());
    EXPECT_TRUE(fs::is_directory(f.dir / "..."));

    auto again = f.perform(FileOperationKind::NewFile, f.dir, " spaced ");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "File exists");
    // The missing parent is reported, not created along the way.
    auto orphan = f.perform(FileOperationKind::NewFolder, f.dir / "missing", "x");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().message(), "No such file or directory");
    auto gone = f.perform(FileOperationKind::Rename, f.dir / "gone.txt", "x");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message(), "No such file or directory");
    // A root has no parent in which it could get a new name, so it has a message of its own.
    auto root = f.perform(FileOperationKind::Rename, "/", "x");
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().message(), "Cannot rename a filesystem root");
}

TEST(FileOperations, the_source_is_the_item_the_request_path_names) {
    Windows f;
    fs::create_directories(f.dir / "a/b");
    // The link points to a folder, so it can be tested both as the item itself and as a step on
    // the way to one.
    fs::create_directory_symlink(f.dir / "a", f.dir / "link");
    // A trailing separator gives the path an empty last component. Taking that for the name would
    // leave nothing to rename, so it is dropped; "." and ".." are worked out as well.
    EXPECT_EQ(ops::source_of(f.dir / "a/b/"), f.dir / "a/b");
    EXPECT_EQ(ops::source_of(f.dir / "a/b/.."), f.dir / "a");
    EXPECT_EQ(ops::source_of(f.dir / "a/."), f.dir / "a");
    // The parent is resolved, the last component kept: a link is the item itself.
    EXPECT_EQ(ops::source_of(f.dir / "link"), f.dir / "link");
    // Here the link is only in the parent part, which is resolved: link/b comes out as a/b.
    EXPECT_EQ(ops::source_of(f.dir / "link/b"), f.dir / "a/b");
    EXPECT_EQ(ops::source_of("/"), fs::path("/"));
}

TEST(FileOperations, a_name_that_is_not_utf8_is_kept_or_replaced_whole) {
    Windows f;
    // A lone byte e9 before the dot is not valid UTF-8, so the name cannot be shown as it is;
    // shown has the replacement character U+FFFD in its place.
    fs::path odd = f.file("caf\xe9.txt", "x");
    const std::string shown = "caf\xef\xbf\xbd.txt";
    // Confirming the displayed name unchanged means no rename: the call succeeds with the old
    // path, and the odd byte stays on disk.
    auto same = f.perform(FileOperationKind::Rename, odd, shown);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, odd);
    EXPECT_TRUE(fs::exists(odd));
    // A name that was edited but still holds U+FFFD is refused: writing it would put the
    // replacement character on disk in place of the real byte.
    auto partial = f.perform(FileOperationKind::Rename, odd, "caf\xef\xbf\xbd.md");
    ASSERT_FALSE(partial.has_value());
    EXPECT_EQ(partial.error().message(), "This name contains characters that cannot be displayed. "
                                         "Enter a complete new name without \xef\xbf\xbd");
    ASSERT_TRUE(f.perform(FileOperationKind::Rename, odd, "cafe.txt").has_value());
    EXPECT_TRUE(fs::exists(f.dir / "cafe.txt"));
    EXPECT_FALSE(fs::exists(odd));
}

TEST(FileOperations, pending_trash_files_are_the_loading_tabs_without_a_snapshot_inside) {
    Windows f;
    fs::path plain = f.file("dir/plain.txt", "p");
    fs::path with_snapshot = f.file("dir/snap.txt", "s");
    fs::path elsewhere = f.file("dirt/other.txt", "o");
    // Sets up three loading tabs over two windows: one inside the folder, one inside with a
    // snapshot, and one in the sibling "dirt", whose name merely begins with "dir".
    f.request(f.a, plain);
    Snapshot s;
    s.key = kiv::recovery::key_for(with_snapshot);
    s.owner = "o";
    s.path = with_snapshot;
    s.text = "unsaved";
    s.base = "s";
    // A tab opened with a snapshot brings its unsaved text along, so its file need not be read
    // before the Trash and is not listed.
    f.request(f.b, with_snapshot, s);
    f.request(f.b, elsewhere);
    auto listed = [&](FileOperationKind kind) {
        return f.app().update([&](gui::App& app) {
            return ops::pending_trash_files({f.dir / "dir", kind}, app);
        });
    };
    EXPECT_EQ(listed(FileOperationKind::Trash), std::set<fs::path>{plain});
    // After a rename the files can still be read at their new place, so nothing has to be read
    // beforehand.
    EXPECT_TRUE(listed(FileOperationKind::Rename).empty());
    // Lets the three loads finish while the files and windows still exist.
    f.t.run_until_parked();
}

// The prompt: typing a name and confirming creates the file and opens it; a failure comes back
// with the typed name and the error; the Trash prompt starts on "Cancel".
TEST(FilePrompt, new_file_by_keyboard_then_a_failure_comes_back_with_the_name) {
    Windows f;
    // Opens the prompt and runs the queued work, so that the keys sent next reach it.
    auto show = [&](FileOperation request) {
        f.with(f.a, [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.show_file_operation(request, std::nullopt, win, cx);
        });
        f.t.run_until_parked();
    };
    show({f.dir, FileOperationKind::NewFile});
    ASSERT_TRUE(f.ws(f.a).modal());
    f.t.type(f.a, "made.txt");
    f.t.keystrokes(f.a, "enter");
    f.t.run_until_parked();
    EXPECT_TRUE(fs::is_regular_file(f.dir / "made.txt"));
    EXPECT_EQ(f.titles(f.a), (std::vector<std::string>{"made.txt"}));
    EXPECT_FALSE(f.ws(f.a).modal());

    // Asks for the same name again. The file now exists, so the operation fails after the prompt
    // was confirmed, and the prompt has to come back.
    show({f.dir, FileOperationKind::NewFile});
    f.t.type(f.a, "made.txt");
    f.t.keystrokes(f.a, "enter");
    f.t.run_until_parked();
    EXPECT_EQ(f.toasts(f.a), (std::vector<std::string>{"New file failed: File exists"}));
    ASSERT_TRUE(f.ws(f.a).modal());
    EXPECT_EQ(f.ws(f.a).modal()->query(f.app()), "made.txt");
    // The cast is not checked at run time, so this holds only as long as the modal's view is a
    // Picker.
    const auto& p = static_cast<const gui::Entity<Picker>&>(f.ws(f.a).modal()->view.entity);
    EXPECT_EQ(p.read(f.app()).title(), "New file: " + f.dir.string());
    EXPECT_EQ(p.read(f.app()).items().at(0).detail, "File exists");
    // The typed name is selected: typing replaces it.
    f.t.type(f.a, "other.txt");
    // Had the new text been added to the old, the name would be "made.txtother.txt" and the check
    // below would find no other.txt.
    f.t.keystrokes(f.a, "enter");
    f.t.run_until_parked();
    EXPECT_TRUE(fs::is_regular_file(f.dir / "other.txt"));

    fs::path doomed = f.file("doomed.txt", "d");
    show({doomed, FileOperationKind::Trash});
    // Typing must not move the selection off "Cancel", so a stray word followed by Enter keeps the
    // file.
    f.t.type(f.a, "ignored");
    f.t.keystrokes(f.a, "enter");
    f.t.run_until_parked();
    EXPECT_TRUE(fs::exists(doomed));
    EXPECT_FALSE(f.ws(f.a).modal());
    show({doomed, FileOperationKind::Trash});
    // One step down leaves "Cancel" for the row that confirms, so trashing takes a deliberate key
    // press.
    f.t.keystrokes(f.a, "down enter");
    f.t.run_until_parked();
    EXPECT_FALSE(fs::exists(doomed));
}

TEST(FilePrompt, a_new_folder_refreshes_every_window_and_only_the_asking_one_reveals_it) {
    Windows f;
    auto rows = [&](gui::WindowRef<Workspace> w) {
        std::vector<fs::path> out;
        for (const auto& row : f.ws(w).file_tree().read(f.app()).rows)
            out.push_back(row.path);
        return out;
    };
    // The project starts empty, so the single row seen later can only be the new folder.
    ASSERT_TRUE(rows(f.a).empty());
    // Taken before the operation, as the later check compares against these numbers. They need
    // only grow, so a window may rebuild its index more than once.
    const auto generations = std::pair(f.ws(f.a).index_generation(), f.ws(f.b).index_generation());
    const std::uint64_t id = gui::AnyWindowRef(f.a).id();
    // The weak workspace and the window's id tell the operation who asked. Window b is not
    // mentioned, yet its tree has to show the folder too.
    f.app().update([&](gui::App& app) {
        ops::run_confirmed({f.dir, FileOperationKind::NewFolder}, "made", f.a.root(app)->weak(), id,
                           app);
    });
    f.t.run_until_parked();
    EXPECT_EQ(rows(f.a), std::vector<fs::path>{f.dir / "made"});
    EXPECT_EQ(rows(f.b), std::vector<fs::path>{f.dir / "made"});
    const auto* selected = f.ws(f.a).file_tree().read(f.app()).selected_row();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->path, f.dir / "made");
    // Window b lists the folder but selects nothing, so an action in one window does not move the
    // user's place in another.
    EXPECT_FALSE(f.ws(f.b).file_tree().read(f.app()).selected_row());
    // Both indexes were rebuilt after the folder came.
    EXPECT_GT(f.ws(f.a).index_generation(), generations.first);
    EXPECT_GT(f.ws(f.b).index_generation(), generations.second);
    // Revealing also moves the keyboard focus to the asking window's tree.
    EXPECT_TRUE(f.ws(f.a).file_tree().read(f.app()).focus_handle.is_focused(f.t.window(f.a)));
}

TEST(FilePrompt, a_window_closed_before_the_completion_creates_nothing) {
    Windows f;
    // Both are taken while the window is open. Being weak, the reference does not keep the
    // workspace alive after the window closes.
    auto weak = f.a.root(f.app())->weak();
    const std::uint64_t id = gui::AnyWindowRef(f.a).id();
    // The folder is not made during this call but by queued work, which leaves room to close the
    // window before that work runs.
    f.app().update([&](gui::App& app) {
        ops::run_confirmed({f.dir, FileOperationKind::NewFolder}, "late", weak, id, app);
    });
    f.t.press_close_button(f.a);
    f.t.run_until_parked();
    EXPECT_FALSE(fs::exists(f.dir / "late"));
    // The request ends quietly: the remaining window did not ask for the folder and hears nothing
    // about it.
    EXPECT_TRUE(f.toasts(f.b).empty());
}

} // namespace
