// The text-input handler: typing with bracket handling, compositions and the queries.
#include "harness.h"

using namespace editor_test;
using kiv::syntax::LanguageId;
using Sel = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(Typing, OpenersClosePairsWhereTheCaretAllows) {
    struct Case {
        std::string text;
        std::size_t caret;
        std::string typed, expected;
        std::size_t caret_after;
    };
    // An opener gets its partner at the end of the text, before a space and before a closer, but
    // not before a letter. A quote after a letter stays single, and "é" counts as a letter
    // although it takes two bytes, leaving the caret at 3. Typing ")" in front of ")" inserts
    // nothing and steps over it.
    std::vector<Case> cases = {
        {"", 0, "(", "()", 1},
        {" ", 0, "(", "() ", 1},
        {")", 0, "(", "())", 1},
        {"a", 0, "(", "(a", 1},
        {"x", 1, "\"", "x\"", 2},
        {"=", 1, "\"", "=\"\"", 2},
        {"\xC3\xA9", 2, "\"", "\xC3\xA9\"", 3},
        {")", 0, ")", ")", 1},
    };
    for (const auto& c : cases) {
        Fixture f(c.text, LanguageId::Rust);
        f.carets({c.caret});
        f.type(c.typed);
        EXPECT_EQ(f.text(), c.expected) << c.text << " " << c.typed;
        EXPECT_EQ(f.selections(), (Sel{{c.caret_after, c.caret_after}})) << c.text;
    }
}

TEST(Typing, WrapsSelectionsAndReindentsClosers) {
    Fixture f("abc", LanguageId::Rust);
    // The selection runs backwards over "b". Brackets go around it and it keeps both its text and
    // its direction, moving by one byte from {2, 1} to {3, 2}.
    f.select({{2, 1}});
    f.type("(");
    EXPECT_EQ(f.text(), "a(b)c");
    EXPECT_EQ(f.selections(), (Sel{{3, 2}}));
    // A closer typed on a line of blanks alone drops one level of indentation, from eight spaces
    // to four.
    Fixture c("        ", LanguageId::Rust);
    c.carets({8});
    c.type("}");
    EXPECT_EQ(c.text(), "    }");
    Fixture md("", LanguageId::Markdown);
    md.type("*");
    EXPECT_EQ(md.text(), "*");
    // The same "(" that would be paired in a full editor stays alone in a single-line one,
    // whatever its language.
    Fixture single("", LanguageId::Rust, EditorMode::single_line());
    single.type("(");
    EXPECT_EQ(single.text(), "(");
}

TEST(Composition, CommitReplacesTheMarkedTextInThreeSteps) {
    Fixture f("");
    f.t.ime_compose(f.w, "k");
    f.t.run_until_parked();
    EXPECT_TRUE(f.ed().marked_range);
    // The second composition replaces the marked "k", and the commit replaces "ka", so one
    // character of three bytes is all that remains.
    f.t.ime_compose(f.w, "ka");
    f.t.run_until_parked();
    f.t.ime_commit(f.w, "\xE3\x81\x8B");
    f.t.run_until_parked();
    EXPECT_EQ(f.text(), "\xE3\x81\x8B");
    EXPECT_FALSE(f.ed().marked_range);
    // Both compositions and the commit have an undo entry each; they are not merged.
    EXPECT_EQ(f.ed().buffer().undo_stack.size(), 3u);
}

TEST(Composition, UndoEndsAStaleMarkedRange) {
    Fixture f("");
    f.type("abcdef");
    // The marked range is now 6..9 in a text of nine bytes. Undo takes the text under it away, so
    // the range has to end too, or the commit below would replace bytes that no longer exist.
    f.t.ime_compose(f.w, "xyz");
    f.t.run_until_parked();
    ASSERT_TRUE(f.ed().marked_range);
    f.act<Undo>();
    EXPECT_FALSE(f.ed().marked_range);
    f.t.ime_commit(f.w, "q");
    f.t.run_until_parked();
    EXPECT_LE(f.ed().selections.primary().head, f.ed().buffer().len());
}

TEST(InputQueries, RangesCountUtf16Units) {
    // The emoji takes four bytes and two UTF-16 units, so "b" is at byte 5 but at unit 3.
    Fixture f("a\xF0\x9F\x98\x80"
              "b");
    f.with([](Editor& e, gui::Context<Editor>&) {
        gui::Utf16Range adjusted{};
        // Unit 2 falls between the two halves of the emoji. The end is moved back to 1, and
        // `adjusted` reports the range really returned.
        EXPECT_EQ(e.text_for_range({0, 2}, adjusted), "a");
        EXPECT_EQ(adjusted.end, 1u);
        // Anchor 5 and head 1 are bytes. The answer is 1..3 in units, in ascending order, with the
        // direction given separately.
        e.selections.set_single({5, 1, std::nullopt});
        auto [range, reversed] = e.selected_text_range();
        EXPECT_EQ(range.start, 1u);
        EXPECT_EQ(range.end, 3u);
        EXPECT_TRUE(reversed);
    });
}

TEST(Typing, ReadOnlyIgnoresTyping) {
    Fixture f("abc");
    f.with([](Editor& e, gui::Context<Editor>&) { e.set_read_only(true); });
    f.type("x");
    EXPECT_EQ(f.text(), "abc");
}

TEST(InputQueries, BoundsAndIndexUseTheLastLayout) {
    Fixture f("abc\ndef");
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        // Nothing has been laid out yet, so a point has no answer.
        EXPECT_FALSE(e.character_index_for_point({5, 5}, cx));
        float cell = e.get_measurer(cx).cell_width;
        e.layout.row_height = 20;
        e.layout.text_left = 10;
        e.layout.origin = {100, 200};
        // Two rows by hand: bytes 0..3 at height 0 and bytes 4..7 at height 20.
        e.layout.rows = {RowLayout{nullptr, 0, 0, 0, 3, 0, 0, false},
                         RowLayout{nullptr, 1, 0, 4, 7, 0, 20, false}};
        // Offset 5 is one cell into the second row: x is 100 + 10 + one cell and y is 200 + 20.
        auto rect = e.bounds_for_range({5, 5}, gui::Rect{{100, 200}, {400, 300}}, cx);
        ASSERT_TRUE(rect);
        EXPECT_FLOAT_EQ(rect->origin.x, 100 + cell + 10);
        EXPECT_FLOAT_EQ(rect->origin.y, 220);
        // A click below the last row goes to the end of the text.
        EXPECT_EQ(e.character_index_for_point({110, 500}, cx), std::optional<std::size_t>(7));
        // A y of 225 is 25 below the origin, so it is in the second row, and two cells in gives 4
        // + 2 = 6.
        EXPECT_EQ(e.character_index_for_point({110 + 2 * cell, 225}, cx),
                  std::optional<std::size_t>(6));
    });
}

TEST(Composition, SelectedRangeInsideTheComposedText) {
    Fixture f("");
    // The units 1..2 select "b" inside the composed text, while the marked range covers all three
    // bytes.
    f.t.ime_compose(f.w, "abc", gui::Utf16Range{1, 2});
    f.t.run_until_parked();
    EXPECT_EQ(f.selections(), (Sel{{1, 2}}));
    EXPECT_EQ(f.ed().marked_range, (std::optional<Range>(Range{0, 3})));
    // Composing the empty text deletes what was marked and ends the composition.
    f.t.ime_compose(f.w, "");
    f.t.run_until_parked();
    EXPECT_EQ(f.text(), "");
    EXPECT_FALSE(f.ed().marked_range);
}

TEST(Typing, SeveralCaretsDecideTogether) {
    // Only one caret stands before ")": both get a new one.
    Fixture f("a)\nb", LanguageId::Rust);
    // Offset 4 is the end of the text, with nothing to step over, so the caret at 1 does not step
    // over its ")" either.
    f.carets({1, 4});
    f.type(")");
    EXPECT_EQ(f.text(), "a))\nb)");
    // One caret before a letter, one before a quote: a single quote character at each.
    Fixture q(" x \"", LanguageId::Rust);
    q.carets({1, 3});
    q.type("\"");
    EXPECT_EQ(q.text(), " \"x \"\"");
    // Both after a space, before a quote and before a space: a pair at each.
    Fixture p(" \"  ", LanguageId::Rust);
    // The caret at 1 is in front of a quote but does not step over it, because the one at 3 has
    // none ahead. Each gets two quotes.
    p.carets({1, 3});
    p.type("\"");
    EXPECT_EQ(p.text(), " \"\"\" \"\" ");
}
