// The pieces rows and exports are made of, without a window: line runs, notes, drafts, the
// settling of drafts, file notes, block counts, times and addresses.
#include "config/theme.h"
#include "review/comments.h"
#include "review/controls.h"
#include "review/notes.h"
#include "review/row_render.h"
#include "review/view_state.h"
#include "support/drawn_contrast.h"
#include "ui/host_view.h"
#include "ui/views/theme_colors.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::review::diff_view;
using kiv::git::diff::ByteRange;
using kiv::git::diff::DiffLine;
using kiv::git::diff::FileDiff;
using kiv::git::diff::Hunk;
using kiv::git::diff::LineKind;
using kiv::requests::gh::DraftComment;

// The runs of a line as parallel lists that compare in one step: index i in each list describes
// run i.
struct Runs {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<bool> styled, emphasis;
};

// Keeps only whether a run has a style, not which, so the expectations do not depend on the
// theme's colours.
Runs runs_of(const DisplayLine& line) {
    Runs out;
    for (const auto& r : line.runs) {
        out.ranges.emplace_back(r.start, r.end);
        out.styled.push_back(r.style.has_value());
        out.emphasis.push_back(r.emphasis);
    }
    return out;
}

TEST(LineRuns, TabsSpansAndChangedRangesCutTheText) {
    kiv::theme::Theme theme = kiv::theme::one_dark();
    using Span = kiv::syntax::highlighter::HighlightSpan;
    // a, tab, b: the span over b moves by three bytes with the tab's expansion.
    DisplayLine tab = display_line("a\tb", std::vector<Span>{{{2, 3}, "keyword"}}, {}, theme);
    // The tab becomes four spaces whatever its column; filling up to the next multiple of four
    // would give three here. So b moves from byte 2 to byte 5, and the runs cover all six bytes,
    // unstyled ones included.
    EXPECT_EQ(tab.text, "a    b");
    Runs r = runs_of(tab);
    EXPECT_EQ(r.ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 5}, {5, 6}}));
    EXPECT_EQ(r.styled, (std::vector<bool>{false, true}));
    // An empty line shows one blank.
    EXPECT_EQ(display_line("", {}, {}, theme).text, " ");
    // Overlapping spans: the earlier one wins; a key without a style leaves plain text.
    DisplayLine overlap =
        display_line("abcdef", std::vector<Span>{{{0, 4}, "no.such.key"}, {{2, 6}, "keyword"}},
                     std::vector<ByteRange>{{1, 3}}, theme);
    r = runs_of(overlap);
    // Cuts fall at every start and end: 0 and 4 from the first span, 2 and 6 from the second, 1
    // and 3 from the changed range. The cut at 2 remains although the runs on both sides of it
    // look the same.
    EXPECT_EQ(r.ranges, (std::vector<std::pair<std::size_t, std::size_t>>{
                            {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 6}}));
    // Bytes 2 and 3 lie in both spans and go to the first. Its key has no style, and the second
    // span does not fill in for it, so only 4 to 6 is styled.
    EXPECT_EQ(r.styled, (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(r.emphasis, (std::vector<bool>{false, true, true, false, false}));
}

// Builds a file with one hunk and the same path on both sides. The hunk starts at 1 whatever the
// lines say; the numbers that matter to these tests are those in each DiffLine.
FileDiff file_with(std::string path, std::vector<DiffLine> lines) {
    FileDiff f;
    f.old_path = path;
    f.new_path = path;
    Hunk h;
    h.old_start = 1;
    h.new_start = 1;
    h.lines = std::move(lines);
    f.hunks.push_back(std::move(h));
    return f;
}

// Sets only the anchor and the text. A test that needs a reply sets reply_to itself.
DraftComment draft(std::string path, std::string side, std::uint64_t line, std::string body) {
    DraftComment d;
    d.path = std::move(path);
    d.side = std::move(side);
    d.line = line;
    d.body = std::move(body);
    return d;
}

TEST(Notes, GroupedByPathOrderedByLineWithTheCodeLine) {
    Loaded loaded;
    loaded.files.push_back(file_with(
        "src/a.rs",
        {DiffLine{4, 4, "    let x = 1;", {}, false, false, LineKind::Context},
         DiffLine{12, std::nullopt, "old `tick` ``x``", {}, false, false, LineKind::Removed},
         DiffLine{std::nullopt, 12, "  new   line ", {}, false, false, LineKind::Added}}));
    std::vector<DraftComment> drafts = {
        draft("src/a.rs", "RIGHT", 12, "on new"),
        draft("b.rs", "RIGHT", 3, "gone"),
        draft("src/a.rs", "LEFT", 12, "\n\n  first\r\nsecond\nthird  "),
        draft("src/a.rs", "RIGHT", 4, "four"),
        draft("a/z.rs", "RIGHT", 1, "z"),
    };
    EXPECT_EQ(notes_markdown("unstaged changes", drafts, &loaded),
              "# Review notes on unstaged changes\n"
              "\n## a/z.rs\n\n- line 1: z\n"
              "\n## b.rs\n\n- line 3: gone\n"
              "\n## src/a.rs\n\n- line 4: `let x = 1;`\n  four\n"
              "- line 12: `new   line`\n  on new\n"
              "- line 12: ``` old `tick` ``x`` ```\n  first\n  second\n  third\n");
    // The fence is one backtick longer than the longest run inside: two here, three for the
    // removed line above, whose longest run is two. The blanks inside keep the text's own
    // backticks apart from the fence.
    EXPECT_EQ(inline_code("`a`"), "`` `a` ``");
}

TEST(Notes, TitlesBySource) {
    // The last field chooses both the wording and the mark before the number: "merge request" with
    // an exclamation mark, or "pull request" with a hash.
    EXPECT_EQ(notes_title(RequestSource{std::nullopt, std::nullopt, std::nullopt, 7, true}),
              "merge request !7");
    EXPECT_EQ(notes_title(RequestSource{std::nullopt, std::nullopt, std::nullopt, 7, false}),
              "pull request #7");
    EXPECT_EQ(notes_title(IndexSource{true}), "staged changes");
    EXPECT_EQ(notes_title(BaselineSource{}), "changes since the review baseline");
}

TEST(Drafts, AnchorsAndTheOtherSide) {
    Loaded loaded;
    loaded.files.push_back(
        file_with("a.txt", {DiffLine{3, 4, "same", {}, false, false, LineKind::Context},
                            DiffLine{4, std::nullopt, "gone", {}, false, false, LineKind::Removed},
                            DiffLine{std::nullopt, 5, "new", {}, false, false, LineKind::Added}}));
    // Makes the file a renamed one. The LEFT anchors below still carry the new path; the old one
    // appears only in the draft's old_path.
    loaded.files[0].old_path = "old.txt";
    // The first two values of a line row are the left and right indexes into the hunk's lines. Row
    // 2 shows the context line on both sides, row 3 pairs the removed line with the added one, and
    // row 4 has a left side only.
    std::vector<Row> rows = {Row(Row::File{0}), Row(Row::Hunk{0, 0}), Row(Row::Line{0, 0, 0, 0}),
                             Row(Row::Line{1, 2, 0, 0}), Row(Row::Line{1, std::nullopt, 0, 0})};
    struct Case {
        std::size_t row;
        bool unified;
        std::optional<Anchor> anchor;
    };
    const Case cases[] = {
        {0, false, std::nullopt},                // a file header takes no comment
        {1, false, Anchor{"a.txt", "LEFT", 4}},  // the hunk's first changed line
        {2, false, Anchor{"a.txt", "RIGHT", 4}}, // a context line, by its new number
        {3, false, Anchor{"a.txt", "RIGHT", 5}}, // split: the right-hand line
        {3, true, Anchor{"a.txt", "LEFT", 4}},   // one column: the row's only line
        {4, false, Anchor{"a.txt", "LEFT", 4}},
    };
    for (const Case& c : cases) {
        std::optional<CommentTarget> target = comment_target(rows, c.row, loaded, c.unified);
        // Turns a missing target into an empty anchor, so the rows that take no comment are
        // checked by the same comparison.
        EXPECT_EQ(target ? std::optional(target->anchor) : std::nullopt, c.anchor) << c.row;
    }
    DraftComment context = make_draft({{"a.txt", "RIGHT", 4}, std::nullopt}, "x", &loaded);
    EXPECT_EQ(context.old_path, "old.txt");
    EXPECT_EQ(context.other_line, std::optional<std::uint64_t>(3));
    DraftComment added = make_draft({{"a.txt", "RIGHT", 5}, std::nullopt}, "x", &loaded);
    EXPECT_EQ(added.other_line, std::nullopt);
}

// Two drafts stand on the same line and differ in reply_to. Settling after a load of the same
// revision must leave both alone; after a new revision only the reply stays.
TEST(Drafts, ANewRevisionDropsLineDraftsButKeepsTheirText) {
    DiffViewState state(std::nullopt, RequestSource{}, true, "split");
    auto old_load = std::make_shared<Loaded>();
    old_load->detail.emplace();
    old_load->detail->headRefOid = "h1";
    // A separate object with an equal headRefOid, so the drafts survive only if revisions are
    // compared by that value and not by pointer.
    auto same = std::make_shared<Loaded>(*old_load);
    auto moved = std::make_shared<Loaded>(*old_load);
    moved->detail->headRefOid = "h2";
    DraftComment reply = draft("a.txt", "RIGHT", 2, "reply");
    reply.reply_to = 9;
    state.comments().add(draft("a.txt", "RIGHT", 2, "on a line"), old_load);
    // The reply is added without a load, and the revision the drafts belong to remains the one
    // given with the first draft.
    state.comments().add(reply, nullptr);
    state.show_load(same);
    state.settle_drafts();
    EXPECT_EQ(state.drafts().size(), 2u);
    EXPECT_TRUE(state.events().empty());
    state.show_load(moved);
    state.settle_drafts();
    ASSERT_EQ(state.drafts().size(), 1u);
    EXPECT_EQ(state.drafts()[0].body, "reply");
    // The remaining draft now belongs to the new load, so settling again on this revision has
    // nothing to report.
    EXPECT_EQ(state.comments().written_on(), moved);
    ASSERT_EQ(state.events().size(), 1u);
    const auto& notice = std::get<Notice>(state.events()[0]);
    EXPECT_TRUE(notice.error);
    // Counts the dropped line draft only, not the reply that was kept.
    EXPECT_TRUE(notice.message.starts_with(
        "The request changed since your pending comment was written; 1 on lines of the old "
        "revision was dropped. Review the new changes and comment again"));
    EXPECT_NE(notice.message.find("on a line"), std::string::npos) << "the text is not lost";
}

// A submission that went up in part: its verdict stays sent through later partial submissions
// and loads of the same revision, and ends when the request moves or the drafts are gone.
TEST(Drafts, AVerdictThatWentUpStaysSentUntilTheRequestMoves) {
    auto shown = std::make_shared<Loaded>();
    shown->detail.emplace();
    shown->detail->headRefOid = "h1";
    auto moved = std::make_shared<Loaded>(*shown);
    moved->detail->headRefOid = "h2";
    const auto refs = request_refs(*shown->detail);
    // Indexes into the drafts, naming those that went up: here just the first.
    const std::size_t first[] = {0};

    Drafts d;
    d.add(draft("a.txt", "RIGHT", 1, "one"), shown);
    d.add(draft("a.txt", "RIGHT", 2, "two"), shown);
    d.add(draft("a.txt", "RIGHT", 3, "three"), shown);
    d.begin_submit();
    // Ends the submission, records that the verdict went up and removes draft 0, so "two" moves to
    // the front.
    d.partly_submitted(refs, shown, true, first);
    EXPECT_FALSE(d.submitting());
    EXPECT_TRUE(d.review_sent());
    ASSERT_EQ(d.drafts().size(), 2u);
    EXPECT_EQ(d.drafts()[0].body, "two");
    d.begin_submit();
    // No verdict and no drafts went up this time. The false must not clear the verdict recorded
    // earlier, and both drafts stay.
    d.partly_submitted(refs, shown, false, {});
    EXPECT_TRUE(d.review_sent()) << "a later partial submission without a verdict keeps it";
    EXPECT_FALSE(d.request_moved(*shown));
    EXPECT_TRUE(d.review_sent()) << "the same revision again";
    // Set so that the move below has two states to clear: the sent verdict and the open review.
    d.set_review_open(true);
    // A move is reported once: the drafts then count as written on the new revision, so asking
    // again with the same load answers false.
    EXPECT_TRUE(d.request_moved(*moved));
    EXPECT_FALSE(d.review_sent());
    EXPECT_FALSE(d.review_open());
    EXPECT_FALSE(d.request_moved(*moved)) << "told once";

    // Marks the verdict as sent again, to show the other way it ends: by removing drafts. Two are
    // left, and each removal takes index 0 because the rest shift down.
    d.partly_submitted(refs, shown, true, {});
    ASSERT_TRUE(d.review_sent());
    ASSERT_TRUE(d.remove(0));
    EXPECT_TRUE(d.review_sent()) << "a draft is left";
    ASSERT_TRUE(d.remove(0));
    EXPECT_FALSE(d.review_sent()) << "the last draft gone, the review starts afresh";
    // With no drafts left there is no revision to compare against, so a different load is not a
    // move.
    EXPECT_FALSE(d.request_moved(*moved));
    EXPECT_EQ(d.written_on(), nullptr);
}

TEST(RowTexts, FileNotesAndChangedBlocks) {
    FileDiff binary;
    binary.binary = true;
    EXPECT_EQ(file_note_text(binary), "Binary file");
    binary.old_mode = "100644";
    binary.new_mode = "100755";
    EXPECT_EQ(file_note_text(binary), "Binary file, mode changed from 100644 to 100755");
    FileDiff text = binary;
    // Still carries both modes from the copy, so the mode sentence now stands alone and begins
    // with a capital.
    text.binary = false;
    EXPECT_EQ(file_note_text(text), "Mode changed from 100644 to 100755");

    using kiv::markdown::diff::BlockOp;
    kiv::markdown::diff::BlockDiff diff;
    EXPECT_EQ(changed_blocks(diff), 0u);
    // Equal blocks count nothing. A replacement counts its longer side, here 3 to 8 on the new
    // side, and the deletion counts its one old block.
    diff.ops = {{BlockOp::Kind::Equal, {0, 3}, {0, 3}},
                {BlockOp::Kind::Replace, {3, 5}, {3, 8}},
                {BlockOp::Kind::Delete, {5, 6}, {8, 8}}};
    EXPECT_EQ(changed_blocks(diff), 6u); // max(2, 5) + 1
}

TEST(RowTexts, RelativeTimesAndOpenableAddresses) {
    const std::int64_t now = 1'700'000'000; // 2023-11-14T22:13:20Z
    // The form depends on the distance: the clock time on the same day, then days, then whole
    // weeks (October 31 is 14 days back, so two), then the date, with the year only when it
    // differs. Text that is no time comes back unchanged.
    EXPECT_EQ(relative_time("2023-11-14T08:05:00Z", now), "today 08:05");
    EXPECT_EQ(relative_time("2023-11-11T08:05:00Z", now), "3 days ago");
    EXPECT_EQ(relative_time("2023-10-31T08:05:00Z", now), "2 weeks ago");
    EXPECT_EQ(relative_time("2023-03-02T08:05:00Z", now), "Mar 2");
    EXPECT_EQ(relative_time("2021-03-02T08:05:00Z", now), "Mar 2, 2021");
    EXPECT_EQ(relative_time("yesterday", now), "yesterday");
    // Each is refused for its own reason: a file scheme, a leading dash, a blank, a script scheme
    // and a line break.
    for (std::string_view bad :
         {"file:///etc/passwd", "-https://x", "https://a b", "javascript:x", "https://a\nb"})
        EXPECT_FALSE(openable_url(bad)) << bad;
    EXPECT_TRUE(openable_url("https://example.com/pull/7?x=1"));
}

TEST(LineColours, ChangedWordsStayReadableOnTheirEmphasis) {
    // A changed line whose change ends in a comment: plain and comment-coloured text both sit on
    // the strong emphasis.
    DiffLine line{.new_line = 3, .text = "x = 1 // note", .emphasis = {ByteRange{0, 13}}};
    // Starts at byte 6, just after "x = 1 ", while the emphasis covers all 13 bytes. Both halves
    // therefore sit on the emphasis, one plain and one in the comment colour.
    const HighlightSpan spans[] = {{{6, 13}, "comment"}};
    for (LineKind kind : {LineKind::Added, LineKind::Removed})
        for (const kiv::theme::Theme& theme : {kiv::theme::one_dark(), kiv::theme::one_light()}) {
            line.kind = kind;
            // A new host for each theme and kind, so every combination is drawn in a window of its
            // own.
            kiv::testing::HostApp host;
            RowStyle style;
            style.theme = std::make_shared<const kiv::theme::Theme>(theme);
            style.code_font = gui::Font{"Mono"};
            const gui::Color ground = kiv::ui::to_color(theme.editor_background);
            const std::optional<std::uint64_t> numbers[] = {line.old_line, line.new_line};
            auto w = host.open({600, 60}, [&](gui::Window&, gui::App&) -> gui::ElementPtr {
                gui::Div root;
                root.size_full().bg(ground).child(line_cell(&line, spans, style, numbers, {}));
                return root;
            });
            for (const char* text : {"x = 1 ", "// note"}) {
                // Measures the colours as drawn, with the editor background given as the ground.
                // Requiring exactly one match keeps a text that was not drawn, or was cut into
                // other pieces, from passing unnoticed.
                auto ratios = kiv::test::drawn_contrasts(host.t.scene(w), text, ground);
                ASSERT_EQ(ratios.size(), 1u) << text;
                EXPECT_GE(ratios[0], kiv::ui::BODY_TEXT_CONTRAST)
                    << text << " on " << theme.name << (kind == LineKind::Added ? " added" : "");
            }
        }
}

TEST(LineColours, OneFramesAddedAndRemovedWordsEachGetTheirOwnReadableColour) {
    // The colours a frame made readable are remembered: the same syntax colour on the other
    // kind's emphasis must be worked out again, not taken from the first.
    const HighlightSpan spans[] = {{{6, 13}, "comment"}};
    for (const kiv::theme::Theme& theme : {kiv::theme::one_dark(), kiv::theme::one_light()}) {
        kiv::testing::HostApp host;
        RowStyle style;
        style.theme = std::make_shared<const kiv::theme::Theme>(theme);
        style.code_font = gui::Font{"Mono"};
        const gui::Color ground = kiv::ui::to_color(theme.editor_background);
        DiffLine added{.new_line = 3,
                       .text = "x = 1 // note",
                       .emphasis = {ByteRange{0, 13}},
                       .kind = LineKind::Added};
        // A copy that differs in kind alone, so both lines ask for the same syntax colour and only
        // the emphasis behind it differs.
        DiffLine removed = added;
        removed.kind = LineKind::Removed;
        const std::optional<std::uint64_t> numbers[] = {std::nullopt, 3};
        // Both lines must be drawn in one window and one frame; in separate windows a remembered
        // colour might not be shared, and the test would prove nothing.
        auto w = host.open({600, 60}, [&](gui::Window&, gui::App&) -> gui::ElementPtr {
            gui::Div root;
            root.size_full().flex_col().bg(ground);
            for (const DiffLine* line : {&added, &removed})
                root.child(gui::div()
                               .height(gui::px(20))
                               .flex_row()
                               .child(line_cell(line, spans, style, numbers, {})));
            return root;
        });
        auto ratios = kiv::test::drawn_contrasts(host.t.scene(w), "// note", ground);
        // One ratio for each line. Without the count, a line that was not drawn would go
        // unnoticed, as the loop checks only what was found.
        ASSERT_EQ(ratios.size(), 2u) << theme.name;
        for (float ratio : ratios)
            EXPECT_GE(ratio, kiv::ui::BODY_TEXT_CONTRAST) << theme.name;
    }
}

} // namespace
