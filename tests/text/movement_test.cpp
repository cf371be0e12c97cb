/*
 * Checks cursor movement over a buffer: steps by visible character, by word, to line ends and by
 * paragraph, plus the character classes and the word range around an offset. Positions are byte
 * offsets, so multi-byte characters appear as jumps larger than one. The motions take a buffer and
 * an offset and return a new offset, which the tests compare with positions worked out by hand.
 * Buffers built from a string hold LF where the string had CR LF, and the expected offsets count
 * on that.
 */
#include "text/movement.h"

#include <gtest/gtest.h>

namespace kiv::text::movement {
namespace {

// Woman technologist with a skin tone: five code points joined by a ZWJ, 15 bytes.
const std::string family = "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB";
// Three bytes that must be crossed in a single step, never stopping between the letter and its
// accent.
const std::string e_acute_combining = "e\xCC\x81"; // e + U+0301

TEST(Movement, CharClassTable) {
    struct Case {
        char32_t c;
        CharClass cls;
    };
    // Letters and numbers beyond ASCII are Word, including the Roman numeral U+2167 and the
    // fraction U+00BD. Punctuation also takes what fits neither other class, such as the control
    // character U+0001.
    std::vector<Case> cases = {{U' ', Whitespace},
                               {U'\t', Whitespace},
                               {U'\u00A0', Whitespace},
                               {U'\u3000', Whitespace},
                               {U'\u2028', Whitespace},
                               {U'a', Word},
                               {U'_', Word},
                               {U'7', Word},
                               {U'\u00E9', Word},
                               {U'\u0663', Word},
                               {U'\u2167', Word},
                               {U'\u00BD', Word},
                               {U'.', Punctuation},
                               {U'+', Punctuation},
                               {U'\u0001', Punctuation},
                               {U'\u2603', Punctuation}};
    for (const auto& c : cases)
        EXPECT_EQ(char_class(c.c), c.cls) << static_cast<unsigned>(c.c);
}

TEST(Movement, GraphemeSteps) {
    Buffer b("a" + family + e_acute_combining + "z\r\nnext\nx");
    std::size_t emoji_end = 1 + family.size();
    EXPECT_EQ(right(b, 1), emoji_end);
    EXPECT_EQ(left(b, emoji_end), 1u);
    EXPECT_EQ(right(b, emoji_end), emoji_end + 3);
    EXPECT_EQ(left(b, emoji_end + 3), emoji_end);
    // Three bytes of accented e and one of z follow the emoji, so this is offset 20, where the LF
    // stands.
    std::size_t content_end = emoji_end + 4;
    // Buffer::new turns the CR LF into LF; build one that keeps a pair to cross in one step.
    Buffer crlf;
    // CR is at 2 and LF at 3, so one step goes from 2 to 4 and back.
    crlf.text = Rope("ab\r\ncd");
    EXPECT_EQ(right(crlf, 2), 4u);
    EXPECT_EQ(left(crlf, 4), 2u);
    EXPECT_EQ(right(b, content_end), content_end + 1);
    EXPECT_EQ(left(b, content_end + 1), content_end);
    EXPECT_EQ(left(b, 0), 0u);
    EXPECT_EQ(right(b, b.len()), b.len());
    EXPECT_EQ(right(b, b.len() - 1), b.len());
}

TEST(Movement, WordMotionsTable) {
    // The words lie at 2 to 5, 6 to 9 and 10 to 14, with the full stop at 5 and the LF at 9. Both
    // motions treat the LF as a stop of its own: 9 goes to 10, and 10 goes back to 9.
    Buffer b("  foo.bar\nnext");
    struct Case {
        std::size_t (*fn)(const Buffer&, std::size_t);
        std::size_t from;
        std::size_t to;
        const char* name;
    };
    std::vector<Case> cases = {
        {next_word_end, 0, 5, "from the line start to after foo"},
        {next_word_end, 5, 6, "after foo over the full stop"},
        {next_word_end, 9, 10, "from the content end past the LF"},
        {next_word_end, 14, 14, "at the end"},
        {previous_word_start, 10, 9, "from a line start to the previous content end"},
        {previous_word_start, 6, 5, "before the full stop"},
        {previous_word_start, 0, 0, "at the start"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(b, c.from), c.to) << c.name;
    Buffer spaced("x foo  y");
    // Going back from y skips both spaces first and then the whole of "foo", which starts at 2.
    EXPECT_EQ(previous_word_start(spaced, 7), 2u);
}

TEST(Movement, WordRangeTable) {
    struct Case {
        std::string text;
        std::size_t offset;
        Range expected;
        const char* name;
    };
    // Between two kinds of character the run to the left of the caret wins, so offset 3 in "foo
    // bar" gives "foo". An LF never joins a range. At offset 0 a word is taken from the right, but
    // a space gives an empty range, and an offset past the end comes back as it is, not clamped.
    std::vector<Case> cases = {
        {"foo bar", 3, {0, 3}, "caret between a word and a space"},
        {"foo   bar", 4, {3, 6}, "caret on the second of three spaces"},
        {"a_1b x", 2, {0, 4}, "underscore, letter and digit form one word"},
        {"caf\xC3\xA9 x", 5, {0, 5}, "word ending in a two-byte letter"},
        {"a\n\nb", 2, {2, 2}, "empty line"},
        {"ab\ncd", 3, {3, 5}, "does not cross the LF backwards"},
        {"ab", 0, {0, 2}, "offset 0 on a word"},
        {" ab", 0, {0, 0}, "offset 0 on a space"},
        {"ab", 9, {9, 9}, "past the end"},
        {"ab", 2, {0, 2}, "at the end after a word"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(word_range(Buffer(c.text), c.offset), c.expected) << c.name;
}

TEST(Movement, LineBeginningAndEnd) {
    // The indentation covers 2 to 6 and the line's content ends at 13. line_beginning goes to the
    // first non-blank at 6, except from 6 itself or from inside the indentation, where it goes to
    // 2.
    Buffer b("x\n    foo bar\r\nz");
    EXPECT_EQ(line_beginning(b, 2), 6u);
    EXPECT_EQ(line_beginning(b, 6), 2u);
    EXPECT_EQ(line_beginning(b, 8), 6u);
    EXPECT_EQ(line_beginning(b, 4), 2u);
    EXPECT_EQ(line_end(b, 3), 13u);
    EXPECT_EQ(line_end(b, 99), b.len());
    Buffer flat("abc");
    EXPECT_EQ(line_beginning(flat, 2), 0u);
    EXPECT_EQ(line_beginning(flat, 0), 0u);
}

TEST(Movement, ParagraphsTable) {
    Buffer down("a\nb\n\nc");
    EXPECT_EQ(next_paragraph(down, 0), 4u);
    // From b the empty line at 4 is directly below and is skipped; with no other one after it, the
    // motion ends at the end of the text.
    EXPECT_EQ(next_paragraph(down, 2), down.len());
    EXPECT_EQ(next_paragraph(down, 5), down.len());
    Buffer spaces("a\n  \nb");
    // A line holding only spaces does not count as empty, so the motion runs past it.
    EXPECT_EQ(next_paragraph(spaces, 0), spaces.len());
    Buffer trailing("a\n\n");
    EXPECT_EQ(next_paragraph(trailing, 0), 3u); // the empty line right below is skipped
    Buffer up("a\n\nb\nc");
    EXPECT_EQ(previous_paragraph(up, 5), 2u);
    // Going up skips an adjacent empty line as well: from b at 3 the one at 2 is passed over and
    // the result is 0, while from c at 5 it is a valid stop.
    EXPECT_EQ(previous_paragraph(up, 3), 0u);
    EXPECT_EQ(previous_paragraph(up, 0), 0u);
}

} // namespace
} // namespace kiv::text::movement
