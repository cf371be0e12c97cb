/*
 * Tests a diff view that runs in a headless-style test app over real git repositories built in a
 * scratch directory. The base fixture opens the view in a window, records the events it emits and
 * offers helpers that change the view or its editors and then let queued work finish. Tests
 * usually write files, commit, change them again, open and settle, then act and compare carets,
 * scroll positions, rows or notices. Result mode keeps a pair of editors, old text at index 0 and
 * new text at index 1, and much of the code checks how places map between them. The last part
 * swaps in a host that answers without a network and checks out a request from a local bare
 * remote.
 */
#include "config/keymap.h"
#include "review/checkout.h"
#include "review/diff_view.h"

#include "git/locks.h"
#include "git/run.h"
#include "support/git_repo.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace kiv::review::diff_view;
using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::write_file;
using Editor = kiv::editor::Editor;
using kiv::requests::gh::PrDetail;
using kiv::requests::gh::ReviewComment;
namespace fs = std::filesystem;

// Both ends are included: numbered(1, 2, "a") gives "a1() {}" and "a2() {}", each ended by a line
// break. If from is above to the result is empty. Since every line differs by its number, a diff
// has one clear way to match them.
std::string numbered(std::size_t from, std::size_t to, std::string_view prefix) {
    std::string out;
    for (std::size_t i = from; i <= to; ++i)
        out += std::string(prefix) + std::to_string(i) + "() {}\n";
    return out;
}

// What the view told its owner.
struct Catcher {
    // Kept in order of arrival, since a test looks at which event came last.
    std::vector<DiffViewEvent> events;
    // Held beside the events it fills, so the two share one lifetime.
    gui::Subscription subscription;
};

// Member order matters. The repository path is built from scratch, so scratch has to come first,
// and as members are destroyed in reverse, the catcher and window handles go before the app, and
// the scratch directory goes last.
struct PreviewFixture : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    gui::TestApp t;
    gui::WindowRef<DiffView> w;
    gui::Entity<Catcher> catcher;

    // Returns without waiting for the load, so callers that need files or texts call settle()
    // next. The repository must already have its commits and changes by then.
    void open(DiffSource source, bool trusted = true) {
        w = t.open_window<DiffView>({1000, 800}, [&](gui::Window&, gui::App& app) {
            return app.make<DiffView>([&](gui::Context<DiffView>& cx) {
                return DiffView::with_trust(repo, source, trusted, cx);
            });
        });
        gui::Entity<DiffView> view = *w.root(t.app());
        // The catcher can be made once the view exists, because the subscription needs the view's
        // entity.
        catcher = t.app().update([&](gui::App& app) {
            return app.make<Catcher>([&](gui::Context<Catcher>& cx) {
                Catcher c;
                c.subscription = cx.template subscribe<DiffViewEvent>(
                    view, [](Catcher& me, const gui::Entity<DiffView>&, const DiffViewEvent& e,
                             gui::Context<Catcher>&) { me.events.push_back(e); });
                return c;
            });
        });
    }
    const DiffView& view() { return w.root(t.app())->read(t.app()); }
    // Waits for the load and, for a trusted view, the symbol job.
    void settle() {
        // A load that ends with nothing loaded also stops the wait, so tests must check loaded()
        // themselves. On a timeout the ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(t.run_until(
            [&] { return !view().loading() && (!view().loaded() || view().loaded()->enriched); },
            std::chrono::seconds(20)));
        t.run_until_parked();
    }
    // Runs the callback with the view, its window and its context, then drains queued work, so the
    // checks after it see the settled state. References taken from view() before the call should
    // be fetched again.
    template <class F> void act(F&& f) {
        (void)w.update(t.app(), [&](DiffView& v, gui::Window& win, gui::Context<DiffView>& cx) {
            f(v, win, cx);
        });
        t.run_until_parked();
    }
    // Needs an existing result, as it reads straight through result(). Tests assert that first.
    const Editor& editor(bool before) {
        return view().result()->editors[before ? 0 : 1].read(t.app());
    }
    // Changes an editor directly, as a user's scrolling or caret move would, and then lets the
    // view react to it.
    template <class F> void edit(bool before, F&& f) {
        view().result()->editors[before ? 0 : 1].update(
            t.app(), [&](Editor& e, gui::Context<Editor>& cx) { f(e, cx); });
        t.run_until_parked();
    }
    // Zero-based, unlike go_to_line, which takes 1 for the first line: go_to_line(160) is seen
    // here as 159.
    std::size_t caret_line(bool before) {
        const Editor& e = editor(before);
        return e.buffer().offset_to_point(e.selections.primary().head).line;
    }
    // Gives nothing when the row is absent. Comparing that with active() fails, because an empty
    // optional equals no index.
    std::optional<std::size_t> row_of(const Row& wanted) {
        for (std::size_t i = 0; i < view().rows().size(); ++i)
            if (view().rows()[i] == wanted)
                return i;
        return std::nullopt;
    }
    std::vector<Notice> notices() {
        std::vector<Notice> out;
        // Other kinds of event are skipped, so a list with one notice does not mean that one event
        // came.
        for (const auto& e : catcher.read(t.app()).events)
            if (const auto* n = std::get_if<Notice>(&e))
                out.push_back(*n);
        return out;
    }
};

// Old: f1..f200. New: ten lines inserted after line 19 and line 150 changed.
struct TwoHunks : PreviewFixture {
    void SetUp() override {
        write_file(repo / "a.rs", numbered(1, 200, "fn f"));
        commit_all(repo, "first");
        write_file(repo / "a.rs", numbered(1, 19, "fn f") + numbered(1, 10, "fn new") +
                                      numbered(20, 149, "fn f") + "fn changed() {}\n" +
                                      numbered(151, 200, "fn f"));
        open(LocalSource{});
        settle();
        // Result mode needs the texts of file 0, so their absence is reported here and not as a
        // missing preview below.
        ASSERT_TRUE(view().loaded() && view().loaded()->texts.count(0));
        act([](DiffView& v, gui::Window& win, auto& cx) { v.toggle_result(win, cx); });
        ASSERT_TRUE(view().result());
    }
};

TEST_F(TwoHunks, ThePreviewShowsTheResultAtTheActiveHunkAndTheRowsFollowItsCaret) {
    // The debug state describes the side on screen: the new text here, the old one during a peek.
    nlohmann::ordered_json preview = view().debug_state(t.app())["preview"];
    EXPECT_EQ(preview["before"], false);
    EXPECT_EQ(preview["path"], "a.rs");
    EXPECT_EQ(preview["lines"], 211u) << "210 lines and the empty one after the last break";
    EXPECT_EQ(editor(false).text(), kiv::test::read_file(repo / "a.rs"));
    EXPECT_TRUE(editor(false).document().read_only() && editor(true).document().read_only());
    // The active row was the file header: the caret goes to line 1, the top to 0.
    EXPECT_EQ(caret_line(false), 0u);

    // Moving to a hunk in result mode moves the caret to its first added line, four lines
    // below the top.
    act([](DiffView& v, gui::Window& win, auto& cx) {
        // Moves the active row without touching the editors. ensure_result() then brings the
        // preview in line with it, so the two calls belong in this order.
        v.state().reveal_hunk(0, 1);
        v.ensure_result(win, cx);
    });
    EXPECT_EQ(caret_line(false), 159u) << "the changed line, new line 160";
    // Three lines stay visible above the caret: 159 - 3 = 156. The first hunk gives 19 - 3 = 16 in
    // the same way.
    EXPECT_EQ(editor(false).scroll_line, 156u);
    act([](DiffView& v, gui::Window& win, auto& cx) {
        v.state().reveal_hunk(0, 0);
        v.ensure_result(win, cx);
    });
    EXPECT_EQ(caret_line(false), 19u) << "the first inserted line, new line 20";
    EXPECT_EQ(editor(false).scroll_line, 16u);

    // And the caret moves the active row: into the second hunk, then out of every hunk.
    edit(false, [](Editor& e, auto& cx) { e.go_to_line(160, std::nullopt, cx); });
    EXPECT_EQ(view().active(), row_of(Row(Row::Hunk{0, 1})));
    edit(false, [](Editor& e, auto& cx) { e.go_to_line(100, std::nullopt, cx); });
    EXPECT_EQ(view().active(), row_of(Row(Row::File{0})));
}

TEST_F(TwoHunks, TheBeforePeekShowsTheOldTextAtTheMatchingPlaceAndComesBack) {
    edit(false, [](Editor& e, auto&) { e.scroll_line = 40; });
    act([](DiffView& v, gui::Window& win, auto& cx) { v.preview_before(win, cx); });
    ASSERT_TRUE(view().result()->before);
    EXPECT_EQ(editor(true).scroll_line, 30u) << "new line 41 was old line 31";
    nlohmann::ordered_json preview = view().debug_state(t.app())["preview"];
    EXPECT_EQ(preview["before"], true);
    EXPECT_EQ(preview["scroll_line"], 30u);
    // The hash covers the complete old text, so showing the right line of a wrong or cut text
    // would fail here.
    EXPECT_EQ(preview["text_hash"], kiv::review::progress::digest(numbered(1, 200, "fn f")));
    // Released without scrolling: exactly the earlier result position.
    act([](DiffView& v, gui::Window& win, auto& cx) { v.key_released("b", win, cx); });
    EXPECT_FALSE(view().result()->before);
    EXPECT_EQ(editor(false).scroll_line, 40u);

    // Scrolled while held: the matching place of the new text.
    act([](DiffView& v, gui::Window& win, auto& cx) { v.preview_before(win, cx); });
    edit(true, [](Editor& e, auto&) { e.scroll_line = 100; });
    act([](DiffView& v, gui::Window& win, auto& cx) { v.end_before(win, cx, true); });
    EXPECT_EQ(editor(false).scroll_line, 110u);

    // A peek needs the preview on screen.
    act([](DiffView& v, gui::Window& win, auto& cx) {
        v.toggle_result(win, cx);
        v.preview_before(win, cx);
    });
    // Leaving result mode hides the preview but keeps the result object, which this check reads
    // through.
    EXPECT_FALSE(view().result()->before);
    EXPECT_EQ(view().debug_state(t.app())["preview"], nullptr) << "the diff is shown";
}

TEST_F(TwoHunks, AHeldPeekKeySurvivesItsRepeatsAndOtherKeysAndEndsOnItsOwnRelease) {
    (void)kiv::keymap::install(kiv::keymap::UserKeys{}, t.app());
    // Key events go to whatever has the focus, so without this the press would not reach the
    // view's binding.
    act([](DiffView& v, gui::Window& win, auto&) { win.focus(v.focus_handle()); });
    t.key_down(w, "b");
    ASSERT_TRUE(view().result()->before) << "pressing the bound key starts the peek";
    EXPECT_EQ(view().result()->before->hold_key, "b");
    const auto started = view().result()->before->before_scroll.line;
    // Moves the old side away from where the peek opened, so the checks after the repeats show
    // that this place was kept.
    edit(true, [](Editor& e, auto&) { e.scroll_line = 120; });
    for (int i = 0; i < 5; ++i)
        t.key_down(w, "b", true);
    ASSERT_TRUE(view().result()->before) << "a held key's repeats keep the peek";
    EXPECT_EQ(view().result()->before->before_scroll.line, started) << "and start no second one";
    EXPECT_EQ(editor(true).scroll_line, 120u);
    t.key_up(w, "x");
    EXPECT_TRUE(view().result()->before) << "another key's release is not the hold key's";
    t.key_up(w, "b");
    EXPECT_FALSE(view().result()->before);
    // The release maps the scrolled place across as well: zero-based 120 plus the ten inserted
    // lines is 130.
    EXPECT_EQ(editor(false).scroll_line, 130u) << "old line 121 is new line 131";
}

TEST_F(TwoHunks, SymbolsArriveWithTheTextsAndMoveTheResultCaret) {
    // Symbols are keyed by file and hunk index. They are ready here because settle() in the set-up
    // waited for the enriched load.
    EXPECT_EQ(view().loaded()->symbols.at(HunkIndex{0, 0}), "fn new1");
    EXPECT_EQ(view().loaded()->symbols.at(HunkIndex{0, 1}), "fn changed");
    act([](DiffView& v, gui::Window& win, auto& cx) {
        // The first jump goes from the file header to the first hunk, the second on to the next
        // one. The caret follows at ensure_result().
        v.jump_symbol(Direction::Forward, cx);
        v.jump_symbol(Direction::Forward, cx);
        v.ensure_result(win, cx);
    });
    EXPECT_EQ(view().active(), row_of(Row(Row::Hunk{0, 1})));
    EXPECT_EQ(view().symbol_at(view().active()), "fn changed");
    EXPECT_EQ(caret_line(false), 159u);
}

TEST_F(TwoHunks, FocusLeavingTheViewEndsThePeekWhereTheFocusWent) {
    act([](DiffView& v, gui::Window& win, auto& cx) { v.preview_before(win, cx); });
    ASSERT_TRUE(view().result()->before);
    // This handle belongs to no part of the view, so focusing it counts as leaving.
    gui::FocusHandle elsewhere = t.app().new_focus_handle();
    act([&](DiffView&, gui::Window& win, auto&) { win.focus(elsewhere); });
    EXPECT_FALSE(view().result()->before);
    bool still_elsewhere = false;
    // The window can be reached inside the callback, so the answer is carried out through a local.
    // Ending the peek must not pull the focus back.
    act([&](DiffView&, gui::Window& win, auto&) {
        still_elsewhere = win.is_focused(elsewhere.id());
    });
    EXPECT_TRUE(still_elsewhere);
}

TEST_F(TwoHunks, APreviewStaysUntilTheNewLoadsTextsArriveOrAreMissingForGood) {
    const gui::EntityId first = view().result()->editors[1].id();
    // Copies the current load rather than changing it, because the preview still holds that one.
    // With enriched false the texts may still arrive; with true the load is complete and they will
    // not.
    auto without_texts = [](const DiffView& v, bool enriched) {
        auto next = std::make_shared<Loaded>(*v.loaded());
        next->texts.clear();
        next->enriched = enriched;
        return std::shared_ptr<const Loaded>(std::move(next));
    };
    act([&](DiffView& v, gui::Window& win, auto& cx) {
        v.state().show_load(without_texts(v, false));
        v.ensure_result(win, cx);
    });
    ASSERT_TRUE(view().result());
    EXPECT_EQ(view().result()->editors[1].id(), first);
    // The comparison is between load objects: the view has moved on to the new one while the
    // preview still belongs to the one before.
    EXPECT_NE(view().result()->loaded, view().loaded()) << "still the earlier load's preview";
    act([&](DiffView& v, gui::Window& win, auto& cx) {
        v.state().show_load(without_texts(v, true));
        v.ensure_result(win, cx);
    });
    // An enriched load without texts has nothing more to wait for, so the old preview goes.
    EXPECT_FALSE(view().result());
    EXPECT_EQ(view().debug_state(t.app())["preview"], nullptr);
}

// Moving the view to another root drops the preview of the old one; the same root, written with
// a trailing separator, keeps it.
TEST_F(TwoHunks, MovingToAnotherRepositoryDropsTheResultPreview) {
    const gui::EntityId first = view().result()->editors[1].id();
    act([&](DiffView& v, gui::Window&, auto& cx) { v.set_repository(repo / "", cx); });
    ASSERT_TRUE(view().result());
    EXPECT_EQ(view().result()->editors[1].id(), first);
    // Passing no root stands for a repository that is gone: the preview is dropped and the view
    // reports an error instead.
    act([&](DiffView& v, gui::Window&, auto& cx) { v.set_repository(std::nullopt, cx); });
    EXPECT_FALSE(view().result());
    EXPECT_EQ(view().error(), "Repository moved to Trash");
}

TEST_F(TwoHunks, AReloadCarriesTheCaretThroughTheChangeAndKeepsEditorsOfEqualTexts) {
    edit(false, [](Editor& e, auto& cx) { e.go_to_line(100, std::nullopt, cx); });
    const gui::EntityId first = view().result()->editors[1].id();
    act([](DiffView& v, gui::Window&, auto& cx) { v.refresh(cx); });
    settle();
    act([](DiffView& v, gui::Window& win, auto& cx) { v.ensure_result(win, cx); });
    EXPECT_EQ(view().result()->editors[1].id(), first) << "same texts, same editors";
    // The editors are reused, yet the result must point to the new load, or it would look out of
    // date.
    EXPECT_EQ(view().result()->loaded, view().loaded());

    // Three lines more at the top: the caret stays on its line of text.
    write_file(repo / "a.rs", "// one\n// two\n// three\n" + kiv::test::read_file(repo / "a.rs"));
    act([](DiffView& v, gui::Window&, auto& cx) { v.refresh(cx); });
    settle();
    act([](DiffView& v, gui::Window& win, auto& cx) { v.ensure_result(win, cx); });
    // A changed text gets new editors, so the caret has to be carried from the old editor to the
    // new one.
    EXPECT_NE(view().result()->editors[1].id(), first);
    // The caret was at 99 and three lines were added above it: 99 + 3 = 102.
    EXPECT_EQ(caret_line(false), 102u);
}

TEST_F(PreviewFixture, NewAndDeletedFilesHaveAnEmptySideAndBinaryFilesNoPreview) {
    write_file(repo / "gone.txt", "old\n");
    // The length is given because the first byte is NUL, which would otherwise end the string at
    // once. Git also takes a NUL near the start of a file as a sign of binary content.
    write_file(repo / "bin.dat", std::string("\0\1\2", 3));
    commit_all(repo, "first");
    fs::remove(repo / "gone.txt");
    write_file(repo / "bin.dat", std::string("\0\3\2", 3));
    write_file(repo / "new.txt", "fresh\n");
    // Records the intent to add without the content. A plain git diff leaves out untracked files,
    // so new.txt would not show up otherwise.
    git(repo, {"add", "-N", "new.txt"});
    open(LocalSource{});
    settle();
    // Finds the file by path, so the test does not depend on the order of files in the diff. A
    // path that is not in the load changes nothing, and the checks after the call then fail or see
    // the earlier file.
    auto show = [&](const std::string& path) {
        for (std::size_t f = 0; f < view().loaded()->files.size(); ++f)
            if (kiv::review::progress::file_path(view().loaded()->files[f]) == path)
                act([&](DiffView& v, gui::Window& win, auto& cx) {
                    v.state().reveal_file(f);
                    // Toggling a second time would leave result mode, so it is done just for the
                    // first file shown.
                    if (!v.state().layout().read_result())
                        v.toggle_result(win, cx);
                    v.ensure_result(win, cx);
                });
    };
    show("new.txt");
    ASSERT_TRUE(view().result());
    EXPECT_EQ(editor(true).text(), "");
    EXPECT_EQ(editor(false).text(), "fresh\n");
    show("gone.txt");
    ASSERT_TRUE(view().result());
    EXPECT_EQ(editor(true).text(), "old\n");
    EXPECT_EQ(editor(false).text(), "");
    show("bin.dat");
    EXPECT_FALSE(view().result());
    EXPECT_EQ(view().debug_state(t.app())["preview"], nullptr);
}

// --- refresh --------------------------------------------------------------------------------

TEST_F(PreviewFixture, ARefreshKeepsThePlaceAndTheReviewProgress) {
    write_file(repo / "a.txt", numbered(1, 30, "a"));
    write_file(repo / "b.txt", numbered(1, 30, "b"));
    commit_all(repo, "first");
    // One added line in each file gives one hunk each, so Hunk{1, 0} below is the one in b.txt.
    write_file(repo / "a.txt", "top\n" + numbered(1, 30, "a"));
    write_file(repo / "b.txt", numbered(1, 14, "b") + "mid\n" + numbered(15, 30, "b"));
    open(LocalSource{});
    settle();
    act([](DiffView& v, gui::Window&, auto& cx) {
        v.toggle_file_reviewed("a.txt", cx);
        v.state().reveal_hunk(1, 0);
    });
    const std::size_t hunk_row = view().active();
    // Guards the comparison below: the location must be that of the hunk and not of a header row.
    ASSERT_EQ(view().rows()[hunk_row], Row(Row::Hunk{1, 0}));
    const std::optional<kiv::review::diff_view::position::Location> before =
        view().location(hunk_row);

    // A change above in another file, then a refresh: the same hunk stays active.
    write_file(repo / "a.txt", "top\nmore\n" + numbered(1, 30, "a"));
    act([](DiffView& v, gui::Window&, auto& cx) { v.refresh(cx); });
    settle();
    // Locations are compared instead of row indexes, because a refresh rebuilds the rows and an
    // index alone would not show that it is the same hunk.
    EXPECT_EQ(view().location(view().active()), before);
    // The mark of a.txt went with its changed content; b.txt's progress is untouched.
    EXPECT_TRUE(view().state().row_model().reviewed_files().empty());
    act([](DiffView& v, gui::Window&, auto& cx) { v.toggle_file_reviewed("b.txt", cx); });
    act([](DiffView& v, gui::Window&, auto& cx) { v.refresh(cx); });
    settle();
    // This time no file was written between the mark and the refresh, so the mark has to last.
    EXPECT_EQ(view().state().row_model().reviewed_files(), std::set<std::string>{"b.txt"});
    EXPECT_EQ(view().location(view().active()), before);
}

// --- checkout -------------------------------------------------------------------------------

struct CheckoutHost : RequestHost {
    fs::path remote;
    std::optional<std::string> host() const override { return "github.com"; }
    std::optional<std::string> repository() const override { return "o/r"; }
    kiv::Result<std::string> project_path(const fs::path&) const override { return "o/r"; }
    // The lookups of request details, diff and refs all fail, which shows that a checkout needs
    // none of them. It goes through checkout_pr(), which uses git alone.
    kiv::Result<PrDetail> pr_detail(const fs::path&, std::uint64_t) const override {
        return kiv::fail("offline");
    }
    kiv::Result<HostDiff> pr_diff(const fs::path&, std::uint64_t, const PrDetail&) const override {
        return kiv::fail("offline");
    }
    kiv::Result<std::pair<std::string, std::string>> pr_refs(const fs::path&,
                                                             std::uint64_t) const override {
        return kiv::fail("offline");
    }
    kiv::Result<std::string> repo_name(const fs::path&) const override { return "o/r"; }
    kiv::Result<std::vector<ReviewComment>> review_comments(const fs::path&, const std::string&,
                                                            std::uint64_t) const override {
        return std::vector<ReviewComment>{};
    }
    // What the host's tool does: fetch the request's ref and switch to it.
    kiv::Status checkout_pr(const fs::path& root, std::uint64_t number) const override {
        // Number 5 gives refs/pull/5/head, the ref that the fixture pushes to its remote.
        const std::string ref = "refs/pull/" + std::to_string(number) + "/head";
        // Has to come before the checkout, since the fetch writes the FETCH_HEAD that the new
        // branch starts from.
        auto fetched = kiv::git::run(root, {"fetch", "-q", "origin", ref});
        if (!fetched)
            return kiv::fail(fetched.error().message());
        // Creates the branch, so git refuses if one of that name exists, and its message is passed
        // on as the failure.
        auto switched = kiv::git::run(
            root, {"checkout", "-q", "-b", "pr-" + std::to_string(number), "FETCH_HEAD"});
        if (!switched)
            return kiv::fail(switched.error().message());
        return kiv::ok();
    }
};

struct CheckoutFixture : PreviewFixture {
    fs::path remote = scratch.path() / "remote.git";
    std::string head;
    std::shared_ptr<CheckoutHost> host = std::make_shared<CheckoutHost>();

    void SetUp() override {
        write_file(repo / "a.txt", "a\n");
        commit_all(repo, "first");
        // The clone is made before the request's commit, so the remote's branch stays at the first
        // commit and the request is found under its own ref.
        git(scratch.path(), {"clone", "-q", "--bare", repo.string(), remote.string()});
        git(repo, {"remote", "add", "origin", remote.string()});
        write_file(repo / "a.txt", "b\n");
        git(repo, {"commit", "-q", "-am", "request"});
        // Taken before the reset below, as the id that a successful checkout must reach.
        head = git(repo, {"rev-parse", "HEAD"});
        git(repo, {"push", "-q", "origin", "HEAD:refs/pull/5/head"});
        // Puts the local branch and files back to the first commit. HEAD then differs from head,
        // so a test can tell whether a checkout took place.
        git(repo, {"reset", "-q", "--hard", "HEAD~1"});
    }
    void open_request(std::optional<std::string> remote_url, bool gitlab, bool trusted = true) {
        open(RequestSource{std::move(remote_url), std::nullopt, std::nullopt, 5, gitlab}, trusted);
        t.run_until_parked();
        act([&](DiffView& v, gui::Window&, auto&) {
            // Takes the view's own context, replaces the host lookup and hands it back, so its
            // other settings stay as they were.
            LoadContext context = v.state().load_context();
            // The lambda holds its own shared pointer, so the host lives as long as the context
            // that may call it.
            context.request_hosts = [h = host](const RequestSource&, const fs::path&) {
                return std::static_pointer_cast<const RequestHost>(h);
            };
            v.state().set_load_context(std::move(context));
        });
    }
    void checkout() {
        act([](DiffView& v, gui::Window&, auto& cx) { v.checkout(cx); });
        // Success and refusal both end in a notice, so one wait serves both, and the caller checks
        // which one came.
        ASSERT_TRUE(t.run_until([&] { return !notices().empty(); }, std::chrono::seconds(20)));
    }
};

TEST_F(CheckoutFixture, ARequestIsCheckedOutFromTheOriginItWasListedFrom) {
    open_request(remote.string(), false);
    checkout();
    EXPECT_EQ(notices(), (std::vector<Notice>{Notice{"Checked out PR #5", false}}));
    const auto& events = catcher.read(t.app()).events;
    // The notice comes first and CheckedOut after it, so an owner that reacts to the last event
    // finds the message already sent.
    EXPECT_TRUE(std::holds_alternative<CheckedOut>(events.back()));
    EXPECT_EQ(git(repo, {"rev-parse", "HEAD"}), head);
    // The gitlab flag picks the wording: "MR !7" here, against "PR #5" above.
    EXPECT_EQ(checked_out_message(RequestSource{std::nullopt, std::nullopt, std::nullopt, 7, true}),
              "Checked out MR !7");
}

TEST_F(CheckoutFixture, AChangedOriginOrABusyWorktreeRefusesTheCheckout) {
    // This address differs from the origin set up by the fixture, so the view must refuse before
    // HEAD moves.
    open_request("git@example.invalid:o/r.git", false);
    checkout();
    EXPECT_EQ(notices(), (std::vector<Notice>{Notice{std::string(ORIGIN_CHANGED), true}}));
    EXPECT_NE(git(repo, {"rev-parse", "HEAD"}), head);

    // Held until the end of the test, so the worktree counts as busy during the call below.
    auto guard = kiv::git::WorktreeOperation::acquire(repo);
    ASSERT_TRUE(guard);
    // The source names the real origin this time, which leaves the held worktree as the reason for
    // the refusal. The function is called directly, so its error can be read without going through
    // a notice.
    kiv::Status busy = checkout_request(
        repo, RequestSource{remote.string(), std::nullopt, std::nullopt, 5, false}, [&] {
            LoadContext c;
            c.request_hosts = [h = host](const RequestSource&, const fs::path&) {
                return std::static_pointer_cast<const RequestHost>(h);
            };
            return c;
        }());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), kiv::git::WORKTREE_BUSY);
}

TEST_F(CheckoutFixture, AnUntrustedRepositoryIsNotTouched) {
    open_request(remote.string(), true, false);
    // Calls the view directly, without the waiting helper: the refusal has to be there as soon as
    // queued work is done.
    act([](DiffView& v, gui::Window&, auto& cx) { v.checkout(cx); });
    EXPECT_EQ(notices(), (std::vector<Notice>{Notice{std::string(NOT_TRUSTED_CHECKOUT), true}}));
    // The remote matches, so the trust flag alone stops the checkout, and HEAD is still at the
    // first commit.
    EXPECT_NE(git(repo, {"rev-parse", "HEAD"}), head);
}

} // namespace
