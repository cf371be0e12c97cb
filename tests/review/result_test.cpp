/*
 * Checks how a parsed git diff is turned into per-side line markers, line positions carried
 * between the two sides, and the full old and new text of a file. The marker and mapping tests
 * work on literal diffs and need no repository. The text test builds a scratch repository, commits
 * it, edits the working tree and feeds the parsed diff back in together with the commit's id. Its
 * batched reads are then compared with single reads over the same files, damaged ones included.
 */
#include "review/result.h"

#include "review/progress.h"

#include "base/strings.h"
#include "git/diff.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::review::diff_view;
using namespace kiv::review::diff_view::result;
using kiv::git::diff::FileDiff;
using kiv::git::diff::parse_unified;
using kiv::test::commit_all;
using kiv::test::write_file;
namespace fs = std::filesystem;

// Returns the first file by value, since the parsed vector is gone after this line; at() throws if
// the text holds no file.
FileDiff one(std::string_view text) {
    return parse_unified(text).at(0);
}

TEST(ResultMarkers, RunsGiveMarkersOnEachSide) {
    struct Case {
        std::string hunks;
        Marker result, before;
    };
    const Case cases[] = {
        {"@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n",
         {1, 2, MarkerKind::Modified},
         {1, 2, MarkerKind::Modified}},
        {"@@ -2,3 +2,2 @@\n 2\n-3\n 4\n", {2, 2, MarkerKind::Removed}, {2, 3, MarkerKind::Removed}},
        {"@@ -2,0 +3,2 @@\n+x\n+y\n", {2, 4, MarkerKind::Added}, {2, 2, MarkerKind::Removed}},
    };
    for (const Case& c : cases) {
        FileDiff file = one("diff --git a/f b/f\n--- a/f\n+++ b/f\n" + c.hunks);
        EXPECT_EQ(markers(file, false), std::vector<Marker>{c.result}) << c.hunks;
        EXPECT_EQ(markers(file, true), std::vector<Marker>{c.before}) << c.hunks;
    }
}

TEST(ResultMapping, LinesMoveBetweenSidesAndTexts) {
    FileDiff file = one("diff --git a/f b/f\n--- a/f\n+++ b/f\n"
                        "@@ -1,4 +1,6 @@\n 1\n 2\n+a\n+b\n 3\n 4\n");
    // Lines are zero-based; false goes from new to old, true from old to new. The added lines, new
    // 2 and 3, both land on old 2, the line that follows them.
    EXPECT_EQ(map_line(file, 5, false), 3u);
    EXPECT_EQ(map_line(file, 3, true), 5u);
    EXPECT_EQ(map_line(file, 2, false), 2u);
    EXPECT_EQ(map_line(file, 3, false), 2u);
    EXPECT_EQ(map_line(file, 10, true), 12u) << "lines after the hunk shift by two";
    // A change of mode alone has no hunks, so the line stays as it is.
    EXPECT_EQ(map_line(one("diff --git a/f b/f\nold mode 100644\nnew mode 100755\n"), 7, true), 7u);

    std::vector<std::string_view> a = {"x\n", "gone\n", "y\n"}, b = {"x\n", "y\n", "z\n"};
    kiv::text::Diff diff = kiv::text::diff_lines(a, b);
    EXPECT_EQ(relocate_line(diff, 3, 0), 0u);
    EXPECT_EQ(relocate_line(diff, 3, 1), 1u) << "a deleted line lands where it was removed";
    EXPECT_EQ(relocate_line(diff, 3, 2), 1u);
    EXPECT_EQ(relocate_line(diff, 3, 9), 2u);
    EXPECT_EQ(relocate_line(kiv::text::diff_lines(a, {}), 0, 1), 0u);

    EXPECT_EQ(line_count(""), 0u);
    EXPECT_EQ(line_count("a"), 1u);
    EXPECT_EQ(line_count("a\n"), 1u);
    EXPECT_EQ(line_count("a\nb"), 2u);
}

TEST(ResultTexts, RebuildTheNewTextFromGitsOldOne) {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    write_file(repo / "a.txt", "a\nb\nc\n");
    write_file(repo / "crlf.txt", "one\r\ntwo\r\n");
    write_file(repo / "gone.txt", "g\n");
    commit_all(repo, "first");
    // The id must be trimmed of git's newline and spelled out, because the name "HEAD" is refused
    // below.
    const std::string head(kiv::trim(kiv::test::git(repo, {"rev-parse", "HEAD"})));
    write_file(repo / "a.txt", "a\nB\nc\n");
    write_file(repo / "crlf.txt", "one\r\nTWO\r\n");
    write_file(repo / "new.txt", "n1\nn2");
    // Git's diff leaves out untracked files, so the new file has to be in the index to be listed.
    kiv::test::git(repo, {"add", "new.txt"});
    fs::remove(repo / "gone.txt");
    std::vector<FileDiff> files =
        parse_unified(*kiv::git::diff::run(repo, "HEAD", std::nullopt, 3));
    // Hands out a copy, so the cases below can damage a diff without touching the list.
    auto find = [&](std::string_view path) {
        for (const auto& f : files)
            if (kiv::review::progress::file_path(f) == path)
                return f;
        return FileDiff{};
    };
    const DiffSource local = LocalSource{};
    EXPECT_EQ(file_texts(repo, local, find("a.txt"), head), (TextPair{"a\nb\nc\n", "a\nB\nc\n"}));
    EXPECT_EQ(file_texts(repo, local, find("crlf.txt"), head),
              (TextPair{"one\r\ntwo\r\n", "one\r\nTWO\r\n"}));
    EXPECT_EQ(file_texts(repo, local, find("new.txt"), head), (TextPair{std::nullopt, "n1\nn2"}));
    EXPECT_EQ(file_texts(repo, local, find("gone.txt"), head), (TextPair{"g\n", std::nullopt}));

    // Hunks that do not fit the old text, revisions that are no object ids, snapshots.
    FileDiff stale = find("a.txt");
    stale.hunks[0].lines[0].text = "not a";
    EXPECT_EQ(file_texts(repo, local, stale, head), std::nullopt);
    EXPECT_EQ(file_texts(repo, local, find("a.txt"), "HEAD"), std::nullopt);
    EXPECT_EQ(file_texts(repo, local, find("a.txt"), "--output=/tmp/x"), std::nullopt);
    EXPECT_EQ(
        file_texts(repo, SnapshotSource{"a.txt", "t", "old", std::nullopt}, find("a.txt"), ""),
        (TextPair{"old", std::nullopt}));
    // With no hunks to remove it, "g" would be left over in a file marked as deleted.
    FileDiff deleted_leaving_text = find("gone.txt");
    deleted_leaving_text.hunks.clear();
    EXPECT_EQ(file_texts(repo, local, deleted_leaving_text, head), std::nullopt);

    // The batched read gives for every file what a read of its own gives.
    std::vector<FileDiff> all = files;
    all.push_back(stale);
    all.push_back(deleted_leaving_text);
    FileDiff binary = find("a.txt");
    binary.binary = true;
    all.push_back(binary);
    // The second pass covers a refused revision, where both ways of reading must still agree.
    for (const std::string& revision : {head, std::string("HEAD")}) {
        std::vector<std::optional<TextPair>> batched = files_texts(repo, local, all, revision);
        ASSERT_EQ(batched.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(batched[i], file_texts(repo, local, all[i], revision))
                << kiv::review::progress::file_path(all[i]) << " at " << revision;
    }
    const DiffSource snapshot = SnapshotSource{"a.txt", "t", "old", "new"};
    // A snapshot gives its own pair for each of the first six entries, whatever their hunks say;
    // the seventh is binary and gets none.
    EXPECT_EQ(files_texts(repo, snapshot, all, ""),
              (std::vector<std::optional<TextPair>>{TextPair{"old", "new"}, TextPair{"old", "new"},
                                                    TextPair{"old", "new"}, TextPair{"old", "new"},
                                                    TextPair{"old", "new"}, TextPair{"old", "new"},
                                                    std::nullopt}));
}

} // namespace
