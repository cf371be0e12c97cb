#include "base/strings.h"
#include "git/head_files.h"
#include "git/directories.h"
#include "git/repository.h"
#include "git/undo.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <functional>

namespace kiv::git {
namespace {

using test::git;
using test::init_repo;
using test::Scratch;
using test::write_file;

// What git itself answers, the plain way: "rev-parse --verify HEAD" and "symbolic-ref HEAD".
HeadFiles head_by_git(const fs::path& repo) {
    auto [head, branch] = read_head(repo);
    return {head, branch};
}

fs::path committed_repo(const Scratch& scratch) {
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    test::commit_all(repo, "first");
    return repo;
}

TEST(HeadFiles, read_from_the_files_equals_what_git_answers) {
    struct Case {
        std::string name;
        // Run in the repository with one commit (none when `commit` is false); gives the work
        // tree to read.
        std::function<fs::path(const Scratch&, const fs::path&)> shape;
        bool commit = true;
    };
    auto steps = [](std::vector<std::vector<std::string>> commands) {
        return [commands](const Scratch&, const fs::path& repo) {
            for (const auto& command : commands)
                git(repo, command);
            return repo;
        };
    };
    const Case cases[] = {
        {"an unborn branch", steps({}), false},
        {"a loose branch", steps({})},
        {"a packed branch", steps({{"pack-refs", "--all"}})},
        {"packed, then moved on loose",
         steps({{"pack-refs", "--all"}, {"commit", "--allow-empty", "-qm", "2"}})},
        {"a detached HEAD", steps({{"checkout", "-q", "--detach"}})},
        {"an orphan branch", steps({{"checkout", "-q", "--orphan", "fresh"}})},
        {"a nested branch name", steps({{"checkout", "-q", "-b", "topic/x-1"}})},
        {"a packed tag beside the branch",
         steps({{"tag", "-a", "-m", "t", "v1"}, {"pack-refs", "--all"}})},
        {"a linked worktree on a packed branch",
         [](const Scratch& scratch, const fs::path& repo) {
             const fs::path wt = scratch.path() / "wt";
             git(repo, {"worktree", "add", "-q", "-b", "side", wt.string()});
             git(wt, {"commit", "--allow-empty", "-qm", "side"});
             git(repo, {"pack-refs", "--all"});
             return wt;
         }},
        {"a linked worktree, detached",
         [](const Scratch& scratch, const fs::path& repo) {
             const fs::path wt = scratch.path() / "wt";
             git(repo, {"worktree", "add", "-q", "--detach", wt.string()});
             return wt;
         }},
        {"a separate git directory",
         [](const Scratch& scratch, const fs::path&) {
             const fs::path wt = init_repo(scratch.path() / "sep",
                                           {"--separate-git-dir", (scratch.path() / "g").string()});
             write_file(wt / "a.txt", "a\n");
             test::commit_all(wt, "first");
             return wt;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path repo = c.commit ? committed_repo(scratch) : init_repo(scratch.path() / "r");
        const fs::path tree = c.shape(scratch, repo);
        std::optional<fs::path> git_dir = repository_git_dir(tree);
        ASSERT_TRUE(git_dir.has_value());
        EXPECT_EQ(*git_dir, fs::canonical(fs::path(std::string(
                                trim(git(tree, {"rev-parse", "--absolute-git-dir"}))))));
        std::optional<HeadFiles> files = head_from_git_dir(*git_dir);
        ASSERT_TRUE(files.has_value());
        EXPECT_EQ(*files, head_by_git(tree));
        // The checkout the review load keeps reads the same either way.
        EXPECT_EQ(undo::Checkout::capture(tree, *git_dir), undo::Checkout::capture(tree));
        // git confirms the guess, and the location is the one asked of git query by query.
        std::optional<Location> confirmed = confirm_location(tree, *git_dir, *files);
        ASSERT_TRUE(confirmed.has_value());
        EXPECT_EQ(*confirmed, locate(tree));
    }
}

TEST(HeadFiles, files_that_are_not_plain_are_left_to_git) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& repo, const fs::path& git_dir)> make;
    };
    const std::string big(8192, 'a');
    const Case cases[] = {
        {"a symlinked HEAD",
         [](const fs::path&, const fs::path& git_dir) {
             fs::rename(git_dir / "HEAD", git_dir / "HEAD.real");
             fs::create_symlink("HEAD.real", git_dir / "HEAD");
         }},
        {"an oversized HEAD",
         [&](const fs::path&, const fs::path& git_dir) {
             write_file(git_dir / "HEAD", "ref: refs/heads/" + big + "\n");
         }},
        {"a HEAD without its line feed",
         [](const fs::path& repo, const fs::path& git_dir) {
             write_file(git_dir / "HEAD",
                        std::string(trim(git(repo, {"rev-parse", "--verify", "HEAD"}))));
         }},
        {"a HEAD that climbs out of the refs",
         [](const fs::path&, const fs::path& git_dir) {
             write_file(git_dir / "HEAD", "ref: refs/heads/../../config\n");
         }},
        {"a HEAD outside the branches",
         [](const fs::path& repo, const fs::path& git_dir) {
             git(repo, {"update-ref", "refs/other/x", "HEAD"});
             write_file(git_dir / "HEAD", "ref: refs/other/x\n");
         }},
        {"a symbolic chain",
         [](const fs::path& repo, const fs::path& git_dir) {
             const std::string branch(trim(git(repo, {"symbolic-ref", "HEAD"})));
             git(repo, {"symbolic-ref", "refs/heads/alias", branch});
             write_file(git_dir / "HEAD", "ref: refs/heads/alias\n");
         }},
        {"a symlinked loose ref",
         [](const fs::path& repo, const fs::path& git_dir) {
             const std::string branch(trim(git(repo, {"symbolic-ref", "HEAD"})));
             fs::rename(git_dir / branch, git_dir / "kept");
             fs::create_symlink(git_dir / "kept", git_dir / branch);
         }},
        {"a loose ref that is a folder",
         [](const fs::path& repo, const fs::path& git_dir) {
             const std::string branch(trim(git(repo, {"symbolic-ref", "HEAD"})));
             git(repo, {"pack-refs", "--all"});
             fs::create_directories(git_dir / branch / "below");
         }},
        {"a broken packed-refs line",
         [](const fs::path& repo, const fs::path& git_dir) {
             git(repo, {"pack-refs", "--all"});
             write_file(git_dir / "packed-refs", "not an id refs/heads/x\n");
         }},
        {"a symlinked packed-refs",
         [](const fs::path& repo, const fs::path& git_dir) {
             git(repo, {"pack-refs", "--all"});
             fs::rename(git_dir / "packed-refs", git_dir / "packed.real");
             fs::create_symlink("packed.real", git_dir / "packed-refs");
         }},
        {"another ref store",
         [](const fs::path&, const fs::path& git_dir) {
             fs::create_directory(git_dir / "reftable");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path repo = committed_repo(scratch);
        const fs::path git_dir = *repository_git_dir(repo);
        c.make(repo, git_dir);
        EXPECT_EQ(head_from_git_dir(git_dir), std::nullopt);
    }
}

TEST(HeadFiles, a_repository_chosen_by_the_environment_is_left_to_git) {
    Scratch scratch;
    const fs::path repo = committed_repo(scratch);
    const fs::path git_dir = *repository_git_dir(repo);
    ASSERT_TRUE(head_from_git_dir(git_dir).has_value());
    test::ScopedEnv env("GIT_DIR", git_dir.string());
    EXPECT_EQ(head_from_git_dir(git_dir), std::nullopt);
}

TEST(HeadFiles, git_disowns_a_guess_of_another_repository_or_head) {
    Scratch scratch;
    const fs::path repo = committed_repo(scratch);
    const fs::path other = init_repo(scratch.path() / "other");
    const fs::path git_dir = *repository_git_dir(repo);
    const HeadFiles head = *head_from_git_dir(git_dir);
    EXPECT_EQ(confirm_location(repo, *repository_git_dir(other), head), std::nullopt);
    HeadFiles moved = head;
    moved.head = std::string(40, '0') + "\n";
    EXPECT_EQ(confirm_location(repo, git_dir, moved), std::nullopt);
    // A subfolder has no ".git" of its own: there is nothing to guess from.
    fs::create_directory(repo / "sub");
    EXPECT_EQ(repository_git_dir(repo / "sub"), std::nullopt);
}

} // namespace
} // namespace kiv::git
