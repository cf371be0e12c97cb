/*
 * Checks how GitLab's JSON answers are turned into a git patch and into review comments. The
 * converters are pure and get JSON literals directly. The GlabServer tests queue answers on a
 * scripted glab and follow whole exchanges: the loaded base, start and head ids select a merge
 * request version, its file entries become the patch, and files with an empty diff are settled by
 * asking for their blobs. The queued answers must therefore follow the order of the requests.
 */
#include "requests/glab_diff.h"

#include "requests/stub_tool.h"

#include <gtest/gtest.h>

namespace kiv::requests::glab {
namespace {

using test::StubTool;
using test::value_of;
using Args = std::vector<std::string>;

// The keys of kinds are positions in the entries array, and each value says what an entry with an
// empty diff really is. Use this only for input that should succeed; tests of failures call
// unified_patch themselves.
std::string patch(std::string_view entries, std::map<std::size_t, EmptyKind> kinds = {}) {
    return value_of(unified_patch(Json::parse(entries), kinds));
}

TEST(GlabPatch, renames_and_mode_changes_are_written_as_git_does) {
    // The entry's diff brings its own --- and +++ lines, and they must come out once, not twice.
    // The diff ends without a newline, so one is added; otherwise the next file's header would run
    // on from "+y".
    EXPECT_EQ(patch(R"([{"old_path": "src/a.rs", "new_path": "src/b.rs", "a_mode": "100644",
        "b_mode": "100755", "renamed_file": true,
        "diff": "--- a/src/a.rs\n+++ b/src/b.rs\n@@ -1 +1 @@\n-x\n+y"}])"),
              "diff --git a/src/a.rs b/src/b.rs\nrename from src/a.rs\nrename to src/b.rs\n"
              "old mode 100644\nnew mode 100755\n--- a/src/a.rs\n+++ b/src/b.rs\n"
              "@@ -1 +1 @@\n-x\n+y\n");
}

TEST(GlabPatch, added_deleted_binary_and_unchanged_files) {
    // The missing side of an added file is /dev/null, and its a_mode of "0" produces no "old mode"
    // line.
    EXPECT_EQ(patch(R"([{"old_path": "n.txt", "new_path": "n.txt", "new_file": true,
        "b_mode": "100644", "a_mode": "0", "diff": "@@ -0,0 +1 @@\n+hi\n"}])"),
              "diff --git a/n.txt b/n.txt\nnew file mode 100644\n--- /dev/null\n+++ b/n.txt\n"
              "@@ -0,0 +1 @@\n+hi\n");
    EXPECT_EQ(patch(R"([{"old_path": "d", "new_path": "d", "deleted_file": true,
        "a_mode": "100644", "diff": "@@ -1 +0,0 @@\n-x\n"}])"),
              "diff --git a/d b/d\ndeleted file mode 100644\n--- a/d\n+++ /dev/null\n"
              "@@ -1 +0,0 @@\n-x\n");
    // Three entries with an empty diff take three ways out. Entry 0 has no kind and is written as
    // binary. Entry 1 is unchanged, so the rename lines are enough. Entry 2 is a new empty file,
    // which gets its --- and +++ lines but no hunk.
    EXPECT_EQ(patch(R"([{"old_path": "p", "new_path": "p", "a_mode": "", "b_mode": "100755",
        "diff": ""}, {"old_path": "q", "new_path": "r", "renamed_file": true, "diff": ""},
        {"old_path": "e", "new_path": "e", "new_file": true, "b_mode": "100644", "diff": ""}])",
                    {{1, EmptyKind::Unchanged}, {2, EmptyKind::Empty}}),
              "diff --git a/p b/p\nBinary files a/p and b/p differ\n"
              "diff --git a/q b/r\nrename from q\nrename to r\n"
              "diff --git a/e b/e\nnew file mode 100644\n--- /dev/null\n+++ b/e\n");
}

TEST(GlabPatch, a_diff_without_hunks_or_class_fails_and_nothing_injects_headers) {
    // This diff has header lines but no "@@" hunk, and no kind explains why. Failing is better
    // than showing the file as if nothing had changed in it.
    EXPECT_EQ(unified_patch(Json::parse(R"([{"old_path": "x", "new_path": "x",
        "diff": "--- a/x\n+++ b/x\n"}])"),
                            {})
                  .error()
                  .message(),
              WHOLE_DIFF);
    // The line break in a_mode would put a forged "+++ b/evil" line into the patch, so the whole
    // conversion fails.
    EXPECT_FALSE(unified_patch(Json::parse(R"([{"old_path": "x", "new_path": "x",
        "a_mode": "100644\n+++ b/evil", "b_mode": "100755", "diff": "@@ -1 +1 @@\n-a\n+b\n"}])"),
                               {}));
    // A path may hold a line break, unlike a mode. It is quoted and written as \n in each header,
    // so it cannot start a line of its own.
    EXPECT_EQ(
        patch(R"([{"old_path": "a\nb", "new_path": "a\nb", "diff": "@@ -1 +1 @@\n-a\n+b\n"}])"),
        "diff --git \"a/a\\nb\" \"b/a\\nb\"\n--- \"a/a\\nb\"\n+++ \"b/a\\nb\"\n"
        "@@ -1 +1 @@\n-a\n+b\n");
}

TEST(GlabPatch, paths_are_quoted_only_when_unusual) {
    // A space is enough to call for quotes, but ordinary letters such as é are not. Control
    // characters become octal bytes: U+0085 is C2 85 in UTF-8 and is written \302\205. A no-break
    // space brings the quotes on, yet its own bytes stay as they are.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a/my file", "\"a/my file\""},
        {"a/x\ty", "\"a/x\\ty\""},
        {"a/été", "a/été"},
        {"a/\x01", "\"a/\\001\""},
        {"a/\xC2\x85", "\"a/\\302\\205\""},
        {"a/q\"b\\", "\"a/q\\\"b\\\\\""},
        {"a/x\xC2\xA0y", "\"a/x\xC2\xA0y\""},
    };
    for (const auto& [path, quoted] : cases)
        EXPECT_EQ(quote_git_path(path), quoted) << path;
}

TEST(GlabDiff, incomplete_versions_are_refused) {
    // The stated size is compared with the number of entries, as text or as a number: "3+" is
    // refused even with three entries, and 3 with four entries does not match. A size that cannot
    // be read, "x3", is not held against the version. A collapsed entry is acceptable only when
    // its diff text is there.
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"state": "collected", "real_size": "3", "diffs": [{}, {}, {}]})", true},
        {R"({"state": "collected", "real_size": "3+", "diffs": [{}, {}, {}]})", false},
        {R"({"state": "collected", "real_size": "x3", "diffs": [{}]})", true},
        {R"({"state": "collected", "real_size": 3, "diffs": [{}, {}, {}, {}]})", false},
        {R"({"state": "collected", "diffs": [{"collapsed": true, "diff": "@@"}]})", true},
        {R"({"state": "collected", "diffs": [{"collapsed": true, "diff": ""}]})", false},
        {R"({"state": "collected", "diffs": [{"too_large": true}]})", false},
        {R"({"state": "overflow", "diffs": []})", false},
    };
    for (const auto& [version, complete] : cases)
        EXPECT_EQ(complete_diffs(Json::parse(version)).has_value(), complete) << version;
}

TEST(GlabDiff, blob_metadata_comes_from_the_head_answer) {
    EXPECT_EQ(value_of(read_blob_meta("HTTP/1.1 200 OK\r\nX-Gitlab-Blob-Id: abc\r\n"
                                      "X-Gitlab-Size: 12\r\n\r\n",
                                      "p", "0123456789abcdef")),
              (BlobMeta{"abc", 12}));
    // The message shortens the commit id to its first 12 characters.
    EXPECT_EQ(read_blob_meta("HTTP/2 404\r\n", "p", "0123456789abcdef").error().message(),
              "GitLab did not describe p at 0123456789ab");
}

class GlabServer : public ::testing::Test {
protected:
    test::Scratch scratch;
    StubTool glab{scratch.path(), "glab", tool::GLAB};
    fs::path dir = scratch.path();
    Project project{"group/app", "https://forge/group/app", "forge"};
    // The order is base, start, head. Tests that go on to ask for files replace these ids, because
    // "ssss0000" and "hhhh" are not hexadecimal.
    DiffRefs loaded{"bbbb", "ssss0000", "hhhh"};
};

TEST_F(GlabServer, the_version_of_the_loaded_refs_is_rebuilt_and_binaries_are_told) {
    loaded = {"b0b0", "5a5a", "feed"};
    // The zero byte is number 8000, so the search for binary content has to look at least that far
    // into the file.
    std::string binary(7999, 'x');
    binary += '\0';
    // The five answers are the version list, version 2 in full, the blob headers of the new and
    // the old image, and file content. The blob ids n1 and o1 differ, so the image did change and
    // its content has to decide whether it is binary. The id "2" is accepted although it is a
    // string.
    glab.answer(R"([{"id": 1, "head_commit_sha": "other"}, {"id": "2", "head_commit_sha": "feed",
        "base_commit_sha": "b0b0", "start_commit_sha": "5a5a"}])")
        .answer(R"({"state": "collected", "real_size": "2", "diffs": [
            {"old_path": "a.txt", "new_path": "a.txt", "diff": "@@ -1 +1 @@\n-a\n+b\n"},
            {"old_path": "img.png", "new_path": "img.png", "diff": ""}]})")
        .answer("HTTP/1.1 200 OK\nx-gitlab-blob-id: n1\nx-gitlab-size: 9000\n")
        .answer("HTTP/1.1 200 OK\nx-gitlab-blob-id: o1\nx-gitlab-size: 10\n")
        .answer(binary);
    auto text = value_of(pr_diff(glab.tool(), dir, project, 4, loaded));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Binary files a/img.png and b/img.png differ\n"), std::string::npos);
    auto calls = glab.calls();
    ASSERT_EQ(calls.size(), 5u);
    // The slash in the project path is sent as %2F, since GitLab expects the path as a single
    // segment.
    EXPECT_EQ(calls[0].args, (Args{"api", "--hostname", "forge",
                                   "projects/group%2Fapp/merge_requests/4/versions"}));
    EXPECT_EQ(calls[1].args.back(),
              "projects/group%2Fapp/merge_requests/4/versions/2?unidiff=true");
    EXPECT_EQ(calls[2].args, (Args{"api", "--hostname", "forge", "-X", "HEAD", "-i",
                                   "projects/group%2Fapp/repository/files/img.png/raw?ref=feed"}));
}

// A version list without the loaded ids is a success with no value, not an error, so a caller can
// tell a moved request from a failed one. An object in place of the list is treated the same way.
TEST_F(GlabServer, no_matching_version_means_the_request_moved) {
    glab.answer("[]").answer("{}");
    EXPECT_EQ(value_of(pr_diff(glab.tool(), dir, project, 4, loaded)), std::nullopt);
    EXPECT_EQ(value_of(pr_diff(glab.tool(), dir, project, 4, loaded)), std::nullopt);
}

// The listed version has the same head as the loaded one, but "feed&x=1" would add a parameter to
// the address. The id is refused after the version list, which is the one call made.
TEST_F(GlabServer, commit_ids_that_are_not_hex_never_reach_a_path) {
    loaded = {"b0b0", "", "feed&x=1"};
    glab.answer(R"([{"id": 2, "head_commit_sha": "feed&x=1", "base_commit_sha": "b0b0"}])");
    EXPECT_FALSE(pr_diff(glab.tool(), dir, project, 4, loaded));
    EXPECT_EQ(glab.calls().size(), 1u);
}

// Only the head is required. Missing base and start ids come back as empty strings.
TEST_F(GlabServer, refs_need_a_head) {
    glab.answer(R"({"data": {"project": {"mergeRequest": {"diffRefs": null}}}})")
        .answer(R"({"data": {"project": {"mergeRequest": {"diffRefs": {"headSha": "h"}}}}})");
    EXPECT_EQ(refs(glab.tool(), dir, project, 3).error().message(),
              "GitLab did not name the merge request head");
    EXPECT_EQ(value_of(refs(glab.tool(), dir, project, 3)), (DiffRefs{"", "", "h"}));
}

TEST(GlabComments, notes_become_threaded_review_comments) {
    // Four notes leave two comments: the system note and the note of type "Other" are dropped.
    // Note 2 has an empty new_path, so its path comes from old_path, and with both line numbers
    // present it lands on the right side. Note 3 becomes a reply to note 2, the first one kept.
    auto comments = thread_comments(Json::parse(R"({"id": "d1", "notes": [
        {"id": 1, "system": true, "body": "changed the title"},
        {"id": 2, "type": "DiffNote", "body": "a", "author": {"username": "u"},
         "position": {"position_type": "text", "new_line": 4, "old_line": 4, "new_path": "",
                      "old_path": "x.c", "base_sha": "b", "start_sha": "s", "head_sha": "h"}},
        {"id": 3, "type": "DiscussionNote", "body": "b"},
        {"id": 4, "type": "Other"}]})"));
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].path, "x.c");
    EXPECT_EQ(comments[0].line, 4u);
    EXPECT_EQ(comments[0].side, "RIGHT");
    EXPECT_EQ(comments[0].diff_refs, (DiffRefs{"b", "s", "h"}));
    EXPECT_EQ(comments[1].in_reply_to_id, 2u);
    EXPECT_EQ(comments[1].thread, "d1");
    EXPECT_EQ(comments[1].diff_refs, std::nullopt);

    auto moved = thread_comments(Json::parse(R"({"id": "d2", "notes": [{"id": 5,
        "position": {"position_type": "text"},
        "original_position": {"position_type": "text", "old_line": 5}}]})"));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].line, std::nullopt);
    EXPECT_EQ(moved[0].original_line, 5u);
    EXPECT_EQ(moved[0].side, "LEFT");
}

TEST(GlabComments, notes_without_numeric_ids_never_share_one) {
    // The counter belongs to the caller and is passed to both calls. Without sharing it, the two
    // discussions would each start from the same id.
    std::uint64_t local = LOCAL_NOTE_IDS;
    auto first = thread_comments(Json::parse(R"({"id": "d1", "notes": [{"id": "x"}]})"), &local);
    auto second = thread_comments(Json::parse(R"({"id": "d2", "notes": [{}]})"), &local);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_GE(first[0].id, LOCAL_NOTE_IDS);
}

TEST_F(GlabServer, discussions_are_read_from_every_page) {
    // Pages arrive as separate JSON arrays one after another, and both must be read.
    glab.answer("[{\"id\": \"d1\", \"notes\": [{\"id\": 1}]}]\n[{\"id\": \"d2\", \"notes\": "
                "[{\"id\": 2}]}]")
        .answer(R"({"message": "404 Not Found"})")
        .answer("[] garbage");
    auto comments = value_of(review_comments(glab.tool(), dir, project, 8));
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[1].thread, "d2");
    EXPECT_EQ(glab.calls()[0].args,
              (Args{"api", "--hostname", "forge", "--paginate",
                    "projects/group%2Fapp/merge_requests/8/discussions?per_page=100"}));
    EXPECT_EQ(review_comments(glab.tool(), dir, project, 8).error().message(),
              "GitLab returned no discussions: 404 Not Found");
    // Text after a complete page spoils the whole answer; returning the empty list before it would
    // hide the failure.
    EXPECT_EQ(review_comments(glab.tool(), dir, project, 8).error().message(),
              "GitLab returned no discussions");
}

} // namespace
} // namespace kiv::requests::glab
