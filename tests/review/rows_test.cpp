#include "review/rows.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::review::diff_view;
using kiv::requests::gh::DraftComment;
using kiv::requests::gh::ReviewComment;
using R = Row;

// a.txt: one hunk at line 1: context "c1", three removed, one added, one removed, context.
const char* const DIFF = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                         "@@ -1,6 +1,3 @@\n"
                         " c1\n-r1\n-r2\n-r3\n+a1\n-r4\n c2\n"
                         "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n"
                         "@@ -10 +10 @@\n-x\n+y\n";

Loaded make_loaded(std::string_view text = DIFF) {
    Loaded loaded;
    loaded.files = kiv::git::diff::parse_unified(text);
    fill_hunk_facts(loaded);
    return loaded;
}

struct Rows : ::testing::Test {
    Loaded loaded = make_loaded();
    std::set<std::string> collapsed;
    std::unordered_set<std::string> reviewed;
    std::vector<DraftComment> drafts;
    RowInputs in;
    Rows() {
        in.loaded = &loaded;
        in.collapsed = &collapsed;
        in.reviewed_hunks = &reviewed;
    }
    std::vector<Row> build() {
        in.drafts = drafts;
        return build_rows(in);
    }
};

TEST_F(Rows, SplitLayoutPairsRemovedRunsWithTheAddedLinesAfterThem) {
    std::vector<Row> rows = build();
    const std::vector<Row> expected = {
        {R::File{0}},
        {R::Hunk{0, 0}},
        {R::Line{0, 0, 0, 0}},
        {R::Line{1, 4, 0, 0}},
        {R::Line{2, std::nullopt, 0, 0}},
        {R::Line{3, std::nullopt, 0, 0}},
        {R::Line{5, std::nullopt, 0, 0}},
        {R::Line{6, 6, 0, 0}},
        {R::File{1}},
        {R::Hunk{1, 0}},
        {R::Line{0, 1, 1, 0}},
    };
    EXPECT_EQ(rows, expected);
    in.unified = true;
    rows = build();
    ASSERT_EQ(rows.size(), 2u + 7u + 2u + 2u);
    EXPECT_EQ(rows[3], (Row{R::Line{1, std::nullopt, 0, 0}}));
}

TEST_F(Rows, CollapsedFilesAndReviewedHunksHideTheirContent) {
    collapsed.insert("a.txt");
    reviewed.insert(loaded.hunk_keys[1][0]);
    // A comment on a line of the reviewed hunk stays hidden instead of moving beyond the diff.
    loaded.comments = {ReviewComment{1, "b.txt", 10, 10, std::nullopt, "RIGHT"}};
    const std::vector<Row> expected = {{R::File{0}}, {R::File{1}}, {R::ReviewedHunk{1, 0}}};
    EXPECT_EQ(build(), expected);
}

TEST_F(Rows, ALeftCommentOnAContextLineSitsOnThatLine) {
    // Old line 6 is the context line "c2" (new line 3).
    loaded.comments = {ReviewComment{1, "a.txt", 6, 6, std::nullopt, "LEFT"}};
    std::vector<Row> rows = build();
    auto at = std::find(rows.begin(), rows.end(), Row{R::Line{6, 6, 0, 0}});
    ASSERT_NE(at, rows.end());
    ASSERT_NE(at + 1, rows.end());
    EXPECT_EQ(*(at + 1), (Row{R::Thread{{"a.txt", "LEFT", 6}, {0}, {}}}));
    // A line that is in no hunk goes beyond the changes, under the file header.
    loaded.comments = {ReviewComment{1, "a.txt", 40, 40, std::nullopt, "LEFT"}};
    rows = build();
    EXPECT_EQ(rows[1], (Row{R::Thread{{"a.txt", "BEYOND:LEFT", 40}, {0}, {}}}));
}

TEST_F(Rows, ThreadsOrderFileLevelOutdatedAndOrphans) {
    ReviewComment file_level{5, "a.txt", std::nullopt, std::nullopt, std::nullopt};
    file_level.thread = "T";
    ReviewComment same_thread = file_level;
    same_thread.id = 6;
    ReviewComment outdated{7, "a.txt", 2, 2, std::nullopt, "RIGHT"};
    outdated.outdated = true;
    ReviewComment orphan_line{8, "gone.txt", 1, 1, std::nullopt, "RIGHT"};
    ReviewComment orphan_file{9, "gone.txt", std::nullopt, std::nullopt, std::nullopt};
    ReviewComment reply{10, "zzz", 1, 1, std::nullopt, "LEFT"};
    reply.in_reply_to_id = 5; // filed under its parent's anchor, whatever its own fields say
    loaded.comments = {file_level, same_thread, outdated, orphan_line, orphan_file, reply};
    std::vector<Row> rows = build();
    EXPECT_EQ(rows[0], (Row{R::Thread{{"gone.txt", "FILE:9", 0}, {4}, {}}}));
    EXPECT_EQ(rows[1], (Row{R::File{0}}));
    EXPECT_EQ(rows[2], (Row{R::Thread{{"a.txt", "FILE:T", 0}, {0, 1, 5}, {}}}));
    EXPECT_EQ(rows[3], (Row{R::Thread{{"a.txt", "OUTDATED:7", 0}, {2}, {}}}));
    EXPECT_EQ(rows[4], (Row{R::Hunk{0, 0}}));
    // The line comment on a path outside the diff has no row at all.
    for (const Row& row : rows) {
        if (const auto* thread = row.as<R::Thread>()) {
            EXPECT_NE(thread->anchor, (Anchor{"gone.txt", "RIGHT", 1}));
        }
    }
}

TEST_F(Rows, DraftsAndTheCommentEditorFollowTheirLine) {
    drafts = {DraftComment{"b.txt", "b.txt", "RIGHT", 10, std::nullopt, std::nullopt, "note"}};
    in.composing = Composing{std::nullopt, {"b.txt", "RIGHT", 10}};
    std::vector<Row> rows = build();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[rows.size() - 3], (Row{R::Line{0, 1, 1, 0}}));
    EXPECT_EQ(rows[rows.size() - 2], (Row{R::Thread{{"b.txt", "RIGHT", 10}, {}, {0}}}));
    EXPECT_EQ(rows.back(), (Row{R::CommentEditor{std::nullopt, {"b.txt", "RIGHT", 10}}}));
    // An editor on a collapsed file gets no row.
    collapsed.insert("b.txt");
    rows = build();
    EXPECT_EQ(rows.back(), (Row{R::File{1}}));
}

TEST_F(Rows, DescriptionBinaryAndModeNotes) {
    loaded = make_loaded("diff --git a/i.png b/i.png\nBinary files a/i.png and b/i.png differ\n"
                         "diff --git a/t.sh b/t.sh\nold mode 100644\nnew mode 100755\n");
    loaded.detail = kiv::requests::gh::PrDetail{};
    loaded.detail->body = " \n\t";
    std::vector<Row> expected = {{R::File{0}}, {R::FileNote{0}}, {R::File{1}}, {R::FileNote{1}}};
    EXPECT_EQ(build(), expected);
    loaded.detail->body = "Why";
    expected.insert(expected.begin(), Row{R::Description{}});
    EXPECT_EQ(build(), expected);
    in.loaded = nullptr;
    EXPECT_TRUE(build().empty());
}

TEST(AnchorKinds, OnlyTheThreeKindsCount) {
    EXPECT_EQ(anchor_kind("FILE:12"), std::optional<std::string_view>("FILE"));
    EXPECT_EQ(anchor_kind("BEYOND:RIGHT"), std::optional<std::string_view>("BEYOND"));
    EXPECT_EQ(anchor_kind("OUTDATED"), std::optional<std::string_view>("OUTDATED"));
    EXPECT_EQ(anchor_kind("RIGHT"), std::nullopt);
    EXPECT_EQ(anchor_kind("file:1"), std::nullopt);
}

} // namespace
