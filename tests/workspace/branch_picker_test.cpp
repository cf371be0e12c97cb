// The branch and worktree picker against real repositories: the listing off the UI thread, the
// rows, names that look like options, and the operations its rows start.
#include "workspace/pickers/branch_picker.h"

#include "support/git_repo.h"
#include "window_fixture.h"

#include "config/actions.h"
#include "workspace/workspace.h"
#include "workspace/panes/status_bar.h"
#include "workspace/worktrees/worktrees_view.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;
namespace kgit = kiv::git;
namespace actions = kiv::actions;
using kiv::test::git;

// Each test gets a scratch directory with a one-commit repository in it, but no window until
// open() is called. That gap lets a test add branches, refs or remotes, or replace `repo`, before
// the workspace sees the folder.
struct BranchWindow : kiv::test::WorkspaceWindow {
    kiv::test::Scratch scratch;
    fs::path repo;

    // The path is kept normalized because tests compare it with project_root() and build the
    // expected worktree paths from its parent.
    BranchWindow() {
        repo = normalize(kiv::test::init_repo(scratch.path() / "app"));
        kiv::test::write_file(repo / "notes.txt", "one\n");
        kiv::test::commit_all(repo, "first");
    }
    // with_recovery takes the opposite flag, so open(false) passes true and the first use of the
    // picker meets the trust prompt.
    void open(bool trusted = true) {
        open_with([&](gui::Window& win, gui::Context<Workspace>& cx) {
            return Workspace::with_recovery(repo, !trusted, win, cx);
        });
    }
    // Git's trailing newline is kept, which is why the expected values read "main\n" and not
    // "main".
    std::string head() { return git(repo, {"rev-parse", "--abbrev-ref", "HEAD"}); }
    // Opens the picker, types `query` and confirms the selected row (after `down` moves).
    void choose(std::string_view query, int down = 0) {
        // dispatch also lets the background listing finish, so the picker is already up when the
        // next line looks for it.
        dispatch<actions::workspace::ToggleBranchPicker>();
        // A failed ASSERT leaves only this helper. The calling test goes on, and its own checks on
        // HEAD and the toasts then fail too.
        ASSERT_TRUE(ws().modal().has_value());
        t.type(w, query);
        // The typing is settled before the selection moves, so `down` counts rows of the filtered
        // list: 0 is the first match, 1 the row below it.
        t.run_until_parked();
        for (int i = 0; i < down; ++i)
            dispatch<actions::picker::SelectNext>();
        dispatch<actions::picker::Confirm>();
    }
};

// Fields are split by tabs: name, "*" for the current branch, upstream, date, subject. Lines may
// end early: "upstream/x" stops after the second field and is still a branch. The line without a
// name, the one without any tab and origin/HEAD give no entry, so seven lines make four branches.
TEST(BranchListing, ParsesFieldsAndSkipsRemoteHeads) {
    auto branches = kgit::parse_branches("main\t*\torigin/main\t2 days ago\tFix it\r\n"
                                         "origin/HEAD\t \t\t\t\n"
                                         "origin/main\t \t\t3 days ago\tOlder\n"
                                         "upstream/x\t \n"
                                         "fork/main\t \t\t4 days ago\n"
                                         "\t*\torigin/main\n"
                                         "lonely\n");
    // Members are name, upstream, detail, remote and current. The detail joins date and subject
    // with a middle dot. Without a date there is no detail at all, while fork/main, with a date
    // and no subject, keeps the dot and the blank after it. The carriage return after "Fix it"
    // must not end up in the detail.
    std::vector<kgit::Branch> expected = {
        {"main", "origin/main", "2 days ago \xC2\xB7 Fix it", false, true},
        {"origin/main", std::nullopt, "3 days ago \xC2\xB7 Older", true, false},
        {"upstream/x", std::nullopt, std::nullopt, true, false},
        {"fork/main", std::nullopt, "4 days ago \xC2\xB7 ", false, false},
    };
    EXPECT_EQ(branches, expected);
}

// branch_picker_rows is called directly with made-up data, so this needs neither a window nor a
// repository.
TEST(BranchPickerRows, SectionsOrderAccentAndActions) {
    gui::Color accent = gui::rgb(0x336699);
    std::vector<kgit::Branch> branches = {{"topic", {}, "now \xC2\xB7 t", false, false},
                                          {"origin/topic", {}, {}, true, false},
                                          {"main", {}, {}, false, true},
                                          {"fork/main", {}, {}, false, false}};
    // A single worktree gets no section, as there is nothing to switch to, and the list starts
    // with the branches. Local ones keep their given order, and origin/topic moves from second
    // place to behind them.
    BranchPickerRows single =
        branch_picker_rows({{"/work/app", "abc", "main", true, true}}, branches, accent);
    std::vector<std::string> labels;
    std::vector<std::optional<std::string>> sections;
    for (const auto& item : single.items) {
        labels.push_back(item.label);
        sections.push_back(item.section);
    }
    EXPECT_EQ(labels,
              (std::vector<std::string>{"topic", "main", "fork/main", "origin/topic",
                                        "Create branch from query\xE2\x80\xA6",
                                        "Create worktree for branch from query\xE2\x80\xA6"}));
    // The indexes follow from the labels above: 0 to 2 are local branches, 3 is the remote one, 4
    // and 5 are the creation rows.
    EXPECT_EQ(sections[0], "Branches");
    EXPECT_EQ(sections[3], "Remote branches");
    EXPECT_EQ(sections[4], "Actions");
    // The accent marks the current branch, main, by its icon. A row without it has no colour set,
    // which differs from having a default colour.
    EXPECT_EQ(single.items[1].icon_color, accent);
    EXPECT_EQ(single.items[0].icon_color, std::nullopt);
    // The creation rows take their name from the query, so filtering must not drop them. choose()
    // relies on this when it types a name that matches no branch.
    EXPECT_TRUE(single.items[4].always_shown && single.items[5].always_shown);
    // choices runs parallel to items: the choice at an index is what confirming the item at that
    // index does. A row added to one needs an entry in the other.
    EXPECT_EQ(single.choices[3], (BranchChoice{BranchChoice::Kind::Branch, "origin/topic"}));

    BranchPickerRows two =
        branch_picker_rows({{"/work/app", "abc", "main", true, true},
                            {"/work/app-x", "def123", std::nullopt, false, false}},
                           {}, accent);
    // Two worktrees and no branches: two worktree rows plus the two creation rows make four.
    ASSERT_EQ(two.items.size(), 4u);
    EXPECT_EQ(two.items[0].label, "app  main");
    EXPECT_EQ(two.items[0].icon_color, accent);
    // A worktree with no branch shows its commit in the place of the branch name.
    EXPECT_EQ(two.items[1].label, "app-x  def123");
    EXPECT_EQ(two.items[1].section, "Worktrees");
    EXPECT_EQ(two.choices[1], (BranchChoice{BranchChoice::Kind::Worktree, "/work/app-x"}));

    // The new directory lies beside the repository: "/work/app", a dash, then the branch with its
    // slash turned into a dash. Kept as it is, the slash would nest one directory in another.
    EXPECT_EQ(new_worktree_directory("/work/app", "feature/login"), "/work/app-feature-login");
}

TEST(BranchPicker, ListsInTheBackgroundAndASecondPressCancels) {
    BranchWindow f;
    f.open();
    (void)f.w.update(f.app(), [](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        // The action is called directly because dispatch would run the background job too, and the
        // pending state could not be seen.
        ws.toggle_branch_picker_action(win, cx);
    });
    // The handler returned without listing: the picker waits for the background job.
    EXPECT_TRUE(f.ws().branch_listing_pending());
    EXPECT_FALSE(f.ws().modal().has_value());
    f.t.run_until_parked();
    EXPECT_TRUE(f.ws().modal().has_value());
    EXPECT_FALSE(f.ws().branch_listing_pending());

    // With the picker already open, the same action closes it and starts no new listing.
    f.dispatch<actions::workspace::ToggleBranchPicker>();
    EXPECT_FALSE(f.ws().modal().has_value());

    (void)f.w.update(f.app(), [](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.toggle_branch_picker_action(win, cx);
        // The second call comes while the first listing is still pending and cancels it. Otherwise
        // the run below would finish the job and open a picker nobody wants any more.
        ws.toggle_branch_picker_action(win, cx);
    });
    f.t.run_until_parked();
    EXPECT_FALSE(f.ws().modal().has_value());
}

TEST(BranchPicker, TheStatusBarBranchItemOpensIt) {
    BranchWindow f;
    f.open();
    // The event is emitted on the bar itself, so this covers the workspace's subscription and not
    // the click on the item.
    f.ws().status_bar().update(f.app(),
                               [](status_bar::StatusBar&, gui::Context<status_bar::StatusBar>& c) {
                                   c.emit(status_bar::StatusBarEvent::OpenBranchPicker);
                               });
    f.t.run_until_parked();
    EXPECT_TRUE(f.ws().modal().has_value());
}

TEST(BranchPicker, OutsideARepositoryAndBeforeTrust) {
    BranchWindow f;
    fs::path plain = normalize(f.scratch.path() / "plain");
    fs::create_directories(plain);
    // open() reads `repo` at the time of the call, so this makes the plain folder the root of the
    // window.
    f.repo = plain;
    f.open();
    f.dispatch<actions::workspace::ToggleBranchPicker>();
    EXPECT_FALSE(f.ws().modal().has_value());
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"Not a git repository"}));
}

TEST(BranchPicker, TrustingTheRepositoryOpensThePicker) {
    BranchWindow f;
    f.open(false);
    f.dispatch<actions::workspace::ToggleBranchPicker>();
    ASSERT_TRUE(f.ws().modal().has_value());
    EXPECT_FALSE(f.ws().branch_listing_pending()); // the trust prompt, no listing yet
    // One confirm both grants the trust and carries on with the interrupted action: the picker
    // opens without a second toggle.
    f.dispatch<actions::picker::Confirm>();
    ASSERT_TRUE(f.ws().modal().has_value());
    // The branch picker now: typing a new name offers to create it.
    f.t.type(f.w, "after-trust");
    f.t.run_until_parked();
    f.dispatch<actions::picker::Confirm>();
    // HEAD shows that the second modal was the branch picker, since confirming in it created the
    // branch.
    EXPECT_EQ(f.head(), "after-trust\n");
}

TEST(BranchPicker, CreatesABranchFromTheTrimmedQueryAndIgnoresBlanks) {
    BranchWindow f;
    f.open();
    // Blanks filter nothing: main is listed first, the creation row after it.
    f.choose("   ", 1);
    // The creation row was confirmed with nothing but blanks, and that gives neither a branch nor
    // an error toast.
    EXPECT_TRUE(f.toasts().empty());
    EXPECT_EQ(f.head(), "main\n");

    // No branch matches, so the creation row is the first one and no move down is needed. The
    // blanks on both sides are cut before the name is used.
    f.choose("  newbranch ");
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"Created branch newbranch"}));
    EXPECT_EQ(f.head(), "newbranch\n");
}

TEST(BranchPicker, ABranchCreatedWhileTheWindowClosesIsMadeAndItsResultDropped) {
    BranchWindow f;
    f.open();
    f.dispatch<actions::workspace::ToggleBranchPicker>();
    f.t.type(f.w, "late");
    f.t.run_until_parked();
    // Enter confirms at once and starts the job; the window closes before the job is run.
    f.t.keystrokes(f.w, "enter");
    // The order matters: no run_until_parked stands between Enter and the close, so the job's
    // result arrives when its window is gone.
    f.t.press_close_button(f.w);
    f.t.run_until_parked();
    EXPECT_TRUE(f.app().windows().empty());
    // With no window left there is no toast to read, so the repository itself tells whether the
    // branch was made.
    EXPECT_EQ(f.head(), "late\n");
}

TEST(BranchPicker, ANameThatLooksLikeAnOptionNeverReachesGitAsOne) {
    BranchWindow f;
    // A ref whose short name begins with "-", as update-ref allows.
    git(f.repo, {"update-ref", "refs/heads/-b", "HEAD"});
    f.open();
    // This picks the row of the existing ref, so the name comes from the listing and not from the
    // query. It must be refused there too.
    f.choose("-b");
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"\"-b\" is not a valid branch name"}));
    EXPECT_EQ(f.head(), "main\n");

    // Typed into the query for a new branch or worktree, such a name is refused as well.
    f.choose("--orphan");
    // Only the last toast is compared, as the one from the first refusal may still be in the list.
    EXPECT_EQ(f.toasts().back(), "\"--orphan\" is not a valid branch name");
    EXPECT_EQ(f.head(), "main\n");
}

TEST(BranchPicker, ChecksOutARemoteBranchAsATrackingBranch) {
    BranchWindow f;
    fs::path origin = f.scratch.path() / "origin.git";
    git(f.scratch.path(), {"init", "-q", "--bare", origin.string()});
    git(f.repo, {"remote", "add", "origin", origin.string()});
    // The branch is made, pushed and deleted again, so topic remains only as origin/topic and the
    // checkout has to create the local branch.
    git(f.repo, {"branch", "topic"});
    git(f.repo, {"push", "-q", "origin", "main", "topic"});
    git(f.repo, {"branch", "-D", "topic"});
    git(f.repo, {"fetch", "-q", "origin"});
    // This creates origin/HEAD, which the listing has to leave out.
    git(f.repo, {"remote", "set-head", "origin", "main"});
    // No remote called fork is configured. The listing still carries the ref, with its remote flag
    // false.
    git(f.repo, {"update-ref", "refs/remotes/fork/main", "HEAD"});

    auto listed = kgit::list_branches(f.repo);
    ASSERT_TRUE(listed.has_value());
    std::vector<std::pair<std::string, bool>> names;
    for (const auto& branch : *listed)
        names.emplace_back(branch.name, branch.remote);
    // Sorted because the order of the listing is not what is checked here.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(
        names,
        (std::vector<std::pair<std::string, bool>>{
            {"fork/main", false}, {"main", false}, {"origin/main", true}, {"origin/topic", true}}));

    f.open();
    f.choose("origin/topic");
    // The toast names the row that was picked, while HEAD is on the local branch without the
    // "origin/" prefix.
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"Switched to origin/topic"}));
    EXPECT_EQ(f.head(), "topic\n");
}

// A new worktree opens in a window of its own: this window keeps its folder and its tabs.
TEST(BranchPicker, CreatesAWorktreeBesideTheRepositoryAndOpensItInANewWindow) {
    BranchWindow f;
    std::vector<fs::path> opened;
    // The hook is global and the lambda refers to the local `opened`, so it is cleared at the end
    // of the test.
    worktrees::open_window = [&](const fs::path& p, bool, gui::App&) { opened.push_back(p); };
    f.open();
    // Nothing matches the query, which leaves the two creation rows: the first makes a branch, one
    // move down reaches the one for a worktree.
    f.choose("feature/login", 1);
    fs::path expected = f.repo.parent_path() / "app-feature-login";
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"Worktree created at " + expected.string()}));
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(f.ws().project_root(), f.repo);
    EXPECT_EQ(opened, std::vector<fs::path>{expected});
    // Run inside the new directory, so it reports the worktree's own HEAD.
    EXPECT_EQ(git(expected, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/login\n");
    worktrees::open_window = nullptr;
}

// The picker of the worktree view's "New worktree" button only makes worktrees: Enter on a
// branch makes a worktree for it and never checks it out here.
TEST(BranchPicker, TheNewWorktreePickerNeverSwitchesTheCurrentCheckout) {
    BranchWindow f;
    git(f.repo, {"branch", "topic"});
    std::vector<fs::path> opened;
    worktrees::open_window = [&](const fs::path& p, bool, gui::App&) { opened.push_back(p); };
    f.open();
    f.update([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        ws.toggle_branch_picker_action(win, cx, BranchPickerMode::NewWorktree);
    });
    // The update only starts the listing, so the test waits for the modal, for 20 seconds at most.
    f.t.run_until([&] { return f.ws().modal().has_value(); }, std::chrono::seconds(20));
    ASSERT_TRUE(f.ws().modal().has_value());
    // This mode drops the remote branches and the row that creates a branch here.
    EXPECT_TRUE(f.t.find_text(f.w, "Remote branches").empty());
    EXPECT_TRUE(f.t.find_text(f.w, "Create branch from query\xE2\x80\xA6").empty());
    f.t.type(f.w, "topic");
    f.t.keystrokes(f.w, "enter");
    // Once the hook has been called, the rest of the work is run as well, so that a late checkout
    // in this repository would show in HEAD.
    f.t.run_until([&] { return !opened.empty(); }, std::chrono::seconds(20));
    f.t.run_until_parked();
    EXPECT_EQ(f.head(), "main\n");
    EXPECT_EQ(opened, std::vector<fs::path>{f.repo.parent_path() / "app-topic"});
    EXPECT_EQ(git(f.repo.parent_path() / "app-topic", {"rev-parse", "--abbrev-ref", "HEAD"}),
              "topic\n");
    worktrees::open_window = nullptr;

    // Its rows: local branches no worktree holds, each making a worktree, then the query row.
    std::vector<kgit::Branch> branches = {{"main", std::nullopt, std::nullopt, false, true},
                                          {"topic", std::nullopt, std::nullopt, false, false},
                                          {"origin/x", std::nullopt, std::nullopt, true, false}};
    // No worktrees are passed, yet main is left out because it is the current branch, and origin/x
    // because it is remote. Only topic and the query row remain.
    auto rows = branch_picker_rows({}, branches, gui::Color{}, BranchPickerMode::NewWorktree);
    EXPECT_EQ(rows.choices,
              (std::vector<BranchChoice>{{BranchChoice::Kind::CreateWorktree, "topic"},
                                         {BranchChoice::Kind::CreateWorktree, ""}}));
}

} // namespace
