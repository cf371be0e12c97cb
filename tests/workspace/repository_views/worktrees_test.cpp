// The worktree list: gathering from real repositories, the badges and texts of a row, and the
// view's refresh, selection, events and periodic refresh on the test platform.
#include "workspace/worktrees/worktrees_gather.h"
#include "workspace/worktrees/worktrees_view.h"

#include "../window_fixture.h"
#include "support/git_repo.h"
#include "support/outside_messages.h"
#include "worktrees_driver.h"

#include "config/actions.h"
#include "workspace/repository_view_items.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
using namespace kiv::workspace::worktrees;
using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::init_repo;
using kiv::test::write_file;
namespace fs = std::filesystem;

// Throws when the path does not exist, so it can be used only after the folder has been created.
fs::path canon(const fs::path& p) {
    return fs::canonical(p);
}

TEST(WorktreeGather, ListsWorktreesWithBranchChangesDistanceAndLastCommit) {
    kiv::test::Scratch s;
    fs::path remote = s.path() / "remote.git";
    git(s.path(), {"init", "-q", "--bare", remote.string()});
    fs::path main = init_repo(s.path() / "main");
    write_file(main / "a.txt", "a\n");
    commit_all(main, "first");
    git(main, {"remote", "add", "origin", remote.string()});
    // -u makes the pushed branch the upstream. The next commit is not pushed, which is what puts
    // main one ahead and none behind.
    git(main, {"push", "-q", "-u", "origin", "HEAD"});
    write_file(main / "a.txt", "b\n");
    commit_all(main, "second subject");
    // An untracked file, created after the last commit: it alone makes up the one change counted
    // for main.
    write_file(main / "dirty.txt", "x\n");
    // The new branch starts at the second commit, clean and without an upstream.
    git(main, {"worktree", "add", "-q", "-b", "feature", (s.path() / "feat").string()});
    // Detached at the first commit, so this row has no branch and is told apart by its commit.
    git(main, {"worktree", "add", "-q", "--detach", (s.path() / "loose").string(), "HEAD~1"});

    // The repository is asked through main while the window's folder is feat; the current flag has
    // to follow the second argument, not the first.
    auto rows = gather(main, s.path() / "feat", {}, false);
    ASSERT_TRUE(rows) << rows.error().message();
    // The rows are addressed by index from here on: the main worktree first, then the added ones
    // in the order in which they were created.
    ASSERT_EQ(rows->size(), 3u);
    const WorktreeInfo& m = (*rows)[0];
    EXPECT_EQ(m.path, canon(main));
    EXPECT_EQ(m.name, "main");
    EXPECT_TRUE(m.main);
    EXPECT_FALSE(m.current);
    // The count is optional: 0 means that git found no changes, while an empty value means that
    // the number is not known.
    EXPECT_EQ(m.changed, std::optional<std::size_t>(1));
    EXPECT_EQ(m.ahead, 1u);
    EXPECT_EQ(m.behind, 0u);
    EXPECT_EQ(m.subject, "second subject");
    EXPECT_FALSE(m.age.empty());
    EXPECT_FALSE(m.request);

    const WorktreeInfo& f = (*rows)[1];
    EXPECT_EQ(f.branch, std::optional<std::string>("feature"));
    EXPECT_TRUE(f.current);
    EXPECT_EQ(f.changed, std::optional<std::size_t>(0));
    EXPECT_EQ(f.ahead, 0u); // no upstream: zeros

    const WorktreeInfo& d = (*rows)[2];
    EXPECT_FALSE(d.branch);
    std::string first = git(main, {"rev-parse", "HEAD~1"});
    // The head is shortened to 8 characters; cutting the output of rev-parse also removes its line
    // break.
    EXPECT_EQ(d.head, first.substr(0, 8));
}

TEST(WorktreeGather, FailsOutsideARepositoryAndForAnEmptyPath) {
    kiv::test::Scratch s;
    fs::create_directories(s.path() / "plain");
    auto outside = gather(s.path() / "plain", s.path() / "plain", {}, true);
    // An error can be read only from a failed result, hence ASSERT before the message is compared.
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), "not a git repository");
    // An empty path must not fall back to the process's working directory (this test's build
    // folder sits inside a repository).
    auto empty = gather(fs::path(), fs::path(), {}, true);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "not a git repository");
}

TEST(WorktreeGather, LooksTheHostUpWithoutTheRepositorysSshCommandEvenWhenTrusted) {
    kiv::test::Scratch s;
    fs::path repo = init_repo(s.path() / "r");
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    // The host is an alias that only ssh can turn into a real name, so gathering has to ask ssh
    // about it.
    git(repo, {"remote", "add", "origin", "git@worktrees-alias:o/r.git"});
    const fs::path ran = s.path() / "repository-ssh-ran";
    // Each of the two scripts leaves a file of its own when it runs, so the test can tell which of
    // them was started.
    kiv::test::write_script(s.path() / "repo-ssh", "touch '" + ran.string() + "'\n");
    git(repo, {"config", "core.sshCommand", (s.path() / "repo-ssh").string()});
    // Stands in for ssh and answers with a hostname line, the form in which ssh prints its
    // resolved configuration.
    const fs::path looked = s.path() / "ssh-ran";
    kiv::test::write_script(s.path() / "ssh", "touch '" + looked.string() +
                                                  "'\nprintf 'hostname github.example\\n'\n");
    // In git's own order core.sshCommand comes before GIT_SSH, so only a lookup that sets the
    // repository's value aside reaches this script.
    kiv::test::ScopedEnv ssh("GIT_SSH", (s.path() / "ssh").string());
    // GIT_SSH_COMMAND outranks both, so a value inherited from the machine would hide what is
    // tested here.
    kiv::test::ScopedEnv no_command("GIT_SSH_COMMAND", std::nullopt);

    auto rows = gather(repo, repo, {}, true);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_TRUE(fs::exists(looked)) << "the host is looked up as pull and push would reach it";
    EXPECT_FALSE(fs::exists(ran)) << "the repository's ssh command ran";
}

// A git that refuses to list the worktrees (and runs everything else) with a reason and a hint.
void refuse_worktree_listing(const fs::path& bin) {
    // The arguments are padded with a space on both sides so that the pattern matches the whole
    // words worktree list wherever they stand. Everything else is passed on by exec with its
    // arguments and exit code intact.
    kiv::test::write_script(bin / "git",
                            "case \" $* \" in\n  *' worktree list '*)\n"
                            "    printf 'fatal: bad worktree list\\nhint: try prune\\n' >&2\n"
                            "    exit 128 ;;\nesac\nexec /usr/bin/git \"$@\"\n");
}

TEST(WorktreeGather, AFailedListingSaysWhyInsteadOfNoWorktrees) {
    kiv::test::Scratch s;
    fs::path repo = init_repo(s.path() / "r");
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    refuse_worktree_listing(s.path() / "bin");
    // The folder with the script comes first so that it is found before the real git. The
    // repository was created before this, with the normal path.
    kiv::test::ScopedEnv path("PATH", (s.path() / "bin").string() + ":/usr/bin:/bin");
    auto rows = gather(repo, repo, {}, true);
    ASSERT_FALSE(rows);
    // The message holds the command, then both lines of git's error output without the final line
    // break. Shortening it for display is left to the view.
    EXPECT_EQ(rows.error().message(),
              "git worktree list --porcelain: fatal: bad worktree list\nhint: try prune");
}

TEST(WorktreeRow, BadgesAndDetailLine) {
    WorktreeInfo row;
    row.path = "/w/x";
    row.current = true;
    row.main = true;
    // Zero changes is a known count and gives no badge; the reset further down makes the count
    // unknown, which does give one.
    row.changed = 0;
    EXPECT_EQ(badges(row), (std::vector<Badge>{{"current", &kiv::theme::Theme::text_accent},
                                               {"main", &kiv::theme::Theme::text_muted}}));
    row.current = row.main = false;
    row.changed.reset();
    row.ahead = 3;
    kiv::requests::gh::PrBrief pr;
    pr.reference = "#7";
    pr.title = "Fix it";
    pr.reviewDecision = "APPROVED";
    // The request is approved and a draft at once: the draft state wins, and the approval shows
    // only after it is lifted.
    pr.isDraft = true;
    row.request = pr;
    row.age = "2 days ago";
    auto b = badges(row);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].text, "changes unknown");
    // Being ahead on one side is enough to show both numbers, including the zero.
    EXPECT_EQ(b[1].text, "↑3 ↓0");
    EXPECT_EQ(b[2].text, "#7 · Draft");
    EXPECT_EQ(detail_line(row), "Fix it · 2 days ago · /w/x");
    row.request->isDraft = false;
    EXPECT_EQ(badges(row)[2], (Badge{"#7 · Approved", &kiv::theme::Theme::success}));
    // The decision is matched in upper case only; in any other spelling the badge falls back to
    // the bare number.
    row.request->reviewDecision = "approved";
    EXPECT_EQ(badges(row)[2], (Badge{"#7", &kiv::theme::Theme::info}));
    row.request.reset();
    row.subject = "s";
    // Without a request the age comes first and the subject after it, whereas a request puts its
    // title in front of the age.
    EXPECT_EQ(detail_line(row), "2 days ago · s · /w/x");
    // With no age the subject is left out too, and only the path remains.
    row.age.clear();
    EXPECT_EQ(detail_line(row), "/w/x");
    EXPECT_EQ(summary_text(1, false, std::nullopt), "1 worktree");
    // Rows that are already there are counted even during a load; Loading… appears only while
    // there are none.
    EXPECT_EQ(summary_text(2, true, std::nullopt), "2 worktrees");
    EXPECT_EQ(summary_text(0, true, std::nullopt), "Loading…");
    EXPECT_EQ(summary_text(0, false, std::string("not a git repository")), "not a git repository");
}

// A repository with a second worktree, a window on the main one.
struct WorktreeWindow : kiv::test::WorkspaceWindow {
    kiv::test::Scratch s;
    fs::path main, feat;
    WorktreeWindow() {
        main = canon(init_repo(s.path() / "main"));
        write_file(main / "a.txt", "a\n");
        commit_all(main, "first");
        feat = s.path() / "feat";
        git(main, {"worktree", "add", "-q", "-b", "feature", feat.string()});
        // The path can be made canonical only now that git has created the folder. It is compared
        // with what the view reports.
        feat = canon(feat);
        // Opened last, when both worktrees exist.
        open(main);
    }
    // Searches the tabs of all panes and gives nullopt as long as the toggle has not opened the
    // view; read() and settle() both need it open.
    std::optional<gui::Entity<WorktreeView>> view() {
        for (const auto& pane : ws().root().panes())
            for (const auto& tab : pane.read(app()).items)
                if (auto v = tab.item.as<WorktreeView>())
                    return v;
        return std::nullopt;
    }
    const WorktreeView& read() { return view()->read(app()); }
    // Runs the gathers to the end (they run git on the test thread's pool).
    void settle() {
        // The gathers take real time, so this waits for the view's own count of them to fall to
        // zero, for at most 20 seconds, and then runs what their results have queued.
        t.run_until([&] { return WorktreeViewDriver::gathers_running(read()) == 0; },
                    std::chrono::seconds(20));
        t.run_until_parked();
    }
};

TEST(WorktreeViewWindow, OpensOnceListsRowsAndSwitchesTheWindow) {
    WorktreeWindow f;
    f.dispatch<kiv::actions::workspace::ToggleWorktrees>();
    ASSERT_TRUE(f.view());
    f.settle();
    ASSERT_EQ(f.read().worktrees().size(), 2u);
    EXPECT_TRUE(f.read().worktrees()[0].current);
    // The selection starts on the worktree the window is on, which here is the first row.
    EXPECT_EQ(f.read().selected(), 0u);
    EXPECT_FALSE(f.t.find_text(f.w, "2 worktrees").empty());
    EXPECT_FALSE(f.t.find_text(f.w, "current").empty());

    // A second toggle reuses the tab.
    f.dispatch<kiv::actions::workspace::ToggleWorktrees>();
    f.settle();
    EXPECT_EQ(f.ws().active_pane().read(f.app()).items.size(), 1u);

    gui::FocusHandle focus = f.read().focus_handle();
    // The keys below are handled by the list, so it has to hold the focus first.
    f.update([&](Workspace&, gui::Window& win, gui::Context<Workspace>&) { focus.focus(win); });
    f.t.keystrokes(f.w, "down");
    f.t.run_until_parked();
    EXPECT_EQ(f.read().selected(), 1u);
    f.t.keystrokes(f.w, "down"); // no wrap-around
    f.t.run_until_parked();
    EXPECT_EQ(f.read().selected(), 1u);
    f.t.keystrokes(f.w, "enter");
    f.t.run_until_parked();
    // Enter moves this same window to the selected worktree.
    EXPECT_EQ(f.ws().project_root(), std::optional<fs::path>(f.feat));
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Switched to " + f.feat.string()});
    // The worktree shares the trusted repository's git directory: trusted exactly.
    EXPECT_FALSE(f.ws().trust_scope().required);
    EXPECT_TRUE(f.ws().trust_scope().exact);
    // The root change refreshes the view; the current flag follows the window.
    f.settle();
    EXPECT_TRUE(f.read().worktrees()[1].current);
    // The selection stays on feat through the refresh, which is now also the current row.
    EXPECT_EQ(f.read().selected(), 1u);
}

TEST(WorktreeViewWindow, TrustCarriesOverOnlyToWorktreesOfTheSameRepository) {
    WorktreeWindow f;
    fs::path other = canon(init_repo(f.s.path() / "other"));
    write_file(other / "b.txt", "b\n");
    commit_all(other, "other");
    // No view is opened: the answer comes from the workspace alone. feat shares its git directory
    // with the trusted main repository.
    EXPECT_TRUE(f.ws().trusts_worktree(f.feat));
    EXPECT_FALSE(f.ws().trusts_worktree(other));
    // The folder around both repositories is no worktree of either, and being a parent of a
    // trusted one does not help it.
    EXPECT_FALSE(f.ws().trusts_worktree(f.s.path()));
}

TEST(WorktreeViewWindow, StaleResultsAreDroppedAndAFailureKeepsTheRows) {
    WorktreeWindow f;
    f.dispatch<kiv::actions::workspace::ToggleWorktrees>();
    f.settle();
    auto v = *f.view();
    // A copy, not a reference, so it still holds the old rows after apply has been called.
    auto rows = f.read().worktrees();
    v.update(f.app(), [&](WorktreeView& w, gui::Context<WorktreeView>& c) {
        WorktreeViewDriver::select(w, 1);
        // Each refresh carries the generation it started with, and apply accepts a result only if
        // that is still the latest one.
        const std::uint64_t old = WorktreeViewDriver::generation(w);
        WorktreeViewDriver::generation(w) += 1; // a newer refresh started
        WorktreeViewDriver::set_loading(w, true);
        // An outdated result changes nothing at all: the rows stay, and loading stays true because
        // the newer refresh is still under way.
        w.apply(old, std::vector<WorktreeInfo>{}, c);
        EXPECT_EQ(w.worktrees(), rows);
        EXPECT_TRUE(w.loading());
        // The generation fits this time, so the failure is taken: it sets the error but leaves the
        // rows and the selection as they were.
        w.apply(WorktreeViewDriver::generation(w), kiv::fail("no worktrees found"), c);
        EXPECT_EQ(w.worktrees(), rows);
        EXPECT_EQ(w.selected(), 1u);
        EXPECT_EQ(w.error(), std::optional<std::string>("no worktrees found"));
        // A successful result keeps the selected worktree by path, even at another index.
        std::vector<WorktreeInfo> reordered = {rows[1], rows[0]};
        // Row 1 was selected, and its worktree now stands first, so the selection moves to index
        // 0. Raising the generation in the call makes this result the latest one.
        w.apply(++WorktreeViewDriver::generation(w), reordered, c);
        EXPECT_EQ(w.selected(), 0u);
        EXPECT_FALSE(w.error());
    });
}

// The header shows git's reason, without the command line and the hint.
TEST(WorktreeViewWindow, AFailedListingShowsGitsReasonInTheHeader) {
    WorktreeWindow f;
    refuse_worktree_listing(f.s.path() / "bin");
    // Set after the window has been built, because building it adds a worktree with the real git,
    // and before the toggle, which starts the listing.
    kiv::test::ScopedEnv path("PATH", (f.s.path() / "bin").string() + ":/usr/bin:/bin");
    f.dispatch<kiv::actions::workspace::ToggleWorktrees>();
    ASSERT_TRUE(f.view());
    f.settle();
    EXPECT_EQ(f.read().error(), std::optional<std::string>("fatal: bad worktree list"));
    EXPECT_FALSE(f.t.find_text(f.w, "fatal: bad worktree list").empty());
    EXPECT_TRUE(f.t.find_text(f.w, "no worktrees found").empty());
    // The command in front of the reason must not be on the screen either.
    EXPECT_TRUE(f.t.find_text(f.w, "git worktree list").empty());
}

// A listing that fails with a whole file's worth of error shows one bounded line of it.
TEST(WorktreeViewWindow, AnOversizedListingErrorShowsOneBoundedLine) {
    WorktreeWindow f;
    f.dispatch<kiv::actions::workspace::ToggleWorktrees>();
    f.settle();
    // Each shape of message is fed straight to apply under the current generation, so it is
    // accepted without running git.
    for (const auto& [shape, answer] : kiv::test::outside_messages("fatal: ")) {
        SCOPED_TRACE(shape);
        f.view()->update(f.app(), [&](WorktreeView& w, gui::Context<WorktreeView>& c) {
            w.apply(WorktreeViewDriver::generation(w),
                    kiv::fail("git worktree list --porcelain: " + answer), c);
        });
        f.t.run_until_parked();
        ASSERT_TRUE(f.read().error());
        kiv::test::expect_one_bounded_line(*f.read().error(), "fatal: ");
        // The start of the shortened error also has to be drawn, not just stored. Twenty
        // characters are enough to recognise it even if the pane cuts the rest.
        EXPECT_FALSE(f.t.find_text(f.w, f.read().error()->substr(0, 20)).empty());
    }
}

TEST(WorktreeViewWindow, PeriodicRefreshSkipsATickWhileAGatherRuns) {
    WorktreeWindow f;
    f.dispatch<kiv::actions::workspace::ToggleWorktrees>();
    f.settle();
    auto v = *f.view();
    const std::uint64_t before = WorktreeViewDriver::generation(f.read());
    // One period must start exactly one refresh, and each refresh raises the generation by one.
    f.t.advance_time(REFRESH_PERIOD);
    f.settle();
    EXPECT_EQ(WorktreeViewDriver::generation(f.read()), before + 1);
    // A gather still running: the tick starts nothing new.
    v.update(f.app(), [](WorktreeView& w, gui::Context<WorktreeView>&) {
        // Adds to the count without starting anything, which looks to the timer like a gather that
        // has not finished.
        ++WorktreeViewDriver::gathers_running(w);
    });
    f.t.advance_time(REFRESH_PERIOD);
    // settle() would not do here: it waits for the count to reach zero, which cannot happen while
    // it is raised by hand.
    f.t.run_until_parked();
    EXPECT_EQ(WorktreeViewDriver::generation(f.read()), before + 1);
    v.update(f.app(), [](WorktreeView& w, gui::Context<WorktreeView>&) {
        // Takes back the extra count, so that the view is left with the number of gathers that
        // really run.
        --WorktreeViewDriver::gathers_running(w);
    });
}

TEST(WorktreeViewWindow, CommandClickOpensAWindowAndADoubleClickSwitches) {
    WorktreeWindow f;
    std::vector<fs::path> opened;
    // A hook for the whole program, replaced here to record the path instead of opening a real
    // window. The lambda refers to a local list, so it is taken out again at the end.
    worktrees::open_window = [&](const fs::path& p, bool trusted, gui::App&) {
        EXPECT_TRUE(trusted);
        opened.push_back(p);
    };
    f.dispatch<kiv::actions::workspace::ToggleWorktrees>();
    f.settle();
    // The branch name is drawn in the second row, so its position serves as a place to click on
    // that row.
    auto row = f.t.find_text(f.w, "feature");
    ASSERT_FALSE(row.empty());
    gui::Modifiers cmd;
    cmd.control = true;
    f.t.click(f.w, row.front().bounds.center(), cmd);
    f.t.run_until_parked();
    EXPECT_EQ(opened, std::vector<fs::path>{f.feat});
    // The click with the modifier opens the worktree elsewhere and leaves this window on main.
    EXPECT_EQ(f.ws().project_root(), std::optional<fs::path>(f.main));
    // Two plain clicks at the same spot with no time passing on the test clock in between count as
    // a double click.
    f.t.click(f.w, row.front().bounds.center());
    f.t.click(f.w, row.front().bounds.center());
    f.t.run_until_parked();
    EXPECT_EQ(f.ws().project_root(), std::optional<fs::path>(f.feat));
    worktrees::open_window = nullptr;
}

TEST(WorktreeViewWindow, DeletingTheSourceMovesItToItsParentAndRefreshes) {
    WorktreeWindow f;
    f.dispatch<kiv::actions::workspace::ToggleWorktrees>();
    f.settle();
    auto v = *f.view();
    v.update(f.app(), [&](WorktreeView& w, gui::Context<WorktreeView>& c) {
        const std::uint64_t before = WorktreeViewDriver::generation(w);
        // nullopt as the new place means that the folder is gone, so the view falls back to its
        // parent.
        w.relocate_source(f.main, std::nullopt, c);
        EXPECT_EQ(w.source(), f.main.parent_path());
        EXPECT_EQ(w.repo_root(), f.main.parent_path());
        // The old rows belong to the deleted folder and are removed at once. With none left and a
        // refresh running, the summary reads Loading… instead of a count.
        EXPECT_TRUE(w.worktrees().empty());
        EXPECT_EQ(summary_text(w.worktrees().size(), w.loading(), w.error()), "Loading…");
        // Moving the source starts exactly one refresh; the call for an unrelated path below must
        // not add another.
        EXPECT_EQ(WorktreeViewDriver::generation(w), before + 1);
        // Unrelated paths change nothing.
        w.relocate_source(f.s.path() / "elsewhere", std::nullopt, c);
        EXPECT_EQ(WorktreeViewDriver::generation(w), before + 1);
    });
    // Lets the refresh started above finish before the window and its folder are taken down.
    f.settle();
}

TEST(WorktreeViewWindow, OutsideARepositoryTheToggleOnlyToasts) {
    // The plain window is used because the worktree fixture would always open a repository.
    kiv::test::WorkspaceWindow f;
    kiv::test::Scratch s;
    fs::create_directories(s.path() / "plain");
    f.open(s.path() / "plain");
    f.dispatch<kiv::actions::workspace::ToggleWorktrees>();
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Not a git repository"});
    // The toggle stops before a tab is created, so the pane stays empty.
    EXPECT_TRUE(f.ws().active_pane().read(f.app()).items.empty());
}

// A third of the window: the header keeps "Worktrees" and "New worktree" on one line each, and a
// row's long branch ends in an ellipsis inside the row instead of running past its edge.
TEST(WorktreeViewWindow, ANarrowPaneKeepsTheHeaderAndTheRowsWithinTheirColumn) {
    WorktreeWindow f;
    // Created before the view is opened, so that its first listing already holds three rows.
    git(f.main, {"worktree", "add", "-q", "-b", "a-branch-with-a-rather-long-name-for-a-row",
                 (f.s.path() / "long-named-worktree-folder").string()});
    f.dispatch<kiv::actions::workspace::ToggleWorktrees>();
    f.settle();
    // Splits the window into three columns, which leaves the view about a third of the width.
    f.dispatch<kiv::actions::pane::LayoutColumns3>();
    f.settle();
    ASSERT_EQ(f.read().worktrees().size(), 3u);
    // "Worktrees" is the tab's title and the header's; a word broken over two lines is found
    // nowhere whole.
    for (const auto& [text, count] :
         {std::pair<const char*, std::size_t>{"Worktrees", 2}, {"New worktree", 1}}) {
        // The counts rule out a wrapped word, and the height limit rules out a phrase that is
        // found whole but runs over two lines.
        const auto hits = f.t.find_text(f.w, text);
        EXPECT_EQ(hits.size(), count) << text;
        for (const auto& hit : hits)
            EXPECT_LT(hit.bounds.size.height, 24.f) << text << " on one line";
    }
    std::optional<gui::Rect> branch, detail;
    // Looks at the box of the element that holds the text, not at the text itself, because a
    // branch name that is cut off may still be stored at full length.
    for (const auto& p : f.t.scene(f.w).primitives())
        if (const auto* run = p.as<gui::GlyphRun>(); run && run->element_box) {
            // Only the start of the name is compared, since an ellipsis may replace the rest. The
            // detail line is known by its subject: all three worktrees are on the same commit, so
            // whichever row comes last will do.
            if (run->text.starts_with("a-branch-with"))
                branch = run->element_box;
            else if (run->text.find(" \u00b7 first \u00b7 ") != std::string::npos)
                detail = run->element_box;
        }
    // Both boxes have to be found before they are read; a missing one would leave nothing to
    // compare.
    ASSERT_TRUE(branch);
    ASSERT_TRUE(detail);
    // A detail line ("… · first · path") is as wide as the rows' text column.
    EXPECT_LE(branch->right(), detail->right() + 0.5f);
}

} // namespace
