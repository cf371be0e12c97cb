/*
 * Drives a DiffViewState against real git repositories in a scratch directory, with no window and
 * no background task. A load takes three steps: begin_refresh starts it or refuses, run_refresh
 * reads the repository, and complete_refresh takes the result with the generation it belongs to.
 * The tests write and commit files, run these steps, then check the rows, review marks, events and
 * errors. Review marks are also kept in a store on disk, so several tests open a second view on
 * the same repository to see what was really saved.
 */
#include "review/view_state.h"

#include "base/strings.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace kiv::review::diff_view;
using kiv::test::commit_all;
using kiv::test::write_file;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Members are built in the order they are declared: the scratch directory, the repository inside
// it, then the view that is given the repository's path. They are destroyed in reverse, so the
// view, which can still write a queued save when it closes, goes before its directory.
struct View : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    DiffViewState view{repo, LocalSource{}, true, "split"};

    // The whole refresh, run in place of the background task.
    void refresh() {
        // A failed ASSERT returns from this helper only. The calling test goes on with the state
        // it had, so the tests check error() or the rows themselves where it matters.
        ASSERT_TRUE(view.begin_refresh());
        // The dereference of root() relies on the check above, since a view without a repository
        // refuses to begin. The generation is read after begin_refresh, which moves it on; an
        // earlier value would make the result stale and it would be dropped.
        view.complete_refresh(run_refresh(*view.root(), view.source(), {}, view.loaded()),
                              view.generation());
    }
    std::size_t row_of_file(std::string_view path) {
        for (std::size_t i = 0; i < view.rows().size(); ++i)
            if (const auto* f = view.rows()[i].as<Row::File>();
                f && kiv::review::progress::file_path(view.loaded()->files[f->file]) == path)
                return i;
        return view.rows().size();
    }
};

std::string numbered(int from, int to, int changed = 0) {
    std::string out;
    for (int i = from; i <= to; ++i)
        out += (i == changed ? "changed" : std::to_string(i)) + "\n";
    return out;
}

TEST_F(View, MarksSurviveARebaseThatKeepsTheHunkAndAreReadBack) {
    write_file(repo / "a.txt", numbered(1, 30));
    write_file(repo / "b.txt", "b\n");
    commit_all(repo, "first");
    // One changed line in each file gives one hunk in each, so marking a.txt below stores exactly
    // one hunk.
    write_file(repo / "a.txt", numbered(1, 30, 20));
    write_file(repo / "b.txt", "B\n");
    refresh();
    ASSERT_FALSE(view.error()) << *view.error();
    view.toggle_file_reviewed("a.txt");
    EXPECT_EQ(view.row_model().reviewed_files(), std::set<std::string>{"a.txt"});
    EXPECT_EQ(view.row_model().progress().hunks.size(), 1u);
    ASSERT_TRUE(view.events().empty());

    // A fresh view of the same diff reads the marks back from disk.
    DiffViewState again{repo, LocalSource{}, true, "split"};
    ASSERT_TRUE(again.begin_refresh());
    // The second view is given no earlier data and shares nothing in memory with the first, so the
    // marks can only come from the store.
    again.complete_refresh(run_refresh(repo, again.source(), {}, nullptr), again.generation());
    EXPECT_EQ(again.row_model().reviewed_files(), std::set<std::string>{"a.txt"});
    // The set of reviewed files does not prove that the list was built from the marks, so the rows
    // are searched for one of the reviewed kind.
    bool reviewed_row = false;
    for (const Row& row : again.rows())
        reviewed_row |= row.as<Row::ReviewedHunk>() != nullptr;
    EXPECT_TRUE(reviewed_row);

    // Another file changing back leaves the mark; the hunk itself changing drops it.
    write_file(repo / "b.txt", "b\n");
    // b.txt now equals the commit and leaves the diff. The loaded data differs from the last load
    // while a.txt's hunk does not.
    refresh();
    EXPECT_EQ(view.row_model().progress().hunks.size(), 1u) << "same store, same hunk: kept";
    write_file(repo / "a.txt", numbered(1, 30, 22));
    refresh();
    EXPECT_TRUE(view.row_model().progress().hunks.empty());
    EXPECT_TRUE(view.row_model().reviewed_files().empty());
}

TEST_F(View, ReviewedToggleRefusesWhileAnErrorOrALoadIsShown) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "b\n");
    // The first load succeeds, so a.txt is in the diff and could be marked. The refusals below
    // therefore come from the view's state and not from a missing file.
    refresh();
    ASSERT_TRUE(view.begin_refresh());
    // The failure is built by hand, so the test needs no real race on the index.
    RefreshResult failed;
    failed.result = kiv::fail("The index changed while loading. Refresh and try again");
    view.complete_refresh(std::move(failed), view.generation());
    ASSERT_TRUE(view.error());
    view.toggle_file_reviewed("a.txt");
    EXPECT_TRUE(view.row_model().progress().hunks.empty());
    // This load is left unfinished. A toggle must do nothing in this state either, since the rows
    // shown may be replaced when the load completes.
    ASSERT_TRUE(view.begin_refresh());
    view.toggle_file_reviewed("a.txt");
    EXPECT_TRUE(view.row_model().progress().hunks.empty());
    // Begins once more over the unfinished load and completes it. With neither an error nor a load
    // in the way, the last toggle is refused only because its path is not in the diff.
    refresh();
    view.toggle_file_reviewed("nope.txt");
    EXPECT_TRUE(view.row_model().progress().hunks.empty());
}

TEST_F(View, NothingIsWrittenAfterTrustWasWithdrawn) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "b\n");
    refresh();
    const fs::path file = view.loaded()->store->path;
    // With the store removed, a file found at this path later can only come from a new write.
    fs::remove(file);
    view.set_trusted(false);
    view.toggle_file_reviewed("a.txt");
    EXPECT_FALSE(fs::exists(file));
    // Without trust a refresh does not even start, and the reason is left in error().
    EXPECT_FALSE(view.begin_refresh());
    EXPECT_EQ(view.error(), std::optional<std::string>(NOT_TRUSTED_WAITING));
    view.set_trusted(true);
    // The same save succeeds once trust is back, which shows that the file was missing above
    // because of the refusal and not because of a wrong path.
    view.save_progress();
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(View, SavesQueuedForTheBackgroundReachDiskWhenTheViewCloses) {
    write_file(repo / "a.txt", "a\n");
    write_file(repo / "b.txt", "b\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "A\n");
    write_file(repo / "b.txt", "B\n");
    // Held by pointer so that the test can destroy the view at a chosen point and look at the disk
    // afterwards.
    auto closing = std::make_unique<DiffViewState>(repo, LocalSource{}, true, "split");
    // Has to come before the load, because completing a load already makes a save. From here on
    // saves are queued for a caller to take instead of being written at once.
    closing->save_in_background();
    ASSERT_TRUE(closing->begin_refresh());
    closing->complete_refresh(run_refresh(repo, closing->source(), {}, nullptr),
                              closing->generation());
    // The request taken here is thrown away unwritten, so the file must still be missing
    // afterwards.
    ASSERT_TRUE(closing->take_save_request()) << "the load's save is queued";
    const fs::path file = closing->loaded()->store->path;
    EXPECT_FALSE(fs::exists(file));
    closing->toggle_file_reviewed("a.txt");
    closing->toggle_file_reviewed("b.txt");
    EXPECT_FALSE(fs::exists(file));
    // Read before the reset, as the view is gone after it. The text covers both toggles, so a
    // close that wrote only the first queued save would not match it.
    const std::string expected = kiv::review::progress::serialize(closing->row_model().progress());
    closing.reset();
    EXPECT_EQ(kiv::test::read_file(file), expected);
    DiffViewState again{repo, LocalSource{}, true, "split"};
    ASSERT_TRUE(again.begin_refresh());
    again.complete_refresh(run_refresh(repo, again.source(), {}, nullptr), again.generation());
    EXPECT_EQ(again.row_model().reviewed_files(), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(View, AStaleCompletionIsDroppedAndAFailedOneKeepsTheRows) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "b\n");
    refresh();
    // A copy and not a reference, so the last check compares with the rows as they were before the
    // failure.
    const auto rows = view.rows();
    ASSERT_TRUE(view.begin_refresh());
    // Taken before the second begin, which gives the view a new generation and makes this one out
    // of date.
    const std::uint64_t old = view.generation();
    ASSERT_TRUE(view.begin_refresh());
    // The late result must have no effect at all: its error is not shown, and the newer load still
    // counts as running.
    view.complete_refresh(RefreshResult{kiv::fail("old")}, old);
    EXPECT_TRUE(view.loading());
    EXPECT_FALSE(view.error());
    // This result has the current generation, so it ends the load and sets the error. The rows
    // stay, so a failed refresh does not empty the list.
    view.complete_refresh(RefreshResult{kiv::fail("outer")}, view.generation());
    EXPECT_FALSE(view.loading());
    EXPECT_EQ(view.error(), std::optional<std::string>("outer"));
    EXPECT_EQ(view.rows(), rows);
}

TEST_F(View, SourceSwitchesResetTheViewAndRememberEachStagingSide) {
    view.switch_source(IndexSource{false});
    // Rendered markdown is off for the staging source and on for LocalSource, so it is checked
    // after both switches.
    EXPECT_FALSE(view.layout().rendered_markdown());
    // Between begin() and end() an index operation is running. A switch is refused meanwhile and
    // the source stays as it was.
    view.index().begin();
    EXPECT_FALSE(view.switch_source(LocalSource{}));
    EXPECT_TRUE(std::holds_alternative<IndexSource>(view.source()));
    view.index().end();
    // Plants a collapsed path, a review mark and the open commit flag so that the switch has
    // something to clear. Made-up names will do, since nothing is loaded.
    view.row_model().collapse("x");
    view.row_model().update_progress(
        [](kiv::review::progress::Progress& progress) { progress.hunks = {"h"}; });
    view.index().set_commit_open(true);
    EXPECT_TRUE(view.switch_source(LocalSource{}));
    EXPECT_TRUE(view.row_model().collapsed().empty());
    EXPECT_TRUE(view.row_model().progress().hunks.empty());
    EXPECT_FALSE(view.index().commit_open());
    EXPECT_TRUE(view.layout().rendered_markdown());
    EXPECT_TRUE(view.layout().result_sync_pending());
}

TEST_F(View, TitlesAndRoots) {
    struct Case {
        DiffSource source;
        std::string title;
    };
    // None of these views is loaded, so the title comes from the source alone. A snapshot gives
    // its own label; a request gives "MR !7" or "PR #7" depending on its last flag.
    const Case cases[] = {
        {LocalSource{}, "Uncommitted changes"},
        {IndexSource{true}, "Changes"},
        {BaselineSource{}, "Changes since baseline"},
        {SnapshotSource{"p", "p at abc", std::nullopt, std::nullopt}, "p at abc"},
        {RequestSource{std::nullopt, std::nullopt, std::nullopt, 7, true}, "MR !7"},
        {RequestSource{std::nullopt, std::nullopt, std::nullopt, 7, false}, "PR #7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiffViewState(repo, c.source, true, "split").title(), c.title);
    DiffViewState request(repo, RequestSource{std::nullopt, std::nullopt, std::nullopt, 7, true},
                          true, "split");
    // Once the detail is there its title takes the place of the kind: "MR !7" becomes "!7 Fix it".
    // The load is built by hand and passed to show_load, so no request is fetched.
    auto loaded = std::make_shared<Loaded>();
    loaded->detail = kiv::requests::gh::PrDetail{};
    loaded->detail->title = "Fix it";
    request.show_load(loaded);
    EXPECT_EQ(request.title(), "!7 Fix it");

    // The layout word is matched exactly: a capital letter or a leading space does not give the
    // unified layout.
    EXPECT_TRUE(DiffViewState(repo, LocalSource{}, true, "unified").layout().unified());
    EXPECT_FALSE(DiffViewState(repo, LocalSource{}, true, "Unified").layout().unified());
    EXPECT_FALSE(DiffViewState(repo, LocalSource{}, true, " unified").layout().unified());

    // A trailing slash names the same directory, so this is no move. A new generation here would
    // make the view drop a load that is still under way.
    const std::uint64_t generation = view.generation();
    EXPECT_FALSE(view.move_repository(fs::path(repo.string() + "/")));
    EXPECT_EQ(view.generation(), generation);
    EXPECT_TRUE(view.move_repository(std::nullopt));
    EXPECT_FALSE(view.begin_refresh());
    EXPECT_EQ(view.error(), std::optional<std::string>(REPOSITORY_TRASHED));
}

TEST_F(View, OpensOnlyRegularFilesInsideTheRepository) {
    write_file(repo / "dir" / "f.txt", "f\n");
    write_file(scratch.path() / "outside.txt", "o\n");
    // The link itself lies inside the repository but leads out of it, so looking at the path's
    // text alone would not be enough to refuse it.
    fs::create_symlink(scratch.path() / "outside.txt", repo / "link.txt");
    struct Case {
        std::string path;
        bool opens;
    };
    // The first two are spellings of one file. The others fail for different reasons: a path that
    // climbs out, a link that leads out, a directory, a missing file and an absolute path.
    const Case cases[] = {
        {"dir/f.txt", true},
        {"dir/../dir/f.txt", true},
        {"../outside.txt", false},
        {"link.txt", false},
        {"dir", false},
        {"missing.txt", false},
        {"/etc/passwd", false},
    };
    for (const Case& c : cases) {
        // Emptied first, so the count below covers this case alone.
        view.take_events();
        view.open_file_at(c.path, 3);
        EXPECT_EQ(view.events().size(), c.opens ? 1u : 0u) << c.path;
    }
    view.take_events();
    view.open_file_at("dir/./f.txt", 3);
    ASSERT_EQ(view.events().size(), 1u);
    // The event carries the tidied path, with "dir/./f.txt" turned into "dir/f.txt" under the
    // repository. The comparison as text works because init_repo returns a canonical path.
    EXPECT_EQ(std::get<OpenFile>(view.events()[0]), (OpenFile{3, (repo / "dir/f.txt").string()}));
}

TEST_F(View, PositionsFindTheSameLineAfterARebuildFromNewData) {
    write_file(repo / "a.txt", numbered(1, 40));
    commit_all(repo, "first");
    write_file(repo / "a.txt", numbered(1, 40, 30));
    refresh();
    // The active row on the changed line's new side.
    std::size_t changed = view.rows().size();
    // `changed` starts one past the last row, which lets the assertion after the loop notice that
    // nothing was found.
    for (std::size_t i = 0; i < view.rows().size(); ++i)
        if (auto location = view.location(i);
            location && location->line && location->line->text == "changed")
            changed = i;
    ASSERT_LT(changed, view.rows().size());
    view.row_model().set_active(changed);
    // The active row and the scroll position are separate state, so both are set and the rebuild
    // has to carry over both.
    view.list_state().scroll_to(changed, 4.5f);
    // Five lines added at the top: a new hunk comes first, the line moves down the list.
    std::string text = "new\nnew\nnew\nnew\nnew\n" + numbered(1, 40, 30);
    // The changed line moves from 30 to 35 in the new text, so neither the old row index nor the
    // old line number would find it again.
    write_file(repo / "a.txt", text);
    refresh();
    auto location = view.location(view.active());
    ASSERT_TRUE(location && location->line);
    EXPECT_EQ(location->line->text, "changed");
    EXPECT_GT(view.active(), changed);
    EXPECT_EQ(view.list_state().logical_top().offset, 4.5f);

    // A file that left the diff leaves the active row where it was.
    position::Location gone{std::nullopt, "gone.txt", std::nullopt};
    EXPECT_EQ(view.locate(gone), std::nullopt);
}

TEST_F(View, DebugStateBeforeAndAfterTheLoad) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "b\n");
    ASSERT_TRUE(view.begin_refresh());
    Json loading = view.debug_state();
    // No load has completed yet, so lists are empty and unknown values are null. Json is an
    // ordered type and dump() keeps its key order, so comparing the text checks the order too.
    EXPECT_EQ(loading.dump(),
              R"({"title":"Uncommitted changes","loading":true,"error":null,"detail":null,)"
              R"("comments":0,"repo":null,"options_open":false,"read_result":false,)"
              R"("preview":null,"files":[],"reviewed_hunks":0,"reviewed_files":[],)"
              R"("active_file":null,"active_hunk":null,"undo":null,"index_busy":false,)"
              R"("staging_counts":null,"partially_staged":null})");
    view.complete_refresh(run_refresh(repo, view.source(), {}, nullptr), view.generation());
    // On, off and on again: an odd number of toggles ends with the file marked. The count of 1
    // below shows that marks do not pile up.
    view.toggle_file_reviewed("a.txt");
    view.toggle_file_reviewed("a.txt");
    view.toggle_file_reviewed("a.txt");
    view.row_model().set_active(1); // the hunk header
    Json state = view.debug_state();
    EXPECT_EQ(state["loading"], false);
    EXPECT_EQ(state["files"], Json::array({"a.txt"}));
    EXPECT_EQ(state["reviewed_hunks"], 1);
    EXPECT_EQ(state["reviewed_files"], Json::array({"a.txt"}));
    EXPECT_EQ(state["active_file"], "a.txt");
    // Counted from 1 here, while Row::Hunk counts from 0, so the file's first hunk gives 1.
    EXPECT_EQ(state["active_hunk"], 1);
    // An empty array means that no file is partially staged; before the load the value was null.
    EXPECT_EQ(state["partially_staged"], Json::array());
    // Row 0 is the file's own row and lies in no hunk, so the result is null and not 0.
    view.row_model().set_active(0);
    EXPECT_EQ(view.debug_state()["active_hunk"], nullptr);
}

TEST_F(View, TheStagingViewCountsBothSides) {
    write_file(repo / "a.txt", "a\n");
    write_file(repo / "b.txt", "b\n");
    commit_all(repo, "first");
    // a.txt is changed, staged and changed again, so it appears on both sides, while b.txt is
    // changed in the working tree only. That makes two unstaged files, one staged file, and a.txt
    // as the only partially staged one.
    write_file(repo / "a.txt", "A\n");
    kiv::test::git(repo, {"add", "a.txt"});
    write_file(repo / "a.txt", "AA\n");
    write_file(repo / "b.txt", "B\n");
    view.switch_source(IndexSource{false});
    refresh();
    Json state = view.debug_state();
    EXPECT_EQ(state["title"], "Changes");
    EXPECT_EQ(state["staging_counts"], Json::array({2, 1}));
    EXPECT_EQ(state["partially_staged"], Json::array({"a.txt"}));
    // write-tree prints the id of the tree held in the index, followed by a newline that trim
    // removes. The progress must record the same id.
    EXPECT_EQ(view.row_model().progress().index_tree,
              std::optional<std::string>(kiv::trim(kiv::test::git(repo, {"write-tree"}))));
}

TEST_F(View, StagingMovesKeepMarksOfHunksShiftedByTheIndex) {
    write_file(repo / "a.txt", numbered(1, 30));
    commit_all(repo, "first");
    // Unstaged: line 25 changed. The index then gains two new lines at the top.
    write_file(repo / "a.txt", numbered(1, 30, 25));
    view.switch_source(IndexSource{false});
    refresh();
    view.toggle_file_reviewed("a.txt");
    ASSERT_EQ(view.row_model().progress().hunks.size(), 1u);
    write_file(repo / "a.txt", "x\ny\n" + numbered(1, 30));
    kiv::test::git(repo, {"add", "a.txt"});
    write_file(repo / "a.txt", "x\ny\n" + numbered(1, 30, 25));
    // A new view has only the stored marks to go by, so the mark must be matched to the hunk at
    // its shifted place.
    DiffViewState fresh{repo, IndexSource{false}, true, "split"};
    ASSERT_TRUE(fresh.begin_refresh());
    fresh.complete_refresh(run_refresh(repo, fresh.source(), {}, nullptr), fresh.generation());
    EXPECT_EQ(fresh.row_model().progress().hunks.size(), 1u);
    bool reviewed_row = false;
    for (const Row& row : fresh.rows())
        reviewed_row |= row.as<Row::ReviewedHunk>() != nullptr;
    EXPECT_TRUE(reviewed_row);
}

} // namespace

namespace {

TEST_F(View, CollapsingRevealingAndTheLayoutRebuildTheRows) {
    write_file(repo / "a.txt", numbered(1, 30));
    write_file(repo / "b.txt", numbered(1, 30));
    commit_all(repo, "first");
    write_file(repo / "a.txt", numbered(1, 30, 3));
    write_file(repo / "b.txt", numbered(1, 30, 5) + "tail\n");
    refresh();
    const std::size_t full = view.rows().size();
    view.collapse_all();
    // A collapsed file keeps only its file row, so two files leave two rows.
    EXPECT_EQ(view.rows().size(), 2u);
    // File 1 is b.txt. It has no hunk rows while collapsed, so revealing its first hunk has to
    // expand it, make the hunk's header active and scroll that row to the top. a.txt stays
    // collapsed.
    view.reveal_hunk(1, 0);
    ASSERT_LT(view.active(), view.rows().size());
    EXPECT_EQ(view.rows()[view.active()], (Row{Row::Hunk{1, 0}}));
    EXPECT_EQ(view.list_state().logical_top().item, view.active());
    EXPECT_EQ(view.row_model().collapsed(), std::set<std::string>{"a.txt"});
    // A stale index from an older list changes nothing.
    view.reveal_hunk(7, 0);
    EXPECT_EQ(view.row_model().collapsed(), std::set<std::string>{"a.txt"});
    // Row 0 is the file row of a.txt, the last collapsed file, so the list returns to its full
    // length.
    view.toggle_collapsed_at(0);
    EXPECT_TRUE(view.row_model().collapsed().empty());
    EXPECT_EQ(view.rows().size(), full);
    view.reveal_file(1);
    EXPECT_EQ(view.rows()[view.active()], (Row{Row::File{1}}));
    view.toggle_layout();
    EXPECT_TRUE(view.layout().unified());
    EXPECT_GT(view.rows().size(), full) << "a changed line takes two rows in one column";
    view.expand_all();
    view.collapse_all();
    // With no load shown there are no files to collapse. The set left by the collapse above is
    // cleared first, so a path found at the end could only come from the last call.
    view.show_load(nullptr);
    view.row_model().expand_all();
    view.collapse_all();
    EXPECT_TRUE(view.row_model().collapsed().empty()) << "nothing loaded: nothing to collapse";
}

} // namespace

namespace {

TEST_F(View, EachStagingSideComesBackToItsOwnPlace) {
    std::string before, unstaged_text;
    for (int i = 1; i <= 60; ++i)
        before += std::to_string(i) + "\n";
    write_file(repo / "a.txt", before);
    commit_all(repo, "first");
    // Staged: line 5 changed. Unstaged on top of it: lines 5 and 50 changed.
    write_file(repo / "a.txt", numbered(1, 60, 5));
    kiv::test::git(repo, {"add", "a.txt"});
    unstaged_text = numbered(1, 60, 5);
    // The newlines on both sides make sure that the whole line "50" is found. Adding 1 steps over
    // the first newline, and 2 is the length of the text replaced.
    unstaged_text.replace(unstaged_text.find("\n50\n") + 1, 2, "fifty");
    write_file(repo / "a.txt", unstaged_text);

    view.switch_source(IndexSource{false});
    refresh();
    // Row 0 is the file's row and has no line, so 0 can stand for "not found".
    std::size_t fifty = 0;
    for (std::size_t i = 0; i < view.rows().size(); ++i)
        if (auto at = view.location(i); at && at->line && at->line->text == "fifty")
            fifty = i;
    ASSERT_NE(fifty, 0u);
    view.row_model().set_active(fifty);

    view.switch_source(IndexSource{true});
    refresh();
    ASSERT_FALSE(view.error());
    // Moves the active row on the staged side, which must not overwrite the place kept for the
    // unstaged side.
    view.row_model().set_active(0);
    view.switch_source(IndexSource{false});
    refresh();
    auto at = view.location(view.active());
    ASSERT_TRUE(at && at->line);
    EXPECT_EQ(at->line->text, "fifty");
}

} // namespace

namespace {

// A side shown for the first time opens at its first hunk with the list at its top, wherever the
// side left was scrolled; the review of all changes comes back to its own place as the staging
// sides do.
TEST_F(View, ASideOpensAtItsFirstHunkOrWhereItWasLeft) {
    write_file(repo / "a.txt", numbered(1, 200));
    write_file(repo / "b.txt", numbered(1, 20));
    commit_all(repo, "first");
    // Only b.txt is staged. The review of all changes shows both files, and the staged side shows
    // b.txt alone.
    write_file(repo / "b.txt", numbered(1, 20, 2));
    kiv::test::git(repo, {"add", "b.txt"});
    write_file(repo / "a.txt", numbered(1, 200, 150));
    refresh();
    std::size_t deep = 0;
    // b.txt has a line that reads "changed" as well, so the path is part of the match.
    for (std::size_t i = 0; i < view.rows().size(); ++i)
        if (auto at = view.location(i);
            at && at->line && at->line->text == "changed" && at->path == "a.txt")
            deep = i;
    ASSERT_NE(deep, 0u);
    // Makes the row active and scrolls the list to it, so a scroll position carried over to the
    // staged side would show in the checks below.
    view.activate_at_top(deep);

    view.switch_source(IndexSource{true});
    refresh();
    ASSERT_FALSE(view.error());
    ASSERT_LT(view.active(), view.rows().size());
    // The active row is the hunk's header while the list's top stays at row 0, which keeps the
    // file row above it in view.
    EXPECT_TRUE(view.rows()[view.active()].as<Row::Hunk>()) << view.active();
    EXPECT_EQ(view.active_file_path(), "b.txt");
    EXPECT_EQ(view.list_state().logical_top().item, 0u);
    EXPECT_EQ(view.list_state().logical_top().offset, 0.f);

    view.switch_source(LocalSource{});
    refresh();
    auto at = view.location(view.active());
    ASSERT_TRUE(at && at->line);
    EXPECT_EQ(at->path, "a.txt");
    EXPECT_EQ(at->line->text, "changed");
    EXPECT_EQ(view.list_state().logical_top().item, view.active());
}

} // namespace
