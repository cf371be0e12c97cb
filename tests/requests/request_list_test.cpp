// The request list panel on the test platform: a real repository whose origin names the forge,
// and stub gh and glab executables that record their arguments and answer in the tools' shapes.
#include "requests/request_list.h"

#include "config/keymap.h"
#include "gui/test_app.h"
#include "requests/gh.h"
#include "requests/glab.h"
#include "requests/request_list_driver.h"
#include "requests/stub_tool.h"
#include "settings/settings.h"
#include "support/drawn_contrast.h"
#include "ui/host_view.h"
#include "ui/views/theme_colors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kiv::requests::panel {
namespace {

using test::RequestListDriver;
using test::StubTool;
using Args = std::vector<std::string>;

std::string fixture(std::string_view name) {
    return test::read_file(fs::path(KIV_FIXTURES_DIR) / "requests" / name);
}

// True when run stands in args as one unbroken stretch, in order. A flag and its value must
// therefore be neighbours: --state and merged are not found if something stands between them.
bool contains(const Args& args, const Args& run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

// A glab that answers by what it is asked: no configuration, and the recorded GraphQL answer for
// every API query. Each run's arguments go to a log, one line per argument, a blank line after.
fs::path dispatching_glab(const fs::path& dir, std::string_view graphql_answer) {
    test::write_file(dir / "glab-answer.json", graphql_answer);
    const fs::path path = dir / "glab";
    // Quoting $@ keeps an argument with spaces on one line of the log, and the spaces around $*
    // let graphql match as a whole argument wherever it stands.
    test::write_script(path, "log='" + (dir / "glab.log").string() +
                                 "'\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$log\"\n"
                                 "echo >> \"$log\"\n"
                                 "case \" $* \" in\n"
                                 "  *' graphql '*) cat '" +
                                 (dir / "glab-answer.json").string() +
                                 "' ;;\n"
                                 "  *) echo 'not configured' >&2; exit 1 ;;\n"
                                 "esac\n");
    return path;
}

// Holds one test application, one repository and one gh stub. A test queues gh's answers, opens
// the panel, acts on it through keys, clicks or update(), and then compares what the panel holds,
// what is drawn and what gh was asked. Answers have to be queued before the step that triggers the
// listing.
class ListPanel : public ::testing::Test {
protected:
    void SetUp() override {
        // The host caches outlast a test, so they are emptied first. Keys and settings are put
        // into the application before a window opens, because a trusted panel starts its first
        // listing as soon as it is made.
        glab::clear_host_caches();
        keymap::install(keymap::UserKeys{}, t.app());
        repo = test::init_repo(scratch.path() / "repo");
        test::git(repo, {"remote", "add", "origin", "https://github.com/owner/app.git"});
        install_tools(gh.tool().path, std::nullopt);
    }

    // Replaces the whole settings, so a path not given again is lost. It must come before open(),
    // since a trusted panel runs its tool on creation.
    void install_tools(std::optional<std::string> gh_path, std::optional<std::string> glab_path) {
        Config config;
        config.gh_path = std::move(gh_path);
        config.glab_path = std::move(glab_path);
        t.app().set_global(settings::Settings(config, std::nullopt, true));
    }

    // A window showing a new panel of the repository.
    gui::Entity<PullRequestList> open(bool trusted = true, bool gitlab = false) {
        // The panel is made inside the window's builder and also kept in panel for the tests. A
        // trusted panel's first listing has been applied by the time the window is returned, so
        // the tests read the rows right after open().
        window = t.open_window<PullRequestList>({900, 600}, [&](gui::Window&, gui::App& app) {
            panel = PullRequestList::make(app, repo, gitlab, trusted);
            return *panel;
        });
        return *panel;
    }
    const PullRequestList& list() { return panel->read(t.app()); }
    // Waits after f until nothing is left to run, so a listing that f starts has been applied when
    // this returns. Inside f, after a refresh, the panel is still loading.
    template <class F> void update(F&& f) {
        panel->update(t.app(), std::forward<F>(f));
        t.run_until_parked();
    }
    // Every request the panel emits from now on, in order.
    struct Recorder {
        std::vector<PrListEvent> events;
        gui::Subscription subscription;
    };
    // Needs an open panel, and sees just what is emitted from here on, so it goes between open()
    // and the keys or clicks.
    void record_events() {
        recorder = t.app().make<Recorder>([&](gui::Context<Recorder>& cx) {
            Recorder r;
            r.subscription = cx.subscribe<PrListEvent>(
                *panel, [](Recorder& me, const gui::Entity<PullRequestList>&, const PrListEvent& e,
                           gui::Context<Recorder>&) { me.events.push_back(e); });
            return r;
        });
    }
    std::vector<PrListEvent> events() { return recorder->read(t.app()).events; }
    gui::Point center_of(std::string_view text) {
        auto hits = t.find_text(*window, text);
        // A missing text is reported here, and the origin is returned so that the test goes on
        // instead of reading an empty list.
        EXPECT_FALSE(hits.empty()) << text;
        return hits.empty() ? gui::Point{} : hits.front().bounds.center();
    }

    // Members are destroyed in reverse, so the recorder, window and panel handles go before the
    // application they belong to. scratch comes before gh, whose initialiser needs its path.
    gui::TestApp t;
    test::Scratch scratch;
    fs::path repo;
    StubTool gh{scratch.path(), "gh"};
    std::optional<gui::Entity<PullRequestList>> panel;
    std::optional<gui::WindowRef<PullRequestList>> window;
    std::optional<gui::Entity<Recorder>> recorder;
};

TEST_F(ListPanel, a_trusted_panel_loads_at_once_and_lists_the_open_requests) {
    gh.answer(fixture("gh-pr-list.json"));
    bool loading_at_first = false;
    // Opened by hand instead of through open(), to look at loading() inside the builder, before
    // the listing's answer has been applied.
    window = t.open_window<PullRequestList>({900, 600}, [&](gui::Window&, gui::App& app) {
        panel = PullRequestList::make(app, repo, false, true);
        loading_at_first = panel->read(app).loading();
        return *panel;
    });
    EXPECT_TRUE(loading_at_first);
    ASSERT_EQ(gh.calls().size(), 1u);
    EXPECT_TRUE(contains(gh.calls()[0].args, {"pr", "list", "-R", "github.com/owner/app", "--state",
                                              "open", "--limit", "60", "--json"}));
    EXPECT_FALSE(list().loading());
    EXPECT_EQ(list().rows().size(), 3u);
    EXPECT_EQ(list().selected(), 0u);
    EXPECT_EQ(RequestListDriver::repo(list()), "owner/app");
    EXPECT_EQ(RequestListDriver::host(list()), "github.com");
    EXPECT_EQ(RequestListDriver::project(list()), "owner/app");
    EXPECT_EQ(RequestListDriver::remote_url(list()), "https://github.com/owner/app.git");

    // Both sides are compared as text, so the order of the keys counts as well. Parsing the
    // expected text first removes its line breaks and spacing.
    const auto state = list().debug_state();
    EXPECT_EQ(state.dump(), nlohmann::ordered_json::parse(R"({
        "title": "Pull Requests", "repo": "owner/app", "state": "open", "loading": false,
        "error": null, "rows": [
        {"reference": "#42", "title": "Read files in one pass", "state": "OPEN", "draft": false,
         "decision": "APPROVED", "labels": ["bug", "io"], "checks": [1, 0, 1]},
        {"reference": "#41", "title": "Document the settings", "state": "OPEN", "draft": true,
         "decision": "APPROVED", "labels": [], "checks": null},
        {"reference": "#40", "title": "Drag tabs between panes", "state": "OPEN", "draft": false,
         "decision": "CHANGES_REQUESTED", "labels": ["ui", "tabs", "review", "extra"],
         "checks": [0, 1, 0]}], "skipped": 0})")
                                .dump());
    // The rows as drawn: header count, checks, badges, line counts and the meta line.
    for (const char* text :
         {"owner/app", "3 open", "1 failed", "1 running", "Approved", "Draft", "Changes requested",
          "+120", "\u22127", "#42", "bug", "bob · docs → main · Jan 5, 2023 · 1 file"})
        EXPECT_FALSE(t.find_text(*window, text).empty()) << text;
    // Three label pills at most.
    EXPECT_TRUE(t.find_text(*window, "extra").empty());
}

TEST_F(ListPanel, an_untrusted_panel_runs_nothing_until_it_is_trusted) {
    gh.answer(fixture("gh-pr-list.json"));
    open(false);
    EXPECT_TRUE(gh.calls().empty());
    EXPECT_FALSE(list().loading());
    EXPECT_EQ(list().error(), "The repository is not trusted yet; its requests wait for that");
    EXPECT_FALSE(t.find_text(*window, "The repository is not trusted yet").empty());
    // Trust alone starts the listing, with no refresh; the answer queued at the start is still
    // there for it.
    update([](PullRequestList& l, gui::Context<PullRequestList>& c) { l.set_trusted(true, c); });
    EXPECT_EQ(gh.calls().size(), 1u);
    EXPECT_EQ(list().rows().size(), 3u);
    EXPECT_EQ(list().error(), std::nullopt);
}

TEST_F(ListPanel, a_filter_button_lists_its_state_once) {
    gh.answer("[]").answer("[]");
    open();
    EXPECT_FALSE(t.find_text(*window, "No open pull requests · r to refresh").empty());
    t.click(*window, center_of("Merged"));
    t.run_until_parked();
    // Merged is already the state shown, so this click must not run gh; a third run would break
    // the count below.
    t.click(*window, center_of("Merged"));
    t.run_until_parked();
    ASSERT_EQ(gh.calls().size(), 2u);
    EXPECT_TRUE(contains(gh.calls()[1].args, {"--state", "merged"}));
    EXPECT_EQ(list().state(), "merged");
    EXPECT_FALSE(t.find_text(*window, "0 merged").empty());
    EXPECT_FALSE(t.find_text(*window, "No merged pull requests · r to refresh").empty());
}

TEST_F(ListPanel, a_failed_refresh_keeps_the_rows_under_its_error_until_the_next_success) {
    gh.answer(fixture("gh-pr-list.json"))
        .answer("", 1, "error\nHTTP 502: Bad Gateway\n")
        .answer("[]");
    open();
    list().focus_handle().focus(t.window(*window));
    t.keystrokes(*window, "r");
    t.run_until_parked();
    ASSERT_EQ(gh.calls().size(), 2u);
    // The bare line error is passed over for the line that says what happened.
    EXPECT_EQ(list().error(), "gh pr: HTTP 502: Bad Gateway");
    EXPECT_EQ(list().rows().size(), 3u);
    // The count is withheld while an error stands, even though the rows are kept.
    EXPECT_TRUE(t.find_text(*window, "3 open").empty());
    EXPECT_FALSE(t.find_text(*window, "Read files in one pass").empty());
    t.keystrokes(*window, "r");
    t.run_until_parked();
    EXPECT_EQ(list().error(), std::nullopt);
    EXPECT_TRUE(list().rows().empty());
}

TEST_F(ListPanel, what_gh_answered_wrongly_reaches_the_panel_as_one_line_in_plain_words) {
    const std::string long_failure = "HTTP 500: " + std::string(1 << 20, 'x') + "\nmore\n";
    // No JSON at all, JSON that is an object, and a failing run with a line of over a million
    // letters: one answer for each of the three listings.
    gh.answer("no").answer("{\"number\": 1}").answer("", 1, long_failure);
    open();
    EXPECT_EQ(list().error(), std::string(gh::NOT_A_LIST));
    EXPECT_FALSE(t.find_text(*window, std::string(gh::NOT_A_LIST)).empty());
    update([](PullRequestList& l, gui::Context<PullRequestList>& c) { l.refresh(c); });
    EXPECT_EQ(list().error(), std::string(gh::NOT_A_LIST));
    update([](PullRequestList& l, gui::Context<PullRequestList>& c) { l.refresh(c); });
    ASSERT_TRUE(list().error());
    EXPECT_TRUE(list().error()->starts_with("gh pr: HTTP 500: xxx"))
        << list().error()->substr(0, 80);
    EXPECT_LE(list().error()->size(), LINE_LIMIT);
    EXPECT_EQ(list().error()->find('\n'), std::string::npos);
}

TEST_F(ListPanel, a_record_that_cannot_be_read_is_skipped_and_counted) {
    // An absent author reads and a null one does not: number 3 has none and is kept, number 2 is
    // lost.
    gh.answer(R"([{"number": 3, "title": "Kept"},
                  {"number": 2, "title": "Lost", "author": null},
                  {"number": 1, "title": "Kept too", "author": {"login": "ada"}}])");
    open();
    EXPECT_EQ(list().error(), std::nullopt);
    ASSERT_EQ(list().rows().size(), 2u);
    EXPECT_EQ(list().rows()[1].author.login, "ada");
    EXPECT_EQ(RequestListDriver::skipped(list()), 1u);
    EXPECT_EQ(list().debug_state()["skipped"], 1);
    EXPECT_FALSE(
        t.find_text(*window, "1 pull request could not be read; the log has the details").empty());
    EXPECT_FALSE(t.find_text(*window, "Kept too").empty());
}

TEST_F(ListPanel, titles_and_other_one_line_fields_are_cut_before_they_reach_the_rows) {
    std::string lines;
    for (int i = 0; i < 100000; ++i)
        lines += "line " + std::to_string(i) + "\\n";
    const std::string wide(20 << 20, 'w');
    gh.answer(R"([{"number": 2, "title": "First )" + lines + R"(", "headRefName": ")" + wide +
              R"("}, {"number": 1, "title": ")" + wide + R"("}])");
    open();
    ASSERT_EQ(list().rows().size(), 2u);
    EXPECT_EQ(list().rows()[0].title, "First line 0");
    // The branch name fills the limit to the byte; the title is just bound to stay within it, its
    // ellipsis included.
    EXPECT_EQ(list().rows()[0].headRefName.size(), LINE_LIMIT);
    EXPECT_TRUE(list().rows()[1].title.ends_with("\u2026"));
    EXPECT_LE(list().rows()[1].title.size(), LINE_LIMIT);
}

TEST_F(ListPanel, the_keyboard_moves_the_selection_within_the_rows_and_enter_opens) {
    gh.answer(fixture("gh-pr-list.json"));
    open();
    record_events();
    list().focus_handle().focus(t.window(*window));
    t.keystrokes(*window, "up");
    EXPECT_EQ(list().selected(), 0u);
    // From row 0 four steps down go 1, 2, 2, 2: the selection stops at the last row and does not
    // wrap, just as up stopped at the first.
    t.keystrokes(*window, "down down down down");
    EXPECT_EQ(list().selected(), 2u);
    t.keystrokes(*window, "up enter");
    t.run_until_parked();
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].number, 41u);
    EXPECT_EQ(events()[0].root, repo);
    EXPECT_EQ(events()[0].host, "github.com");
    EXPECT_EQ(events()[0].project, "owner/app");
    EXPECT_EQ(events()[0].remote_url, "https://github.com/owner/app.git");
    EXPECT_FALSE(events()[0].gitlab);
}

TEST_F(ListPanel, a_click_opens_its_row_and_a_double_click_opens_it_once) {
    gh.answer(fixture("gh-pr-list.json"));
    open();
    record_events();
    const gui::Point row = center_of("Drag tabs between panes");
    t.click(*window, row);
    t.run_until_parked();
    EXPECT_EQ(list().selected(), 2u);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].number, 40u);
    // Two clicks at one spot make a double click. Together with the earlier click on 40 that
    // leaves two events, not three.
    t.click(*window, center_of("Document the settings"));
    t.click(*window, center_of("Document the settings"));
    t.run_until_parked();
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[1].number, 41u);
}

TEST_F(ListPanel, only_the_latest_listing_is_applied_and_the_selection_stays_in_range) {
    gh.answer(fixture("gh-pr-list.json"));
    open();
    auto two = list().rows();
    two.resize(2);
    // The steps share one update, so no result of the refresh can be applied between them. The
    // generation is read before the refresh, and a result carrying that old number changes
    // nothing: loading goes on with three rows. The result with the current number is taken, and
    // the selection falls from 2 to 1, the last of two rows.
    update([&](PullRequestList& l, gui::Context<PullRequestList>& c) {
        l.select(2, c);
        const std::uint64_t stale = RequestListDriver::generation(l);
        l.refresh(c); // the untrusted-free path starts a listing the stub answers with nothing
        Listing late;
        late.rows = std::vector<gh::PrSummary>{};
        l.apply(std::move(late), stale, c);
        EXPECT_TRUE(l.loading());
        EXPECT_EQ(l.rows().size(), 3u);
        Listing fresh;
        fresh.rows = two;
        l.apply(std::move(fresh), RequestListDriver::generation(l), c);
    });
    EXPECT_FALSE(list().loading());
    EXPECT_EQ(list().rows().size(), 2u);
    EXPECT_EQ(list().selected(), 1u);
    // The listing the result overtook is dropped with its task: it applies nothing later.
    EXPECT_EQ(list().rows().size(), 2u);
}

TEST_F(ListPanel, the_same_root_written_another_way_does_not_rebind) {
    gh.answer("[]").answer("[]");
    open();
    const fs::path base = repo.parent_path();
    for (const fs::path& same :
         {fs::path(repo.string() + "/"), base / "." / "repo", fs::path(base.string() + "//repo")}) {
        // A trailing slash, a dot and a doubled slash leave the same root, so the run from open()
        // stays the single one.
        update([&](PullRequestList& l, gui::Context<PullRequestList>& c) {
            l.set_repository(same, c);
        });
        EXPECT_EQ(gh.calls().size(), 1u) << same;
    }
    // x must exist, or the path through x/.. leads nowhere. A root written with .. counts as
    // another one and is listed again, though it names the same directory.
    fs::create_directories(base / "x");
    update([&](PullRequestList& l, gui::Context<PullRequestList>& c) {
        l.set_repository(base / "x" / ".." / "repo", c);
    });
    EXPECT_EQ(gh.calls().size(), 2u);
    update([&](PullRequestList& l, gui::Context<PullRequestList>& c) {
        l.rebind(std::nullopt, true, c);
    });
    EXPECT_EQ(list().error(), "The repository is gone");
    EXPECT_FALSE(list().loading());
}

TEST_F(ListPanel, a_gitlab_repository_lists_merge_requests) {
    test::git(repo, {"remote", "set-url", "origin", "https://gitlab.example.com/group/app.git"});
    const fs::path glab = dispatching_glab(scratch.path(), R"({"data": {"project": {
        "mergeRequests": {"nodes": [{"iid": 7, "title": "Split the parser", "state": "opened",
          "draft": true, "author": {"username": "dana"}, "sourceBranch": "parser",
          "targetBranch": "main", "updatedAt": "2023-01-09T10:00:00Z",
          "labels": {"nodes": [{"title": "backend", "color": "#d73a4a"},
                               {"title": "ui", "color": "#0e8a16"}]}}]}}}})");
    install_tools(gh.tool().path, glab.string());
    open(true, true);
    EXPECT_EQ(list().error(), std::nullopt);
    EXPECT_TRUE(RequestListDriver::gitlab(list()));
    EXPECT_EQ(RequestListDriver::project(list()), "group/app");
    const auto state = list().debug_state();
    EXPECT_EQ(state["title"], "Merge Requests");
    ASSERT_EQ(state["rows"].size(), 1u);
    EXPECT_EQ(state["rows"][0]["reference"], "!7");
    EXPECT_EQ(state["rows"][0]["draft"], true);
    EXPECT_EQ(state["rows"][0]["labels"], nlohmann::ordered_json::parse(R"(["backend", "ui"])"));
    EXPECT_EQ(state["rows"][0]["checks"], nullptr);
    EXPECT_FALSE(t.find_text(*window, "!7").empty());
    // gh is installed here too, so this shows the choice of tool and not the lack of one.
    EXPECT_TRUE(gh.calls().empty());
}

TEST_F(ListPanel, a_stopped_listing_kills_its_tool) {
    gh.hang(30);
    std::stop_source stop;
    // list_requests blocks its caller, so the stop has to come from another thread. The 200 ms
    // give gh time to start and hang.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    forge::Clis clis;
    clis.gh = gh.tool();
    Listing listed = list_requests(clis, repo, "open", stop.get_token());
    // Joined before the checks: ASSERT_FALSE returns on failure, and destroying a thread not yet
    // joined would end the whole program.
    stopper.join();
    ASSERT_FALSE(listed.rows);
    EXPECT_EQ(listed.rows.error().message(), "gh pr: cancelled");
}

TEST(ListRequests, the_host_is_looked_up_without_the_repositorys_ssh_command) {
    test::Scratch scratch;
    fs::path repo = test::init_repo(scratch.path() / "repo");
    // list-alias is a name for ssh to resolve, not the host itself, so the true host has to be
    // asked of ssh.
    test::git(repo, {"remote", "add", "origin", "git@list-alias:owner/app.git"});
    // The repository's command does nothing but create this file; its absence at the end shows
    // that the command was not run.
    const fs::path ran = scratch.path() / "repository-ssh-ran";
    test::write_script(scratch.path() / "repo-ssh", "touch '" + ran.string() + "'\n");
    test::git(repo, {"config", "core.sshCommand", (scratch.path() / "repo-ssh").string()});
    test::write_script(scratch.path() / "ssh", "printf 'hostname github.example\\n'\n");
    test::ScopedEnv ssh("GIT_SSH", (scratch.path() / "ssh").string());
    // Git puts GIT_SSH_COMMAND before GIT_SSH, so one set by whoever runs the tests must not hide
    // the stub ssh.
    test::ScopedEnv no_command("GIT_SSH_COMMAND", std::nullopt);
    StubTool gh{scratch.path(), "gh"};
    forge::Clis clis;
    clis.gh.path = gh.tool().path;

    Listing listing = list_requests(clis, repo, "open", {});
    EXPECT_EQ(listing.host, std::optional<std::string>("github.example"));
    EXPECT_FALSE(fs::exists(ran)) << "the repository's ssh command ran";
}

TEST(ListPanelText, status_lines_and_counts_follow_the_listing_state) {
    // No application, window or tool is needed: the driver sets the fields and the text functions
    // read them. The flag in the pair from status_line is true for an error and false for plain
    // news.
    PullRequestList list;
    RequestListDriver::set_loading(list, true);
    EXPECT_EQ(status_line(list), std::pair(std::string("Loading pull requests…"), false));
    EXPECT_EQ(header_count(list), std::nullopt);
    RequestListDriver::rows(list).resize(12);
    EXPECT_EQ(status_line(list), std::nullopt);
    RequestListDriver::set_loading(list, false);
    RequestListDriver::error(list) = "gh pr: failed";
    EXPECT_EQ(status_line(list), std::pair(std::string("gh pr: failed"), true));
    EXPECT_EQ(header_count(list), std::nullopt);
    RequestListDriver::error(list).reset();
    EXPECT_EQ(header_count(list), "12 open");
    RequestListDriver::rows(list).clear();
    RequestListDriver::set_gitlab(list, true);
    // all is counted as total in the header and has no word in the empty message, unlike open and
    // merged.
    RequestListDriver::set_state(list, "all");
    EXPECT_EQ(header_count(list), "0 total");
    EXPECT_EQ(status_line(list), std::pair(std::string("No merge requests · r to refresh"), false));
}

TEST(ListPanelText, label_colours_read_hexadecimal_text) {
    theme::Theme theme = *settings::Settings(Config{}, std::nullopt, true).theme;
    const gui::Color muted = ui::to_color(theme.text_muted);
    // Leading number signs are dropped and the rest is read as one hexadecimal number, so f00 is
    // 0x000f00 and not the red of a style sheet. 1ffffffff needs 33 bits and falls back to the
    // muted colour, as does text without a hexadecimal digit.
    const std::pair<const char*, gui::Color> cases[] = {
        {"d73a4a", gui::rgb(0xd73a4a)},
        {"##0e8a16", gui::rgb(0x0e8a16)},
        {"f00", gui::rgb(0x000f00)},
        {"+ff", gui::rgb(0x0000ff)},
        {"zz", muted},
        {"", muted},
        {"#", muted},
        {"1ffffffff", muted},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(label_color(text, theme), expected) << text;
}

TEST(ListPanelText, label_pills_stay_readable_whatever_the_labels_colour) {
    // Label colours as hosts hand them out; each is drawn on its own 18% tint.
    const char* colours[] = {"d73a4a", "0075ca", "a2eeef", "7057ff", "008672",
                             "e4e669", "cfd3d7", "ffffff", "000000", "0e8a16"};
    for (const theme::Theme& theme : {theme::one_dark(), theme::one_light()}) {
        testing::HostApp host;
        const gui::Color ground = ui::to_color(theme.editor_background);
        auto w = host.open({900, 400}, [&](gui::Window&, gui::App&) -> gui::ElementPtr {
            // A pill has its colour in its name, so its text can be found on its own in the drawn
            // scene below.
            gui::Div root;
            root.size_full().bg(ground).flex_row().gap(gui::px(8));
            for (const char* c : colours)
                root.child(
                    label_pill(gh::Label{.name = std::string("pill-") + c, .color = c}, theme));
            return root;
        });
        for (const char* c : colours) {
            // The tint is laid over the editor background, so the measurement needs that colour as
            // well. The text must be found exactly once, or the ratio checked could be another's.
            auto ratios = test::drawn_contrasts(host.t.scene(w), std::string("pill-") + c, ground);
            ASSERT_EQ(ratios.size(), 1u) << c;
            EXPECT_GE(ratios[0], ui::BODY_TEXT_CONTRAST) << c << " on " << theme.name;
        }
    }
}

} // namespace
} // namespace kiv::requests::panel
