/*
 * Runs the loading of staged and unstaged changes, and the applying of patches, against real
 * repositories built in scratch directories. Most tests bring a repository into some state with
 * git, load a Snapshot and look into its staged and unstaged lists; the patch text found there is
 * also what goes back into undo::apply. Snapshot and undo::Checkout each record a state at one
 * moment and compare it with the repository in check, so those tests depend on the order of
 * capture, change and check. The last test puts a script in place of git, to produce output whose
 * parts do not fit together.
 */
#include "git/command.h"
#include "git/staging.h"
#include "support/git_repo.h"
#include "git/undo.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

namespace kiv::git::staging {
namespace {

namespace fs = std::filesystem;
using test::commit_all;
using test::git;
using test::init_repo;
using test::Scratch;
using test::write_file;

// Matches either side of the diff, so a file with only an old path is found too. The pointer leads
// into the given vector and is valid only as long as the snapshot that owns it; nullptr lets tests
// assert that a path is absent.
const File* find(const std::vector<File>& files, const std::string& path) {
    for (const File& f : files)
        if (f.diff.new_path == path || f.diff.old_path == path)
            return &f;
    return nullptr;
}

TEST(Snapshot, unborn_branch_has_no_head_and_the_branch_label) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    // Staged but never committed: the index has an entry while HEAD resolves to no commit, so the
    // file has to show up as added, with no old path.
    git(repo, {"add", "a.txt"});
    auto snapshot = Snapshot::load(repo);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
    EXPECT_EQ(snapshot->identity.head, std::nullopt);
    EXPECT_EQ(snapshot->branch_label, "main");
    ASSERT_EQ(snapshot->staged.size(), 1u);
    EXPECT_TRUE(snapshot->staged[0].diff.added);
    EXPECT_EQ(snapshot->staged[0].diff.old_path, std::nullopt);
    EXPECT_TRUE(snapshot->unstaged.empty());
}

TEST(Snapshot, detached_head_label) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "one");
    // Stays on the same commit and gives up only the branch, so the label cannot come from a
    // branch name.
    git(repo, {"checkout", "-q", "--detach"});
    auto snapshot = Snapshot::load(repo);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->identity.branch, std::nullopt);
    EXPECT_EQ(snapshot->branch_label, "detached HEAD");
}

TEST(Snapshot, unmerged_index_refuses_to_load) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "f", "base\n");
    commit_all(repo, "base");
    git(repo, {"checkout", "-q", "-b", "other"});
    write_file(repo / "f", "other\n");
    commit_all(repo, "other");
    git(repo, {"checkout", "-q", "main"});
    // Both branches now replace the single line "base", one with "other" and one with "main", so
    // the merge must conflict and leave unmerged entries in the index.
    write_file(repo / "f", "main\n");
    commit_all(repo, "main");
    EXPECT_FALSE(test::git_output(repo, {"merge", "other"}).status.success());
    auto snapshot = Snapshot::load(repo);
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error().message(),
              "Cannot read the index. Resolve any merge conflicts first");
    // The outer message is the advice for the user, and the second link keeps which git command
    // failed. git write-tree cannot make a tree from unmerged entries.
    ASSERT_EQ(snapshot.error().chain().size(), 2u);
    EXPECT_TRUE(snapshot.error().chain()[1].starts_with("git write-tree: "));
}

TEST(Snapshot, staged_unstaged_and_untracked_files) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    std::string body;
    for (int i = 0; i < 40; ++i)
        body += "line " + std::to_string(i) + "\n";
    write_file(repo / "two hunks.txt", body);
    write_file(repo / "staged.txt", "old\n");
    write_file(repo / "fifo-later", "was a file\n");
    write_file(repo / "becomes-link", "regular\n");
    commit_all(repo, "first");

    std::string changed = body;
    changed.replace(changed.find("line 1\n"), 7, "LINE 1\n");
    changed.replace(changed.find("line 30\n"), 8, "LINE 30\n");
    write_file(repo / "two hunks.txt", changed);
    write_file(repo / "staged.txt", "new\n");
    git(repo, {"add", "staged.txt"});
    fs::remove(repo / "fifo-later");
    ASSERT_EQ(::mkfifo((repo / "fifo-later").c_str(), 0644), 0);
    // Git reports a regular file turned into a symlink as a deletion followed by an addition. The
    // checks below want these joined into one entry that counts as neither added nor deleted.
    fs::remove(repo / "becomes-link");
    fs::create_symlink("staged.txt", repo / "becomes-link");
    // Non-ASCII bytes and double quotes make git quote a path in its patch headers by default; the
    // loaded path must be the plain bytes again.
    write_file(repo / "caf\xC3\xA9 \"q\".txt", "untracked\n");
    write_file(repo / "empty.txt", "");
    // Sorts after the other listed untracked names but before the tracked "two hunks.txt", so
    // finding it last shows that untracked files follow the tracked ones and are not sorted in
    // among them.
    fs::create_symlink("staged.txt", repo / "new-link");
    ASSERT_EQ(::mkfifo((repo / "untracked-fifo").c_str(), 0644), 0);

    auto snapshot = Snapshot::load(repo);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
    ASSERT_EQ(snapshot->staged.size(), 1u);
    EXPECT_EQ(snapshot->staged[0].diff.new_path, "staged.txt");

    // The FIFO replacing a tracked file is excluded, the untracked FIFO passed over.
    EXPECT_EQ(find(snapshot->unstaged, "fifo-later"), nullptr);
    EXPECT_EQ(find(snapshot->unstaged, "untracked-fifo"), nullptr);

    const File* hunks = find(snapshot->unstaged, "two hunks.txt");
    ASSERT_NE(hunks, nullptr);
    ASSERT_EQ(hunks->hunk_ranges.size(), 2u);
    // Hunk ranges are byte offsets into the patch text: the first starts where the header ends,
    // and the last ends with the patch.
    EXPECT_EQ(hunks->hunk_ranges[0].start, hunks->header_len);
    EXPECT_TRUE(hunks->patch.substr(hunks->hunk_ranges[1].start).starts_with("@@ "));
    EXPECT_EQ(hunks->hunk_ranges[1].end, hunks->patch.size());
    EXPECT_EQ(hunks->diff.hunks.size(), 2u);

    const File* link = find(snapshot->unstaged, "becomes-link");
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->diff.added);
    EXPECT_FALSE(link->diff.deleted);
    // Two hunks are parsed, one removing the old content and one adding the link target, yet there
    // are no ranges. Code must not index hunk_ranges by the position of a parsed hunk.
    EXPECT_TRUE(link->hunk_ranges.empty());
    EXPECT_EQ(link->diff.hunks.size(), 2u);

    const File* odd = find(snapshot->unstaged, "caf\xC3\xA9 \"q\".txt");
    ASSERT_NE(odd, nullptr);
    EXPECT_TRUE(odd->diff.added);
    EXPECT_EQ(odd->diff.old_path, std::nullopt);
    EXPECT_NE(odd->patch.find("new file mode 100644"), std::string::npos);

    const File* empty = find(snapshot->unstaged, "empty.txt");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->diff.hunks.empty());
    // Without content there is no hunk, so the header is the entire patch.
    EXPECT_EQ(empty->header_len, empty->patch.size());
    EXPECT_TRUE(empty->patch.starts_with("diff --git a/empty.txt b/empty.txt\n"));

    const File* new_link = find(snapshot->unstaged, "new-link");
    ASSERT_NE(new_link, nullptr);
    EXPECT_NE(new_link->patch.find("new file mode 120000"), std::string::npos);
    // The temporary index of the link never touched the real one.
    EXPECT_EQ(git(repo, {"diff", "--cached", "--name-only"}), "staged.txt\n");

    // Order: tracked files in git's order first, then the untracked ones.
    EXPECT_EQ(snapshot->unstaged.back().diff.new_path, "new-link");
    EXPECT_TRUE(snapshot->check(repo).has_value());
}

TEST(Snapshot, check_fails_after_the_index_changes) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "one");
    write_file(repo / "a.txt", "b\n");
    auto snapshot = Snapshot::load(repo);
    ASSERT_TRUE(snapshot.has_value());
    // HEAD and the branch stay as they were; only the index differs from what the snapshot
    // recorded, and that alone must fail the check.
    git(repo, {"add", "a.txt"});
    auto checked = snapshot->check(repo);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), "The index or branch changed. Refresh and try again");
}

TEST(Snapshot, submodule_flags) {
    Scratch scratch;
    fs::path sub = init_repo(scratch.path() / "sub");
    write_file(sub / "s.txt", "s\n");
    commit_all(sub, "sub one");
    fs::path repo = init_repo(scratch.path() / "r");
    // Newer git refuses to clone a submodule from a local path unless the file protocol is
    // allowed.
    git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "mod"});
    commit_all(repo, "with submodule");
    // Only the submodule's own checkout changed.
    write_file(repo / "mod/s.txt", "dirty\n");
    auto dirty = Snapshot::load(repo);
    ASSERT_TRUE(dirty.has_value()) << dirty.error().message();
    const File* f = find(dirty->unstaged, "mod");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->submodule);
    // The flag is about the recorded commit, not the checkout: s.txt is dirty, but the submodule's
    // HEAD is still the commit the index names.
    EXPECT_TRUE(f->submodule_unchanged);
    // A new commit inside the submodule.
    git(repo / "mod", {"config", "user.name", "Test User"});
    git(repo / "mod", {"config", "user.email", "test@example.invalid"});
    commit_all(repo / "mod", "sub two");
    auto moved = Snapshot::load(repo);
    ASSERT_TRUE(moved.has_value());
    f = find(moved->unstaged, "mod");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->submodule);
    EXPECT_FALSE(f->submodule_unchanged);
}

TEST(StagingFile, review_key_is_the_sha256_of_the_patch) {
    auto file = File::parse("f", "diff --git a/f b/f\n@@ -1 +1 @@\n-a\n+b\n", false, false);
    ASSERT_TRUE(file.has_value());
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(file->patch.data(), file->patch.size(), digest, &length, EVP_sha256(), nullptr);
    // Two digits for each of 32 bytes, plus the terminator. Each snprintf writes three bytes, and
    // its NUL is overwritten by the next pair; the last one lands at index 64.
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(file->review_key(), std::string(hex, 64));
    auto changed = File::parse("f", "diff --git a/f b/f\n@@ -1 +1 @@\n-a\n+c\n", false, false);
    EXPECT_NE(changed->review_key(), file->review_key());
    EXPECT_EQ(File::parse("f", "nothing\n", false, false).error().message(),
              "Git returned an unreadable patch");
}

TEST(StagingRunners, input_and_output_errors) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    git(repo, {"add", "a.txt"});
    sys::Command commit = command::command(repo);
    // The message comes from standard input, so the log line below proves that the text given to
    // input reached git.
    commit.arg("commit").arg("-q").arg("--file=-");
    auto committed = input(commit, "message from stdin\n");
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    EXPECT_EQ(git(repo, {"log", "-1", "--format=%s"}), "message from stdin\n");
    auto nothing = input(commit, "again\n");
    ASSERT_FALSE(nothing.has_value());
    // Git prints this on standard output rather than standard error, so the error has to take in
    // that stream as well.
    EXPECT_NE(nothing.error().message().find("nothing to commit"), std::string::npos);

    sys::Command bad = command::command(repo);
    bad.arg("rev-parse").arg("--verify").arg("missing");
    auto out = output(bad, false);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "fatal: Needed a single revision");
}

TEST(Checkout, detects_branch_and_commit_changes) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    undo::Checkout unborn = undo::Checkout::capture(repo);
    EXPECT_EQ(unborn.head, std::nullopt);
    // The branch is git's raw output, trailing newline included; both sides of the comparison in
    // check have that form.
    EXPECT_EQ(unborn.branch, std::optional<std::string>("refs/heads/main\n"));
    EXPECT_TRUE(unborn.check(repo).has_value());
    write_file(repo / "a.txt", "a\n");
    // The branch name stays the same and only the head goes from none to a commit, which is enough
    // to fail the check.
    commit_all(repo, "one");
    EXPECT_FALSE(unborn.check(repo).has_value());

    git(repo, {"checkout", "-q", "--detach"});
    undo::Checkout detached = undo::Checkout::capture(repo);
    EXPECT_EQ(detached.branch, std::nullopt);
    EXPECT_TRUE(detached.check(repo).has_value());
    write_file(repo / "a.txt", "b\n");
    commit_all(repo, "two");
    auto moved = detached.check(repo);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message(),
              "The branch or commit changed. Refresh before changing this file");
    undo::Checkout again = undo::Checkout::capture(repo);
    // The commit "two" was made while detached, so main still points at "one": both the commit and
    // the branch differ from the capture.
    git(repo, {"checkout", "-q", "main"});
    EXPECT_FALSE(again.check(repo).has_value());
}

TEST(Apply, stage_unstage_and_failure) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "one");
    write_file(repo / "a.txt", "b\n");
    auto snapshot = Snapshot::load(repo);
    ASSERT_TRUE(snapshot.has_value());
    // The patch turns "a" into "b" and belongs to the snapshot, which must outlive it. The third
    // argument of apply reverses it, and the fourth limits it to the index. The calls below put
    // "b" into the index, take it out again, and then put the work tree back to "a".
    const std::string& patch = snapshot->unstaged[0].patch;
    ASSERT_TRUE(undo::apply(repo, patch, false, true).has_value());
    EXPECT_EQ(git(repo, {"diff", "--cached", "--name-only"}), "a.txt\n");
    ASSERT_TRUE(undo::apply(repo, patch, true, true).has_value());
    EXPECT_EQ(git(repo, {"diff", "--cached", "--name-only"}), "");
    auto failed = undo::apply(repo, patch, true, false);
    EXPECT_TRUE(failed.has_value()); // reverting the working tree change applies
    // The file already holds "a", so there is no "b" line left for the reversed patch to remove.
    auto again = undo::apply(repo, patch, true, false);
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().message().find("patch does not apply"), std::string::npos);
}

// The program's own staging and loads of one worktree, at once from several threads, as a
// review's load meets its staging and the load of another review of the repository: git takes
// the index lock for each write-tree and apply, and one meeting another's lock fails as if the
// index were broken. In their turns, every one of them succeeds.
TEST(Apply, loads_and_staging_at_once_all_succeed) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    for (int i = 0; i < 8; ++i)
        write_file(repo / ("f" + std::to_string(i) + ".txt"), "a\n");
    commit_all(repo, "one");
    for (int i = 0; i < 8; ++i)
        write_file(repo / ("f" + std::to_string(i) + ".txt"), "b\n");
    auto first = Snapshot::load(repo);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    // A copy, made before the threads start; they only read it.
    const std::string patch = first->unstaged[0].patch;
    std::mutex lock;
    std::vector<std::string> failures;
    // Called from all three threads, so the list is filled under the mutex. It is read without the
    // mutex after the joins.
    auto failed = [&](const std::string& what, const Error& e) {
        std::lock_guard held(lock);
        failures.push_back(what + ": " + e.message());
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // Staging comes before unstaging in each round, so the index is back at "a" and the same
        // patch fits the next round: 40 applies beside 40 loads.
        for (int i = 0; i < 20; ++i)
            for (bool reverse : {false, true})
                if (auto r = undo::apply(repo, patch, reverse, true); !r)
                    failed("staging", r.error());
    });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                if (auto r = Snapshot::load(repo); !r)
                    failed("load", r.error());
        });
    for (auto& t : threads)
        t.join();
    // The message is built only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
}

} // namespace
} // namespace kiv::git::staging

namespace kiv::git::staging {
namespace {

// git output that cannot be paired into files, from a fake git on PATH.
TEST(TrackedFiles, unreadable_combined_output) {
    // In these literals \\000 reaches printf as \000 and comes out as a NUL. Expected output is
    // raw records, an empty field, then patch text. The table breaks this step by step: no such
    // separation, paths that do not pair up (an R100 record with one path where a rename needs
    // two), a record with a field missing, and last, records and patches that disagree, such as
    // one M record before two patches, or a T record with only its deletion half.
    struct Case {
        std::string printf_format;
        std::string message;
    } cases[] = {
        {"x", "Git returned an unreadable combined diff"},
        {":100644 100644 a b M", "Git returned an unreadable combined diff"},
        {"a\\000b\\000c\\000\\000diff --git a/f b/f\\n", "Git returned an unreadable file list"},
        {":100644 100644 a b R100\\000f\\000\\000diff --git a/f b/g\\n",
         "Git returned an unreadable file list"},
        {":100644 100644 a M\\000f\\000\\000diff --git a/f b/f\\n",
         "Git returned an unreadable raw diff record"},
        {":100644 100644 a b M\\000f\\000\\000",
         "Changes moved while loading. Refresh and try again"},
        {"\\000\\000diff --git a/f b/f\\n", "Changes moved while loading. Refresh and try again"},
        {":100644 100644 a b M\\000f\\000\\000diff --git a/f b/f\\n@@ -1 +1 @@\\n-a\\n+b\\n"
         "diff --git a/g b/g\\n",
         "Changes moved while loading. Refresh and try again"},
        {":100644 120000 a b T\\000f\\000\\000diff --git a/f b/f\\ndeleted file mode 100644\\n",
         "Changes moved while loading. Refresh and try again"},
    };
    for (const auto& c : cases) {
        test::Scratch scratch;
        test::write_script(scratch.path() / "git", "printf '" + c.printf_format + "'\n");
        // The script's directory comes first, so its git is the one found; the system directories
        // stay behind it for the other programs.
        test::ScopedEnv path("PATH", scratch.path().string() + ":/usr/bin:/bin");
        auto files = tracked(scratch.path(), true);
        ASSERT_FALSE(files.has_value()) << c.printf_format;
        EXPECT_EQ(files.error().message(), c.message) << c.printf_format;
    }
}

} // namespace
} // namespace kiv::git::staging
