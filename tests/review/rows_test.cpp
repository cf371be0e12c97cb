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
    // On a collapsed file both stay, listed under its header.
    collapsed.insert("b.txt");
    rows = build();
    R::Thread listed{{"b.txt", "RIGHT", 10}, {}, {0}};
    listed.listed = true;
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[rows.size() - 3], (Row{R::File{1}}));
    EXPECT_EQ(rows[rows.size() - 2], Row{listed});
    EXPECT_EQ(rows.back(), (Row{R::CommentEditor{std::nullopt, {"b.txt", "RIGHT", 10}}}));
}

// A pending note counts (a pull waits for it, the export takes it), so where its line is not
// shown (a hunk marked reviewed, a collapsed file, a rendered Markdown file) its thread is listed
// with the open editor: after the reviewed hunk's header, or under the file's header. A thread of
// host comments alone stays hidden there.
TEST_F(Rows, PendingNotesAreListedWhereTheirLinesAreNotShown) {
    loaded =
        make_loaded(std::string(DIFF) + "diff --git a/doc.md b/doc.md\n--- a/doc.md\n+++ b/doc.md\n"
                                        "@@ -1,2 +1,2 @@\n # T\n-old\n+new\n");
    loaded.texts[2] = {"# T\nold\n", "# T\nnew\n"};
    // A host thread with a reply pending, a host thread alone, a file-level note, a note on a
    // removed line, and notes on the Markdown file's two sides.
    loaded.comments = {ReviewComment{1, "b.txt", 10, 10, std::nullopt, "RIGHT"},
                       ReviewComment{2, "a.txt", 1, 1, std::nullopt, "RIGHT"}};
    DraftComment reply{"b.txt", "b.txt", "RIGHT", 10, std::nullopt, std::nullopt, "reply"};
    reply.reply_to = 1;
    drafts = {reply, DraftComment{"b.txt", "b.txt", "FILE", 0, std::nullopt, std::nullopt, "whole"},
              DraftComment{"a.txt", "a.txt", "LEFT", 3, std::nullopt, std::nullopt, "r2"},
              DraftComment{"doc.md", "doc.md", "RIGHT", 2, std::nullopt, std::nullopt, "new"},
              DraftComment{"doc.md", "doc.md", "LEFT", 2, std::nullopt, std::nullopt, "old"}};
    const Anchor b10{"b.txt", "RIGHT", 10}, a3{"a.txt", "LEFT", 3};
    auto listed = [](Anchor anchor, std::vector<std::size_t> comments,
                     std::vector<std::size_t> notes) {
        R::Thread thread{std::move(anchor), std::move(comments), std::move(notes)};
        thread.listed = true;
        return Row{std::move(thread)};
    };
    const Row file_note{R::Thread{{"b.txt", "FILE", 0}, {}, {1}}};
    const Row doc_new = listed({"doc.md", "RIGHT", 2}, {}, {3});
    const Row doc_old = listed({"doc.md", "LEFT", 2}, {}, {4});
    struct Case {
        const char* name;
        std::set<std::string> collapse;
        std::vector<std::size_t> review; // files whose one hunk is marked reviewed
        bool rendered;
        std::optional<Anchor> editing;
        std::vector<Row> after_a; // the rows from a.txt's header to b.txt's
        std::vector<Row> after_b; // from b.txt's header on
    };
    const std::vector<Row> a_lines = {{R::File{0}},
                                      {R::Hunk{0, 0}},
                                      {R::Line{0, 0, 0, 0}},
                                      {R::Thread{{"a.txt", "RIGHT", 1}, {1}, {}}},
                                      {R::Line{1, 4, 0, 0}},
                                      {R::Line{2, std::nullopt, 0, 0}},
                                      {R::Thread{a3, {}, {2}}}};
    const std::vector<Row> doc_lines = {{R::File{2}},
                                        {R::Hunk{2, 0}},
                                        {R::Line{0, 0, 2, 0}},
                                        {R::Line{1, 2, 2, 0}},
                                        {R::Thread{{"doc.md", "LEFT", 2}, {}, {4}}},
                                        {R::Thread{{"doc.md", "RIGHT", 2}, {}, {3}}}};
    const std::vector<Row> doc_rendered = {{R::File{2}}, doc_old, doc_new, {R::Rendered{2}}};
    auto join = [](std::vector<Row> a, const std::vector<Row>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Row b_reviewed{R::ReviewedHunk{1, 0}}, editor_b10{R::CommentEditor{std::nullopt, b10}};
    const Row editor_a1{R::CommentEditor{std::nullopt, {"a.txt", "RIGHT", 1}}};
    const std::vector<Case> cases = {
        {"reviewed hunk",
         {},
         {1},
         true,
         std::nullopt,
         a_lines,
         join({{R::File{1}}, file_note, b_reviewed, listed(b10, {0}, {0})}, doc_rendered)},
        {"reviewed hunk, the editor open on its note",
         {},
         {1},
         false,
         b10,
         a_lines,
         join({{R::File{1}}, file_note, b_reviewed, listed(b10, {0}, {0}), editor_b10}, doc_lines)},
        {"collapsed files",
         {"a.txt", "b.txt"},
         {},
         false,
         std::nullopt,
         {{R::File{0}}, listed(a3, {}, {2})},
         join({{R::File{1}}, file_note, listed(b10, {0}, {0})}, doc_lines)},
        // The editor opened on a host thread of a reviewed hunk lists that thread with it.
        {"collapsed and rendered, the editor open beside no note",
         {"b.txt"},
         {0},
         true,
         Anchor{"a.txt", "RIGHT", 1},
         {{R::File{0}},
          {R::ReviewedHunk{0, 0}},
          listed({"a.txt", "RIGHT", 1}, {1}, {}),
          editor_a1,
          listed(a3, {}, {2})},
         join({{R::File{1}}, file_note, listed(b10, {0}, {0})}, doc_rendered)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        collapsed = c.collapse;
        reviewed.clear();
        for (std::size_t f : c.review)
            reviewed.insert(loaded.hunk_keys[f][0]);
        in.rendered_markdown = c.rendered;
        in.composing.reset();
        if (c.editing)
            in.composing = Composing{std::nullopt, *c.editing};
        const std::vector<Row> rows = build();
        const auto b = std::find(rows.begin(), rows.end(), Row{R::File{1}});
        ASSERT_NE(b, rows.end());
        std::vector<Row> a(rows.begin(), b);
        if (!c.collapse.contains("a.txt") && c.review != std::vector<std::size_t>{0})
            a.resize(std::min(a.size(), c.after_a.size())); // a.txt's lines after r2's are alike
        EXPECT_EQ(a, c.after_a);
        EXPECT_EQ(std::vector<Row>(b, rows.end()), c.after_b);
    }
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
