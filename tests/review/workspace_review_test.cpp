// The window's review tabs: the review of uncommitted changes opens once and follows the review
// baseline, a request waits in pending_request for the render, and a request tab is never taken
// over by the git status review.
#include "config/actions.h"
#include "git/baseline.h"
#include "review/diff_view.h"
#include "workspace/diff_view_item.h"
#include "workspace/panes/pane.h"

#include "support/git_repo.h"
#include "workspace/window_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace kiv::review::diff_view;
namespace fs = std::filesystem;
namespace actions = kiv::actions::workspace;

struct WorkspaceReviews : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    kiv::test::WorkspaceWindow f;

    // The commit and the change after it come before the window opens, so the first review already
    // has a diff to show.
    WorkspaceReviews() {
        kiv::test::write_file(repo / "a.txt", "a\n");
        kiv::test::commit_all(repo, "first");
        kiv::test::write_file(repo / "a.txt", "b\n");
        f.open(repo);
        // The window finds its repository in the background, so this waits, for at most 20
        // seconds, and then lets the remaining work finish. EXPECT is used because the ASSERT
        // macros of googletest do not compile in a constructor.
        EXPECT_TRUE(
            f.t.run_until([&] { return f.ws().repo().has_value(); }, std::chrono::seconds(20)));
        f.t.run_until_parked();
    }
    // Goes through the tabs of all panes and keeps those whose item is a DiffView. The result is a
    // snapshot, so the tests call this again after each action that may open or close a tab.
    std::vector<gui::Entity<DiffView>> reviews() {
        std::vector<gui::Entity<DiffView>> out;
        for (const auto& pane : f.ws().root().panes())
            for (const auto& tab : pane.read(f.app()).items)
                if (auto v = tab.item.as<DiffView>())
                    out.push_back(*v);
        return out;
    }
};

TEST_F(WorkspaceReviews, GitStatusOpensOneTabThatFollowsTheBaseline) {
    f.dispatch<actions::ToggleGitStatus>();
    ASSERT_EQ(reviews().size(), 1u);
    // The source depends on the repository: unstaged changes while it has no baseline, and the
    // changes since the baseline once one is marked.
    EXPECT_EQ(reviews()[0].read(f.app()).source(), DiffSource(IndexSource{false}));
    ASSERT_TRUE(kiv::git::mark_baseline(repo));
    f.dispatch<actions::ToggleGitStatus>();
    ASSERT_EQ(reviews().size(), 1u) << "the open tab is re-targeted, not doubled";
    EXPECT_EQ(reviews()[0].read(f.app()).source(), DiffSource(BaselineSource{}));
    // A view's notice becomes a toast of the window.
    reviews()[0].update(f.app(),
                        [](DiffView& v, gui::Context<DiffView>& cx) { v.export_notes(cx); });
    // The toasts are read only after pending work has run, so the view's notice has had time to
    // reach the window.
    f.t.run_until_parked();
    auto toasts = f.toasts();
    EXPECT_NE(
        std::find(toasts.begin(), toasts.end(), "No notes yet; c adds one on the current line"),
        toasts.end());
}

TEST_F(WorkspaceReviews, APendingRequestOpensAsItsOwnTab) {
    f.update([](kiv::workspace::Workspace& ws, gui::Window&,
                gui::Context<kiv::workspace::Workspace>& cx) {
        ws.queue_request(kiv::requests::forge::Request{std::nullopt, std::string("github.com"),
                                                       std::string("o/r"), 12, false},
                         cx);
    });
    ASSERT_EQ(reviews().size(), 1u);
    const DiffView& request = reviews()[0].read(f.app());
    EXPECT_EQ(request.title(), "PR #12");
    EXPECT_TRUE(request.state().load_context().request_hosts) << "the request layer is installed";
    // The only review open now is the request. Git status must add a tab here, whereas in the test
    // above it re-targets the one it had opened itself.
    f.dispatch<actions::ToggleGitStatus>();
    ASSERT_EQ(reviews().size(), 2u) << "a request tab is never taken over";
    // The same request again activates the open tab.
    f.update([](kiv::workspace::Workspace& ws, gui::Window&,
                gui::Context<kiv::workspace::Workspace>& cx) {
        // The fields are the same as in the first request, so the open tab is matched and the
        // count stays at two.
        ws.queue_request(kiv::requests::forge::Request{std::nullopt, std::string("github.com"),
                                                       std::string("o/r"), 12, false},
                         cx);
    });
    EXPECT_EQ(reviews().size(), 2u);
}

// The window's dump keeps a review's own key order, the result preview's included.
TEST_F(WorkspaceReviews, TheDumpKeepsTheReviewsKeyOrder) {
    f.dispatch<actions::ToggleGitStatus>();
    ASSERT_EQ(reviews().size(), 1u);
    const gui::Entity<DiffView> review = reviews()[0];
    // A load can be shown before it is enriched, so all three conditions are awaited and the dump
    // is taken from a settled view.
    ASSERT_TRUE(f.t.run_until(
        [&] {
            const DiffView& v = review.read(f.app());
            return !v.loading() && v.loaded() && v.loaded()->enriched;
        },
        std::chrono::seconds(20)));
    // Both calls need the window, so the review is updated from inside the workspace's update.
    // Without a result the dump would have null for "preview" and there would be no keys to check.
    f.update([&](kiv::workspace::Workspace&, gui::Window& win,
                 gui::Context<kiv::workspace::Workspace>& cx) {
        review.update(cx.app(), [&](DiffView& v, gui::Context<DiffView>& c) {
            v.toggle_result(win, c);
            v.ensure_result(win, c);
        });
    });
    ASSERT_TRUE(review.read(f.app()).result());
    std::string text;
    f.update([&](kiv::workspace::Workspace& ws, gui::Window& win,
                 gui::Context<kiv::workspace::Workspace>& cx) { text = ws.debug_dump(win, cx); });
    // The plain json type of the library sorts its keys and would hide a wrong order, so the text
    // is parsed into the ordered type.
    const auto doc = nlohmann::ordered_json::parse(text);
    ASSERT_EQ(doc["reviews"].size(), 1u) << text;
    auto keys = [](const nlohmann::ordered_json& object) {
        std::vector<std::string> out;
        for (const auto& [key, value] : object.items())
            out.push_back(key);
        return out;
    };
    const auto& state = doc["reviews"][0];
    EXPECT_EQ(keys(state), (std::vector<std::string>{
                               "title", "loading", "error", "detail", "comments", "repo",
                               "options_open", "read_result", "preview", "files", "reviewed_hunks",
                               "reviewed_files", "active_file", "active_hunk", "undo", "index_busy",
                               "staging_counts", "partially_staged"}));
    // In sorted order "lines" would come before "path", so this list also catches a copy made
    // through a type that sorts.
    EXPECT_EQ(keys(state["preview"]),
              (std::vector<std::string>{"before", "path", "lines", "scroll_line", "text_hash"}));
    EXPECT_EQ(keys(doc["view"]), keys(state)) << "the active tab's state, in the same order";
}

} // namespace

namespace {

// A review's pending note holds back a pull, and the refusal and the first close of the tab name
// the review and speak of its notes, not of unsaved or recovered changes.
TEST_F(WorkspaceReviews, APendingNoteHoldsBackAPullAndTheCloseByName) {
    kiv::test::git(scratch.path(), {"init", "-q", "--bare", "remote.git"});
    // A bare repository beside the working tree serves as origin, so the test needs no network.
    // The relative path is taken from the top of the repository.
    kiv::test::git(repo, {"remote", "add", "origin", "../remote.git"});
    kiv::test::git(repo, {"push", "-q", "-u", "origin", "HEAD:main"});
    // With an upstream in place, a missing one cannot be the reason for the pull being held back.
    kiv::test::git(repo, {"branch", "-q", "--set-upstream-to=origin/main"});
    f.dispatch<actions::ToggleGitStatus>();
    ASSERT_EQ(reviews().size(), 1u);
    gui::Entity<DiffView> view = reviews()[0];
    // The note is added against the loaded data, so the load has to be there first.
    ASSERT_TRUE(f.t.run_until([&] { return view.read(f.app()).loaded() != nullptr; },
                              std::chrono::seconds(20)));
    view.update(f.app(), [](DiffView& v, gui::Context<DiffView>&) {
        kiv::requests::gh::DraftComment note;
        note.path = note.old_path = "a.txt";
        note.side = "RIGHT";
        note.line = 1;
        note.body = "Why b?";
        v.state().comments().add(note, v.loaded());
    });
    f.dispatch<actions::Pull>();
    // The outcome may come later than the dispatch, so the toasts are read only once no remote
    // work is left.
    ASSERT_TRUE(f.t.run_until([&] { return !f.ws().remote_busy(); }, std::chrono::seconds(20)));
    f.t.run_until_parked();
    auto has = [&](std::string_view text) {
        auto toasts = f.toasts();
        return std::find(toasts.begin(), toasts.end(), text) != toasts.end();
    };
    EXPECT_TRUE(has("Changes has review notes: export or delete them before pulling"));
    // The change to a.txt was written straight to disk and is in no unsaved buffer, so this
    // message would be wrong here.
    EXPECT_FALSE(has("Save your changes before pulling"));
    // The first close only warns: the tab is still there afterwards, and the toast asks for a
    // second close.
    f.dispatch<kiv::actions::pane::CloseTab>();
    EXPECT_EQ(reviews().size(), 1u);
    EXPECT_TRUE(has("Changes has review notes: close again to discard them, or keep this tab"));
}

} // namespace
