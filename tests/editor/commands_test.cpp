// Editing commands through action dispatch: line breaks, indentation, comments, JSON, deletion,
// line commands, clipboard, undo, motions, occurrences and syntax nodes.
#include "harness.h"

#include "editor/json.h"
#include "editor/search.h"
#include "text/movement.h"

using namespace editor_test;
using kiv::syntax::LanguageId;
using Sel = std::vector<std::pair<std::size_t, std::size_t>>;

namespace {
// Only the tab size differs from a default config. A test passes the result to settings() before
// acting, because the expected indents depend on it.
kiv::Config spaces(std::uint64_t tab) {
    kiv::Config c;
    c.tab_size = tab;
    return c;
}
} // namespace

// Offset 12 lies between the two braces, so two line breaks go in. The inner line gets the old
// indent of 4 plus one level, 8 spaces, and the closing brace returns to 4. The first line with
// its break takes 13 bytes, so the caret ends at 13 + 8 = 21.
TEST(LineBreaks, NewlineSplitsPairsAndIndentsAfterOpeners) {
    Fixture f("    fn f() {}", LanguageId::Rust);
    f.settings(spaces(4));
    f.carets({12});
    f.act<Newline>();
    EXPECT_EQ(f.text(), "    fn f() {\n        \n    }");
    EXPECT_EQ(f.selections(), (Sel{{21, 21}}));

    Fixture plain("(\"\")");
    plain.carets({1});
    plain.act<Newline>();
    EXPECT_EQ(plain.text(), "(\n\"\")"); // the next character is a quote: no split
    Fixture py("def f():", LanguageId::Python);
    py.settings(spaces(4));
    // The caret stands after the colon, which opens a block in Python, so the new line is indented
    // one level although no bracket is involved.
    py.carets({8});
    py.act<Newline>();
    EXPECT_EQ(py.text(), "def f():\n    ");
}

TEST(LineBreaks, SingleLineNewlineSubmitsAndTabPropagates) {
    Fixture f("abc", LanguageId::PlainText, EditorMode::single_line());
    // In a single-line editor the key reports Submitted and leaves the text alone, so the owner of
    // the input decides what happens next.
    f.act<Newline>();
    EXPECT_EQ(f.text(), "abc");
    EXPECT_EQ(f.take_events(), (std::vector<EditorEvent::Kind>{EditorEvent::Submitted}));
    f.act<Tab>();
    EXPECT_EQ(f.text(), "abc");
}

TEST(LineBreaks, NewlineAboveAndBelowWithTwoCaretsOnOneLine) {
    Fixture f("  ab");
    // Each caret adds its own line, even when both stand on the same one. The two new lines copy
    // the indent of 2, and for NewlineAbove they both land before the original line.
    f.carets({3, 4});
    f.act<NewlineBelow>();
    EXPECT_EQ(f.text(), "  ab\n  \n  ");
    Fixture g("  ab");
    g.carets({3, 4});
    g.act<NewlineAbove>();
    EXPECT_EQ(g.text(), "  \n  \n  ab");
}

TEST(Indentation, TabFillsToTheNextStopAndOutdentRemovesOneLevel) {
    struct Case {
        std::string text;
        std::size_t caret;
        std::string expected;
    };
    // The number of spaces is the distance from the caret's column to the next multiple of 4.
    // Column 6 needs 2, column 8 needs 4, and a leading tab already reaches column 4 and needs 4
    // more. In the wide-character case the column is 2 + 1 = 3, so one space is enough although
    // the caret is at byte 6. In the last case a tab and one letter make column 5, which needs 3.
    for (const Case& c :
         std::vector<Case>{{"abcdef", 6, "abcdef  "},
                           {"abcdefgh", 8, "abcdefgh    "},
                           {"\t", 1, "\t    "},
                           // Columns count from the caret's own line; a wide character takes two.
                           {"x\n中a", 6, "x\n中a "},
                           {"ab\n\tc", 5, "ab\n\tc   "}}) {
        Fixture f(c.text);
        f.settings(spaces(4));
        f.carets({c.caret});
        f.act<Tab>();
        EXPECT_EQ(f.text(), c.expected);
    }
    Fixture o("      a\n        b\n   c\n\td\n  \tx");
    o.settings(spaces(4));
    o.select({{0, o.ed().buffer().len()}});
    // Leading spaces are cut back to the previous multiple of 4, so 6 and 8 both become 4 and 3
    // becomes 0. A leading tab counts as one level. In the last line only the two spaces before
    // the tab go, and the tab itself stays.
    o.act<Outdent>();
    EXPECT_EQ(o.text(), "    a\n    b\nc\nd\n\tx");
}

TEST(Indentation, IndentSkipsEmptyLinesAndGrowsASelectionFromALineStart) {
    Fixture f("a\n\n  \nb");
    f.settings(spaces(2));
    f.select({{0, 7}});
    // The empty line gets nothing, but the line holding two spaces is indented like the others.
    // Three lines grow by 2 each, so the selection's end moves from 7 to 13, while its start stays
    // at 0 and takes in the new indent of the first line.
    f.act<Indent>();
    EXPECT_EQ(f.text(), "  a\n\n    \n  b");
    EXPECT_EQ(f.selections(), (Sel{{0, 13}}));
}

TEST(Comments, ToggleCommentsAtTheSmallestIndentAndBack) {
    Fixture f("a\n    b", LanguageId::Rust);
    f.select({{0, 7}});
    // The smallest indent of the two lines is 0, so both markers go to column 0 and the second
    // line keeps its own four spaces after the marker. Toggling again removes the marker and one
    // space, which restores the text exactly.
    f.act<ToggleComment>();
    EXPECT_EQ(f.text(), "// a\n//     b");
    f.act<ToggleComment>();
    EXPECT_EQ(f.text(), "a\n    b");
    Fixture py("#x\n#  y", LanguageId::Python);
    py.select({{0, 6}});
    // Uncommenting takes at most one space after the marker: the first line has none to lose, and
    // the second keeps one of its two.
    py.act<ToggleComment>();
    EXPECT_EQ(py.text(), "x\n y");
}

TEST(Json, PrettifyReindentsKeepingCarets) {
    Fixture f("[1,[2,3],{}]", LanguageId::Json);
    f.settings(spaces(2));
    // An empty object stays on one line as {}, while arrays that hold something are opened with
    // one element a line.
    f.act<PrettifyJson>();
    EXPECT_EQ(f.text(), "[\n  1,\n  [\n    2,\n    3\n  ],\n  {}\n]");
    Fixture c("[1,2]", LanguageId::Json);
    c.settings(spaces(2));
    // The caret sits between the 1 and the comma. After formatting the 1 is at offset 4 and the
    // comma at 5, so the caret moves to 5 and keeps its place among the tokens rather than its old
    // offset.
    c.carets({2});
    c.act<PrettifyJson>();
    EXPECT_EQ(c.text(), "[\n  1,\n  2\n]");
    EXPECT_EQ(c.selections(), (Sel{{5, 5}}));
    Fixture s("    x = [1]", LanguageId::Json);
    s.settings(spaces(2));
    // Only the selected array is formatted. The line it starts on has an indent of 4, which
    // becomes the base: the element goes to 4 + 2 = 6 and the closing bracket back to 4.
    s.select({{8, 11}});
    s.act<PrettifyJson>();
    EXPECT_EQ(s.text(), "    x = [\n      1\n    ]");
}

TEST(Json, BadInputReportsAndChangesNothing) {
    // The cases are a trailing comma, a second top-level value, an unterminated string and nesting
    // one level too deep. Each must leave the text as it was and raise exactly one event with the
    // reason.
    for (std::string bad : std::vector<std::string>{
             "[1,]", "1 2", "\"abc", std::string(129, '[') + std::string(129, ']')}) {
        Fixture f(bad, LanguageId::Json);
        f.act<PrettifyJson>();
        EXPECT_EQ(f.text(), bad);
        auto events = f.take_full_events();
        ASSERT_EQ(events.size(), 1u) << bad;
        EXPECT_TRUE(events[0].message.starts_with("Could not prettify JSON: "))
            << events[0].message;
    }
    auto deep = kiv::editor::json::reindent(std::string(129, '[') + std::string(129, ']'), "", " ");
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message(), "JSON nesting exceeds 128 levels");
    // A depth far past any stack is refused the same way, without recursion.
    auto huge = kiv::editor::json::reindent(std::string(1'000'000, '['), "", " ");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().message(), "JSON nesting exceeds 128 levels");
    // The limit is inclusive: 128 levels are accepted and 129 are refused.
    EXPECT_TRUE(kiv::editor::json::reindent(std::string(128, '[') + std::string(128, ']'), "", "")
                    .has_value());
}

TEST(Deletion, BackspaceRules) {
    struct Case {
        std::string text;
        std::size_t caret;
        std::string expected;
    };
    // An empty pair goes as a whole, but an opener followed by other text goes alone. In leading
    // spaces the caret falls back to the previous multiple of 4, so 6 and 8 both give 4 and 3
    // gives 0. A tab before the caret is removed by itself and leaves the two spaces. In the last
    // case the letter and its two-byte combining accent form one character, so three bytes go at
    // once.
    for (const Case& c : std::vector<Case>{{"()", 1, ""},
                                           {"(x", 1, "x"},
                                           {"      x", 6, "    x"},
                                           {"        x", 8, "    x"},
                                           {"   x", 3, "x"},
                                           {"  \tx", 3, "  x"},
                                           {"e\xCC\x81x", 3, "x"}}) {
        Fixture f(c.text);
        f.settings(spaces(4));
        f.carets({c.caret});
        f.act<Backspace>();
        EXPECT_EQ(f.text(), c.expected) << c.text;
    }
    Fixture two("abcdef");
    // The caret at 0 has nothing before it to delete and does not survive the action. The one at 5
    // removes the e and ends at 4 as the only selection.
    two.carets({0, 5});
    two.act<Backspace>();
    EXPECT_EQ(two.text(), "abcdf");
    EXPECT_EQ(two.selections(), (Sel{{4, 4}}));
}

TEST(Deletion, LinePartsAndRepeatedBackspacesUndoAsOne) {
    Fixture f("  foo");
    f.carets({5});
    // The first call stops at the indent, and the second, starting there, removes the indent too.
    f.act<DeleteToBeginningOfLine>();
    EXPECT_EQ(f.text(), "  ");
    f.act<DeleteToBeginningOfLine>();
    EXPECT_EQ(f.text(), "");
    Fixture e("abcdefgh\nx");
    // The deletion runs from the selection's head at 5 to the line end, so the selected text at 2
    // to 5 is kept.
    e.select({{2, 5}});
    e.act<DeleteToEndOfLine>();
    EXPECT_EQ(e.text(), "abcde\nx");
    Fixture u("abc");
    u.carets({3});
    u.act<Backspace>();
    u.act<Backspace>();
    u.act<Backspace>();
    // One Undo brings back all three letters, so consecutive backspaces have to be grouped into a
    // single step.
    u.act<Undo>();
    EXPECT_EQ(u.text(), "abc");
}

TEST(LineCommands, DeleteDuplicateMoveJoin) {
    Fixture d("a\nb\nc");
    d.carets({2});
    d.act<DeleteLine>();
    EXPECT_EQ(d.text(), "a\nc");
    EXPECT_EQ(d.selections(), (Sel{{2, 2}}));
    Fixture last("a\nb\n");
    // Offset 4 is the empty last line, which has no break of its own. The break before it is
    // removed instead, otherwise the command would change nothing.
    last.carets({4});
    last.act<DeleteLine>();
    EXPECT_EQ(last.text(), "a\nb");

    Fixture dup("a\nbc");
    dup.carets({3});
    // The copy goes below and the caret moves into it at the same column: 3 plus the 3 bytes of
    // the line and its break is 6.
    dup.act<DuplicateLine>();
    EXPECT_EQ(dup.text(), "a\nbc\nbc");
    EXPECT_EQ(dup.selections(), (Sel{{6, 6}}));
    Fixture dr("abcd");
    dr.select({{1, 3}});
    // With a range, the selected text is repeated right after itself rather than the whole line,
    // and the selection grows from 1 to 5 to cover both copies.
    dr.act<DuplicateLine>();
    EXPECT_EQ(dr.text(), "abcbcd");
    EXPECT_EQ(dr.selections(), (Sel{{1, 5}}));

    Fixture up("a\nb");
    up.carets({2});
    // The last line has no break at its end, so the swap has to keep the break between the two
    // lines: the result is two lines and no trailing break.
    up.act<MoveLineUp>();
    EXPECT_EQ(up.text(), "b\na");
    EXPECT_EQ(up.selections(), (Sel{{0, 0}}));
    Fixture down("a\nb\n");
    down.carets({2});
    // The empty line after the final break counts as a line, so b moves below it and the text then
    // ends without a break.
    down.act<MoveLineDown>();
    EXPECT_EQ(down.text(), "a\n\nb");

    Fixture j("a\n  b");
    j.carets({0});
    // The break and the next line's leading spaces turn into a single space.
    j.act<JoinLines>();
    EXPECT_EQ(j.text(), "a b");
    Fixture je("a\n\nb");
    je.carets({0});
    // Joining with an empty line adds no space, so only one of the two breaks disappears.
    je.act<JoinLines>();
    EXPECT_EQ(je.text(), "a\nb");
}

TEST(Clipboard, CaretCopiesAreLineWiseAndPasteAboveTheLine) {
    Fixture f("a\nbc");
    // A caret without a range copies its whole line. The last line has no break in the text but
    // gets one in the clipboard, so every copied line ends the same way. The metadata checked
    // below marks the content as whole lines, which lets a paste treat it differently from plain
    // text.
    f.carets({0, 3});
    f.act<Copy>();
    ASSERT_TRUE(f.t.clipboard());
    EXPECT_EQ(f.t.clipboard()->text(), "a\nbc\n");
    auto& entry = std::get<gui::ClipboardText>(f.t.clipboard()->entries[0]);
    EXPECT_EQ(entry.metadata, std::optional<std::string>("kiv:lines"));

    Fixture p("x\nhello");
    p.carets({0});
    p.act<Copy>();
    // The caret is in the middle of hello, yet the copied line goes in above that line at offset 2
    // and does not split the word. The caret ends after the inserted two bytes, at 2 + 2 = 4.
    p.carets({4});
    p.act<Paste>();
    EXPECT_EQ(p.text(), "x\nx\nhello");
    EXPECT_EQ(p.selections(), (Sel{{4, 4}}));

    Fixture c("a\nb\nc");
    c.carets({2});
    c.act<Cut>();
    EXPECT_EQ(c.text(), "a\nc");
    EXPECT_EQ(c.t.clipboard()->text(), "b\n");
}

TEST(Clipboard, PasteDistributesLinesOverCarets) {
    Fixture f("abc");
    f.t.clipboard() = gui::ClipboardContent::plain("1\n2\n3");
    // Three clipboard lines meet three carets, so each caret receives one line without its break.
    f.carets({0, 1, 2});
    f.act<Paste>();
    EXPECT_EQ(f.text(), "1a2b3c");
    // CR LF ends a line like LF; a CR the clipboard ends with is text of the last line.
    Fixture crlf("ab");
    crlf.t.clipboard() = gui::ClipboardContent::plain("1\r\n2\r");
    crlf.carets({0, 1});
    crlf.act<Paste>();
    EXPECT_EQ(crlf.text(), "1a2\rb");
    Fixture s("ab", LanguageId::PlainText, EditorMode::single_line());
    s.t.clipboard() = gui::ClipboardContent::plain("x\ny");
    s.carets({1});
    // A single-line editor cannot hold a break, so the pasted one becomes a space.
    s.act<Paste>();
    EXPECT_EQ(s.text(), "ax yb");
}

TEST(Undo, RestoresSelectionsAndDoesNothingWhenReadOnly) {
    Fixture f("");
    f.type("abc");
    EXPECT_EQ(f.text(), "abc");
    // The three typed letters form one undo step, so a single Undo empties the text and a single
    // Redo brings it back.
    f.act<Undo>();
    EXPECT_EQ(f.text(), "");
    f.act<Redo>();
    EXPECT_EQ(f.text(), "abc");
    f.with([](Editor& e, gui::Context<Editor>&) { e.set_read_only(true); });
    // Drains the queue, so the check below sees only what Undo raises. Undo on a read-only editor
    // must neither change the text nor raise an event, although there is a step to undo.
    f.take_events();
    f.act<Undo>();
    EXPECT_EQ(f.text(), "abc");
    EXPECT_TRUE(f.take_events().empty());
}

TEST(Motion, HorizontalVerticalAndLineSelections) {
    Fixture f("0123456789\nab\n0123456789");
    // The pairs are anchor and head, so this range was made leftwards. MoveLeft only collapses it
    // to its left edge and does not go one further to 2.
    f.select({{8, 3}});
    f.act<MoveLeft>();
    EXPECT_EQ(f.selections(), (Sel{{3, 3}}));
    // The goal column survives a short line.
    f.carets({8});
    // The second line is only two characters long, so the caret stops at its end, 13. The next
    // step returns to column 8 of the third line, 14 + 8 = 22. Of the three moves up that follow,
    // the last starts on the first line and goes to offset 0.
    f.act<MoveDown>();
    EXPECT_EQ(f.selections(), (Sel{{13, 13}}));
    f.act<MoveDown>();
    EXPECT_EQ(f.selections(), (Sel{{22, 22}}));
    f.act<MoveUp>();
    f.act<MoveUp>();
    f.act<MoveUp>();
    EXPECT_EQ(f.selections(), (Sel{{0, 0}}));

    f.carets({1});
    // A line selection includes the line break, so it ends at 11, the start of the next line.
    // Repeating the command extends it over the next line to 14.
    f.act<SelectLine>();
    EXPECT_EQ(f.selections(), (Sel{{0, 11}}));
    f.act<SelectLine>();
    EXPECT_EQ(f.selections(), (Sel{{0, 14}}));
    f.select({{5, 18}});
    // The range from 5 to 18 touches three lines and leaves a caret at the end of each line's
    // part: 10, 13 and the old end 18. The last of them becomes primary.
    f.act<SplitSelectionIntoLines>();
    EXPECT_EQ(f.selections(), (Sel{{10, 10}, {13, 13}, {18, 18}}));
    EXPECT_EQ(f.ed().selections.primary_index, 2u);

    f.act<SelectAll>();
    EXPECT_EQ(f.selections(), (Sel{{0, 24}}));
    // Selecting everything must not scroll the view to the end of the text.
    EXPECT_FALSE(f.ed().autoscroll);
    f.carets({3});
    // Column 3 does not exist on the short second line, so the new caret goes to its end at 13.
    // The added caret becomes the primary one.
    f.act<AddSelectionBelow>();
    EXPECT_EQ(f.selections(), (Sel{{3, 3}, {13, 13}}));
    EXPECT_EQ(f.ed().selections.primary_index, 1u);
}

TEST(Motion, SingleLineUpDownPropagateAndCancelDropsCarets) {
    Fixture s("abc", LanguageId::PlainText, EditorMode::single_line());
    s.carets({2});
    s.act<MoveUp>();
    s.act<Tab>();
    EXPECT_EQ(s.selections(), (Sel{{2, 2}}));
    // Actions the single-line editor does not use are handed on, so its surroundings can use them,
    // for example to move through a list. A full editor consumes MoveUp, as the next Fixture
    // checks.
    EXPECT_EQ(s.passed_on(), (std::vector<std::string>{"editor::MoveUp", "editor::Tab"}));
    Fixture full("abc\ndef");
    full.carets({5});
    full.act<MoveUp>();
    EXPECT_TRUE(full.passed_on().empty());
    Fixture f("abcdef");
    f.carets({1, 3, 5});
    // Cancel with several carets keeps one, here the last one at 5.
    f.act<Cancel>();
    EXPECT_EQ(f.selections(), (Sel{{5, 5}}));
}

TEST(Motion, DiffHunkNavigation) {
    Fixture f("a\nb\nc\nd\ne\n");
    f.with([](Editor& e, gui::Context<Editor>&) {
        (void)e.show_diff_hunks({{1, 2, DiffHunkKind::Added}, {3, 4, DiffHunkKind::Modified}});
    });
    f.carets({2});
    f.act<NextDiffHunk>();
    EXPECT_EQ(f.selections(), (Sel{{6, 6}}));
    f.act<NextDiffHunk>();
    EXPECT_EQ(f.selections(), (Sel{{6, 6}}));
    f.act<PreviousDiffHunk>();
    EXPECT_EQ(f.selections(), (Sel{{2, 2}}));
}

TEST(Occurrences, SelectNextWalksWholeWords) {
    Fixture f("foo bar foo");
    f.carets({1});
    // From a bare caret the first call selects the word under it, and only the second looks for
    // another occurrence. Once both are selected, a further call must not even raise an event.
    f.act<SelectNext>();
    EXPECT_EQ(f.selections(), (Sel{{0, 3}}));
    f.act<SelectNext>();
    EXPECT_EQ(f.selections(), (Sel{{0, 3}, {8, 11}}));
    f.take_events();
    f.act<SelectNext>();
    EXPECT_TRUE(f.take_events().empty());

    Fixture food("foo food foo");
    // The selection is exactly a word, so the search accepts whole words only and passes over food
    // to reach offset 9.
    food.select({{0, 3}});
    food.act<SelectNext>();
    EXPECT_EQ(food.selections(), (Sel{{0, 3}, {9, 12}}));
    Fixture part("foo food foo");
    // This selection is part of a word, so plain text matching applies and the same letters inside
    // food at 5 to 7 are accepted.
    part.select({{1, 3}});
    part.act<SelectNext>();
    EXPECT_EQ(part.selections(), (Sel{{1, 3}, {5, 7}}));
}

// Word motions, whole-word Select Next and whole-word search ask one question of a character;
// symbols with the Alphabetic property (circled letters) and Unicode digits are word characters.
TEST(Occurrences, EveryWordRuleAgreesOnWhatAWordCharacterIs) {
    struct Case {
        std::string c;
        bool word;
    };
    const std::vector<Case> cases = {
        {"\u24B6", true}, // CIRCLED LATIN CAPITAL LETTER A: a symbol, but Alphabetic
        {"\u00E9", true}, // e with acute
        {"\u0663", true}, // ARABIC-INDIC DIGIT THREE
        {"\u00BD", true}, // VULGAR FRACTION ONE HALF: other number
        {"\u2167", true}, // ROMAN NUMERAL EIGHT: letter number
        {"_", true},       {"-", false}, {"\u2192", false}, // RIGHTWARDS ARROW
        {"\u00B7", false},                                  // MIDDLE DOT
    };
    for (const auto& c : cases) {
        // For the accented e, two bytes long, the first x is at 2 and belongs to the same word, so
        // the whole-word match is the last x at 2 + 2 = 4. For the hyphen, the x at 1 already
        // stands alone.
        const std::string text = c.c + "x x";
        // The x after the character is a whole word only when the character is not a word one.
        const std::size_t first = c.word ? c.c.size() + 2 : c.c.size();
        Fixture f(text);
        auto occurrence = f.ed().find_occurrence("x", 0, true);
        ASSERT_TRUE(occurrence) << c.c;
        EXPECT_EQ(occurrence->start, first) << c.c;
        auto found = compute_matches(text, "x", true, true, false);
        ASSERT_FALSE(found.ranges.empty()) << c.c;
        EXPECT_EQ(found.ranges.front().start, first) << c.c;
        kiv::text::Buffer b(text);
        // A word character and the x after it form one word, so its end lies one byte past the
        // character. Any other character is a stop of its own.
        EXPECT_EQ(kiv::text::movement::next_word_end(b, 0), c.word ? c.c.size() + 1 : c.c.size())
            << c.c;
    }
}

TEST(Occurrences, SelectAllMatchesUsesTheWordTest) {
    Fixture f("x xx x");
    f.carets({0});
    // The caret's word is x, so the xx in the middle is no match. The selection the search started
    // from stays primary.
    f.act<SelectAllMatches>();
    EXPECT_EQ(f.selections(), (Sel{{0, 1}, {5, 6}}));
    EXPECT_EQ(f.ed().selections.primary_index, 0u);
    Fixture a("aaaa");
    // Matches do not overlap: after 0 to 2 the search resumes at 2, so the match that starts at 1
    // is not taken.
    a.select({{0, 2}});
    a.act<SelectAllMatches>();
    EXPECT_EQ(a.selections(), (Sel{{0, 2}, {2, 4}}));
}

TEST(Occurrences, SkipAndPrevious) {
    Fixture f("foo foo foo");
    f.select({{0, 3}, {4, 7}}, 1);
    // The primary selection at 4 to 7 is dropped and the search goes on from it to 8, while the
    // other selection stays. Plain SelectNext would have kept all three.
    f.act<SkipSelectNext>();
    EXPECT_EQ(f.selections(), (Sel{{0, 3}, {8, 11}}));
    EXPECT_EQ(f.ed().selections.primary_index, 1u);
    Fixture p("foo foo foo");
    p.select({{0, 3}});
    // Nothing comes before the first occurrence, so the search wraps round to the last one at 8.
    p.act<SelectPrevious>();
    EXPECT_EQ(p.selections(), (Sel{{0, 3}, {8, 11}}));
}

TEST(SyntaxNodes, GrowAndShrinkAlongTheTree) {
    Fixture f("alpha + beta;", LanguageId::JavaScript);
    f.with([](Editor& e, gui::Context<Editor>&) {
        EditorDriver(e).highlighter() =
            kiv::syntax::highlighter::Highlighter::new_blocking(LanguageId::JavaScript);
        // Repeats until the highlighter reports that it is done, because the syntax actions need a
        // finished tree.
        while (!EditorDriver(e).update_highlights()) {
        }
    });
    if (!f.ed().highlighter().tree())
        GTEST_SKIP() << "no JavaScript grammar in this build";
    // The caret is inside beta, so growing selects that name at 8 to 12 and then the whole sum at
    // 0 to 12. Shrinking goes to the first child, alpha at 0 to 5, and not back to beta: the path
    // taken while growing is not remembered. From a node without children it collapses to the
    // start.
    f.carets({10});
    f.act<SelectLargerSyntaxNode>();
    EXPECT_EQ(f.selections(), (Sel{{8, 12}}));
    f.act<SelectLargerSyntaxNode>();
    EXPECT_EQ(f.selections(), (Sel{{0, 12}}));
    f.act<SelectSmallerSyntaxNode>();
    EXPECT_EQ(f.selections(), (Sel{{0, 5}}));
    f.act<SelectSmallerSyntaxNode>();
    EXPECT_EQ(f.selections(), (Sel{{0, 0}}));

    Fixture plain("abc");
    plain.carets({1});
    plain.take_events();
    // Without a grammar, growing still reports a selection change, while the shrink after it
    // reports nothing.
    plain.act<SelectLargerSyntaxNode>();
    EXPECT_EQ(plain.take_events(),
              (std::vector<EditorEvent::Kind>{EditorEvent::SelectionsChanged}));
    plain.act<SelectSmallerSyntaxNode>();
    EXPECT_TRUE(plain.take_events().empty());
}

TEST(Occurrences, WholeWordCandidatesNextToWordCharactersAreRejected) {
    Fixture f("ab_ab ab");
    // Both other places where ab occurs touch the underscore, which is a word character: the first
    // is followed by it and the second comes after it. With no candidate left, the selection stays
    // as it is.
    f.select({{6, 8}});
    f.take_events();
    f.act<SelectNext>();
    EXPECT_EQ(f.selections(), (Sel{{6, 8}}));
    // The literals are split because a hex escape takes every hex digit that follows, so the
    // letter a would become part of the escape. The bytes hold the accented e and a at 1 to 4,
    // right after an x, and again at 5 to 8 as a word of its own.
    Fixture g("x\xC3\xA9"
              "a \xC3\xA9"
              "a");
    g.select({{5, 8}});
    g.act<SelectNext>();
    EXPECT_EQ(g.selections(), (Sel{{5, 8}}));
}

TEST(Indentation, TabOverSeveralLinesIndentsThemAndReadOnlyKeepsEverything) {
    Fixture f("ab\ncd");
    f.settings(spaces(2));
    // The range reaches over a line break, so Tab indents both lines and does not replace the
    // selected text. The start shifts by 2 to 3, and the end by 4 to 8.
    f.select({{1, 4}});
    f.act<Tab>();
    EXPECT_EQ(f.text(), "  ab\n  cd");
    EXPECT_EQ(f.selections(), (Sel{{3, 8}}));
    f.with([](Editor& e, gui::Context<Editor>&) { e.set_read_only(true); });
    f.act<Newline>();
    f.act<Tab>();
    f.act<Backspace>();
    f.act<DeleteLine>();
    f.act<ToggleComment>();
    EXPECT_EQ(f.text(), "  ab\n  cd");
    EXPECT_EQ(f.selections(), (Sel{{3, 8}}));
}

TEST(Motion, PagesAndRevealedSelections) {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "line\n";
    Fixture f(text);
    f.with([](Editor& e, gui::Context<Editor>&) {
        e.layout.visible_rows = 30;
        e.layout.full_rows = 30;
    });
    f.carets({0});
    // A page is the visible rows less two, so 30 rows move the caret and the view by 28 lines.
    f.act<PageDown>();
    EXPECT_EQ(f.ed().buffer().text.line_of_offset(f.ed().selections.primary().head), 28u);
    EXPECT_EQ(f.ed().scroll_line, 28u);
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        e.select_and_reveal(250, 10'000, cx);
        EXPECT_EQ(e.scroll_line, 50u - 15u);
        EXPECT_FALSE(e.autoscroll);
    });
    EXPECT_EQ(f.selections(), (Sel{{250, 500}}));
}

TEST(Motion, ToggleSoftWrapTwiceRestoresItAndResetsHorizontalScroll) {
    Fixture f("abc");
    bool start = f.ed().soft_wrap;
    // A sideways scroll makes no sense once lines wrap, so switching the mode has to clear it.
    f.with([](Editor& e, gui::Context<Editor>&) { e.scroll_x = 40; });
    f.act<ToggleSoftWrap>();
    EXPECT_EQ(f.ed().scroll_x, 0);
    f.act<ToggleSoftWrap>();
    EXPECT_EQ(f.ed().soft_wrap, start);
}

TEST(LayoutWrap, RowsOfAWrappedLineNeverStartAtItsEdges) {
    Fixture f("aaaa bbbb cccc dddd\n\nx");
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        e.soft_wrap = true;
        EXPECT_EQ(e.rows_for_line(0, cx).size(), 1u); // no wrap width yet
        // Ten cells cannot hold the 19 characters of the first line, so it has to wrap. The rows
        // must cover the line from 0 to 19 without gap or overlap, each starting where the one
        // before it ended, and an empty line still gets one empty row.
        e.wrap_width = e.get_measurer(cx).cell_width * 10;
        auto rows = e.rows_for_line(0, cx);
        ASSERT_GT(rows.size(), 1u);
        EXPECT_EQ(rows.front().start, 0u);
        EXPECT_EQ(rows.back().end, 19u);
        for (std::size_t i = 1; i < rows.size(); ++i)
            EXPECT_EQ(rows[i].start, rows[i - 1].end);
        EXPECT_EQ(e.rows_for_line(1, cx), (std::vector<Range>{{20, 20}}));
        // Moving down from the first row of the wrapped line stays on that line.
        e.selections.set_single(kiv::text::Selection::caret(1));
        e.move_vertically(1, false, cx);
        EXPECT_EQ(e.buffer().text.line_of_offset(e.selections.primary().head), 0u);
        EXPECT_GE(e.selections.primary().head, rows[1].start);
    });
}

TEST(Clipboard, MixedSelectionsJoinWithALineBreak) {
    Fixture f("a\nbc");
    // The caret gives its whole line with the break, the range gives just its text, and a further
    // break joins the two. Because not every part is a whole line, the entry carries no line
    // metadata, and a paste treats it as ordinary text.
    f.select({{0, 0}, {2, 4}});
    f.act<Copy>();
    EXPECT_EQ(f.t.clipboard()->text(), "a\n\nbc");
    auto& entry = std::get<gui::ClipboardText>(f.t.clipboard()->entries[0]);
    EXPECT_FALSE(entry.metadata);
    // Cutting a caret on the last line keeps the line break before it.
    Fixture c("a\nb");
    c.carets({2});
    c.act<Cut>();
    EXPECT_EQ(c.text(), "a\n");
    EXPECT_EQ(c.t.clipboard()->text(), "b\n");
}

TEST(Motion, UpWithARangeOnlyCollapses) {
    Fixture f("abc\ndef\nghi");
    // One of the two selections is a range, so the action only collapses: the range goes to its
    // start at 9, and the bare caret at 5 does not move up either.
    f.select({{5, 5}, {9, 10}});
    f.act<MoveUp>();
    EXPECT_EQ(f.selections(), (Sel{{5, 5}, {9, 9}}));
}

TEST(Motion, EveryMotionMovesEveryCaret) {
    // Two paragraphs around an empty line; a caret on each unless a case says otherwise.
    const std::string text = "foo bar\n\nbaz qux";
    // Pairs are anchor and head, so {1, 0} is a selection made towards the left. The name is only
    // printed when a case fails.
    struct Case {
        const char* name;
        std::function<void(Fixture&)> run;
        Sel before, after;
    };
    // Turns an action value into a function that dispatches its type, because the table can hold
    // functions but not template arguments. The value itself is not used.
    auto run = [](auto tag) { return [](Fixture& f) { f.act<decltype(tag)>(); }; };
    // The words start at 0, 4, 9 and 13, the empty line is at 8 and the text ends at 16. Where two
    // selections end up meeting, one remains: both carets moved to the beginning give a single {0,
    // 0}, and SelectToEnd leaves just the range anchored at 10.
    std::vector<Case> cases = {
        {"MoveRight", run(MoveRight{}), {{1, 1}, {10, 10}}, {{2, 2}, {11, 11}}},
        {"MoveRight range", run(MoveRight{}), {{1, 3}}, {{3, 3}}},
        {"SelectLeft", run(SelectLeft{}), {{1, 1}, {10, 10}}, {{1, 0}, {10, 9}}},
        {"SelectRight", run(SelectRight{}), {{1, 1}, {10, 10}}, {{1, 2}, {10, 11}}},
        {"MoveToNextWordEnd", run(MoveToNextWordEnd{}), {{1, 1}, {10, 10}}, {{3, 3}, {12, 12}}},
        {"MoveToPreviousWordStart",
         run(MoveToPreviousWordStart{}),
         {{5, 5}, {14, 14}},
         {{4, 4}, {13, 13}}},
        {"SelectToNextWordEnd", run(SelectToNextWordEnd{}), {{0, 0}, {9, 9}}, {{0, 3}, {9, 12}}},
        {"SelectToPreviousWordStart",
         run(SelectToPreviousWordStart{}),
         {{7, 7}, {16, 16}},
         {{7, 4}, {16, 13}}},
        {"MoveToNextParagraph", run(MoveToNextParagraph{}), {{1, 1}}, {{16, 16}}},
        {"MoveToPreviousParagraph", run(MoveToPreviousParagraph{}), {{12, 12}}, {{0, 0}}},
        {"SelectToNextParagraph", run(SelectToNextParagraph{}), {{1, 1}}, {{1, 16}}},
        {"SelectToPreviousParagraph", run(SelectToPreviousParagraph{}), {{12, 12}}, {{12, 0}}},
        {"MoveToBeginningOfLine",
         run(MoveToBeginningOfLine{}),
         {{5, 5}, {14, 14}},
         {{0, 0}, {9, 9}}},
        {"MoveToEndOfLine", run(MoveToEndOfLine{}), {{1, 1}, {10, 10}}, {{7, 7}, {16, 16}}},
        {"SelectToBeginningOfLine",
         run(SelectToBeginningOfLine{}),
         {{5, 5}, {14, 14}},
         {{5, 0}, {14, 9}}},
        {"SelectToEndOfLine", run(SelectToEndOfLine{}), {{1, 1}, {10, 10}}, {{1, 7}, {10, 16}}},
        {"MoveToBeginning", run(MoveToBeginning{}), {{1, 1}, {10, 10}}, {{0, 0}}},
        {"MoveToEnd", run(MoveToEnd{}), {{1, 1}, {10, 10}}, {{16, 16}}},
        {"SelectToBeginning", run(SelectToBeginning{}), {{1, 1}, {10, 12}}, {{10, 0}}},
        {"SelectToEnd", run(SelectToEnd{}), {{1, 3}, {10, 10}}, {{10, 16}}},
        {"SelectWord", run(SelectWord{}), {{1, 1}, {14, 14}}, {{0, 3}, {13, 16}}},
        {"SelectDown", run(SelectDown{}), {{1, 1}}, {{1, 8}}},
        {"SelectUp", run(SelectUp{}), {{10, 10}}, {{10, 8}}},
        {"SelectPageDown", run(SelectPageDown{}), {{1, 1}}, {{1, 16}}},
        {"SelectPageUp", run(SelectPageUp{}), {{10, 10}}, {{10, 0}}},
        {"PageUp", run(PageUp{}), {{10, 10}}, {{0, 0}}},
        {"AddSelectionAbove", run(AddSelectionAbove{}), {{10, 10}}, {{8, 8}, {10, 10}}},
        {"ShowCharacterPalette", run(ShowCharacterPalette{}), {{1, 1}}, {{1, 1}}},
    };
    for (const auto& c : cases) {
        Fixture f(text);
        f.with([](Editor& e, gui::Context<Editor>&) {
            // With 5 rows a page is 3 lines, more than the three-line text has in either
            // direction, so the page cases run to the start or the end of the text.
            e.layout.visible_rows = 5;
            e.layout.full_rows = 5;
        });
        f.select(c.before);
        c.run(f);
        EXPECT_EQ(f.selections(), c.after) << c.name;
    }
}

TEST(Deletion, DeleteAndWordDeletionWithTwoCarets) {
    Fixture f("ab cd\nef gh");
    // Each caret has to account for what the ones before it removed. The second starts at 6, is at
    // 5 after one deletion each, and at 4 once both remaining word parts are gone.
    f.carets({0, 6});
    f.act<Delete>();
    EXPECT_EQ(f.text(), "b cd\nf gh");
    f.act<DeleteToNextWordEnd>();
    EXPECT_EQ(f.text(), " cd\n gh");
    EXPECT_EQ(f.selections(), (Sel{{0, 0}, {4, 4}}));
    f.carets({3});
    f.act<Delete>(); // at a line end: joins the next line
    EXPECT_EQ(f.text(), " cd gh");
}

TEST(Indentation, BacktabOutdentsAndPropagatesInAnInput) {
    Fixture f("    a\n  b");
    f.settings(spaces(4));
    // The second line has only two leading spaces, less than a level, and loses both.
    f.carets({4, 8});
    f.act<Backtab>();
    EXPECT_EQ(f.text(), "a\nb");
    Fixture s("    a", LanguageId::PlainText, EditorMode::single_line());
    s.act<Backtab>();
    EXPECT_EQ(s.text(), "    a");
}

TEST(Scrolling, ScrollCommandsMoveOnlyTheView) {
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "x\n";
    Fixture f(text);
    f.with([](Editor& e, gui::Context<Editor>&) {
        e.layout.visible_rows = 10;
        e.layout.full_rows = 10;
        e.scroll_line = 20;
    });
    f.carets({4});
    f.act<ScrollDown>();
    EXPECT_EQ(f.ed().scroll_line, 21u);
    f.act<ScrollUp>();
    EXPECT_EQ(f.ed().scroll_line, 20u);
    // A page of 10 rows scrolls by 8, from 20 to 12 and back. The caret remains at 4 throughout,
    // even though it is outside the view.
    f.act<ScrollPageUp>();
    EXPECT_EQ(f.ed().scroll_line, 12u);
    f.act<ScrollPageDown>();
    EXPECT_EQ(f.ed().scroll_line, 20u);
    EXPECT_EQ(f.selections(), (Sel{{4, 4}}));
}
