/*
 * Checks three-way merging of texts and the two helpers that describe a change by lines. Most
 * merge inputs are variants of one numbered base text, made by swapping single lines, so each
 * expected result can be built the same way. The edits computed between two texts are applied to a
 * real buffer and the outcome is compared byte for byte, while changed line ranges are compared
 * with fixed tables.
 */
#include "text/merge.h"

#include <gtest/gtest.h>

namespace kiv::text::merge {
namespace {

std::string lines(std::initializer_list<const char*> items) {
    std::string out;
    for (const char* item : items) {
        out += item;
        out += '\n';
    }
    return out;
}

std::string numbered(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += "line " + std::to_string(i) + "\n";
    return out;
}

std::string replace_line(std::string text, int number, const std::string& with) {
    std::string needle = "line " + std::to_string(number) + "\n";
    text.replace(text.find(needle), needle.size(), with);
    return text;
}

TEST(Merge, Merge3Table) {
    const std::string base = numbered(10);
    struct Case {
        const char* name;
        std::string ours, theirs;
        std::string expected;
        // merged counts only changes taken from theirs without conflict. A change made by ours
        // alone, or made identically on both sides, leaves it at 0.
        std::size_t conflicts, merged;
    };
    std::vector<Case> cases = {
        {"no changes", base, base, base, 0, 0},
        {"different lines", replace_line(base, 2, "ours 2\n"), replace_line(base, 5, "disk 5\n"),
         replace_line(replace_line(base, 2, "ours 2\n"), 5, "disk 5\n"), 0, 1},
        {"same change once", replace_line(base, 3, "both\n"), replace_line(base, 3, "both\n"),
         replace_line(base, 3, "both\n"), 0, 0},
        {"conflicting change", replace_line(base, 3, "ours 3\n"), replace_line(base, 3, "disk 3\n"),
         replace_line(base, 3, "<<<<<<< yours (unsaved)\nours 3\n=======\ndisk 3\n>>>>>>> disk\n"),
         1, 0},
        {"adjacent lines do not conflict", replace_line(base, 3, "ours 3\n"),
         replace_line(base, 4, "disk 4\n"),
         replace_line(replace_line(base, 3, "ours 3\n"), 4, "disk 4\n"), 0, 1},
        {"two insertions at one place", replace_line(base, 4, "ours new\nline 4\n"),
         replace_line(base, 4, "disk new\nline 4\n"),
         replace_line(base, 4,
                      "<<<<<<< yours (unsaved)\nours new\n=======\ndisk new\n>>>>>>> disk\n"
                      "line 4\n"),
         1, 0},
        {"theirs only", base, replace_line(base, 10, ""), replace_line(base, 10, ""), 0, 1},
        {"ours only", replace_line(base, 1, ""), base, replace_line(base, 1, ""), 0, 0},
    };
    for (const auto& c : cases) {
        MergeOutcome m = merge3(base, c.ours, c.theirs);
        EXPECT_EQ(m.text, c.expected) << c.name;
        EXPECT_EQ(m.conflicts, c.conflicts) << c.name;
        EXPECT_EQ(m.merged, c.merged) << c.name;
    }
}

TEST(Merge, InsertionStrictlyInsideTheirRangeConflicts) {
    const std::string base = numbered(10);
    std::string ours = replace_line(base, 4, "ours new\nline 4\n");
    std::string theirs = base;
    for (int n = 2; n <= 5; ++n)
        theirs = replace_line(theirs, n, "");
    theirs = replace_line(theirs, 6, "disk\nline 6\n");
    MergeOutcome m = merge3(base, ours, theirs);
    EXPECT_EQ(m.conflicts, 1u);
    EXPECT_EQ(m.text, lines({"line 1", "<<<<<<< yours (unsaved)", "line 2", "line 3", "ours new",
                             "line 4", "line 5", "=======", "disk", ">>>>>>> disk", "line 6",
                             "line 7", "line 8", "line 9", "line 10"}));
}

TEST(Merge, ConflictOnALastLineWithoutLineFeed) {
    // The last lines have no LF, yet each marker must stand on its own line, so the merge adds an
    // LF after "mine" and after "theirs".
    MergeOutcome m = merge3("a\nb", "a\nmine", "a\ntheirs");
    EXPECT_EQ(m.conflicts, 1u);
    EXPECT_EQ(m.text, "a\n<<<<<<< yours (unsaved)\nmine\n=======\ntheirs\n>>>>>>> disk\n");
}

TEST(Merge, LineEditsReproduceTheNewText) {
    struct Case {
        std::string old_text, new_text;
    };
    std::vector<Case> cases = {
        {"a\nb\nc\n", "a\nB\nc\nd\n"}, {"", "x\ny"},         {"x\ny", ""}, {"a\r\nb\n", "a\nb\r\n"},
        {"1\n2\n3\n", "0\n1\n3\n"},    {"same\n", "same\n"},
    };
    for (const auto& c : cases) {
        std::vector<Edit> edits = line_edits(c.old_text, c.new_text);
        Buffer b(c.old_text);
        b.had_crlf = false;
        // The edits hold offsets into old_text with its CR bytes. The Buffer constructor turns CR
        // LF into LF, which would shift the offsets in the "a\r\nb\n" case.
        b.text = Rope(c.old_text); // keep CR LF as it is for the byte comparison
        ASSERT_TRUE(b.edit(edits, {}, EditKind::Other).has_value());
        EXPECT_TRUE(b.text.equals(c.new_text)) << c.old_text << " -> " << c.new_text;
        // Edits must come in ascending order without overlap, though they may touch. Starting at 1
        // also skips an empty list.
        for (std::size_t k = 1; k < edits.size(); ++k)
            EXPECT_LE(edits[k - 1].range.end, edits[k].range.start);
    }
    // An edit that rewrote "same\n" with itself would pass the table above, so the empty result is
    // checked separately.
    EXPECT_TRUE(line_edits("same\n", "same\n").empty());
}

TEST(Merge, ChangedLineRangesTable) {
    struct Case {
        std::string old_text, new_text;
        std::vector<Range> ranges;
    };
    // Ranges count lines of the new text from 0 and leave out the end. A deletion marks the line
    // that moved up into its place: removing b gives {1, 2}, the line "c". At the end of the text
    // no such line exists, so the range is empty, as in {2, 2}.
    std::vector<Case> cases = {
        {"a\nb\nc\n", "a\nc\n", {{1, 2}}},
        {"a\nb\nc\nd\n", "a\nb\n", {{2, 2}}},
        {"", "a\nb\nc\n", {{0, 3}}},
        {"a\nb\nc\n", "x\nb\ny\n", {{0, 1}, {2, 3}}},
        {"a\nb\nc\n", "x\ny\nc\n", {{0, 2}}},
        {"a\nb\nc\nd\n", "x\nc\nd\n", {{0, 1}}},
        {"a\n", "a\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(changed_line_ranges(c.old_text, c.new_text), c.ranges)
            << c.old_text << " -> " << c.new_text;
}

} // namespace
} // namespace kiv::text::merge
