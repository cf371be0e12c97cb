// The pure parts of the preview: slugs, addresses, task boxes, table weights, code runs, labels,
// diagram scale, words, edit mapping, reference looks and texts, local images and wiki links.
#include "markdown/preview/blocks.h"
#include "markdown/preview/edits.h"
#include "markdown/preview/inline.h"
#include "markdown/preview/links.h"
#include "markdown/preview/preview.h"
#include "markdown/preview/selection.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kiv::markdown::preview {
namespace {

namespace fs = std::filesystem;
using render::InlineRun;
using render::TaskRef;
using tasks::TaskStatus;

// Calls the helper functions directly with small literal inputs and compares exact results, with
// no window or event loop. No state passes between the tests, so each can run alone. Offsets into
// text are byte offsets, and several inputs hold multi-byte or broken UTF-8 to show where a byte
// count and a character count part. The two tests that look up files build their own tree in a
// scratch directory first, because those helpers consult the real file system.
TEST(PreviewParts, HeadingSlugs) {
    // The literal with invalid bytes is split before its b, since a hexadecimal escape takes in
    // every hex digit that follows and would swallow the letter.
    struct Case {
        const char* text;
        const char* slug;
    } cases[] = {
        {"Hello, World!", "hello-world"},
        {"hello_world", "helloworld"},
        {"  Über  Straße ", "über--straße"},
        {"a-b c", "a-b-c"},
        // Invalid bytes are dropped; Unicode white space at the ends is trimmed.
        {"a\xFF\xE2\x82"
         "b",
         "ab"},
        {"\xC2\xA0x y\xE2\x80\x83", "x-y"},
    };
    // White space inside the heading gives one hyphen per character, not per run, so the two
    // spaces in the third case give two hyphens. The underscore is dropped rather than turned into
    // a hyphen.
    for (auto c : cases)
        EXPECT_EQ(heading_slug(c.text), c.slug) << c.text;
}

TEST(PreviewParts, OnlyPlainWebAndMailAddressesGoToTheDesktop) {
    EXPECT_TRUE(safe_url("https://example.com/a?b=c"));
    EXPECT_TRUE(safe_url("mailto:me@example.com"));
    // The scheme is matched with case, so HTTP in capitals is refused. A newline or a DEL byte
    // anywhere in an otherwise good address refuses it too.
    for (const char* bad : {"HTTP://example.com", "file:///etc/passwd", "-https://x",
                            "https://x/\ny", "https://x/\x7f", "javascript:alert(1)", ""})
        EXPECT_FALSE(safe_url(bad)) << bad;
}

TEST(PreviewParts, TaskBoxEdits) {
    // The edit is the byte offset of the mark between the brackets and the character to put there.
    // In "- [ ] a" the mark is byte 3; two spaces of indent or a longer list marker move it to 5.
    // A capital X counts as ticked, so it toggles to a space.
    struct Case {
        const char* line;
        std::optional<std::pair<std::size_t, char>> edit;
    } cases[] = {
        {"- [ ] a", std::pair<std::size_t, char>{3, 'x'}},
        {"  * [x] a", std::pair<std::size_t, char>{5, ' '}},
        {"12) [X] a", std::pair<std::size_t, char>{5, ' '}},
        {"-[ ] a", std::nullopt},
        {"- [y] a", std::nullopt},
        {"text [ ]", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(task_box_edit(c.line), c.edit) << c.line;
}

// Makes a table cell of a single unstyled run; tests that need only the run take element 0.
render::Cell cell(std::string text) {
    InlineRun r;
    r.text = std::move(text);
    return {r};
}

TEST(PreviewParts, TableColumnWeights) {
    render::Table t;
    t.header = {cell(""), cell(""), cell("")};
    t.rows = {{cell("a"), cell(std::string(100, 'x')), cell("fives")}};
    // A weight is the longest text of the column held between 3 and 40: length 1 rises to 3,
    // length 100 falls to 40 and length 5 stays.
    EXPECT_EQ(column_weights(t), (std::vector<std::size_t>{3, 40, 5}));
    // A row longer than the header adds a column, so the count comes from the widest row and not
    // from the header alone.
    t.rows.push_back({cell("a"), cell("b"), cell("c"), cell("wider")});
    EXPECT_EQ(column_weights(t).size(), 4u);
    // Even a table with no cells yields one column of the minimum weight.
    EXPECT_EQ(column_weights(render::Table{}), std::vector<std::size_t>{3});
}

TEST(PreviewParts, CodeRunsClipOverlappingSpansAndFillTheGaps) {
    Style s;
    s.theme = std::make_shared<const theme::Theme>(theme::one_dark());
    const std::string code(20, 'a');
    // The first span keeps bytes 0 to 10. The second is cut to 10 to 15, and the third, wholly
    // inside covered text, yields no run. Bytes 15 to 20 become a plain run, so the lengths 10, 5
    // and 5 add up to the whole code.
    std::vector<render::HighlightSpan> spans = {
        {{0, 10}, "keyword"}, {{5, 15}, "string"}, {{2, 8}, "comment"}};
    auto runs = code_runs(code, spans, s);
    std::vector<std::size_t> lens;
    for (const auto& r : runs)
        lens.push_back(r.len);
    EXPECT_EQ(lens, (std::vector<std::size_t>{10, 5, 5}));
    EXPECT_EQ(code_runs(code, {}, s).size(), 1u);
}

TEST(PreviewParts, LinkedCodeLabels) {
    render::LinkedCode l;
    l.path = "src/a.rs";
    EXPECT_EQ(linked_label(l), "src/a.rs");
    // A range whose two ends are equal is written as one line number.
    l.range = std::pair<std::uint64_t, std::uint64_t>{12, 12};
    EXPECT_EQ(linked_label(l), "src/a.rs:12");
    l.range = std::pair<std::uint64_t, std::uint64_t>{12, 20};
    EXPECT_EQ(linked_label(l), "src/a.rs:12-20");
}

TEST(PreviewParts, DiagramFitScale) {
    // The width to fit is 64 less than the second argument: 700 leaves 636 for a diagram 800 wide.
    EXPECT_FLOAT_EQ(diagram_fit_scale(800, 700), 636.0f / 800);
    // 636 / 1000 would be 0.636, but the scale does not go below 0.75 here.
    EXPECT_FLOAT_EQ(diagram_fit_scale(1000, 700), 0.75f);
    // 1200 less 64 would leave room for full size; the width to fit is capped at 796, which gives
    // 0.796.
    EXPECT_FLOAT_EQ(diagram_fit_scale(1000, 1200), 0.796f);
    // With no width, or one as small as 184, the diagram keeps its own size instead of shrinking
    // to the lower bound.
    EXPECT_FLOAT_EQ(diagram_fit_scale(1000, 0), 1.0f);
    EXPECT_FLOAT_EQ(diagram_fit_scale(1000, 184), 1.0f);
}

TEST(PreviewParts, DoubleClickWords) {
    const std::string text = "hello, world  x_y";
    EXPECT_EQ(word_at(text, 1), (std::pair<std::size_t, std::size_t>{0, 5}));
    // Punctuation and white space select a single character: offset 13 is the second of two spaces
    // and takes only itself. An underscore joins a word, so offset 15 selects all of x_y.
    EXPECT_EQ(word_at(text, 5), (std::pair<std::size_t, std::size_t>{5, 6}));
    EXPECT_EQ(word_at(text, 13), (std::pair<std::size_t, std::size_t>{13, 14}));
    EXPECT_EQ(word_at(text, 15), (std::pair<std::size_t, std::size_t>{14, 17}));
    EXPECT_EQ(word_at(text, 99), (std::pair<std::size_t, std::size_t>{16, 17}));
    // Past the end: the whole last character, however many bytes it takes.
    EXPECT_EQ(word_at("ab \xC3\xA9", 99), (std::pair<std::size_t, std::size_t>{3, 5}));
}

TEST(PreviewParts, CharactersCountAnInvalidSequenceAsOneReplacement) {
    // "a", a truncated three-byte sequence, "z", an emoji.
    const std::string text = "a\xE2\x82z\xF0\x9F\x98\x80";
    EXPECT_EQ(characters(text), (std::vector<char32_t>{U'a', U'\uFFFD', U'z', U'\U0001F600'}));
    // Character 2 is the z, at byte 3, because the two bytes of the broken sequence count as one
    // character. An index past the end gives the text's length.
    EXPECT_EQ(char_offset(text, 2), 3u);
    EXPECT_EQ(char_offset(text, 99), text.size());
    EXPECT_EQ(chars_before(text, 4), 3u);
    EXPECT_EQ(chars_before(text, text.size()), 4u);
    EXPECT_EQ(chars_before("", 5), 0u);
}

TEST(PreviewParts, PositionsThroughEdits) {
    // "abcdef" -> "abXdef": a replacement of c by X.
    auto ops = byte_edits_or_replace("abcdef", "abXYdef");
    EXPECT_EQ(map_position(ops, 1, 7), 1u);
    // Offset 2 is where c gives way to XY. As a position it lands behind the new bytes, at 4; as
    // the end of a range it stays at 2, so the range does not grow over them. Offset 5, after the
    // change, shifts by the one byte gained.
    EXPECT_EQ(map_position(ops, 2, 7), 4u);
    EXPECT_EQ(map_range_end(ops, 2, 7), 2u);
    EXPECT_EQ(map_position(ops, 5, 7), 6u);
    // Both texts empty: every position maps to the end.
    EXPECT_EQ(map_position(byte_edits_or_replace("", ""), 3, 0), 0u);
    // Past the bound, the texts compare as one replacement.
    std::string big(BYTE_DIFF_LIMIT, 'a');
    auto whole = byte_edits_or_replace(big, big + "b");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].tag, text::DiffTag::Replace);
}

TEST(PreviewParts, TextOffsetsRebaseByCharacters) {
    // Byte 3 is the first l, after two characters. With XX in front it has four characters before
    // it and starts at byte 5, as é takes two bytes; the pair holds the character count, then the
    // byte offset.
    EXPECT_EQ(rebase_text_offset("héllo", "XXhéllo", 3),
              (std::pair<std::size_t, std::size_t>{4, 5}));
    EXPECT_FALSE(rebase_text_offset("héllo", "x", 2)); // inside é
    EXPECT_FALSE(rebase_text_offset("ab", "x", 5));
}

TEST(PreviewParts, SelectionCarriedOverKeepsInsertedTextOutside) {
    // "a b" selected; a label is inserted after it.
    auto carried = carry_selection("x a b y", "x a b \u00a0open\u00a0 y", 2, 5, 2);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->anchor, 2u);
    EXPECT_EQ(carried->head, 5u);
}

TEST(PreviewParts, ReferenceLooksAndStateTexts) {
    const auto t = theme::one_dark();
    // The label takes owner and repository from the address, with or without a scheme. An address
    // of a host alone has no such path, and only the number remains.
    EXPECT_EQ(ref_look(TaskRef::PrAt(5, "https://host.example/owner/repo"), nullptr, t).label,
              "owner/repo#5");
    EXPECT_EQ(ref_look(TaskRef::PrAt(5, "host.example/owner/repo"), nullptr, t).label,
              "owner/repo#5");
    EXPECT_EQ(ref_look(TaskRef::MrAt(5, "https://host"), nullptr, t).label, "!5");
    EXPECT_EQ(ref_look(TaskRef::Commit("0123456789"), nullptr, t).label, "0123456");
    // An open request shows its review state in place of "open", while a draft shows "draft" even
    // when approved.
    TaskStatus open{TaskStatus::Request{"T", "CHANGES_REQUESTED", false, tasks::PrState::Open}};
    EXPECT_EQ(state_text(TaskRef::Pr(1), open), "changes requested");
    TaskStatus draft{TaskStatus::Request{"T", "APPROVED", true, tasks::PrState::Open}};
    EXPECT_EQ(state_text(TaskRef::Pr(1), draft), "draft");
    // A request's status does not fit a commit reference, so the pair reads as not found.
    EXPECT_EQ(state_text(TaskRef::Commit("ab"), open), "not found");
    TaskStatus merged{TaskStatus::Commit{"abc", "s", "1 day", true, true}};
    EXPECT_EQ(state_text(TaskRef::Commit("ab"), merged), "merged");
}

TEST(PreviewParts, DisplayTextHasLabelsWithNoBreakSpaces) {
    InlineRun a, ref, b;
    // The newline inside the run's text is shown as a space; only a run with line_break set gives
    // a real newline.
    a.text = "see\nthis ";
    ref.text = "#7";
    ref.task = TaskRef::Pr(7);
    b.line_break = true;
    TaskStates states;
    states[TaskRef::Pr(7)] = TaskStatus{TaskStatus::Request{"T", "", false, tasks::PrState::Open}};
    EXPECT_EQ(inline_display_text({a, ref, b}, true, states), "see this #7 \u00a0open\u00a0\n");
    // The flag alone drops the state label, although the same states are passed.
    EXPECT_EQ(inline_display_text({a, ref, b}, false, states), "see this #7\n");
}

TEST(PreviewParts, SelectionContentOfBlocks) {
    render::Doc doc;
    // The empty paragraph adds neither text nor a separator, so ab and cd stand one blank line
    // apart, not two.
    render::Paragraph p1{0, {cell("ab")[0]}}, empty{2, {}}, p2{4, {cell("cd")[0]}};
    // Without a title the callout is represented by its kind with a capital first letter.
    render::Callout c{6, "warning", "", {}};
    render::Image remote{8, "https://x/a.png", "pic"};
    doc.blocks = {p1, empty, p2, c, remote};
    auto content = build_selection_content(doc, {}, std::nullopt);
    EXPECT_EQ(*content->text, "ab\n\ncd\n\nWarning\n\npic \u2014 https://x/a.png");
}

TEST(PreviewParts, LocalImagesAreRegularFilesBelowTheBaseOrRoots) {
    kiv::test::Scratch scratch;
    const fs::path base = scratch.path() / "docs", other = scratch.path() / "other";
    kiv::test::write_file(base / "a.png", "png");
    kiv::test::write_file(other / "b.png", "png");
    // A named pipe exists but is no regular file; opening one to read would normally block until a
    // writer came.
    ASSERT_EQ(::mkfifo((base / "pipe.png").c_str(), 0600), 0);
    const std::string b = base.string();
    EXPECT_TRUE(local_image_path("a.png", b));
    EXPECT_FALSE(local_image_path("a.png", std::nullopt));
    EXPECT_FALSE(local_image_path("https://x/a.png", b));
    EXPECT_FALSE(local_image_path("missing.png", b));
    EXPECT_FALSE(local_image_path("pipe.png", b));
    // This file exists, so the refusal comes from its place outside the base. Passing its folder
    // as a root admits it below, while an absolute path gets no exemption.
    EXPECT_FALSE(local_image_path("../other/b.png", b));
    EXPECT_TRUE(local_image_path("../other/b.png", b, {other}));
    EXPECT_FALSE(local_image_path((other / "b.png").string(), b));
}

TEST(PreviewParts, WikiLinksPreferMarkdownAndMatchFolders) {
    kiv::test::Scratch scratch;
    const fs::path root = scratch.path();
    kiv::test::write_file(root / "a" / "Ideas.txt", "t");
    kiv::test::write_file(root / "z" / "deep" / "ideas.md", "m");
    kiv::test::write_file(root / "other" / "notes2" / "x.md", "m");
    kiv::test::write_file(root / "notes" / "x.md", "m");
    kiv::test::write_file(root / "Page.md", "m");
    // The text file is nearer the root and sorts first, yet the Markdown file wins, and case is
    // ignored.
    EXPECT_EQ(resolve_wikilink({root}, "Ideas"), root / "z" / "deep" / "ideas.md");
    // The folder must match as a whole name: notes2 also holds an x.md but does not answer to
    // notes.
    EXPECT_EQ(resolve_wikilink({root}, "notes/X"), root / "notes" / "x.md");
    EXPECT_FALSE(resolve_wikilink({root}, "elsewhere/x"));
    EXPECT_EQ(resolve_wikilink({root}, " Page "), root / "Page.md");
    EXPECT_FALSE(resolve_wikilink({root}, "nothing"));
}

TEST(PreviewParts, TrustCoversTheRootAndBelowUnlessExact) {
    TrustScope scope{fs::path("/r/repo"), false, false};
    EXPECT_TRUE(covers(scope, "/r/repo"));
    EXPECT_TRUE(covers(scope, "/r/repo/sub"));
    // Paths compare by component, so a shared text prefix is not enough.
    EXPECT_FALSE(covers(scope, "/r/repository"));
    scope.exact = true;
    EXPECT_FALSE(covers(scope, "/r/repo/sub"));
    // With the second member set, the scope does not cover even its own root.
    EXPECT_FALSE(covers(TrustScope{fs::path("/r/repo"), true, false}, "/r/repo"));
    // A trailing slash makes no difference to equality. The last member is true here because exact
    // was set on scope above.
    EXPECT_TRUE((TrustScope{fs::path("/r/repo/"), false, true} == scope));
}

} // namespace
} // namespace kiv::markdown::preview
