// The file tree over real folders in a scratch directory: listing order and marks, the rows and
// the selection through refreshes, reveals and relocations, listings that arrive later, and the
// view's keys, mouse, buttons and colours on the test platform.
#include "workspace/file_tree/file_tree.h"

#include "support/git_repo.h"

#include "config/actions.h"
#include "config/keymap.h"
#include "config/theme.h"
#include "gui/test_app.h"
#include "ui/views/icons.h"
#include "ui/views/theme_colors.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kiv::workspace::file_tree;
using kiv::test::write_file;

void make_dir(const fs::path& p) {
    fs::create_directories(p);
}

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name);
    return out;
}

// A window showing one tree; records the tree's events.
struct Host {
    gui::Entity<FileTree> tree;
    std::vector<FileTreeEvent> events;
    gui::Subscription sub;
    gui::ElementPtr render(gui::Window&, gui::Context<Host>&) {
        gui::Div root;
        root.width(gui::px(240)).h_full().child(gui::view(tree));
        return root;
    }
};

struct TreeWindow {
    kiv::test::Scratch scratch;
    fs::path dir = kiv::workspace::normalize(scratch.path());
    gui::TestApp t;
    gui::WindowRef<Host> w;
    gui::Entity<FileTree> tree;

    explicit TreeWindow(std::function<void(const fs::path&)> fill = {},
                        FileTree::Reader reader = {}, bool with_root = true) {
        if (fill)
            fill(dir);
        kiv::keymap::install(kiv::keymap::UserKeys{}, t.app());
        t.app().set_asset_source(kiv::ui::asset_source());
        std::optional<fs::path> root;
        if (with_root)
            root = dir;
        w = t.open_window<Host>({800, 600}, [&](gui::Window&, gui::App& a) {
            return a.make<Host>([&](gui::Context<Host>& cx) {
                Host h;
                h.tree = a.make<FileTree>(
                    [&](gui::Context<FileTree>& c) { return FileTree::create(root, c, reader); });
                h.sub = cx.template subscribe<FileTreeEvent>(
                    h.tree, [](Host& me, const gui::Entity<FileTree>&, const FileTreeEvent& e,
                               gui::Context<Host>&) { me.events.push_back(e); });
                tree = h.tree;
                return h;
            });
        });
        t.run_until_parked();
    }
    gui::App& app() { return t.app(); }
    const FileTree& ft() { return tree.read(app()); }
    template <class F> void with(F f) {
        tree.update(app(), [&](FileTree& ft, gui::Context<FileTree>& cx) { f(ft, cx); });
        t.run_until_parked();
    }
    void focus() {
        (void)w.update(app(), [&](Host&, gui::Window& win, gui::Context<Host>&) {
            ft().focus_handle.focus(win);
        });
        t.run_until_parked();
    }
    // The rows as "depth:relative path", a trailing "/" on directories, "+" on open ones.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (const Row& r : ft().rows)
            out.push_back(std::to_string(r.depth) + ":" + r.path.lexically_relative(dir).string() +
                          (r.is_dir ? "/" : "") + (r.expanded ? "+" : ""));
        return out;
    }
    std::optional<std::string> selected() {
        const Row* r = ft().selected_row();
        if (!r)
            return std::nullopt;
        return r->path.lexically_relative(dir).string();
    }
    void select(const std::string& rel) {
        with([&](FileTree& t, gui::Context<FileTree>& cx) {
            for (std::size_t i = 0; i < t.rows.size(); ++i)
                if (t.rows[i].path == dir / rel)
                    t.select(i);
            cx.notify();
        });
    }
    void toggle(const std::string& rel) {
        with([&](FileTree& t, gui::Context<FileTree>& cx) {
            for (std::size_t i = 0; i < t.rows.size(); ++i)
                if (t.rows[i].path == dir / rel) {
                    t.toggle(i, cx);
                    return;
                }
        });
    }
    const std::vector<FileTreeEvent>& events() { return w.root(app())->read(app()).events; }
    std::optional<std::string> clipboard() {
        auto& c = t.clipboard();
        if (!c)
            return std::nullopt;
        return c->text();
    }
};

void project(const fs::path& d) {
    make_dir(d / "src" / "deep" / "er");
    make_dir(d / "docs");
    write_file(d / "src" / "a.rs", "a");
    write_file(d / "src" / "deep" / "er" / "leaf.txt", "x");
    write_file(d / "docs" / "guide.md", "g");
    write_file(d / "README.md", "r");
}

gui::GlobalId button(const char* id) {
    return gui::GlobalId{gui::ElementId("tree-header"), gui::ElementId(id)};
}

} // namespace

TEST(FileTreeListing, DirectoriesFirstThenCaseFoldedNamesKeepingByteOrderAmongEquals) {
    struct Case {
        std::vector<std::string> files, dirs, expected;
    };
    const std::vector<Case> cases = {
        {{"b.txt", "A.txt"}, {"src", "Lib"}, {"Lib", "src", "A.txt", "b.txt"}},
        {{"makefile", "Makefile"}, {}, {"Makefile", "makefile"}},
        {{"Ärger", "zeta", "Ab"}, {}, {"Ab", "zeta", "Ärger"}},
    };
    for (const auto& c : cases) {
        kiv::test::Scratch s;
        for (const auto& f : c.files)
            write_file(s.path() / f, "");
        for (const auto& d : c.dirs)
            make_dir(s.path() / d);
        EXPECT_EQ(names(read_listing(s.path())), c.expected);
    }
}

TEST(FileTreeListing, IgnoredEntriesAreMarkedAndFollowTheVisibleOnes) {
    kiv::test::Scratch s;
    make_dir(s.path() / ".git");
    make_dir(s.path() / "target");
    write_file(s.path() / ".gitignore", "target/\nREADME\n");
    write_file(s.path() / ".env", "");
    write_file(s.path() / "README", "");
    write_file(s.path() / "readme", "");
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& e : read_listing(s.path()))
        got.emplace_back(e.name, e.ignored);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"target", true},
                                                              {".env", false},
                                                              {".gitignore", false},
                                                              {"readme", false},
                                                              {"README", true}}));
}

TEST(FileTreeListing, LinkToADirectoryIsAFileAndGitIsLeftOut) {
    kiv::test::Scratch s;
    make_dir(s.path() / "real");
    make_dir(s.path() / ".git");
    fs::create_directory_symlink(s.path() / "real", s.path() / "link");
    auto entries = read_listing(s.path());
    ASSERT_EQ(names(entries), (std::vector<std::string>{"real", "link"}));
    EXPECT_TRUE(entries[0].is_dir);
    EXPECT_FALSE(entries[1].is_dir);
    EXPECT_EQ(entries[1].path, s.path() / "link");
    // An unreadable folder lists as empty.
    EXPECT_TRUE(read_listing(s.path() / "missing").empty());
}

TEST(FileTreeListing, NamesThatAreNotUtf8AreShownReplaced) {
    kiv::test::Scratch s;
    write_file(s.path() / "bad\xff.txt", "");
    auto entries = read_listing(s.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "bad\xEF\xBF\xBD.txt");
    EXPECT_EQ(entries[0].path, s.path() / "bad\xff.txt");
}

TEST(FileTree, RowsAppearWhenTheirListingArrivesAndNewFilesOnlyAfterRefresh) {
    TreeWindow f(project);
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:docs/", "0:src/", "0:README.md"}));
    f.toggle("src");
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:docs/", "0:src/+", "1:src/deep/",
                                                   "1:src/a.rs", "0:README.md"}));
    write_file(f.dir / "src" / "b.rs", "");
    write_file(f.dir / "new.txt", "");
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.toggle(0, cx); });
    // Listings are kept until a refresh.
    EXPECT_EQ(f.shown().size(), 6u); // docs opened, nothing new yet
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.refresh(cx); });
    EXPECT_EQ(f.shown(),
              (std::vector<std::string>{"0:docs/+", "1:docs/guide.md", "0:src/+", "1:src/deep/",
                                        "1:src/a.rs", "1:src/b.rs", "0:new.txt", "0:README.md"}));
}

TEST(FileTree, ASlowListingNeverHoldsTheTreeAndTheSelectionWaitsForIt) {
    // Listings of "src" take a second of app time; the others come at once.
    FileTree::Reader reader = [](gui::App& app, fs::path dir) {
        bool slow = dir.filename() == "src";
        return app.background([dir, slow]() -> gui::Task<std::vector<DirEntry>> {
            if (slow)
                co_await gui::timer(gui::Duration(1000));
            co_return read_listing(dir);
        });
    };
    TreeWindow f(project, reader);
    f.toggle("src");
    // The toggle returned and the frame was drawn while the read runs.
    EXPECT_TRUE(f.ft().loading());
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:docs/", "0:src/+", "0:README.md"}));
    // A reveal inside the slow folder selects its file when the listing comes.
    f.with([&](FileTree& t, gui::Context<FileTree>& cx) { t.reveal(f.dir / "src" / "a.rs", cx); });
    EXPECT_EQ(f.selected(), std::nullopt);
    f.t.advance_time(gui::Duration(1000));
    EXPECT_FALSE(f.ft().loading());
    EXPECT_EQ(f.selected(), "src/a.rs");
    // A refresh keeps the old rows shown and the selection until the new listing arrives.
    fs::remove(f.dir / "src" / "a.rs");
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.refresh(cx); });
    EXPECT_EQ(f.selected(), "src/a.rs");
    f.t.advance_time(gui::Duration(1000));
    EXPECT_EQ(f.selected(), std::nullopt);
    EXPECT_EQ(f.shown(),
              (std::vector<std::string>{"0:docs/", "0:src/+", "1:src/deep/", "0:README.md"}));
}

TEST(FileTree, AnOvertakenReadShowsUntilTheNewerOneLandsAndAReRootDropsIt) {
    int reads = 0;
    FileTree::Reader reader = [&reads](gui::App& app, fs::path dir) {
        ++reads;
        // Reads at once and answers a little later.
        return app.background([dir]() -> gui::Task<std::vector<DirEntry>> {
            auto entries = read_listing(dir);
            co_await gui::timer(gui::Duration(100));
            co_return entries;
        });
    };
    TreeWindow f(project, reader);
    f.t.advance_time(gui::Duration(100));
    ASSERT_EQ(f.shown().size(), 3u);
    write_file(f.dir / "late.txt", "");
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.refresh(cx); });
    f.t.advance_time(gui::Duration(50));
    fs::remove(f.dir / "late.txt");
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.refresh(cx); });
    // The first refresh's read, which saw late.txt, lands first and shows until the second's.
    f.t.advance_time(gui::Duration(50));
    EXPECT_EQ(f.shown(),
              (std::vector<std::string>{"0:docs/", "0:src/", "0:late.txt", "0:README.md"}));
    EXPECT_TRUE(f.ft().loading());
    f.t.advance_time(gui::Duration(50));
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:docs/", "0:src/", "0:README.md"}));
    EXPECT_EQ(reads, 3);
    // A read started under the old root never lands under the new one.
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.refresh(cx); });
    f.with([&](FileTree& t, gui::Context<FileTree>& cx) { t.set_root(f.dir / "src", cx); });
    f.t.advance_time(gui::Duration(100));
    EXPECT_EQ(f.ft().listings.count(f.dir), 0u);
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:src/deep/", "0:src/a.rs"}));
}

TEST(FileTree, CollapsedFoldersRememberOpenChildrenUntilCollapseAll) {
    TreeWindow f(project);
    f.toggle("src");
    f.toggle("src/deep");
    f.toggle("src");
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:docs/", "0:src/", "0:README.md"}));
    f.toggle("src");
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:docs/", "0:src/+", "1:src/deep/+",
                                                   "2:src/deep/er/", "1:src/a.rs", "0:README.md"}));
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.collapse_all(cx); });
    f.toggle("src");
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:docs/", "0:src/+", "1:src/deep/",
                                                   "1:src/a.rs", "0:README.md"}));
    EXPECT_EQ(f.ft().expanded, (std::set<fs::path>{f.dir, f.dir / "src"}));
}

TEST(FileTree, SelectionFollowsItsPathAndIsLostWithTheFile) {
    TreeWindow f(project);
    f.select("README.md");
    EXPECT_EQ(f.ft().selected, 2u);
    f.toggle("src");
    EXPECT_EQ(f.ft().selected, 4u);
    EXPECT_EQ(f.selected(), "README.md");
    fs::remove(f.dir / "README.md");
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.refresh(cx); });
    EXPECT_EQ(f.ft().selected, std::nullopt);
}

TEST(FileTree, CollapseClosesOrClimbsToTheParent) {
    TreeWindow f(project);
    f.toggle("src");
    f.toggle("src/deep");
    f.toggle("src/deep/er");
    auto collapse = [&] {
        f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.collapse(cx); });
    };
    f.select("src/deep/er/leaf.txt");
    collapse();
    EXPECT_EQ(f.selected(), "src/deep/er");
    collapse();
    EXPECT_EQ(f.selected(), "src/deep/er");
    EXPECT_FALSE(f.ft().expanded.contains(f.dir / "src" / "deep" / "er"));
    f.select("README.md");
    collapse();
    EXPECT_EQ(f.selected(), "README.md"); // its parent is the root, which has no row
}

TEST(FileTree, OperationsTargetTheSelectionOrTheRoot) {
    TreeWindow f(project);
    auto request = [&](FileOperationKind k) {
        f.with([k](FileTree& t, gui::Context<FileTree>& cx) { t.request_operation(k, cx); });
    };
    request(FileOperationKind::Rename);
    EXPECT_TRUE(f.events().empty());
    request(FileOperationKind::NewFile);
    f.toggle("src");
    f.select("src/a.rs");
    request(FileOperationKind::NewFolder);
    request(FileOperationKind::Trash);
    f.select("src/deep");
    request(FileOperationKind::NewFile);
    std::vector<FileOperation> got;
    for (const auto& e : f.events()) {
        EXPECT_EQ(e.kind, FileTreeEvent::Kind::Operation);
        EXPECT_EQ(e.path, e.operation.path);
        got.push_back(e.operation);
    }
    EXPECT_EQ(got,
              (std::vector<FileOperation>{{f.dir, FileOperationKind::NewFile},
                                          {f.dir / "src", FileOperationKind::NewFolder},
                                          {f.dir / "src" / "a.rs", FileOperationKind::Trash},
                                          {f.dir / "src" / "deep", FileOperationKind::NewFile}}));
}

TEST(FileTree, RevealOpensTheWayDownAndIgnoresPathsOutsideTheRoot) {
    TreeWindow f(project);
    f.with([&](FileTree& t, gui::Context<FileTree>& cx) {
        t.reveal(f.dir / "src" / "deep" / "er" / "leaf.txt", cx);
    });
    EXPECT_EQ(f.selected(), "src/deep/er/leaf.txt");
    EXPECT_EQ(f.shown()[f.ft().selected.value()], "3:src/deep/er/leaf.txt");
    auto before = f.ft().expanded;
    kiv::test::Scratch elsewhere;
    write_file(elsewhere.path() / "x.txt", "");
    f.with(
        [&](FileTree& t, gui::Context<FileTree>& cx) { t.reveal(elsewhere.path() / "x.txt", cx); });
    EXPECT_EQ(f.ft().expanded, before);
    EXPECT_EQ(f.selected(), "src/deep/er/leaf.txt");
}

TEST(FileTree, RevealScrollsALowRowIntoView) {
    TreeWindow f([](const fs::path& d) {
        for (int i = 0; i < 60; ++i)
            make_dir(d / ("d" + std::to_string(100 + i)));
        make_dir(d / "z" / "y");
        write_file(d / "z" / "y" / "end.txt", "");
    });
    f.with([&](FileTree& t, gui::Context<FileTree>& cx) {
        t.reveal(f.dir / "z" / "y" / "end.txt", cx);
    });
    ASSERT_EQ(f.selected(), "z/y/end.txt");
    auto hits = f.t.find_text(f.w, "end.txt");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_LT(hits[0].bounds.origin.y, 600.0f);
    EXPECT_GT(f.ft().scroll_handle.offset().y, 0.0f);
}

TEST(FileTree, RelocateCarriesOpenFoldersAndTheSelectionAlong) {
    TreeWindow f(project);
    f.toggle("src");
    f.toggle("src/deep");
    f.select("src/deep/er");
    fs::rename(f.dir / "src", f.dir / "lib");
    f.with([&](FileTree& t, gui::Context<FileTree>& cx) {
        t.relocate(f.dir / "src", f.dir / "lib", cx);
    });
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:docs/", "0:lib/+", "1:lib/deep/+",
                                                   "2:lib/deep/er/", "1:lib/a.rs", "0:README.md"}));
    EXPECT_EQ(f.selected(), "lib/deep/er");
    fs::remove_all(f.dir / "lib");
    f.with([&](FileTree& t, gui::Context<FileTree>& cx) {
        t.relocate(f.dir / "lib", std::nullopt, cx);
    });
    EXPECT_EQ(f.ft().expanded, (std::set<fs::path>{f.dir}));
    EXPECT_EQ(f.selected(), std::nullopt);
}

TEST(FileTree, CopiesTheSelectedPathWholeOrRelative) {
    TreeWindow f(project);
    f.toggle("src");
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.copy_path(cx); });
    EXPECT_EQ(f.clipboard(), std::nullopt); // nothing selected
    f.select("src/a.rs");
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.copy_relative_path(cx); });
    EXPECT_EQ(f.clipboard(), "src/a.rs");
    EXPECT_FALSE(f.t.clipboard()->entries.empty());
    EXPECT_EQ(std::get<gui::ClipboardText>(f.t.clipboard()->entries[0]).metadata, std::nullopt);
    f.with([](FileTree& t, gui::Context<FileTree>& cx) { t.copy_path(cx); });
    EXPECT_EQ(f.clipboard(), (f.dir / "src" / "a.rs").string());
}

TEST(FileTree, SetRootStartsOverWithOnlyTheNewRootOpen) {
    TreeWindow f(project);
    f.toggle("src");
    f.select("src/a.rs");
    f.with([&](FileTree& t, gui::Context<FileTree>& cx) { t.set_root(f.dir / "src", cx); });
    EXPECT_EQ(f.ft().root, f.dir / "src");
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:src/deep/", "0:src/a.rs"}));
    EXPECT_EQ(f.ft().selected, std::nullopt);
}

// ---- The view.

TEST(FileTreeView, KeysMoveOpenAndCollapse) {
    TreeWindow f(project);
    f.focus();
    f.t.keystrokes(f.w, "up");
    EXPECT_EQ(f.selected(), "docs");
    f.t.keystrokes(f.w, "down down");
    EXPECT_EQ(f.selected(), "README.md");
    f.t.keystrokes(f.w, "down");
    EXPECT_EQ(f.selected(), "README.md"); // the last row keeps it
    f.t.keystrokes(f.w, "up right");
    EXPECT_EQ(f.shown()[1], "0:src/+");
    f.t.keystrokes(f.w, "right");
    EXPECT_EQ(f.selected(), "src/deep");
    f.t.keystrokes(f.w, "right right right");
    EXPECT_EQ(f.selected(), "src/deep/er");
    f.t.keystrokes(f.w, "right right");
    EXPECT_EQ(f.selected(), "src/deep/er/leaf.txt");
    f.t.keystrokes(f.w, "left");
    EXPECT_EQ(f.selected(), "src/deep/er");
    f.t.keystrokes(f.w, "left");
    EXPECT_FALSE(f.ft().rows[f.ft().selected.value()].expanded);
    f.t.keystrokes(f.w, "down");
    EXPECT_EQ(f.selected(), "src/a.rs");
    f.t.keystrokes(f.w, "enter");
    f.t.keystrokes(f.w, "up space");
    EXPECT_EQ(f.selected(), "src/deep/er");
    EXPECT_TRUE(f.ft().rows[f.ft().selected.value()].expanded);
    ASSERT_EQ(f.events().size(), 1u);
    EXPECT_EQ(f.events()[0].kind, FileTreeEvent::Kind::Open);
    EXPECT_EQ(f.events()[0].path, f.dir / "src" / "a.rs");
}

TEST(FileTreeView, RightOnAnOpenEmptyFolderMovesToTheRowBelowIt) {
    TreeWindow f([](const fs::path& d) {
        make_dir(d / "empty");
        write_file(d / "z.txt", "");
    });
    f.focus();
    f.t.keystrokes(f.w, "down right");
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"0:empty/+", "0:z.txt"}));
    f.t.keystrokes(f.w, "right");
    EXPECT_EQ(f.selected(), "z.txt");
}

TEST(FileTreeView, OperationAndCopyKeysReachTheTree) {
    TreeWindow f(project);
    f.focus();
    f.t.keystrokes(f.w, "ctrl-n f2 down f2 delete ctrl-shift-n");
    std::vector<FileOperation> got;
    for (const auto& e : f.events())
        got.push_back(e.operation);
    EXPECT_EQ(got, (std::vector<FileOperation>{{f.dir, FileOperationKind::NewFile},
                                               {f.dir / "docs", FileOperationKind::Rename},
                                               {f.dir / "docs", FileOperationKind::Trash},
                                               {f.dir / "docs", FileOperationKind::NewFolder}}));
    f.t.keystrokes(f.w, "ctrl-alt-c");
    EXPECT_EQ(f.clipboard(), "docs");
    f.t.keystrokes(f.w, "ctrl-c");
    EXPECT_EQ(f.clipboard(), (f.dir / "docs").string());
    f.t.keystrokes(f.w, "ctrl-alt-r");
    EXPECT_EQ(f.t.platform().revealed_paths_,
              (std::vector<std::string>{(f.dir / "docs").string()}));
    f.t.window(f.w).deliver_action(std::make_unique<kiv::actions::filetree::CollapseAll>());
    f.t.run_until_parked();
    EXPECT_EQ(f.ft().expanded, (std::set<fs::path>{f.dir}));
}

TEST(FileTreeView, ClicksSelectFocusToggleAndOpen) {
    TreeWindow f(project);
    auto centre = [&](const char* text) { return f.t.find_text(f.w, text).at(0).bounds.center(); };
    f.t.mouse_down(f.w, centre("src"));
    f.t.mouse_up(f.w, centre("src"));
    f.t.run_until_parked();
    EXPECT_EQ(f.selected(), "src");
    EXPECT_EQ(f.shown()[1], "0:src/+");
    EXPECT_TRUE(f.ft().focus_handle.is_focused(f.t.window(f.w)));
    // A double click leaves a folder as it was: opened by one press, closed by the next.
    f.t.click(f.w, centre("docs"));
    f.t.click(f.w, centre("docs"));
    f.t.run_until_parked();
    EXPECT_EQ(f.shown()[0], "0:docs/");
    gui::Modifiers ctrl;
    ctrl.control = true;
    f.t.click(f.w, centre("a.rs"), ctrl);
    f.t.click(f.w, centre("README.md"));
    f.t.run_until_parked();
    ASSERT_EQ(f.events().size(), 2u);
    EXPECT_EQ(f.events()[0].kind, FileTreeEvent::Kind::OpenInSplit);
    EXPECT_EQ(f.events()[0].path, f.dir / "src" / "a.rs");
    EXPECT_EQ(f.events()[1].kind, FileTreeEvent::Kind::Open);
    // A command-click on a folder only toggles it.
    f.t.click(f.w, centre("src"), ctrl);
    f.t.run_until_parked();
    EXPECT_EQ(f.events().size(), 2u);
    EXPECT_EQ(f.shown()[1], "0:src/");
}

TEST(FileTreeView, RightClickSelectsWithoutTakingTheFocus) {
    TreeWindow f(project);
    auto p = f.t.find_text(f.w, "README.md").at(0).bounds.center();
    f.t.mouse_down(f.w, p, gui::MouseButton::Right);
    f.t.mouse_up(f.w, p, gui::MouseButton::Right);
    f.t.run_until_parked();
    EXPECT_EQ(f.selected(), "README.md");
    EXPECT_FALSE(f.ft().focus_handle.is_focused(f.t.window(f.w)));
    EXPECT_TRUE(f.events().empty());
}

TEST(FileTreeView, HeaderButtonsNeedASelectionToRenameOrTrash) {
    TreeWindow f([](const fs::path& d) { project(d / "project"); });
    f.with([&](FileTree& t, gui::Context<FileTree>& cx) { t.set_root(f.dir / "project", cx); });
    f.dir = f.dir / "project";
    EXPECT_EQ(f.t.find_text(f.w, "PROJECT").size(), 1u);
    auto opacity_of = [&](const char* id) {
        auto b = f.t.bounds_of(f.w, button(id));
        for (const auto& p : f.t.scene(f.w).primitives())
            if (auto s = p.as<gui::MonoSprite>(); s && b && b->contains(s->bounds.center()))
                return p.opacity;
        return -1.0f;
    };
    EXPECT_FLOAT_EQ(opacity_of("tree-rename"), 0.35f);
    EXPECT_FLOAT_EQ(opacity_of("tree-trash"), 0.35f);
    EXPECT_FLOAT_EQ(opacity_of("tree-new-file"), 1.0f);
    auto press = [&](const char* id) {
        auto b = f.t.bounds_of(f.w, button(id));
        ASSERT_TRUE(b) << id;
        f.t.click(f.w, b->center());
        f.t.run_until_parked();
    };
    press("tree-rename");
    press("tree-trash");
    EXPECT_TRUE(f.events().empty());
    press("tree-new-folder");
    ASSERT_EQ(f.events().size(), 1u);
    EXPECT_EQ(f.events()[0].operation, (FileOperation{f.dir, FileOperationKind::NewFolder}));
    f.select("README.md");
    EXPECT_FLOAT_EQ(opacity_of("tree-rename"), 1.0f);
    press("tree-rename");
    ASSERT_EQ(f.events().size(), 2u);
    EXPECT_EQ(f.events()[1].operation,
              (FileOperation{f.dir / "README.md", FileOperationKind::Rename}));
}

TEST(FileTreeView, WithoutAFolderTheBodyTellsHowToOpenOne) {
    TreeWindow f({}, {}, false);
    EXPECT_EQ(f.t.find_text(f.w, "No folder open").size(), 1u);
    EXPECT_EQ(f.t.find_text(f.w, "Ctrl+O to open one").size(), 1u);
    EXPECT_EQ(f.t.bounds_of(f.w, button("tree-new-file")), std::nullopt);
}

TEST(FileTreeView, NamesAreColouredByStatusAndIgnoredWins) {
    TreeWindow f(project);
    f.toggle("src");
    f.with([&](FileTree& t, gui::Context<FileTree>& cx) {
        t.git_status = {{f.dir / "src", 'M'},
                        {f.dir / "src" / "a.rs", 'M'},
                        {f.dir / "docs", '?'},
                        {f.dir / "README.md", 'D'}};
        for (auto& r : t.rows)
            if (r.name == "deep")
                r.ignored = true;
        cx.notify();
    });
    const auto th = kiv::theme::one_dark();
    auto run_colour = [&](const char* text) -> gui::Color {
        for (const auto* run : f.t.scene(f.w).all<gui::GlyphRun>())
            if (run->text == text)
                return run->color;
        return {};
    };
    EXPECT_EQ(run_colour("src"), kiv::ui::to_color(th.modified));
    EXPECT_EQ(run_colour("a.rs"), kiv::ui::to_color(th.modified));
    EXPECT_EQ(run_colour("docs"), kiv::ui::to_color(th.created));
    EXPECT_EQ(run_colour("README.md"), kiv::ui::to_color(th.deleted));
    EXPECT_EQ(run_colour("deep"), kiv::ui::to_color(th.ignored));
}

TEST(FileTreeView, TheSelectedRowIsBrighterWhileTheTreeHasFocus) {
    TreeWindow f(project);
    f.select("docs");
    const auto th = kiv::theme::one_dark();
    auto has_quad = [&](gui::Color c) {
        for (const auto* q : f.t.scene(f.w).all<gui::Quad>())
            if (q->background == c && q->bounds.size.height == 24)
                return true;
        return false;
    };
    EXPECT_TRUE(has_quad(kiv::ui::to_color(th.element_hover)));
    EXPECT_FALSE(has_quad(kiv::ui::to_color(th.element_selected)));
    f.focus();
    EXPECT_TRUE(has_quad(kiv::ui::to_color(th.element_selected)));
}
