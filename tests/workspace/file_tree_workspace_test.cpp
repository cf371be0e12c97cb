// The workspace's side of the file tree: the status map it hands the tree after a git refresh,
// revealing the active file, opening from the tree and the tree in the debug dump.
#include "support/git_repo.h"

#include "config/actions.h"
#include "config/keymap.h"
#include "gui/test_app.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace kiv::workspace;
using kiv::test::write_file;

// The members are built in this order and depend on it: scratch must exist before recovery_dir and
// dir take their paths from it, and t before a window can be opened in it. Destruction runs the
// other way, so scratch goes last.
struct ProjectWindow {
    kiv::test::Scratch scratch;
    // The recovery folder sits beside proj and not inside it, so nothing written there can show up
    // as a row of the tree.
    kiv::test::ScopedEnv recovery_dir{"KIV_RECOVERY_DIR", (scratch.path() / "recovery").string()};
    // The scratch path is normalized before proj is added, because the tests compare this value
    // directly with the paths the tree holds.
    fs::path dir = normalize(scratch.path()) / "proj";
    gui::TestApp t;
    gui::WindowRef<Workspace> w;

    // `through_link`: the window is opened on a symbolic link to the project.
    explicit ProjectWindow(bool through_link = false) {
        // Three nested folders give reveal something to unfold, and give the status map several
        // parents to mark. With the two files below, the top level has three rows: a, top.txt,
        // zoo.txt.
        write_file(dir / "a" / "b" / "c" / "deep.txt", "deep\n");
        write_file(dir / "top.txt", "top\n");
        write_file(dir / "zoo.txt", "zoo\n");
        fs::path opened = dir;
        if (through_link) {
            opened = dir.parent_path() / "link";
            fs::create_directory_symlink(dir, opened);
        }
        // The bindings have to be installed before a test sends keys such as ctrl-shift-e, which
        // reach the workspace through them.
        kiv::keymap::install(kiv::keymap::UserKeys{}, t.app());
        w = t.open_window<Workspace>({1280, 820}, [&](gui::Window& win, gui::App& app) {
            // Both lambdas refer to the local `opened`, so the workspace has to be created before
            // this constructor returns.
            return app.make<Workspace>(
                [&](gui::Context<Workspace>& cx) { return Workspace::create(opened, win, cx); });
        });
        // Lets the work begun by opening the window finish, so that a test starts from a settled
        // state.
        t.run_until_parked();
    }
    // Moves the test clock on by 5000 while the app and the window still exist, so timers due
    // within that span fire before the members they may use are destroyed.
    ~ProjectWindow() { t.advance_time(gui::Duration(5000)); }
    gui::App& app() { return t.app(); }
    // The workspace is read again on each call, so a check made after an update sees the new
    // state.
    const Workspace& ws() { return w.root(app())->read(app()); }
    const file_tree::FileTree& tree() { return ws().file_tree().read(app()); }
    // Runs f inside a window update, then lets the app settle before handing back the result. The
    // result is stored in between, so f must return a value; callers with nothing to say return 0.
    template <class F> auto with(F f) {
        auto r = *w.update(app(), [&](Workspace& ws, gui::Window& win,
                                      gui::Context<Workspace>& cx) { return f(ws, win, cx); });
        t.run_until_parked();
        return r;
    }
    void open(const fs::path& p) {
        with([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.open_file_with(p, {}, std::nullopt, win, cx);
            return 0;
        });
    }
    // The titles come pane by pane in one flat list. It does not show where a pane ends, so the
    // tests check the number of panes separately, and a file open in two panes is listed twice.
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& p : ws().root().panes())
            for (const auto& it : p.read(app()).items)
                out.push_back(it.item.title(app()));
        return out;
    }
    // The path is copied out of the row, so it stays valid when the tree rebuilds its rows. No
    // selected row gives nullopt.
    std::optional<fs::path> selected() {
        const auto* r = tree().selected_row();
        return r ? std::optional(r->path) : std::nullopt;
    }
};

} // namespace

TEST(FileTreeStatus, ChangedPathsByLetterAndTheirFoldersBelowTheRootModified) {
    kiv::git::RepoInfo repo;
    repo.root = "/repo";
    repo.changes = {{'?', "proj/new/"},
                    {'A', "proj/src/deep/added.rs"},
                    {'M', "proj/src"},
                    {'D', "outside/gone.txt"}};
    auto map = file_tree_status(repo, fs::path("/repo/proj"));
    // The trailing slash of proj/new/ is gone from its key. added.rs keeps its 'A', while its
    // parents src/deep and src get 'M'; the project root /repo/proj itself gets no entry. The file
    // outside the project keeps its letter, but its folder is not added.
    EXPECT_EQ(map, (std::map<fs::path, char>{{"/repo/proj/new", '?'},
                                             {"/repo/proj/src/deep/added.rs", 'A'},
                                             {"/repo/proj/src/deep", 'M'},
                                             {"/repo/proj/src", 'M'},
                                             {"/repo/outside/gone.txt", 'D'}}));
    // Without a project root no folder is added.
    EXPECT_EQ(file_tree_status(repo, std::nullopt).size(), 4u);
}

TEST(FileTreeWorkspace, AGitRefreshColoursTheChangedFileAndItsFolders) {
    // Through a link: git names the resolved top level, which the tree's rows are below too.
    ProjectWindow f(true);
    // The repository is made after the window was opened, so the refresh below has to find it.
    kiv::test::init_repo(f.dir);
    kiv::test::commit_all(f.dir, "first");
    // Written after the commit, so that the file differs from HEAD and gets an 'M'.
    write_file(f.dir / "a" / "b" / "c" / "deep.txt", "changed\n");
    // The helper runs the app until it is parked after this call, so the map is read once the
    // refresh has come back.
    f.with([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.refresh_git(cx);
        return 0;
    });
    // The keys are below the resolved folder, not below the link the window was opened on. top.txt
    // and zoo.txt are unchanged and have no entry.
    EXPECT_EQ(f.tree().git_status, (std::map<fs::path, char>{{f.dir / "a/b/c/deep.txt", 'M'},
                                                             {f.dir / "a/b/c", 'M'},
                                                             {f.dir / "a/b", 'M'},
                                                             {f.dir / "a", 'M'}}));
}

TEST(FileTreeWorkspace, RevealShowsTheActiveFileAndEnterOpensTheNextOne) {
    ProjectWindow f;
    // The sidebar is hidden first, so that the reveal has to bring it back.
    f.with([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.toggle_sidebar_visibility(cx);
        return 0;
    });
    EXPECT_FALSE(f.ws().sidebar_visible());
    f.open(f.dir / "a" / "b" / "c" / "deep.txt");
    f.t.keystrokes(f.w, "ctrl-shift-e");
    f.t.run_until_parked();
    EXPECT_TRUE(f.ws().sidebar_visible());
    // The file lies three folders down, so a, a/b and a/b/c must have been unfolded for its row to
    // exist.
    EXPECT_EQ(f.selected(), f.dir / "a" / "b" / "c" / "deep.txt");
    EXPECT_TRUE(f.tree().focus_handle.is_focused(f.t.window(f.w)));
    EXPECT_FALSE(f.t.find_text(f.w, "deep.txt").empty());
    // Down to top.txt and open it; ctrl-enter is not a tree key, a ctrl-click opens beside.
    f.t.keystrokes(f.w, "down enter");
    f.t.run_until_parked();
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"deep.txt", "top.txt"}));
    gui::Modifiers ctrl;
    ctrl.control = true;
    f.t.click(f.w, f.t.find_text(f.w, "zoo.txt").at(0).bounds.center(), ctrl);
    f.t.run_until_parked();
    EXPECT_EQ(f.ws().root().panes().size(), 2u);
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"deep.txt", "top.txt", "zoo.txt"}));
    // A file open already goes into a new pane of its own as well.
    f.t.click(f.w, f.t.find_text(f.w, "top.txt").at(0).bounds.center(), ctrl);
    f.t.run_until_parked();
    ASSERT_EQ(f.ws().root().panes().size(), 3u);
    // The second top.txt comes from the third pane; the tab in the first pane is still there,
    // neither moved nor reused.
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"deep.txt", "top.txt", "zoo.txt", "top.txt"}));
    // Escape hands the focus back to the editor.
    f.t.keystrokes(f.w, "escape");
    f.t.run_until_parked();
    EXPECT_FALSE(f.tree().focus_handle.is_focused(f.t.window(f.w)));
}

// A new file has no path to look for in the tree, so the key neither selects a row nor takes the
// focus from the editor.
TEST(FileTreeWorkspace, RevealDoesNothingForAnUntitledEditor) {
    ProjectWindow f;
    f.with([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.new_file(win, cx);
        return 0;
    });
    f.t.keystrokes(f.w, "ctrl-shift-e");
    f.t.run_until_parked();
    EXPECT_EQ(f.selected(), std::nullopt);
    EXPECT_FALSE(f.tree().focus_handle.is_focused(f.t.window(f.w)));
}

TEST(FileTreeWorkspace, FocusSidebarShowsAndFocusesTheTreeAndReRootingRebuildsIt) {
    ProjectWindow f;
    // The action is delivered directly, so this test does not depend on which key is bound to it.
    f.t.window(f.w).deliver_action(std::make_unique<kiv::actions::workspace::FocusSidebar>());
    f.t.run_until_parked();
    EXPECT_TRUE(f.tree().focus_handle.is_focused(f.t.window(f.w)));
    f.with([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        ws.set_project_root_with_trust_scope(f.dir / "a", false, f.dir / "a", true, cx);
        return 0;
    });
    EXPECT_EQ(f.tree().root, f.dir / "a");
    // Folder a holds nothing but b, which starts folded, so c is not a row yet. The count is
    // asserted because the next line indexes the first row.
    ASSERT_EQ(f.tree().rows.size(), 1u);
    EXPECT_EQ(f.tree().rows[0].name, "b");
}

TEST(FileTreeWorkspace, TheDebugDumpListsTheRowsAndTheSelection) {
    ProjectWindow f;
    f.open(f.dir / "top.txt");
    f.with([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.reveal_in_file_tree(win, cx);
        return 0;
    });
    // The dump comes back as JSON text and is parsed here, so the checks below do not depend on
    // its layout or key order.
    auto dump = nlohmann::json::parse(
        f.with([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            return ws.debug_dump(win, cx);
        }));
    const auto& tree = dump["file_tree"];
    // The root is given as a full path, while the rows are given relative to it.
    EXPECT_EQ(tree["root"], f.dir.string());
    ASSERT_EQ(tree["rows"].size(), 3u);
    EXPECT_EQ(tree["rows"][0]["path"], "a");
    EXPECT_EQ(tree["rows"][0]["dir"], true);
    EXPECT_EQ(tree["rows"][1]["path"], "top.txt");
    // The selection is an index into the rows: 0 is the folder a, 1 is top.txt, the file just
    // revealed.
    EXPECT_EQ(tree["selected"], 1);
}
