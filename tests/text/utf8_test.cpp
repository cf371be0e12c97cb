/*
 * Pins down what the UTF-8 functions make of valid text, broken bytes and texts that are too long.
 * The decoders and sanitize() differ in how many bytes of a broken sequence one replacement
 * character stands for, and the tables set these answers side by side. The other tests cover
 * trimming and the two functions that shorten text for display, where limits count bytes but cuts
 * fall between characters.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kiv::text::utf8 {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, sanitize_gives_one_replacement_per_maximal_invalid_subpart) {
    // A subpart is the longest start of a sequence that could still become valid. \xE2\x82 could,
    // so it gives one replacement. After \xED a second byte of \xA0 is not allowed, nor is \x90
    // after \xF4, so there each byte gets its own.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain ascii text longer than eight bytes", "plain ascii text longer than eight bytes"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a" + kReplacement + "b"},
        {"\xE2\x82", kReplacement},                                   // truncated: one subpart
        {"\xE2\x82x", kReplacement + "x"},                            // cut short by ASCII
        {"\xC0\xAF", kReplacement + kReplacement},                    // overlong: every byte
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement}, // surrogate
        {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"abcdefgh\x80", "abcdefgh" + kReplacement}, // after the eight-byte fast path
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize(c.in), c.out) << c.in;
        // sanitize() changes a text only if it is invalid, so validity must agree with the output
        // being equal to the input.
        EXPECT_EQ(is_valid(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8, decoders_agree_on_valid_text_and_differ_only_in_what_invalid_gives) {
    // The characters start at bytes 0, 1, 3 and 6, and the text is 10 bytes long.
    std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(decode_valid(text, 1), (Decoded{U'\u00E9', 2}));
    EXPECT_EQ(decode_valid(text, 3), (Decoded{U'\u20AC', 3}));
    EXPECT_EQ(decode_lossy(text, 6), (Decoded{U'\U0001F600', 4}));
    // decode_before() reads the character that ends at the offset, so the end of the text is a
    // valid argument here and 0 is not.
    EXPECT_EQ(decode_before(text, text.size()), (Decoded{U'\U0001F600', 4}));
    EXPECT_EQ(decode_before(text, 3), (Decoded{U'\u00E9', 2}));
    EXPECT_EQ(decode_valid(text, 2), std::nullopt); // a continuation byte
    EXPECT_EQ(decode_valid(text, text.size()), std::nullopt);
    EXPECT_EQ(decode_before(text, 2), std::nullopt); // inside a sequence
    EXPECT_EQ(decode_before(text, 0), std::nullopt);
    // The length tells a caller how far to move on. It covers the whole broken part, so stepping
    // by it does not meet the same bytes again.
    EXPECT_EQ(decode_lossy("\xE2\x82", 0), (Decoded{U'\uFFFD', 2}));
    EXPECT_EQ(decode_before_lossy("x\x80", 2), (Decoded{U'\uFFFD', 1}));
    EXPECT_EQ(count(text), 4u);
    EXPECT_EQ(encoded_length(U'\U0001F600'), 4u);
    EXPECT_EQ(sequence_length(0xF8), 1u); // no lead byte announces five bytes
    EXPECT_TRUE(is_boundary(text, 3));
    EXPECT_FALSE(is_boundary(text, 4));
}

TEST(Utf8, per_byte_decoding_replaces_each_bad_byte_where_lossy_replaces_the_subpart) {
    // The two decoders differ only where a sequence starts well and breaks off: \xE2\x82 before
    // "x" gives length 1 per byte and 2 as a subpart. Even a bad byte has length 1, so a loop over
    // the text moves on.
    const struct {
        std::string_view text;
        Decoded per_byte, lossy;
    } cases[] = {
        {"\xC3\xA9", {U'\u00E9', 2}, {U'\u00E9', 2}},
        {"\xF0\x9F\x98\x80", {U'\U0001F600', 4}, {U'\U0001F600', 4}},
        {"\xE2\x82x", {U'\uFFFD', 1}, {U'\uFFFD', 2}},        // truncated before ASCII
        {"\xF0\x9F\x98", {U'\uFFFD', 1}, {U'\uFFFD', 3}},     // truncated at the end
        {"\xC0\xAF", {U'\uFFFD', 1}, {U'\uFFFD', 1}},         // overlong '/' is no slash
        {"\xED\xA0\x80", {U'\uFFFD', 1}, {U'\uFFFD', 1}},     // a surrogate
        {"\xF4\x90\x80\x80", {U'\uFFFD', 1}, {U'\uFFFD', 1}}, // past U+10FFFF
        {"\x80", {U'\uFFFD', 1}, {U'\uFFFD', 1}},
        {"\xFF", {U'\uFFFD', 1}, {U'\uFFFD', 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_lossy_per_byte(c.text, 0), c.per_byte) << c.text;
        EXPECT_EQ(decode_lossy(c.text, 0), c.lossy) << c.text;
    }
}

TEST(Utf8, trim_removes_unicode_white_space_and_stops_at_invalid_bytes) {
    EXPECT_EQ(trim("\xE3\x80\x80 x\xC2\xA0\xE2\x80\xA8"), "x"); // ideographic space, NBSP, LS
    EXPECT_EQ(trim_start("\xC2\x85x "), "x ");
    EXPECT_EQ(trim_end(" \x80"), " \x80");                   // a stray byte is not white space
    EXPECT_EQ(trim_start("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx"); // zero width space is not
}

TEST(Utf8, one_line_joins_lines_and_keeps_start_and_end_of_a_long_text) {
    // The limit counts bytes, and the ellipsis takes three. With 12, "abcdef" and "xyz" use it up:
    // 6 + 3 + 3. Eight é under 12 give 6 + 3 + 2 = 11, as another é would not fit in the one byte
    // left. Lines are trimmed and empty ones dropped, but spacing inside a line stays.
    const struct {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"short", 10, "short"},
        {"  first  \r\n\n\t second\rthird \n", 40, "first second third"},
        {"tab\tinside  kept", 40, "tab\tinside  kept"},
        {"abcdefghijklmnopqrstuvwxyz", 12, "abcdef\u2026xyz"},
        // Never inside a code point: "é" is two bytes on either side of the cut.
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 11, "\u00e9\u00e9\u2026\u00e9\u00e9"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 12, "\u00e9\u00e9\u00e9\u2026\u00e9"},
        {"abc", 2, "\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_line(c.in, c.max), c.out) << c.in;
        // A limit below 3 cannot hold even the ellipsis, which is then returned whole and exceeds
        // the limit.
        EXPECT_LE(one_line(c.in, c.max).size(), std::max<std::size_t>(c.max, 3));
    }
}

TEST(Utf8, bounded_lines_keeps_the_first_and_last_lines_each_cut) {
    // The ellipsis line counts towards the limit: of seven lines under a limit of 5, two stay at
    // each end. Under 4, three are left to keep, one at the start and two at the end. Indentation
    // stays, while CR LF becomes LF and blank lines at the end go.
    const struct {
        std::string in;
        std::size_t lines, max;
        std::string out;
    } cases[] = {
        {"lint failed\r\n  a.py:3: unused\n\n", 5, 40, "lint failed\n  a.py:3: unused"},
        {"1\n2\n3\n4\n5\n6\n7\n", 5, 40, "1\n2\n\u2026\n6\n7"},
        {"1\n2\n3\n4\n5\n6\n", 4, 40, "1\n\u2026\n5\n6"},
        {"abcdefghijklmnopqrstuvwxyz\nok", 5, 12, "abcdef\u2026xyz\nok"},
        {"", 5, 40, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bounded_lines(c.in, c.lines, c.max), c.out) << c.in;
}

} // namespace
} // namespace kiv::text::utf8
