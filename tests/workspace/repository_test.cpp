/*
 * Exercises repository lookup, refreshing and review baselines against temporary git repositories.
 * A refresh starts from a folder and its trust scope: read_repository() gathers the facts into a
 * RefreshResult, and git_summary() condenses that into what can be shown. The summary cases need
 * no repository, since they build the result by hand. Baselines are marked and cleared either
 * through tasks started on the test app, whose results can be taken once run_until_parked() has
 * run them, or by direct calls that block the calling thread.
 */
#include "workspace/services/repository.h"

#include "workspace/workspace.h"
#include "workspace/services/trust.h"

#include "support/git_repo.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;

// Declaration order matters: repo is created inside scratch, so scratch must come first, and it is
// also destroyed last. The repository path is normalized so that it compares equal to the paths
// the lookups return.
struct Fixture {
    kiv::test::Scratch scratch;
    fs::path repo = normalize(kiv::test::init_repo(scratch.path() / "repo"));
    gui::TestApp t;
};

TEST(RepositoryRefresh, FindsTheWorkTreeWithoutRunningGit) {
    Fixture f;
    fs::create_directories(f.repo / "a" / "b");
    kiv::test::write_file(f.repo / "a.txt", "a");
    // The worktree command below needs a commit to start its new branch from.
    kiv::test::commit_all(f.repo, "first");
    fs::path linked = f.scratch.path() / "linked";
    kiv::test::git(f.repo, {"worktree", "add", "-q", "-b", "side", linked.string()});
    fs::create_directories(f.scratch.path() / "plain" / ".git"); // no HEAD: not a repository
    EXPECT_EQ(find_work_tree(f.repo), std::optional<fs::path>(f.repo));
    EXPECT_EQ(find_work_tree(f.repo / "a" / "b"), std::optional<fs::path>(f.repo));
    EXPECT_EQ(find_work_tree(linked), std::optional<fs::path>(normalize(linked)));
    EXPECT_FALSE(find_work_tree(f.scratch.path() / "plain"));
    // The repository lies below this folder: the lookup climbs to parents and does not search
    // downwards.
    EXPECT_FALSE(find_work_tree(f.scratch.path()));
}

TEST(RepositoryRefresh, ReadsAnyRepositoryThroughTheHardenedReads) {
    Fixture f;
    kiv::test::write_file(f.repo / "sub" / "a.txt", "a");
    kiv::test::commit_all(f.repo, "first");
    kiv::test::write_file(f.repo / "sub" / "a.txt", "changed");
    kiv::test::git(f.repo, {"remote", "add", "origin", "https://gitlab.example.com/t/p.git"});

    RefreshResult none =
        read_repository({f.scratch.path(), scope_for_new_window(f.scratch.path())});
    EXPECT_FALSE(none.repo);
    // No folder at all gives the same empty answer as a folder outside a repository.
    EXPECT_FALSE(read_repository({std::nullopt, {}}).repo);

    RefreshResult read = read_repository({f.repo, scope_for_new_window(f.repo)});
    ASSERT_TRUE(read.repo);
    EXPECT_TRUE(read.facts_read);
    EXPECT_EQ(read.repo->root, f.repo);
    EXPECT_EQ(read.repo->branch, std::optional<std::string>("main"));
    EXPECT_EQ(read.repo->changes.size(), 1u);
    EXPECT_EQ(read.forge,
              std::optional<kiv::requests::forge::Kind>(kiv::requests::forge::Kind::GitLab));

    // The folder inside the repository is trusted, the repository around it is not: the
    // hardened reads still run, but the forge is only guessed from the remote's address.
    RefreshResult untrusted =
        read_repository({f.repo / "sub", scope_for_new_window(f.repo / "sub")});
    ASSERT_TRUE(untrusted.repo);
    EXPECT_TRUE(untrusted.facts_read);
    EXPECT_EQ(untrusted.repo->root, f.repo);
    EXPECT_EQ(git_summary(untrusted).branch, std::optional<std::string>("main"));
}

TEST(RepositoryRefresh, Summary) {
    // Starts from a repository on main with its facts read, lets edit change the repository or the
    // whole result, and returns the summary, so a case states just its differences.
    auto result = [](auto edit) {
        RefreshResult r;
        r.repo.emplace();
        r.repo->root = "/r";
        r.repo->head = "1a2b3c4";
        r.repo->branch = "main";
        r.facts_read = true;
        edit(*r.repo, r);
        return git_summary(r);
    };
    // Without a branch the summary falls back to the head, in parentheses.
    auto detached = result([](kiv::git::RepoInfo& i, RefreshResult&) {
        i.branch.reset();
        i.detached = true;
    });
    EXPECT_EQ(detached.branch, std::optional<std::string>("(1a2b3c4)"));
    auto counted = result([](kiv::git::RepoInfo& i, RefreshResult& r) {
        i.ahead = 1;
        i.behind = 3;
        i.changes = {{'M', "a"}, {'?', "b"}};
        i.status_known = true;
        // The worktree's name comes from the last part of its path: /w/feature gives "feature",
        // although its branch is "f".
        i.worktrees = {{"/r", "", "main", false, true}, {"/w/feature", "", "f", true, false}};
        r.forge = kiv::requests::forge::Kind::GitLab;
    });
    EXPECT_EQ(counted.branch, std::optional<std::string>("main"));
    EXPECT_EQ(counted.worktree, std::optional<std::string>("feature"));
    EXPECT_EQ(counted.ahead, 1u);
    EXPECT_EQ(counted.behind, 3u);
    EXPECT_EQ(counted.changed, 2u);
    EXPECT_TRUE(counted.status_available);
    EXPECT_EQ(counted.forge,
              std::optional<kiv::requests::forge::Kind>(kiv::requests::forge::Kind::GitLab));
    auto single = result([](kiv::git::RepoInfo& i, RefreshResult&) {
        i.worktrees = {{"/r", "", "main", true, true}};
    });
    EXPECT_FALSE(single.worktree);
    EXPECT_EQ(single.forge, std::nullopt);
    EXPECT_FALSE(git_summary(RefreshResult{}).branch);
}

TEST(ReviewBaseline, MarkAndClearRunInTheBackground) {
    Fixture f;
    kiv::test::write_file(f.repo / "a.txt", "a");
    kiv::test::commit_all(f.repo, "first");
    kiv::test::write_file(f.repo / "b.txt", "untracked");
    auto first = start_mark_baseline(f.t.app(), f.repo);
    auto second = start_mark_baseline(f.t.app(), f.repo);
    EXPECT_FALSE(first.try_take()) << "nothing runs on the calling thread";
    f.t.run_until_parked();
    // try_take() yields nothing until the task has finished; the inner result then tells success
    // from failure, hence the double check.
    auto a = first.try_take(), b = second.try_take();
    ASSERT_TRUE(a && *a) << (a && !*a ? a->error().alternate() : "");
    ASSERT_TRUE(b && *b);
    // The second mark replaced the first, so the stored baseline is the id from b.
    EXPECT_EQ(kiv::git::baseline(f.repo), std::optional<std::string>(**b));
    EXPECT_EQ(baseline_marked_message(**b), "Review baseline marked at " + (**b).substr(0, 7));
    // The user's index is untouched: the untracked file is still untracked.
    EXPECT_NE(kiv::test::git(f.repo, {"status", "--porcelain"}).find("?? b.txt"),
              std::string::npos);

    auto cleared = start_clear_baseline(f.t.app(), f.repo);
    f.t.run_until_parked();
    auto c = cleared.try_take();
    ASSERT_TRUE(c && *c);
    EXPECT_FALSE(kiv::git::baseline(f.repo));
}

TEST(ReviewBaseline, ClearingGivesUpOnAHangingHook) {
    Fixture f;
    kiv::test::write_file(f.repo / "a.txt", "a");
    kiv::test::commit_all(f.repo, "first");
    ASSERT_TRUE(kiv::git::mark_baseline(f.repo));
    // The hook is installed after marking, since it would hold up that ref update too. It sleeps
    // 30 s, so finishing in under 10 s shows that the 300 ms deadline ended the wait.
    kiv::test::write_script(f.scratch.path() / "hooks" / "reference-transaction", "sleep 30\n");
    kiv::test::git(f.repo, {"config", "core.hooksPath", (f.scratch.path() / "hooks").string()});
    auto started = std::chrono::steady_clock::now();
    kiv::Status cleared = clear_baseline_with_deadline(f.repo, std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().alternate(),
              "git update-ref -d refs/kiv/baseline: no answer after 300 ms");
}

TEST(ReviewBaseline, MarksAtTheSameTimeUseTheirOwnIndexes) {
    Fixture f;
    for (int i = 0; i < 40; ++i)
        kiv::test::write_file(f.repo / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
    kiv::test::commit_all(f.repo, "first");
    kiv::test::write_file(f.repo / "new.txt", "new");
    // Sized up front so the threads' references to its elements stay valid, and filled with
    // failures so that a mark that did not run fails the test.
    std::vector<kiv::Result<std::string>> marks(4, kiv::fail("not run"));
    std::vector<std::thread> threads;
    for (auto& m : marks)
        threads.emplace_back([&m, &f] { m = kiv::git::mark_baseline(f.repo); });
    for (auto& t : threads)
        t.join();
    std::optional<std::string> tree;
    for (auto& m : marks) {
        ASSERT_TRUE(m) << m.error().alternate();
        // Compares trees rather than the marks' own ids, since commits of the same content can
        // still differ, for example in their time.
        std::string t = kiv::test::git(f.repo, {"rev-parse", *m + "^{tree}"});
        if (tree) {
            EXPECT_EQ(t, *tree) << "every mark saw the whole working tree";
        }
        tree = t;
    }
    EXPECT_NE(kiv::test::git(f.repo, {"ls-tree", "--name-only", *marks[0]}).find("new.txt"),
              std::string::npos);
    // The exact match shows that new.txt, though present in the first mark's tree, is still
    // untracked in the repository's own index.
    EXPECT_EQ(kiv::test::git(f.repo, {"status", "--porcelain"}), "?? new.txt\n");
    for (const auto& entry : fs::directory_iterator(f.repo / ".git"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("kiv-index-"))
            << entry.path() << " left behind";
}

} // namespace
