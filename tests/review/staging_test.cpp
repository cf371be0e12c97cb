/*
 * Runs the index, commit, revert and undo steps against real git repositories, and checks the
 * results through git's own output and the files on disk. A repository test commits a first state,
 * edits it, loads a diff and hands that loaded snapshot to a step. Because the snapshot is taken
 * before the step, a test can make it stale by changing a file, the index or the branch in
 * between. A successful index or revert step returns an undo record, which some tests apply to get
 * the earlier state back. Two plain tests cover the commit notice and the lookup of the active row
 * without a repository.
 */
#include "review/revert.h"
#include "review/staging_view.h"

#include "git/locks.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace kiv::review::diff_view;
using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::read_file;
using kiv::test::write_file;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so no repository state carries over. `scratch`
// has to be declared before `repo`, whose initializer uses its path.
struct Staging : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");

    // A failed load is recorded as a test failure and yields an empty Loaded. ASSERT macros can't
    // be used here because they return void.
    Loaded must_load(const DiffSource& source) {
        auto loaded = load(repo, source, {});
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
        return loaded ? std::move(*loaded) : Loaded{};
    }
    // The steps address a file by its position in `loaded.files`, so tests look it up by path
    // instead of relying on the diff's order.
    std::size_t index_of(const Loaded& loaded, std::string_view path) {
        for (std::size_t i = 0; i < loaded.files.size(); ++i)
            if (kiv::review::progress::file_path(loaded.files[i]) == path)
                return i;
        ADD_FAILURE() << "no file " << path;
        return 0;
    }
    // Flattens a result to text, so that an unexpected success shows up as "ok" against the
    // expected message.
    std::string error_of(const kiv::Result<kiv::git::undo::Undo>& result) {
        return result ? std::string("ok") : result.error().message();
    }
};

TEST_F(Staging, AHunkStagesTheContentWithoutTheModeAndTheFileStagesBoth) {
    write_file(repo / "tool.sh", "echo one\n");
    commit_all(repo, "first");
    write_file(repo / "tool.sh", "echo two\n");
    ::chmod((repo / "tool.sh").c_str(), 0755);

    Loaded unstaged = must_load(IndexSource{false});
    // The last argument picks a hunk, and nullopt takes the whole file. The flag before it is
    // false to stage and true to unstage, matching the IndexSource the snapshot was loaded from.
    auto hunk = apply_index_step(repo, unstaged, false, index_of(unstaged, "tool.sh"), 0);
    ASSERT_TRUE(hunk) << hunk.error().message();
    EXPECT_EQ(hunk->message, "Staged hunk in tool.sh");
    // Taking back a staging means applying its patch in reverse, to the index and not to the
    // working file.
    EXPECT_TRUE(hunk->reverse && hunk->cached);
    // `--summary` prints mode changes, so empty output shows the index still holds the old mode
    // although the new content is in it.
    EXPECT_EQ(git(repo, {"diff", "--cached", "--summary"}), "");
    EXPECT_EQ(git(repo, {"show", ":tool.sh"}), "echo two\n");

    // The first step changed the index, so the second needs a fresh snapshot. The mode is all that
    // is left unstaged by then.
    Loaded again = must_load(IndexSource{false});
    auto file = apply_index_step(repo, again, false, index_of(again, "tool.sh"), std::nullopt);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->message, "Staged file tool.sh");
    EXPECT_NE(git(repo, {"diff", "--cached", "--summary"}).find("mode change 100644 => 100755"),
              std::string::npos);
}

TEST_F(Staging, StagingRefusesWhatChangedOrCannotBeSplit) {
    write_file(repo / "a.txt", "a\n");
    // The NUL byte makes git treat the file as binary. The explicit length is needed because a
    // string built from the bare literal would end at that NUL.
    write_file(repo / "bin.dat", std::string("\0\1", 2));
    commit_all(repo, "first");
    write_file(repo / "a.txt", "b\n");
    write_file(repo / "bin.dat", std::string("\0\2", 2));
    Loaded loaded = must_load(IndexSource{false});
    const std::size_t a = index_of(loaded, "a.txt"), bin = index_of(loaded, "bin.dat");

    EXPECT_EQ(error_of(apply_index_step(repo, loaded, false, bin, 0)), STAGE_WHOLE_FILE);
    // Both indexes are out of range: a.txt has a single hunk, and the diff has two files.
    EXPECT_EQ(error_of(apply_index_step(repo, loaded, false, a, 5)), HUNK_GONE);
    EXPECT_EQ(error_of(apply_index_step(repo, loaded, false, 9, std::nullopt)), FILE_GONE);
    {
        // Held in a scope of its own, so that the operation has ended before the stale-file check
        // below, which would otherwise report busy as well.
        auto held = kiv::git::WorktreeOperation::acquire(repo);
        ASSERT_TRUE(held);
        EXPECT_EQ(error_of(apply_index_step(repo, loaded, false, a, 0)), kiv::git::WORKTREE_BUSY);
    }
    // The snapshot was loaded when the file held "b", so its hunk no longer describes the working
    // file.
    write_file(repo / "a.txt", "c\n");
    EXPECT_EQ(error_of(apply_index_step(repo, loaded, false, a, 0)), WORKING_FILE_CHANGED);
    EXPECT_EQ(git(repo, {"diff", "--cached"}), "") << "the index is unchanged";
}

TEST_F(Staging, UnstagingChecksOnlyTheIdentity) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "b\n");
    git(repo, {"add", "a.txt"});
    Loaded staged = must_load(IndexSource{true});
    // The working file now differs from the staged content, which must not stop a step that
    // changes the index alone.
    write_file(repo / "a.txt", "c\n");
    auto done = apply_index_step(repo, staged, true, 0, 0);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->message, "Unstaged hunk in a.txt");
    // The opposite of staging: the undo applies the patch forward to put the hunk back.
    EXPECT_FALSE(done->reverse);
    EXPECT_EQ(git(repo, {"diff", "--cached"}), "");

    git(repo, {"add", "a.txt"});
    Loaded stale = must_load(IndexSource{true});
    // Staging another file is enough to make the snapshot stale, even though the entry for a.txt
    // is the same as when it was loaded.
    write_file(repo / "b.txt", "new\n");
    git(repo, {"add", "b.txt"});
    EXPECT_EQ(error_of(apply_index_step(repo, stale, true, 0, 0)), IDENTITY_CHANGED);
}

// A staged rename with one changed line is one renamed file with that line, on the staged side
// and in the whole review; unstaging its hunk keeps the rename, unstaging the file takes it back.
TEST_F(Staging, AStagedRenameShowsOnlyItsChangedLinesAndUnstagesByHunkOrWhole) {
    // With 40 lines and one of them changed, the two files stay far above the similarity git needs
    // to report a rename.
    std::string text;
    for (int i = 1; i <= 40; ++i)
        text += "HELPER_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    write_file(repo / "helpers.py", text);
    commit_all(repo, "first");
    git(repo, {"mv", "helpers.py", "util.py"});
    std::string changed = text;
    // 15 is the length of the replaced line with its newline. Including the newline keeps the
    // match to a whole line end.
    changed.replace(changed.find("HELPER_20 = 20\n"), 15, "HELPER_20 = 2000\n");
    write_file(repo / "util.py", changed);
    git(repo, {"add", "util.py"});

    for (const DiffSource& source : {DiffSource(IndexSource{true}), DiffSource(LocalSource{})}) {
        Loaded loaded = must_load(source);
        ASSERT_EQ(loaded.files.size(), 1u);
        const auto& file = loaded.files[0];
        EXPECT_TRUE(file.rename);
        EXPECT_EQ(file.old_path, "helpers.py");
        EXPECT_EQ(file.new_path, "util.py");
        ASSERT_EQ(file.hunks.size(), 1u);
        std::size_t added = 0, removed = 0;
        for (const auto& line : file.hunks[0].lines) {
            added += line.kind == kiv::git::diff::LineKind::Added;
            removed += line.kind == kiv::git::diff::LineKind::Removed;
        }
        EXPECT_EQ(added, 1u);
        EXPECT_EQ(removed, 1u);
    }

    Loaded staged = must_load(IndexSource{true});
    auto hunk = apply_index_step(repo, staged, true, 0, 0);
    ASSERT_TRUE(hunk) << hunk.error().message();
    // R100 means a rename with identical content: the changed line has left the index and the new
    // path has stayed.
    EXPECT_EQ(git(repo, {"diff", "--cached", "-M", "--name-status"}),
              "R100\thelpers.py\tutil.py\n");
    // Replays the undo record with its own flags, which must restore the staged content exactly.
    ASSERT_TRUE(kiv::git::undo::apply(repo, hunk->patch, hunk->reverse, hunk->cached));
    EXPECT_EQ(git(repo, {"show", ":util.py"}), changed);

    Loaded again = must_load(IndexSource{true});
    auto whole = apply_index_step(repo, again, true, 0, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(git(repo, {"diff", "--cached", "--name-status"}), "");
    EXPECT_EQ(git(repo, {"show", ":helpers.py"}), text);
}

TEST_F(Staging, ACommitUsesTheMessageAsWritten) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "b\n");
    git(repo, {"add", "a.txt"});
    Loaded staged = must_load(IndexSource{true});
    EXPECT_EQ(commit_step(repo, "  \n", staged).error().message(), ENTER_MESSAGE);
    auto out = commit_step(repo, "Change a\n\nBecause.\n", staged);
    ASSERT_TRUE(out) << out.error().message();
    // One final newline belongs to the message and the other is added by `git log` after the
    // entry.
    EXPECT_EQ(git(repo, {"log", "-1", "--format=%B"}), "Change a\n\nBecause.\n\n");
    EXPECT_NE(commit_notice(*out).find("Change a"), std::string::npos);
    // The commit emptied the staged diff, so a freshly loaded snapshot has nothing to commit.
    EXPECT_EQ(commit_step(repo, "again", must_load(IndexSource{true})).error().message(),
              STAGE_FIRST);
}

TEST(CommitNotice, IsTheFirstLineOfGitsOutput) {
    // Empty output falls back to a fixed text, and a carriage return before the line break is
    // dropped too.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Changes committed"},
        {"[main 1234567] Add\n 1 file changed", "[main 1234567] Add"},
        {"[main 1234567] Add\r\n 1 file changed", "[main 1234567] Add"},
    };
    for (const auto& [output, notice] : cases)
        EXPECT_EQ(commit_notice(output), notice) << output;
}

TEST(ActiveTargets, WalkUpToTheHunkButNeverPastAFileHeader) {
    std::vector<Row> rows = {Row::File{0},          Row::Hunk{0, 0},
                             Row::Line{0, 0, 0, 0}, Row::Thread{Anchor{"a", "RIGHT", 1}, {}, {}},
                             Row::File{1},          Row::FileNote{1}};
    EXPECT_EQ(active_hunk(rows, 3), (HunkIndex{0, 0})) << "a thread belongs to its line's hunk";
    // Index 99 becomes 5, the file note. Going up from there meets the header of file 1 before any
    // hunk, so the hunk of file 0 must not be returned.
    EXPECT_EQ(active_hunk(rows, 99), std::nullopt) << "clamped to the last row: a file note";
    EXPECT_EQ(active_hunk(rows, 0), std::nullopt);
    EXPECT_EQ(active_hunk({}, 0), std::nullopt);
    EXPECT_EQ(active_file(rows, 2), std::optional<std::size_t>(0));
    EXPECT_EQ(active_file(rows, 3), std::nullopt) << "a thread names no file";
    EXPECT_EQ(active_file(rows, 5), std::optional<std::size_t>(1));
    EXPECT_EQ(active_file(rows, 6), std::nullopt) << "no clamping";
}

TEST_F(Staging, RevertAndUndoKeepTheRealModesOfAddedFiles) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    write_file(repo / "tool.sh", "echo\n");
    ::chmod((repo / "tool.sh").c_str(), 0755);
    fs::create_symlink("a.txt", repo / "link");
    git(repo, {"add", "tool.sh", "link"});

    // Each pass loads again, after the previous path has been reverted and restored.
    for (const char* path : {"link", "tool.sh"}) {
        Loaded local = must_load(LocalSource{});
        const auto& file = local.files[index_of(local, path)];
        auto reverted = revert_step(repo, kiv::git::diff::hunk_patch(file, file.hunks[0]), path,
                                    local.checkout);
        ASSERT_TRUE(reverted) << path << ": " << reverted.error().message();
        EXPECT_EQ(reverted->message, std::string("Reverted a hunk in ") + path);
        // `symlink_status` looks at the link itself. Following it would test a.txt, which exists
        // throughout.
        EXPECT_FALSE(fs::exists(fs::symlink_status(repo / path))) << path;
        ASSERT_TRUE(undo_step(repo, *reverted)) << path;
    }
    EXPECT_TRUE(fs::is_symlink(repo / "link"));
    EXPECT_EQ(fs::read_symlink(repo / "link"), "a.txt");
    EXPECT_NE(fs::status(repo / "tool.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Staging, RevertAndUndoRoundTripLineEndsAndMissingFinalNewlines) {
    // The last case differs in nothing but the final newline, so its hunk removes "two" without
    // one and adds "two" with one.
    const struct {
        const char* path;
        std::string before, after;
    } cases[] = {
        {"crlf.txt", "one\r\ntwo\r\nthree\r\n", "one\r\nTWO\r\nthree\r\n"},
        {"tail.txt", "one\ntwo", "one\nTWO"},
        {"gains_tail.txt", "one\ntwo", "one\ntwo\n"},
    };
    for (const auto& c : cases)
        write_file(repo / c.path, c.before);
    commit_all(repo, "first");
    for (const auto& c : cases)
        write_file(repo / c.path, c.after);
    // One snapshot serves all three files, so reverting and undoing one must leave the recorded
    // checkout valid for the next.
    Loaded local = must_load(LocalSource{});
    for (const auto& c : cases) {
        const auto& file = local.files[index_of(local, c.path)];
        ASSERT_EQ(file.hunks.size(), 1u) << c.path;
        auto reverted = revert_step(repo, kiv::git::diff::hunk_patch(file, file.hunks[0]), c.path,
                                    local.checkout);
        ASSERT_TRUE(reverted) << c.path << ": " << reverted.error().message();
        EXPECT_EQ(read_file(repo / c.path), c.before) << c.path;
        ASSERT_TRUE(undo_step(repo, *reverted)) << c.path;
        EXPECT_EQ(read_file(repo / c.path), c.after) << c.path;
    }
}

TEST_F(Staging, UndoOverLaterEditsFailsAndExplainsWhy) {
    write_file(repo / "a.txt", "1\n2\n3\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "1\nTWO\n3\n");
    Loaded local = must_load(LocalSource{});
    const auto& file = local.files[0];
    auto reverted =
        revert_step(repo, kiv::git::diff::hunk_patch(file, file.hunks[0]), "a.txt", local.checkout);
    ASSERT_TRUE(reverted) << reverted.error().message();
    EXPECT_EQ(read_file(repo / "a.txt"), "1\n2\n3\n");
    // The undo patch expects the line "2" that the revert restored. With "zwei" there it can't
    // apply, and the later edit has to survive.
    write_file(repo / "a.txt", "1\nzwei\n3\n");
    kiv::Status undone = undo_step(repo, *reverted);
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error().message(), UNDO_DOES_NOT_APPLY);
    EXPECT_GT(undone.error().chain().size(), 1u) << "git's text is the cause";
    EXPECT_EQ(read_file(repo / "a.txt"), "1\nzwei\n3\n");

    git(repo, {"checkout", "-q", "-b", "other"});
    // Puts back the content the undo patch expects, so the refusal comes from the checkout. The
    // new branch points at the same commit, which means the branch name alone counts as a change.
    write_file(repo / "a.txt", "1\n2\n3\n");
    EXPECT_EQ(undo_step(repo, *reverted).error().message(),
              "The branch or commit changed. Refresh before changing this file");
}

} // namespace
