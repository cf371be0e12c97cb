/*
 * Compares append_json_string byte for byte with the JSON library's own dump, above all for texts
 * longer than one piece of JSON_STRING_PIECE bytes.
 */
#include "base/json_string.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

std::string written(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

TEST(JsonString, writes_the_bytes_the_library_dumps_even_where_a_piece_ends_inside_a_character) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c)
        controls += static_cast<char>(c);
    controls += "\x7f \"quoted\" back\\slash /";
    // One byte short of a piece, so a character appended here starts on the last byte of the
    // piece. Dropping one x puts two bytes of a four-byte character on each side of the cut;
    // dropping three makes it end exactly there.
    const std::string before_cut(JSON_STRING_PIECE - 1, 'x');
    const std::string cases[] = {
        "",
        controls,
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        before_cut + "\xc3\xa9tail",                // a two-byte character across the cut
        before_cut.substr(1) + "\xf0\x9f\x98\x80x", // a four-byte one across it
        before_cut.substr(3) + "\xf0\x9f\x98\x80x", // one ending right at it
        std::string(3 * JSON_STRING_PIECE + 5, '\n'),
    };
    for (const std::string& text : cases)
        EXPECT_EQ(written(text), nlohmann::json(text).dump()) << text.substr(0, 40);
}

} // namespace
} // namespace kiv
