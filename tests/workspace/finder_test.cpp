// The project index of a window and the file finder over it, on the test platform with real
// folders in temporary directories.
#include "workspace/workspace.h"

#include "support/git_repo.h"
#include "window_fixture.h"

#include "config/actions.h"
#include "workspace/pickers/picker.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;
namespace actions = kiv::actions;

// The base is built before the project files exist, so a test opens the window itself with open()
// once this constructor has written them.
struct FinderWindow : kiv::test::WorkspaceWindow {
    kiv::test::Scratch scratch;
    fs::path root;

    // The config is passed on to the base, which lets a test choose the seed that orders
    // background jobs.
    explicit FinderWindow(gui::TestConfig config = {}) : WorkspaceWindow(config) {
        root = normalize(scratch.path() / "project");
        for (const char* file : {"src/main.rs", "src/lib.rs", "README.md"})
            kiv::test::write_file(root / file, "text\n");
    }
    // Returns a copy of the list, so a result taken before the index is replaced stays usable.
    std::vector<std::string> files() { return *ws().project_index().files; }
    // Looks at the type of the modal's view, so it is true for any Picker and not just the file
    // finder.
    bool finder_open() {
        return ws().modal() && ws().modal()->view.entity.type() == typeid(Picker);
    }
    // Makes the index look older without waiting: a copy gets an earlier build time and is stored
    // again with the same files. With 11 seconds, for example, built_at becomes now minus 11.
    void age_index(std::chrono::seconds by) {
        update([&](Workspace& w, gui::Window&, gui::Context<Workspace>&) {
            auto project_index = w.project_index();
            project_index.built_at = std::chrono::steady_clock::now() - by;
            w.set_project_index(std::move(project_index));
        });
    }
    // The path of the active tab's file, once loaded.
    std::optional<fs::path> active_path() {
        // There are three ways to get nullopt: the pane has no active item, the item is not an
        // editor, or the editor's buffer has no path.
        const ItemView* active = ws().active_pane().read(app()).active_item();
        if (!active)
            return std::nullopt;
        auto editor = active->item.as<kiv::editor::Editor>();
        if (!editor)
            return std::nullopt;
        return editor->read(app()).buffer().path;
    }
};

TEST(ProjectIndexInWindow, ConstructorAndReRootStoreTheWalkOfTheCurrentRoot) {
    FinderWindow f;
    f.open(f.root);
    EXPECT_EQ(f.files(), (std::vector<std::string>{"README.md", "src/lib.rs", "src/main.rs"}));
    // Opening the window asks for exactly one walk, so the count starts at 1.
    EXPECT_EQ(f.ws().index_generation(), 1u);

    // The second folder lies beside the first, not inside it, so the two walks have no file in
    // common.
    fs::path other = f.scratch.path() / "other";
    kiv::test::write_file(other / "only.txt", "x");
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
        // No rebuild is asked for here; changing the root this way has to start the new walk
        // itself.
        ws.set_project_root_with_trust_scope(normalize(other), false, normalize(other), false, cx);
    });
    EXPECT_EQ(f.files(), (std::vector<std::string>{"only.txt"}));
}

TEST(ProjectIndexInWindow, OnlyTheLatestRequestIsStoredWhateverOrderWalksEnd) {
    // Seeds shuffle the background jobs, so the two walks finish in either order.
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        // A new window for each seed, so no index or pending walk is carried over from the round
        // before.
        FinderWindow f(gui::TestConfig{.seed = seed});
        f.open(f.root);
        fs::path other = normalize(f.scratch.path() / "other");
        kiv::test::write_file(other / "only.txt", "x");
        f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            ws.rebuild_index(cx); // walks the first root
            ws.set_project_root(other);
            ws.rebuild_index(cx);
        });
        // Had the first walk been stored on finishing last, the three files of the first root
        // would be listed here.
        EXPECT_EQ(f.files(), (std::vector<std::string>{"only.txt"})) << "seed " << seed;
    }
}

TEST(ProjectIndexInWindow, WindowWithoutFolderStoresEmptyListsAndFinderAsksForAFolder) {
    FinderWindow f;
    f.open(std::nullopt);
    EXPECT_TRUE(f.files().empty());
    f.dispatch<actions::workspace::ToggleFileFinder>();
    EXPECT_FALSE(f.ws().modal().has_value());
    // Asserted rather than expected, because the next line takes the first toast and needs one to
    // be there.
    ASSERT_EQ(f.toasts(), (std::vector<std::string>{"Open a folder to find files in"}));
    EXPECT_TRUE(f.ws().toasts().front().error);
}

TEST(FileFinder, TogglesAndClosesAnyOtherModalWithoutOpening) {
    FinderWindow f;
    f.open(f.root);
    f.dispatch<actions::workspace::ToggleFileFinder>();
    EXPECT_TRUE(f.finder_open());
    f.dispatch<actions::workspace::ToggleFileFinder>();
    EXPECT_FALSE(f.ws().modal().has_value());

    // Another modal: the finder's binding closes it and opens nothing.
    f.update([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        // A picker with one row and a callback that does nothing: it has the same type as the
        // finder but was not opened by it.
        auto other =
            Picker::make(cx.app(), win, "Something else", {PickerItem{.label = "row"}},
                         [](std::size_t, bool, const std::string&, gui::Window&, gui::App&) {});
        ws.show_picker(other, win, cx);
    });
    // If the picker were not showing, the toggle below would open the finder instead of closing
    // something, and the test would check another case.
    ASSERT_TRUE(f.ws().modal().has_value());
    f.dispatch<actions::workspace::ToggleFileFinder>();
    EXPECT_FALSE(f.ws().modal().has_value());
}

TEST(FileFinder, ConfirmOpensTheFileAndConfirmSplitOpensItInANewPaneToTheRight) {
    FinderWindow f;
    f.open(f.root);
    f.dispatch<actions::workspace::ToggleFileFinder>();
    f.t.type(f.w, "main");
    // The rows must have been filtered by the typed text before confirming, or Confirm could act
    // on the unfiltered list.
    f.t.run_until_parked();
    f.dispatch<actions::picker::Confirm>();
    EXPECT_FALSE(f.ws().modal().has_value());
    EXPECT_EQ(f.active_path(), f.root / "src/main.rs");
    EXPECT_EQ(f.ws().pane_subscriptions(), 1u);

    // The pane is remembered before the split, so that the old and the new one can be told apart
    // afterwards.
    auto first = f.ws().active_pane();
    f.dispatch<actions::workspace::ToggleFileFinder>();
    f.t.type(f.w, "README");
    f.t.run_until_parked();
    f.dispatch<actions::picker::ConfirmSplit>();
    auto panes = f.ws().root().panes();
    ASSERT_EQ(panes.size(), 2u);
    // The existing pane stays first and the new one follows it on a horizontal axis, which puts it
    // on the right. The new pane is also the active one.
    EXPECT_EQ(panes[0].id(), first.id());
    EXPECT_EQ(f.ws().active_pane().id(), panes[1].id());
    ASSERT_NE(f.ws().root().axis(), nullptr);
    EXPECT_EQ(f.ws().root().axis()->axis, split::Axis::Horizontal);
    EXPECT_EQ(f.active_path(), f.root / "README.md");
}

TEST(FileFinder, AnIndexOlderThanTenSecondsIsRebuiltWhileTheOldListIsShown) {
    FinderWindow f;
    f.open(f.root);
    // Written after the first walk ended, so the stored index does not know this file until it is
    // rebuilt.
    kiv::test::write_file(f.root / "fresh.txt", "x");

    f.age_index(std::chrono::seconds(5));
    // Taken after the index was aged. Five seconds is within the limit, so opening the finder must
    // leave this number as it is.
    std::uint64_t before = f.ws().index_generation();
    f.dispatch<actions::workspace::ToggleFileFinder>();
    EXPECT_EQ(f.ws().index_generation(), before);
    // Closes the finder again, so that the next toggle opens it instead of closing it.
    f.dispatch<actions::workspace::ToggleFileFinder>();

    f.age_index(std::chrono::seconds(11));
    f.dispatch<actions::workspace::ToggleFileFinder>();
    // Eleven seconds is past the limit, so opening asks for one new walk. Storing the aged index
    // did not count as a request, or the number would be higher.
    EXPECT_EQ(f.ws().index_generation(), before + 1);
    EXPECT_TRUE(f.finder_open());
    // The open finder keeps the list it was opened with: the new file is not among its rows.
    f.t.type(f.w, "fresh");
    f.t.run_until_parked();
    f.dispatch<actions::picker::Confirm>();
    // No row matches, so confirming opens nothing, and no file was opened earlier in this test.
    EXPECT_EQ(f.active_path(), std::nullopt);
    // The stored index has it now.
    auto files = f.files();
    EXPECT_NE(std::find(files.begin(), files.end(), "fresh.txt"), files.end());
}

TEST(FileFinder, ALargeListOpensAtOnceAndItsRowsFollowFromTheBackground) {
    FinderWindow f;
    f.open(f.root);
    // The list is 501 entries longer than BACKGROUND_FILTER_ITEMS, which puts it past the size
    // that is filtered in the background.
    auto list = std::make_shared<std::vector<std::string>>();
    for (std::size_t i = 0; i < BACKGROUND_FILTER_ITEMS + 500; ++i)
        list->push_back("gen/file" + std::to_string(i) + ".txt");
    // The last entry is the one that exists on disk; it is found only if the filter gets to the
    // end of the list.
    list->push_back("README.md");
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>&) {
        auto project_index = ws.project_index();
        project_index.files = list;
        ws.set_project_index(std::move(project_index));
    });
    (void)f.w.update(f.app(), [](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.toggle_file_finder(win, cx);
    });
    // Checked before the app is run further, so the finder has to be open without waiting for its
    // rows.
    EXPECT_TRUE(f.finder_open());
    f.t.run_until_parked();
    f.t.type(f.w, "README.md");
    f.t.run_until_parked();
    f.dispatch<actions::picker::Confirm>();
    EXPECT_EQ(f.active_path(), f.root / "README.md");
}

// Opened before the window's first walk is stored, the finder says it is listing and then shows
// that walk's files, rather than the empty list as if nothing matched.
TEST(FileFinder, OpenedBeforeTheFirstWalkItShowsTheWalkOnceStored) {
    FinderWindow f;
    f.open(f.root);
    std::string shown_first;
    (void)f.w.update(f.app(), [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        // As in a window just made: nothing stored yet, the walk under way.
        ws.index_listed = false;
        // Puts an empty index in place of the one stored when the window was opened, so its three
        // files cannot be shown by mistake.
        ws.set_project_index(kiv::workspace::project::ProjectIndex::empty());
        ws.rebuild_index(cx);
        ws.toggle_file_finder(win, cx);
        // The modal holds its view without the concrete type. The cast is valid because the finder
        // opened just above is a Picker.
        auto picker = static_cast<const gui::Entity<Picker>&>(ws.modal()->view.entity);
        // Read within the same update, while the walk is still under way; once the app has run
        // until parked the message would be gone.
        shown_first = picker.read(cx.app()).empty_text();
    });
    EXPECT_EQ(shown_first, "Listing files\xE2\x80\xA6");
    f.t.run_until_parked();
    f.t.type(f.w, "README");
    f.t.run_until_parked();
    f.dispatch<actions::picker::Confirm>();
    EXPECT_EQ(f.active_path(), f.root / "README.md");
}

TEST(FileFinder, ACutIndexIsSaidWhenTheFinderOpens) {
    FinderWindow f;
    f.open(f.root);
    f.update([&](Workspace& ws, gui::Window&, gui::Context<Workspace>&) {
        // The flag is set by hand on a copy of the small index, which saves writing a huge folder.
        // The finder goes by the flag, not by the number of files.
        auto project_index = ws.project_index();
        project_index.truncated = true;
        ws.set_project_index(std::move(project_index));
    });
    f.dispatch<actions::workspace::ToggleFileFinder>();
    EXPECT_TRUE(f.finder_open());
    EXPECT_EQ(f.toasts(),
              (std::vector<std::string>{"Only the first 200,000 files of this folder are listed"}));
}

} // namespace
