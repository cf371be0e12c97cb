/*
 * Runs diff views over real git repositories and checks what they hold once loading is over. A
 * test commits a first version of its files, writes a second one over it, opens a view on a source
 * and waits for the load before reading rows, errors or state. Loading happens in the background
 * and can go on with highlights and symbols after the first result, so how far the queued work has
 * been run decides what a test sees.
 */
#include "review/diff_view.h"
#include "workspace/diff_view_item.h"

#include "support/git_repo.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace kiv::review::diff_view;
using kiv::test::commit_all;
using kiv::test::write_file;
namespace fs = std::filesystem;

struct ViewFixture : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    gui::TestApp t;
    std::vector<DiffViewEvent> events;

    // The source is moved out inside the inner lambda, so that lambda must run only once for each
    // call.
    gui::Entity<DiffView> open(DiffSource source, bool trusted) {
        return t.app().update([&](gui::App& app) {
            return app.make<DiffView>([&](gui::Context<DiffView>& cx) {
                return DiffView::with_trust(repo, std::move(source), trusted, cx);
            });
        });
    }
    const DiffView& read(const gui::Entity<DiffView>& view) { return view.read(t.app()); }
    // Waits for the load, for at most 20 seconds, then runs whatever work the load left behind. A
    // failed ASSERT returns from this helper only; the calling test goes on.
    void settle(const gui::Entity<DiffView>& view) {
        ASSERT_TRUE(t.run_until([&] { return !read(view).loading(); }, std::chrono::seconds(20)));
        t.run_until_parked();
    }
};

TEST_F(ViewFixture, LoadsInTheBackgroundIntoRows) {
    write_file(repo / "a.txt", "a\nb\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "a\nB\n");
    auto view = open(LocalSource{}, true);
    EXPECT_TRUE(read(view).loading()) << "the load is started, not run, by the constructor";
    settle(view);
    const DiffView& shown = read(view);
    EXPECT_FALSE(shown.error());
    ASSERT_TRUE(shown.loaded());
    ASSERT_EQ(shown.rows().size(), 4u); // file, hunk, context, the changed pair
    EXPECT_TRUE(shown.rows()[0].as<Row::File>());
    EXPECT_EQ(row_text(*shown.loaded(), shown.rows()[0]), "a.txt");
    EXPECT_EQ(row_text(*shown.loaded(), shown.rows()[1]), "@@ -1,2 +1,2 @@");
    // The removed and the added line share one row, which is why two file lines plus the file and
    // hunk headers make four rows and not five.
    EXPECT_EQ(row_text(*shown.loaded(), shown.rows()[3]), "-b  |  +B");
    EXPECT_EQ(shown.state().debug_state()["files"], nlohmann::ordered_json::array({"a.txt"}));
}

TEST_F(ViewFixture, MarkingAFileSavesAndAnUntrustedViewWaits) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "b\n");
    auto untrusted = open(LocalSource{}, false);
    // settle is not needed here: without trust no load is under way, and the view reports that it
    // is waiting through its error text.
    t.run_until_parked();
    EXPECT_FALSE(read(untrusted).loading());
    EXPECT_EQ(read(untrusted).error(), std::optional<std::string>(NOT_TRUSTED_WAITING));
    // An untrusted view must leave nothing of its own in the repository's .git folder.
    EXPECT_FALSE(fs::exists(repo / ".git" / "kiv"));

    auto view = open(LocalSource{}, true);
    settle(view);
    t.app().update([&](gui::App& app) {
        view.update(app, [](DiffView& v, gui::Context<DiffView>& cx) {
            v.toggle_file_reviewed("a.txt", cx);
        });
    });
    t.run_until_parked();
    // Stops the test before the next line reads the store's path, which needs a store to be there.
    ASSERT_TRUE(read(view).loaded()->store);
    EXPECT_TRUE(fs::exists(read(view).loaded()->store->path));
    EXPECT_EQ(read(view).state().row_model().reviewed_files(), std::set<std::string>{"a.txt"});
}

TEST_F(ViewFixture, ASourceSwitchReloadsAndErrorsReachTheView) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    auto view = open(LocalSource{}, true);
    settle(view);
    t.app().update([&](gui::App& app) {
        view.update(app, [](DiffView& v, gui::Context<DiffView>& cx) {
            v.set_source(BaselineSource{}, cx);
        });
    });
    // Changing the source starts another load, so the view has to be waited for again. This one
    // fails, and the diff loaded earlier must not stay behind next to the error.
    settle(view);
    EXPECT_EQ(read(view).title(), "Changes since baseline");
    EXPECT_EQ(read(view).error(), std::optional<std::string>("no review baseline"));
    EXPECT_FALSE(read(view).loaded());
}

TEST_F(ViewFixture, ATabShowsTheViewsTitleAndDebugState) {
    auto view = open(RequestSource{std::nullopt, std::nullopt, std::nullopt, 12, false}, true);
    // This load ends in an error. The title still comes out, as it needs only the request's
    // number, and the tab's debug state carries both.
    settle(view);
    kiv::workspace::Item item = kiv::workspace::Item::of(view);
    EXPECT_EQ(item.kind(), kiv::workspace::ItemKind::DiffView);
    EXPECT_EQ(item.title(t.app()), "PR #12");
    auto state = item.debug_state(t.app());
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["error"], std::string(NO_REQUEST_LAYER));
    EXPECT_EQ((*state)["title"], "PR #12");
}

} // namespace

namespace {

// 40 Rust files with a change every 12 lines: more hunk lines than one screen holds.
void write_many_changes(const fs::path& repo, bool changed) {
    for (int f = 0; f < 40; ++f) {
        std::string text;
        for (int i = 0; i < 40; ++i)
            text += "fn item_" + std::to_string(i) + "() -> u32 { " +
                    (changed && i % 12 == 5 ? "2" : "1") + " }\n";
        write_file(repo / ("src/f" + std::to_string(f) + ".rs"), text);
    }
}

} // namespace

TEST_F(ViewFixture, HighlightsOffScreenFollowTheFirstFrameAndSettleAsAPlainLoad) {
    write_many_changes(repo, false);
    commit_all(repo, "first");
    write_many_changes(repo, true);
    auto view = open(LocalSource{}, true);
    // Up to the completion of the load, as the first frame sees it.
    gui::TestPlatform& platform = t.platform();
    // Runs one task at a time and stops as soon as the load reports completion. settle would also
    // run the deferred highlights and hide the state checked here. The assertion ends the test if
    // no task is left while the view is still loading.
    while (read(view).loading())
        ASSERT_TRUE(platform.run_one_main() || platform.run_one_background());
    ASSERT_TRUE(read(view).loaded());
    const Loaded& first = *read(view).loaded();
    ASSERT_FALSE(first.deferred_highlights.empty());
    const std::vector<HunkIndex> screen = first_screen_hunks(first.files, LoadContext::Focus{});
    for (const HunkIndex& at : screen)
        EXPECT_TRUE(first.highlights.contains(at)) << at.file << ":" << at.hunk;
    // Together with the loop above, equal sizes mean that the hunks of the first screen are
    // highlighted and no others.
    EXPECT_EQ(first.highlights.size(), screen.size());

    t.run_until_parked();
    // A direct load of the same repository is the yardstick: highlighting in two steps must end
    // with the same highlights as doing it in one.
    auto plain = load(repo, LocalSource{}, {});
    ASSERT_TRUE(plain);
    // Fetched again after the queued work has run, since the view may have replaced its loaded
    // state by then.
    const Loaded& settled = *read(view).loaded();
    EXPECT_TRUE(settled.deferred_highlights.empty());
    EXPECT_TRUE(settled.enriched) << "the symbols follow the highlights";
    EXPECT_FALSE(settled.symbols.empty());
    EXPECT_EQ(settled.highlights.size(), plain->highlights.size());
    EXPECT_TRUE(settled.highlights == plain->highlights);
}
