/*
 * Runs tables of cases through two text encodings of bytes. They treat bad input differently:
 * from_hex refuses the whole text, while percent_decode copies what it cannot decode.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using namespace std::string_view_literals;

TEST(Hex, encodes_lower_case_and_decodes_either_case) {
    const struct {
        std::string_view bytes;
        std::string_view hex;
    } cases[] = {
        {"", ""},
        {"\x00"sv, "00"},
        {"\x01\xAB\xff", "01abff"},
        {"a\x00z"sv, "61007a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(c.bytes), c.hex);
        // Comparing the optional itself makes a refused text fail the check without being
        // dereferenced.
        EXPECT_EQ(from_hex(c.hex), std::string(c.bytes));
    }
    EXPECT_EQ(from_hex("01ABFF"), std::string("\x01\xAB\xFF"));
}

TEST(Hex, refuses_odd_lengths_and_non_digits) {
    // " 0", "0x00" and "-1" have an even length, so only a check of each character refuses them; a
    // lenient number parser would let them through.
    for (std::string_view bad : {"0", "abc", "0g", "g0", " 0", "0x00", "-1"})
        EXPECT_EQ(from_hex(bad), std::nullopt) << bad;
}

TEST(Percent, encodes_all_but_unreserved_and_the_plain_ones) {
    // The plain field lists further characters to leave alone. With "/" the slash of "docs/read
    // me.md" stays, while its space still becomes %20.
    const struct {
        std::string_view text;
        std::string_view plain;
        std::string_view want;
    } cases[] = {
        {"", "", ""},
        {"a-b.c_d~e", "", "a-b.c_d~e"},
        {"docs/read me.md", "", "docs%2Fread%20me.md"},
        {"docs/read me.md", "/", "docs/read%20me.md"},
        {"\xC3\xA9\n", "", "%C3%A9%0A"},
        {"100%", "", "100%25"},
        {"\x00"sv, "", "%00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode(c.text, c.plain), c.want) << c.text;
}

TEST(Percent, decodes_escapes_and_keeps_a_percent_that_starts_none) {
    // After a percent that starts no escape, reading goes on at the very next character. In "%%41"
    // the first percent is kept and the second starts %41, which gives "%A".
    const struct {
        std::string_view text;
        std::string_view want;
    } cases[] = {
        {"", ""},         {"a%20b", "a b"}, {"%c3%A9", "\xC3\xA9"}, {"%00", "\x00"sv},
        {"100%", "100%"}, {"%2", "%2"},     {"%zz%41", "%zzA"},     {"%%41", "%A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_decode(c.text), c.want) << c.text;
}

} // namespace
} // namespace kiv
