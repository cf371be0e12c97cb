#include "ui/fuzzy.h"

#include <gtest/gtest.h>

namespace kiv::ui {
namespace {

using Positions = std::vector<std::size_t>;

TEST(FuzzyScore, worked_examples) {
    const struct {
        const char* query;
        const char* candidate;
        int score;
        Positions positions;
    } cases[] = {
        {"ab", "a_xab", 31, {0, 4}},            // greedy: no backtracking to the later pair
        {"fb", "FooBar", 47, {0, 3}},           // a camel-case hump, gap 3
        {"b", "src/b", 50, {4}},                // after '/', and inside the file name
        {"b", "b/src", 25, {0}},                // no file-name bonus before the last '/'
        {"ab", "abcdefghijklmnop", 53, {0, 1}}, // 25 + 10 + 20 - 16 / 8
        {"AB", "ab", 55, {0, 1}},               // the query is lowered: no case bonus for ASCII
        {"ab", "AB", 55, {0, 1}},
        {"mf", "src/main/file.rs", 25 + 25 - 5 - 2, {4, 9}}, // "m" is not in the file name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " in " + c.candidate);
        auto match = fuzzy_score(c.query, c.candidate);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->score, c.score);
        EXPECT_EQ(match->positions, c.positions);
    }
}

TEST(FuzzyScore, empty_query_matches_everything_with_no_positions) {
    for (const char* candidate : {"", "abc", "\xc4\xb0stanbul"})
        EXPECT_EQ(fuzzy_score("", candidate), (FuzzyMatch{0, {}})) << candidate;
}

TEST(FuzzyScore, missing_or_out_of_order_characters_do_not_match) {
    EXPECT_FALSE(fuzzy_score("ba", "ab"));
    EXPECT_FALSE(fuzzy_score("abc", "ab"));
    EXPECT_FALSE(fuzzy_score("x", ""));
}

TEST(FuzzyScore, positions_count_characters_not_bytes) {
    // "é" is two bytes; the "b" after it is character 2.
    auto match = fuzzy_score("b", "\xc3\xa9-b");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->positions, Positions{2});
    EXPECT_EQ(match->score, 25);

    // Non-ASCII letters are alphanumeric: no boundary bonus after "é".
    match = fuzzy_score("b", "\xc3\xa9"
                             "b");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->score, 10);

    // Upper and lower case of a non-ASCII letter match each other, with a hump after "é".
    match = fuzzy_score("\xc3\xa9", "x\xc3\xa9\xc3\x89");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->positions, Positions{1});
    match = fuzzy_score("\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\x89");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->score, 25 + 25 + 20);
}

TEST(FuzzyScore, upper_case_that_survives_lowering_gets_the_case_bonus) {
    // MATHEMATICAL BOLD CAPITAL A is upper-case and has no lower-case form.
    // After a capital there is no hump, so only the case bonus adds to the plain 10.
    auto match = fuzzy_score("\xf0\x9d\x90\x80", "X\xf0\x9d\x90\x80");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->score, 10 + 2);
}

TEST(FuzzyScore, candidates_that_change_length_when_lowered_match_as_substrings) {
    // Capital dotted I lowers to two characters.
    const char* candidate = "\xc4\xb0stanbul";
    EXPECT_EQ(fuzzy_score("stan", candidate), (FuzzyMatch{1, {}}));
    EXPECT_FALSE(fuzzy_score("sbl", candidate));
}

} // namespace
} // namespace kiv::ui
