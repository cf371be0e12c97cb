/*
 * Pins the helpers for splitting, trimming and ASCII case with small tables of cases. What a
 * splitter returns turns on its mode argument, and what a trim removes turns on the set of spaces
 * passed to it. Trimming and case folding must leave the bytes of UTF-8 characters alone.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using Lines = std::vector<std::string_view>;

TEST(SplitLines, each_mode_cuts_and_keeps_line_ends_as_it_says) {
    // A line end closes a line and does not open another, so "a\n" is one line and the empty text
    // has none. A lone CR ends a line only under keep_any; under keep_lf it is ordinary text, as
    // in "a\rb\n".
    const struct {
        std::string_view text;
        LineEnds ends;
        Lines want;
    } cases[] = {
        {"", LineEnds::drop_lf, {}},
        {"", LineEnds::keep_any, {}},
        {"a\n", LineEnds::drop_lf, {"a"}},
        {"a\n\nb", LineEnds::drop_lf, {"a", "", "b"}},
        {"a\r\nb\r", LineEnds::drop_lf, {"a\r", "b\r"}},
        {"a\r\nb\r", LineEnds::drop_cr_lf, {"a", "b"}},
        {"\n", LineEnds::drop_cr_lf, {""}},
        {"a\rb\nc", LineEnds::keep_lf, {"a\rb\n", "c"}},
        {"a\nb\r\nc\rd", LineEnds::keep_any, {"a\n", "b\r\n", "c\r", "d"}},
        {"\r\r\n", LineEnds::keep_any, {"\r", "\r\n"}},
        // A CR goes only with the LF after it: a lone one, the text's last included, stays.
        {"a\r\nb\r", LineEnds::drop_lf_or_crlf, {"a", "b\r"}},
        {"\r", LineEnds::drop_lf_or_crlf, {"\r"}},
        {"\r\n", LineEnds::drop_lf_or_crlf, {""}},
        {"a\rb\r\r\n\n", LineEnds::drop_lf_or_crlf, {"a\rb\r", ""}},
        {"a\n\nb", LineEnds::drop_lf_or_crlf, {"a", "", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_lines(c.text, c.ends), c.want) << c.text << static_cast<int>(c.ends);
}

TEST(SplitFields, keeps_or_drops_the_empty_fields_between_separators) {
    using namespace std::string_view_literals;
    // Separators stand between fields, so two of them make three fields when empty ones are kept,
    // and even the empty text has one. Dropping the empty ones makes a run of spaces act as a
    // single separator.
    const struct {
        std::string_view text;
        char separator;
        EmptyFields empty;
        Lines want;
    } cases[] = {
        {"", '\0', EmptyFields::keep, {""}},
        {"", '\0', EmptyFields::drop, {}},
        {"a\0b\0"sv, '\0', EmptyFields::keep, {"a", "b", ""}},
        {"a\0b\0"sv, '\0', EmptyFields::drop, {"a", "b"}},
        {"\0\0a"sv, '\0', EmptyFields::keep, {"", "", "a"}},
        {"\0\0a"sv, '\0', EmptyFields::drop, {"a"}},
        {"a b", '\0', EmptyFields::drop, {"a b"}},
        {"  R100  a", ' ', EmptyFields::drop, {"R100", "a"}},
        {"docs/", '/', EmptyFields::keep, {"docs", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_fields(c.text, c.separator, c.empty), c.want)
            << c.text << static_cast<int>(c.empty);
}

TEST(Trim, removes_the_given_spaces_at_both_ends_only) {
    // The default set includes the vertical tab, which the sets checked further down leave out.
    EXPECT_EQ(trim(" \t\n\r\f\va b\v"), "a b");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim_start("\f x "), "x ");
    EXPECT_EQ(trim_end(" x \f"), " x");
    // A narrower set leaves the other white space alone.
    EXPECT_EQ(trim_start("\t [x]", kBlank), "[x]");
    // The newline is not in kBlank, so trimming stops at once and the space-like start stays.
    EXPECT_EQ(trim_start("\n[x]", kBlank), "\n[x]");
    EXPECT_FALSE(is_space('\v', kJsonSpace));
    EXPECT_FALSE(is_space('\v', kSpaceExceptVt));
    EXPECT_TRUE(is_space('\v'));
    EXPECT_FALSE(is_space('\0'));
    // Bytes of UTF-8 are never white space here.
    EXPECT_EQ(trim("\xC2\xA0x"), "\xC2\xA0x");
}

TEST(AsciiCase, only_ascii_capitals_change) {
    EXPECT_EQ(ascii_lower("TaBS \xC3\x89"), "tabs \xC3\x89");
    EXPECT_TRUE(ascii_iequals("Shift", "sHIFT"));
    EXPECT_FALSE(ascii_iequals("shift", "shif"));
    // These are capital and small e acute, whose second bytes 0x89 and 0xA9 differ by 0x20, just
    // like an ASCII letter pair. A fold that flipped that bit without checking for a letter would
    // call them equal.
    EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

} // namespace
} // namespace kiv
