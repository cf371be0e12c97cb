#include "base/strings.h"
#include "git/command.h"
#include "git/diff.h"
#include "git/baseline.h"
#include "git/blobs.h"
#include "git/checkout.h"
#include "git/history.h"
#include "git/locks.h"
#include "git/repository.h"
#include "git/run.h"
#include "git/status.h"
#include "git/worktrees.h"
#include "git/remote.h"
#include "git/repo_facts.h"
#include "support/git_repo.h"
#include "sys/process.h"

#include <gtest/gtest.h>
#include <functional>
#include <thread>

namespace kiv::git {
namespace {

namespace fs = std::filesystem;
using test::commit_all;
using test::git;
using test::init_repo;
using test::Scratch;
using test::write_file;

fs::path committed_repo(const Scratch& scratch) {
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    return repo;
}

TEST(Toplevel, outside_inside_and_through_a_symlink) {
    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    fs::create_directories(repo / "sub");
    fs::create_directories(scratch.path() / "plain");
    fs::create_directory_symlink(repo, scratch.path() / "alias");
    EXPECT_EQ(toplevel(scratch.path() / "plain"), std::nullopt);
    EXPECT_EQ(toplevel(repo / "sub"), repo);
    EXPECT_EQ(toplevel(scratch.path() / "alias" / "sub"), repo);
}

// `locate` answers what the four queries it replaces answer, asked one by one from the top level.
TEST(Locate, matches_the_queries_one_by_one) {
    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    fs::create_directories(repo / "sub");
    fs::create_directory_symlink(repo, scratch.path() / "alias");
    fs::path unborn = init_repo(scratch.path() / "unborn");
    fs::path detached = init_repo(scratch.path() / "detached");
    write_file(detached / "a.txt", "a\n");
    commit_all(detached, "first");
    git(detached, {"checkout", "-q", "--detach"});
    fs::path dangling = init_repo(scratch.path() / "dangling");
    write_file(dangling / "a.txt", "a\n");
    commit_all(dangling, "first");
    git(dangling, {"symbolic-ref", "HEAD", "refs/heads/nowhere"});
    fs::path linked = scratch.path() / "linked";
    git(repo, {"worktree", "add", "-q", "--detach", linked.string()});
    fs::path bare = scratch.path() / "bare.git";
    git(scratch.path(), {"init", "-q", "--bare", bare.string()});
    fs::create_directories(scratch.path() / "plain");

    auto one_by_one = [](const fs::path& dir) {
        auto or_none = [](Result<std::string> out) {
            return out ? std::optional<std::string>(std::move(*out)) : std::nullopt;
        };
        Location out;
        out.toplevel = toplevel(dir);
        const fs::path cwd = out.toplevel.value_or(dir);
        if (auto git_dir = run(cwd, {"rev-parse", "--absolute-git-dir"}))
            out.git_dir = fs::path(std::string(trim(*git_dir)));
        out.head = or_none(run(cwd, {"rev-parse", "--verify", "HEAD"}));
        out.branch = or_none(run(cwd, {"symbolic-ref", "--quiet", "HEAD"}));
        return out;
    };
    struct Case {
        const char* name;
        fs::path dir;
        bool head;
        bool branch;
    };
    const Case cases[] = {
        {"branch", repo, true, true},
        {"subdirectory through a symlink", scratch.path() / "alias" / "sub", true, true},
        {"unborn branch", unborn, false, true},
        {"detached HEAD", detached, true, false},
        {"HEAD on a missing branch", dangling, false, true},
        {"linked work tree", linked, true, false},
        {"bare repository", bare, false, true},
        {"outside a repository", scratch.path() / "plain", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Location expected = one_by_one(c.dir);
        const Location found = locate(c.dir);
        EXPECT_EQ(found.toplevel, expected.toplevel);
        EXPECT_EQ(found.git_dir, expected.git_dir);
        EXPECT_EQ(found.head, expected.head);
        EXPECT_EQ(found.branch, expected.branch);
        EXPECT_EQ(found.head.has_value(), c.head);
        EXPECT_EQ(found.branch.has_value(), c.branch);
        EXPECT_EQ(read_head(c.dir), std::pair(expected.head, expected.branch));
    }
}

TEST(ShowFiles, head_and_revisions) {
    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    write_file(repo / "new.txt", "only here\n");
    EXPECT_EQ(show_head(repo, "a.txt"), std::optional<std::string>("a\n"));
    EXPECT_EQ(show_head(repo, "new.txt"), std::nullopt);
    std::string head(trim(git(repo, {"rev-parse", "HEAD"})));
    EXPECT_EQ(show_rev(repo, head, "a.txt"), std::optional<std::string>("a\n"));
    // A revision that git would read as an option is never passed on.
    fs::path target = scratch.path() / "written";
    EXPECT_EQ(show_rev(repo, "--output=" + target.string(), "a.txt"), std::nullopt);
    EXPECT_FALSE(fs::exists(target));
}

TEST(ReadBlobs, one_batch_answers_as_one_read_per_name) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    write_file(repo / "empty", "");
    write_file(repo / "with space.txt", "spaced\n");
    // Bytes that look like the batch's own framing: a header line, no final line feed.
    write_file(repo / "framed.bin", std::string("0123 blob 4\nx\0y\n\n9", 18));
    write_file(repo / "dir/inner.txt", "inner\n");
    commit_all(repo, "first");
    const std::string head(trim(git(repo, {"rev-parse", "HEAD"})));
    const std::vector<std::string> names = {
        head + ":a.txt",      head + ":empty",   head + ":with space.txt",
        head + ":framed.bin", head + ":missing", head + ":dir",
        "not a revision",     head + ":a\nb",    head + ":a.txt",
    };
    auto alone = [&](const std::string& name) -> std::optional<std::string> {
        sys::Command cmd = command::command(repo);
        cmd.arg("cat-file").arg("blob").arg("--end-of-options").arg(name);
        auto out = sys::run(cmd);
        if (!out || !out->status.success())
            return std::nullopt;
        return out->stdout_bytes;
    };
    const std::vector<std::optional<std::string>> blobs = read_blobs(repo, names);
    ASSERT_EQ(blobs.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(blobs[i], alone(names[i])) << names[i];
    EXPECT_EQ(blobs[3], std::string("0123 blob 4\nx\0y\n\n9", 18));
    EXPECT_EQ(blobs[4], std::nullopt) << "a missing path";
    EXPECT_EQ(blobs[5], std::nullopt) << "a tree is no blob";
    EXPECT_TRUE(read_blobs(repo, {}).empty());
    EXPECT_EQ(read_blobs(scratch.path() / "nowhere", names),
              std::vector<std::optional<std::string>>(names.size()));
}

TEST(Worktrees, list_branches_and_current_entry) {
    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    git(repo, {"worktree", "add", "-q", "-b", "feature/x", (scratch.path() / "wt").string()});
    git(repo, {"worktree", "add", "-q", "--detach", (scratch.path() / "det").string()});
    fs::path wt = fs::canonical(scratch.path() / "wt");
    auto list = worktrees(wt);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].path, repo);
    EXPECT_TRUE(list[0].is_main);
    EXPECT_FALSE(list[0].is_current);
    EXPECT_EQ(list[0].branch, std::optional<std::string>("main"));
    const Worktree* feature = nullptr;
    const Worktree* detached = nullptr;
    for (const Worktree& w : list) {
        if (w.path == wt)
            feature = &w;
        if (w.path == fs::canonical(scratch.path() / "det"))
            detached = &w;
    }
    ASSERT_TRUE(feature && detached);
    EXPECT_EQ(feature->branch, std::optional<std::string>("feature/x"));
    EXPECT_FALSE(feature->is_main);
    EXPECT_TRUE(feature->is_current);
    EXPECT_FALSE(detached->is_current);
    EXPECT_EQ(detached->branch, std::nullopt);
    EXPECT_EQ(detached->head.size(), 40u);
    EXPECT_TRUE(worktrees(scratch.path()).empty());
}

TEST(Branches, checkout_of_remote_names_and_creation) {
    Scratch scratch;
    fs::path upstream = committed_repo(scratch);
    git(upstream, {"branch", "topic"});
    git(upstream, {"branch", "fresh"});
    fs::path clone = scratch.path() / "clone";
    git(scratch.path(), {"clone", "-q", upstream.string(), clone.string()});
    git(clone, {"branch", "topic", "origin/topic"});
    auto current = [&] { return git(clone, {"symbolic-ref", "--short", "-q", "HEAD"}); };

    ASSERT_TRUE(checkout(clone, "origin/topic").has_value());
    EXPECT_EQ(current(), "topic\n");
    ASSERT_TRUE(checkout(clone, "origin/fresh").has_value());
    EXPECT_EQ(current(), "fresh\n");
    EXPECT_EQ(git(clone, {"config", "branch.fresh.remote"}), "origin\n");
    ASSERT_TRUE(create_branch(clone, "made-here").has_value());
    EXPECT_EQ(current(), "made-here\n");
    auto missing = checkout(clone, "no-such-branch");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message().starts_with("git checkout no-such-branch: "));
}

TEST(Branches, option_like_names_are_refused) {
    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    EXPECT_FALSE(checkout(repo, "origin/-b").has_value());
    for (const char* name : {"-f", "--orphan=x"}) {
        EXPECT_FALSE(checkout(repo, name).has_value()) << name;
        EXPECT_FALSE(create_branch(repo, name).has_value()) << name;
        EXPECT_FALSE(add_worktree(repo, name, scratch.path() / "w").has_value()) << name;
    }
    EXPECT_FALSE(add_worktree(repo, "ok", "--force").has_value());
    EXPECT_EQ(git(repo, {"branch", "--list"}), "* main\n");
}

TEST(Branches, add_worktree_for_new_and_existing_branches) {
    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    git(repo, {"branch", "existing"});
    ASSERT_TRUE(add_worktree(repo, "existing", scratch.path() / "w1").has_value());
    ASSERT_TRUE(add_worktree(repo, "brand-new", scratch.path() / "w2").has_value());
    EXPECT_EQ(git(scratch.path() / "w1", {"symbolic-ref", "--short", "HEAD"}), "existing\n");
    EXPECT_EQ(git(scratch.path() / "w2", {"symbolic-ref", "--short", "HEAD"}), "brand-new\n");
}

TEST(WorktreeGuard, one_operation_per_worktree) {
    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    git(repo, {"worktree", "add", "-q", "-b", "side", (scratch.path() / "wt").string()});
    {
        auto first = WorktreeOperation::acquire(repo);
        ASSERT_TRUE(first.has_value());
        auto second = WorktreeOperation::acquire(repo / ".");
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().message(), WORKTREE_BUSY);
        EXPECT_EQ(WORKTREE_BUSY.size(), 77u);
        // The linked worktree has a git directory of its own.
        EXPECT_TRUE(WorktreeOperation::acquire(scratch.path() / "wt").has_value());
        auto busy_checkout = checkout(repo, "side");
        ASSERT_FALSE(busy_checkout.has_value());
        EXPECT_EQ(busy_checkout.error().message(), WORKTREE_BUSY);
    }
    EXPECT_TRUE(WorktreeOperation::acquire(repo).has_value());
}

TEST(RepoRecords, repo_info_of_a_clone) {
    Scratch scratch;
    fs::path upstream = committed_repo(scratch);
    fs::path clone = scratch.path() / "clone";
    git(scratch.path(), {"clone", "-q", upstream.string(), clone.string()});
    git(clone, {"config", "user.name", "Test User"});
    git(clone, {"config", "user.email", "test@example.invalid"});
    git(clone, {"remote", "set-url", "origin", "https://me:secret@example.invalid/o/r.git"});
    write_file(clone / "b.txt", "b\n");
    commit_all(clone, "ahead");
    write_file(clone / "c.txt", "c\n");
    auto info = repo_info(clone / ".");
    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(info->root, fs::canonical(clone));
    EXPECT_EQ(info->branch, std::optional<std::string>("main"));
    EXPECT_FALSE(info->detached);
    EXPECT_EQ(info->ahead, 1u);
    EXPECT_EQ(info->behind, 0u);
    EXPECT_TRUE(info->status_known);
    EXPECT_EQ(info->changes, (std::vector<StatusEntry>{{'?', "c.txt"}}));
    EXPECT_EQ(info->worktrees.size(), 1u);
    EXPECT_EQ(info->origin, std::optional<std::string>("https://example.invalid/o/r.git"));
    EXPECT_FALSE(info->head.empty());

    EXPECT_EQ(repo_info(scratch.path()).error().message(), "not a git repository");
    fs::path unborn = init_repo(scratch.path() / "unborn");
    auto fresh = repo_info(unborn);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->head, "");
    EXPECT_EQ(fresh->ahead, 0u);
    EXPECT_EQ(fresh->origin, std::nullopt);
}

TEST(RepoRecords, kept_facts_follow_every_file_they_are_read_from) {
    Scratch scratch;
    fs::path upstream = committed_repo(scratch);
    fs::path clone = scratch.path() / "clone";
    git(scratch.path(), {"clone", "-q", upstream.string(), clone.string()});
    git(clone, {"config", "user.name", "Test User"});
    git(clone, {"config", "user.email", "test@example.invalid"});
    git(clone, {"fetch", "-q"}); // later fetches rewrite FETCH_HEAD in place
    ASSERT_TRUE(repo_info(clone).has_value());
    ASSERT_TRUE(kept_facts(clone).has_value()) << "the facts are kept while nothing changes";
    struct Case {
        const char* change;
        std::function<void()> make;
        std::function<bool(const RepoInfo&)> shows;
    } cases[] = {
        {"a fetched upstream commit",
         [&] {
             write_file(upstream / "u.txt", "u\n");
             commit_all(upstream, "upstream");
             git(clone, {"fetch", "-q"});
         },
         [](const RepoInfo& i) { return i.behind == 1; }},
        {"a local commit on packed refs",
         [&] {
             git(clone, {"pack-refs", "--all"});
             write_file(clone / "b.txt", "b\n");
             commit_all(clone, "ahead");
         },
         [](const RepoInfo& i) { return i.ahead == 1; }},
        {"another origin",
         [&] {
             git(clone, {"remote", "set-url", "origin", "https://example.invalid/o/r.git"});
         },
         [](const RepoInfo& i) { return i.origin == "https://example.invalid/o/r.git"; }},
        {"a branch checked out",
         [&] {
             git(clone, {"checkout", "-q", "-b", "topic"});
         },
         [](const RepoInfo& i) { return i.branch == "topic"; }},
        {"a linked worktree",
         [&] {
             git(clone, {"worktree", "add", "-q", (scratch.path() / "wt").string()});
         },
         [](const RepoInfo& i) { return i.worktrees.size() == 2; }},
    };
    for (const Case& c : cases) {
        c.make();
        auto info = repo_info(clone);
        ASSERT_TRUE(info.has_value()) << c.change;
        EXPECT_TRUE(c.shows(*info)) << c.change;
    }
}

TEST(RepoRecords, ahead_behind_and_history_parsing) {
    struct Case {
        std::string text;
        std::pair<std::uint32_t, std::uint32_t> expected;
    } cases[] = {{"3\t5\n", {3, 5}},
                 {"+1 +2", {1, 2}},
                 {"x 2", {0, 0}},
                 {"7", {0, 0}},
                 {"99999999999 1", {0, 0}}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_ahead_behind(c.text), c.expected) << c.text;

    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    git(repo, {"mv", "a.txt", "b.txt"});
    commit_all(repo, "rename");
    auto entries = parse_history(git(repo, history_args("b.txt")), "b.txt");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].subject, "rename");
    EXPECT_EQ(entries[0].path, "b.txt");
    EXPECT_EQ(entries[1].path, "a.txt");
    EXPECT_EQ(entries[1].author, "Test User");
    EXPECT_EQ(entries[1].hash.size(), 40u);
}

// An edit of the same size right after the index was written is still part of the diff: the
// snapshot of the working tree must not take the file for unchanged.
TEST(Baseline, a_same_sized_edit_made_just_after_the_index_is_seen) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.py", "return value + 3\n");
    commit_all(repo, "first");
    ASSERT_TRUE(mark_baseline(repo).has_value());
    write_file(repo / "a.py", "return value * 3\n");
    // The snapshot is taken in a later second than the index was written.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto since = diff_since_baseline(repo, 3);
    ASSERT_TRUE(since.has_value()) << since.error().message();
    EXPECT_NE(since->find("+return value * 3"), std::string::npos) << *since;
}

TEST(Baseline, mark_diff_and_clear) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / ".gitignore", "*.log\n");
    // No commit and no index yet: the baseline has no parent.
    auto commit = mark_baseline(repo);
    ASSERT_TRUE(commit.has_value()) << commit.error().message();
    EXPECT_EQ(baseline(repo), *commit);
    EXPECT_EQ(git(repo, {"rev-list", "--parents", "-n1", *commit}), *commit + "\n");
    EXPECT_EQ(git(repo, {"log", "-1", "--format=%an <%ae>|%s", *commit}),
              "kiv <" + std::string(BASELINE_EMAIL) + ">|kiv review baseline\n");
    auto unchanged = diff_since_baseline(repo, 3);
    ASSERT_TRUE(unchanged.has_value()) << unchanged.error().message();
    EXPECT_EQ(*unchanged, "");
    auto age = baseline_age(repo);
    ASSERT_TRUE(age.has_value());
    EXPECT_NE(age->find("ago"), std::string::npos);

    write_file(repo / "staged.txt", "s\n");
    git(repo, {"add", "staged.txt"});
    std::string index_before = git(repo, {"ls-files", "-s"});
    write_file(repo / "later.txt", "new\n");
    write_file(repo / "debug.log", "ignored\n");
    auto since = diff_since_baseline(repo, 3);
    ASSERT_TRUE(since.has_value()) << since.error().message();
    auto files = diff::parse_unified(*since);
    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back(*f.new_path);
    EXPECT_EQ(paths, (std::vector<std::string>{"later.txt", "staged.txt"}));
    EXPECT_TRUE(files[0].added);
    EXPECT_EQ(git(repo, {"ls-files", "-s"}), index_before);
    for (const auto& entry : fs::directory_iterator(repo / ".git"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("kiv-index-"));

    ASSERT_TRUE(clear_baseline(repo).has_value());
    EXPECT_EQ(baseline(repo), std::nullopt);
    auto gone = diff_since_baseline(repo, 3);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message(), "no review baseline");
}

TEST(Baseline, concurrent_snapshots_do_not_share_a_temporary_index) {
    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    for (int i = 0; i < 50; ++i)
        write_file(repo / ("f" + std::to_string(i)), std::to_string(i));
    std::vector<Result<std::string>> trees(6, fail("not run"));
    std::vector<std::thread> threads;
    for (auto& tree : trees)
        threads.emplace_back([&] { tree = worktree_tree(repo); });
    for (auto& t : threads)
        t.join();
    for (const auto& tree : trees) {
        ASSERT_TRUE(tree.has_value()) << tree.error().message();
        EXPECT_EQ(*tree, *trees[0]);
    }
    for (const auto& entry : fs::directory_iterator(repo / ".git"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("kiv-index-"));
}

TEST(RemoteRequest, messages_and_upstream) {
    Scratch scratch;
    fs::path empty = init_repo(scratch.path() / "empty");
    git(empty, {"remote", "add", "origin", "https://example.invalid/o/r.git"});
    EXPECT_EQ(remote::Request::load(empty).error().message(),
              "Create a commit before pushing or pulling");

    fs::path repo = committed_repo(scratch);
    EXPECT_EQ(remote::Request::load(repo).error().message(),
              "No remotes configured for this repository");
    git(repo, {"checkout", "-q", "--detach"});
    EXPECT_EQ(remote::Request::load(repo).error().message(),
              "Check out a branch before pushing or pulling");
    git(repo, {"checkout", "-q", "main"});

    fs::path bare = scratch.path() / "bare.git";
    git(scratch.path(), {"init", "-q", "--bare", bare.string()});
    git(repo, {"remote", "add", "origin", bare.string()});
    git(repo, {"remote", "add", "backup", bare.string()});
    auto plain = remote::Request::load(repo);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->remote, std::nullopt);
    EXPECT_EQ(plain->merge, std::nullopt);
    EXPECT_EQ(plain->remotes, (std::vector<std::string>{"backup", "origin"}));
    git(repo, {"push", "-q", "-u", "origin", "main"});
    auto tracked = remote::Request::load(repo);
    ASSERT_TRUE(tracked.has_value());
    EXPECT_EQ(tracked->branch, "main");
    EXPECT_EQ(tracked->remote, std::optional<std::string>("origin"));
    EXPECT_EQ(tracked->merge, std::optional<std::string>("refs/heads/main"));
    EXPECT_EQ(tracked->head.size(), 40u);
}

} // namespace
} // namespace kiv::git
