/*
 * Checks how a set of selections is brought into order: sorted, merged where they overlap, and
 * with the primary one still known by its index. The table fills the public fields directly and
 * calls normalize(), which has to follow such a change; set() gives normalized results by itself.
 * Anchor and head are offsets in either order, so a selection also has a direction.
 */
#include "text/selection.h"

#include <gtest/gtest.h>

namespace kiv::text {
namespace {

Selection sel(std::size_t anchor, std::size_t head, std::optional<double> goal = std::nullopt) {
    return {anchor, head, goal};
}

TEST(SelectionSet, NormalizeTable) {
    struct Case {
        const char* name;
        std::vector<Selection> input;
        // Index into `input`, while `expected_primary` is an index into the result. In the sorting
        // row sel(9, 9) moves from 0 to 2 and its index follows.
        std::size_t primary;
        std::vector<Selection> expected;
        std::size_t expected_primary;
    };
    // Ranges that only touch stay apart; a shared inside is needed to merge. A merged range takes
    // direction and goal from the primary: (6, 3) with (0, 5) becomes (6, 0).
    std::vector<Case> cases = {
        {"equal carets collapse", {sel(5, 5), sel(5, 5)}, 1, {sel(5, 5)}, 0},
        {"touching ranges stay apart", {sel(0, 5), sel(5, 10)}, 0, {sel(0, 5), sel(5, 10)}, 0},
        {"overlapping ranges merge", {sel(0, 5), sel(3, 8)}, 0, {sel(0, 8)}, 0},
        {"caret inside a range joins it", {sel(3, 3), sel(0, 5)}, 0, {sel(0, 5)}, 0},
        {"caret at a range end stays", {sel(0, 5), sel(5, 5)}, 0, {sel(0, 5), sel(5, 5)}, 0},
        {"caret at a range start stays", {sel(0, 0), sel(0, 5)}, 1, {sel(0, 0), sel(0, 5)}, 1},
        {"sorted by start then end",
         {sel(9, 9), sel(4, 2), sel(2, 2)},
         0,
         {sel(2, 2), sel(4, 2), sel(9, 9)},
         2},
        {"reversed primary wins direction", {sel(6, 3), sel(0, 5)}, 0, {sel(6, 0)}, 0},
        {"primary keeps its direction and goal",
         {sel(0, 5, 1.5), sel(8, 3, 7.0)},
         0,
         {sel(0, 8, 1.5)},
         0},
        {"sorted carets apart keep their order and primary",
         {sel(0, 0), sel(3, 5), sel(9, 7)},
         2,
         {sel(0, 0), sel(3, 5), sel(9, 7)},
         2},
        {"sorted carets whose last two overlap",
         {sel(0, 0), sel(2, 2), sel(4, 8), sel(6, 6)},
         1,
         {sel(0, 0), sel(2, 2), sel(4, 8)},
         1},
        {"primary past the end follows the last head",
         {sel(0, 1), sel(4, 4), sel(4, 4)},
         9,
         {sel(0, 1), sel(4, 4)},
         1},
        {"primary past the end without a match is the last",
         {sel(0, 1), sel(2, 6), sel(3, 4)},
         9,
         {sel(0, 1), sel(2, 6)},
         1},
    };
    for (const auto& c : cases) {
        SelectionSet set;
        set.selections = c.input;
        set.primary_index = c.primary;
        set.normalize();
        EXPECT_EQ(set.selections, c.expected) << c.name;
        EXPECT_EQ(set.primary_index, c.expected_primary) << c.name;
    }
}

TEST(SelectionSet, SetAndPrimary) {
    SelectionSet set;
    // A set is never left empty: no selections become one caret at 0.
    set.set({}, 3);
    EXPECT_EQ(set.selections, std::vector<Selection>{Selection::caret(0)});
    EXPECT_EQ(set.primary_index, 0u);
    set.selections = {sel(1, 2)};
    set.primary_index = 5;
    set.normalize();
    EXPECT_EQ(set.primary_index, 0u);
    // Sorting puts sel(8, 8) second, and the primary index given as 0 has to follow it.
    set.set({sel(8, 8), sel(1, 1)}, 0);
    EXPECT_EQ(set.primary(), sel(8, 8));
    // No normalize() here: primary() itself copes with an index past the end and gives the last
    // selection.
    set.primary_index = 99;
    EXPECT_EQ(set.primary(), sel(8, 8));
    set.set_single(sel(4, 2));
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(set.primary(), sel(4, 2));
}

} // namespace
} // namespace kiv::text
