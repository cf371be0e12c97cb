// The window's side of the request lists: the list tab, its events, opening a request after
// trust and keeping the lists on the window's repository. Real repositories, a stub gh.
#include "workspace/workspace.h"

#include "config/actions.h"
#include "requests/glab.h"
#include "requests/request_list.h"
#include "requests/request_list_driver.h"
#include "requests/stub_tool.h"
#include "settings/settings.h"
#include "workspace/request_list_item.h"
#include "workspace/window_fixture.h"

#include <gtest/gtest.h>

namespace kiv::workspace {
namespace {

namespace fs = std::filesystem;
using requests::panel::PullRequestList;
using test::RequestListDriver;

// Each test makes its repository first, opens a window on it and then drives the request lists
// through actions or direct calls. scratch is declared before gh because the stub writes its
// script and call records into that folder while the members are being initialised.
struct RequestWindow : test::WorkspaceWindow {
    test::Scratch scratch;
    fs::path repo;
    test::StubTool gh{scratch.path(), "gh"};

    RequestWindow() {
        requests::glab::clear_host_caches();
        // Normalized because tests compare this path for equality with the root the list reports.
        repo = normalize(make_repo("app", "https://github.com/owner/app.git"));
        Config config;
        // Points the application's gh at the stub script, so runs made by the window show up in
        // gh.calls() and take the queued answers in order. This has to be in the settings before a
        // window opens.
        config.gh_path = gh.tool().path;
        app().set_global(settings::Settings(config, std::nullopt, true));
    }
    // Makes a repository with one commit and an origin remote. The path comes back as built, not
    // normalized, so a caller that compares it with a root normalizes it first.
    fs::path make_repo(const std::string& name, const std::string& origin) {
        fs::path dir = test::init_repo(scratch.path() / name);
        test::write_file(dir / "notes.txt", "one\n");
        test::commit_all(dir, "first");
        test::git(dir, {"remote", "add", "origin", origin});
        return dir;
    }
    // repo is read when the window is built, so a test that replaces it or edits its remotes does
    // so before this call. The flag is passed on inverted: open_on(false) gives a window that
    // still has to ask for trust.
    void open_on(bool trusted = true) {
        open_with([&](gui::Window& win, gui::Context<Workspace>& cx) {
            return Workspace::with_recovery(repo, !trusted, win, cx);
        });
    }
    std::vector<gui::Entity<PullRequestList>> lists() { return ws().request_lists(app()); }
    // at() throws when there is no such list, so a missing tab fails the test instead of reading
    // past the end.
    const PullRequestList& list(std::size_t i = 0) { return lists().at(i).read(app()); }
    // Selects and opens in one update of the first list, then runs the queued work until nothing
    // is left, so the outcome can be checked as soon as this returns.
    void open_row(std::size_t row) {
        lists().at(0).update(app(), [&](PullRequestList& l, gui::Context<PullRequestList>& c) {
            l.select(row, c);
            l.open_selected(c);
        });
        t.run_until_parked();
    }
    void open_resolving(requests::forge::Request request) {
        update([&](Workspace& w, gui::Window&, gui::Context<Workspace>& cx) {
            w.open_pr_resolving(std::move(request), cx);
        });
    }
};

// The order matters to the tests that open by index: row 0 is request 42 and row 1 is request 41.
const char* const TWO_ROWS = R"([{"number": 42, "title": "First", "state": "OPEN"},
                                 {"number": 41, "title": "Second", "state": "OPEN"}])";

TEST(RequestWindow, the_review_panel_needs_a_repository) {
    RequestWindow f;
    fs::path plain = normalize(f.scratch.path() / "plain");
    fs::create_directories(plain);
    // A folder that was never initialised with git replaces the fixture's repository. The action
    // must then answer with a toast and add no tab.
    f.repo = plain;
    f.open_on();
    f.dispatch<actions::workspace::ToggleReviewPanel>();
    EXPECT_TRUE(f.lists().empty());
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"Not a git repository"}));
}

TEST(RequestWindow, the_action_opens_one_list_tab_and_brings_it_back) {
    RequestWindow f;
    f.gh.answer(TWO_ROWS);
    f.open_on();
    f.dispatch<actions::workspace::ToggleReviewPanel>();
    ASSERT_EQ(f.lists().size(), 1u);
    EXPECT_EQ(f.list().rows().size(), 2u);
    EXPECT_EQ(f.list().root(), f.repo);
    EXPECT_TRUE(f.list().trusted());
    const Pane& pane = f.ws().active_pane().read(f.app());
    ASSERT_NE(pane.active_item(), nullptr);
    EXPECT_EQ(pane.active_item()->item.title(f.app()), "Pull Requests");
    EXPECT_EQ(pane.active_item()->item.icon(f.app()), "pr");
    // The debug dump lists it with its keys in order.
    std::string dump;
    f.update([&](Workspace& w, gui::Window& win, gui::Context<Workspace>& cx) {
        dump = w.debug_dump(win, cx);
    });
    // The ordered parser keeps the keys as they were written. The default json type sorts them by
    // name, so the check that "title" comes first would say nothing about the dump.
    auto doc = nlohmann::ordered_json::parse(dump);
    ASSERT_EQ(doc["requests"].size(), 1u);
    EXPECT_EQ(doc["requests"][0].begin().key(), "title");
    EXPECT_EQ(doc["requests"][0]["rows"][0]["reference"], "#42");

    // The new file takes over as the active item, so the second toggle has to bring the list back
    // to the front rather than find it already there.
    f.update(
        [](Workspace& w, gui::Window& win, gui::Context<Workspace>& cx) { w.new_file(win, cx); });
    f.dispatch<actions::workspace::ToggleReviewPanel>();
    EXPECT_EQ(f.lists().size(), 1u);
    EXPECT_EQ(f.ws().active_pane().read(f.app()).active_item()->item.kind(),
              ItemKind::PullRequestList);
    // Still one run after two toggles: bringing the tab back neither creates a second list nor
    // asks gh again.
    EXPECT_EQ(f.gh.calls().size(), 1u);
}

TEST(RequestWindow, an_untrusted_window_asks_first_and_opens_the_list_after) {
    RequestWindow f;
    f.gh.answer(TWO_ROWS);
    f.open_on(false);
    f.dispatch<actions::workspace::ToggleReviewPanel>();
    EXPECT_TRUE(f.lists().empty());
    ASSERT_TRUE(f.ws().modal().has_value());
    // gh must not run while the trust question is open. Confirm below answers the question, and
    // the action that was held back then carries on without a second dispatch.
    EXPECT_TRUE(f.gh.calls().empty());
    f.dispatch<actions::picker::Confirm>();
    ASSERT_EQ(f.lists().size(), 1u);
    EXPECT_EQ(f.list().rows().size(), 2u);
}

TEST(RequestWindow, opening_a_row_of_this_repository_records_the_request) {
    RequestWindow f;
    f.gh.answer(TWO_ROWS);
    f.open_on();
    f.dispatch<actions::workspace::ToggleReviewPanel>();
    // Row 1 is request 41. The URL, host and project expected below match the repository's origin,
    // since the queued rows carry just a number, a title and a state.
    f.open_row(1);
    EXPECT_EQ(f.opened_requests(),
              (std::vector<requests::forge::Request>{
                  {"https://github.com/owner/app.git", "github.com", "owner/app", 41, false}}));
    EXPECT_TRUE(f.toasts().empty());
}

TEST(RequestWindow, a_row_of_another_repository_rebinds_the_list_instead) {
    RequestWindow f;
    // The first run fills the list with two rows and the second answers the refresh with none.
    // Answers are used up by call number, so their order here is the order of the runs.
    f.gh.answer(TWO_ROWS).answer("[]");
    f.open_on();
    f.dispatch<actions::workspace::ToggleReviewPanel>();
    const fs::path other = f.make_repo("other", "https://github.com/owner/other.git");
    f.lists().at(0).update(f.app(), [&](PullRequestList& l, gui::Context<PullRequestList>&) {
        // Sets the list's root behind the window's back, which leaves the list pointing at one
        // repository while the window stays on another.
        RequestListDriver::root(l) = other;
    });
    f.open_row(0);
    EXPECT_TRUE(f.opened_requests().empty());
    EXPECT_EQ(f.toasts(),
              (std::vector<std::string>{
                  "The request list was of another repository and has been refreshed"}));
    // The window's repository wins: the list is moved back to it and loaded again, which is the
    // second gh run, and the chosen row is not opened.
    EXPECT_EQ(f.list().root(), f.repo);
    EXPECT_EQ(f.gh.calls().size(), 2u);
}

TEST(RequestWindow, a_new_top_level_rebinds_the_lists) {
    RequestWindow f;
    f.gh.answer(TWO_ROWS).answer("[]");
    f.open_on();
    f.dispatch<actions::workspace::ToggleReviewPanel>();
    const fs::path other = normalize(f.make_repo("other", "https://github.com/owner/other.git"));
    f.update([&](Workspace& w, gui::Window&, gui::Context<Workspace>& cx) {
        // Moves the window to another repository while the list tab is open. The list must follow
        // without the action being dispatched again.
        w.set_project_root_with_trust_scope(other, false, other, false, cx);
    });
    EXPECT_EQ(f.list().root(), other);
    EXPECT_TRUE(f.list().trusted());
    EXPECT_TRUE(f.list().rows().empty());
    ASSERT_EQ(f.gh.calls().size(), 2u);
    EXPECT_EQ(RequestListDriver::project(f.list()), "owner/other");
}

TEST(RequestWindow, a_request_without_a_host_is_resolved_in_the_repository) {
    RequestWindow f;
    f.open_on();
    // Just the number is given, so URL, host and project are filled in from the origin remote.
    f.open_resolving({std::nullopt, std::nullopt, std::nullopt, 12, false});
    const std::vector<requests::forge::Request> first{
        {"https://github.com/owner/app.git", "github.com", "owner/app", 12, false}};
    EXPECT_EQ(f.opened_requests(), first);
    // The last field set to true makes this a GitLab merge request, written !12 instead of #12. It
    // is refused on a GitHub repository, and the list of opened requests stays as it was.
    f.open_resolving({std::nullopt, std::nullopt, std::nullopt, 12, true});
    EXPECT_EQ(f.opened_requests(), first);
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{
                              "!12 names a GitLab merge request; this repository is on GitHub"}));
}

TEST(RequestWindow, a_project_that_cannot_be_told_is_a_toast) {
    RequestWindow f;
    // With origin gone there is no remote to read the project from, and the blank answer queued
    // next closes the other way of finding it.
    test::git(f.repo, {"remote", "remove", "origin"});
    f.gh.answer("\n"); // gh names no repository
    f.open_on();
    f.open_resolving({std::nullopt, std::nullopt, std::nullopt, 3, false});
    EXPECT_TRUE(f.opened_requests().empty());
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"Could not tell the request's project"}));
}

TEST(RequestWindow, a_documents_project_must_be_one_of_the_repositorys_remotes) {
    RequestWindow f;
    f.open_on();
    f.open_resolving({std::nullopt, "github.com", "evil/elsewhere", 5, false});
    EXPECT_TRUE(f.opened_requests().empty());
    EXPECT_EQ(f.toasts(),
              (std::vector<std::string>{
                  "#5 names evil/elsewhere, which is not a remote of this repository"}));
    // Owner/App matches the remote owner/app, so case is ignored in the comparison. The request is
    // then recorded as it was written, with its own spelling and no URL filled in.
    f.open_resolving({std::nullopt, "github.com", "Owner/App", 5, false});
    EXPECT_EQ(f.opened_requests(), (std::vector<requests::forge::Request>{
                                       {std::nullopt, "github.com", "Owner/App", 5, false}}));
}

TEST(RequestWindow, a_request_waiting_for_trust_is_resolved_once_trusted) {
    RequestWindow f;
    f.open_on(false);
    // The request is held while the trust question is open. After Confirm it goes through the same
    // resolution as a request opened directly, so it ends up with the origin's URL and project.
    f.update([](Workspace& w, gui::Window& win, gui::Context<Workspace>& cx) {
        w.open_request_after_trust({std::nullopt, std::nullopt, std::nullopt, 8, false}, win, cx);
    });
    ASSERT_TRUE(f.ws().modal().has_value());
    EXPECT_TRUE(f.opened_requests().empty());
    f.dispatch<actions::picker::Confirm>();
    EXPECT_EQ(f.opened_requests(),
              (std::vector<requests::forge::Request>{
                  {"https://github.com/owner/app.git", "github.com", "owner/app", 8, false}}));
}

TEST(RequestWindow, a_resolution_overtaken_by_a_new_root_shows_nothing) {
    RequestWindow f;
    f.open_on();
    const fs::path other = normalize(f.make_repo("other", "https://github.com/owner/other.git"));
    f.update([&](Workspace& w, gui::Window&, gui::Context<Workspace>& cx) {
        // Both calls sit in one update, so the root changes before the resolution can report back.
        // A GitLab request is used because either repository would refuse it with a toast; no
        // toast at all shows that the late result was dropped.
        w.open_pr_resolving({std::nullopt, std::nullopt, std::nullopt, 12, true}, cx);
        w.set_project_root_with_trust_scope(other, false, other, false, cx);
    });
    EXPECT_TRUE(f.opened_requests().empty());
    EXPECT_TRUE(f.toasts().empty());
}

} // namespace
} // namespace kiv::workspace
