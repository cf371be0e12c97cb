/*
 * Checks the token diff by playing its steps back over the inputs. A helper walks the steps along
 * both sequences, fails on a gap or overlap, and counts deleted plus inserted tokens. The random
 * test compares that count with the dtl library's distance, and the deadline test uses the same
 * walk to show that an unfinished diff still covers both sides. Small fixed inputs then pin exact
 * steps, line splitting, and the diffs over lines and strings.
 */
#include "text/diff.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <dtl/dtl.hpp>
#pragma GCC diagnostic pop

#include <random>
#include <string>

namespace kiv::text {
namespace {

// Applies a diff to the old sequence, checking that its steps tile both sides in order.
std::vector<std::uint32_t> replay(const Diff& diff, const std::vector<std::uint32_t>& a,
                                  const std::vector<std::uint32_t>& b, std::size_t* edits) {
    std::vector<std::uint32_t> out;
    // x and y mark how much of a and b the earlier steps have covered. A step that starts
    // elsewhere leaves a gap or overlaps, and the size checks after the loop catch a tail that no
    // step covers.
    std::size_t x = 0, y = 0;
    *edits = 0;
    DiffTag previous = DiffTag::Equal;
    bool first = true;
    for (const DiffOp& op : diff.ops) {
        EXPECT_EQ(op.old_start, x);
        EXPECT_EQ(op.new_start, y);
        // Non-equal steps never follow each other: deletion + insertion is one replace.
        if (!first) {
            EXPECT_FALSE(previous != DiffTag::Equal && op.tag != DiffTag::Equal);
        }
        first = false;
        previous = op.tag;
        if (op.tag == DiffTag::Equal) {
            EXPECT_EQ(op.old_len, op.new_len);
            for (std::size_t k = 0; k < op.old_len; ++k)
                EXPECT_EQ(a[x + k], b[y + k]);
        }
        *edits += op.tag == DiffTag::Equal ? 0 : op.old_len + op.new_len;
        // Equal steps can be copied from b too, because the loop above has compared them with a.
        // Slicing at y rather than at op.new_start makes the result depend on the step lengths
        // alone.
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(y),
                   b.begin() + static_cast<std::ptrdiff_t>(y + op.new_len));
        x += op.old_len;
        y += op.new_len;
    }
    EXPECT_EQ(x, a.size());
    EXPECT_EQ(y, b.size());
    return out;
}

TEST(Diff, MinimalAgainstReferenceOnRandomSequences) {
    // The fixed seed gives the same 400 pairs on every run, so the round number printed on failure
    // is enough to find the pair again.
    std::mt19937 rng(99);
    for (int round = 0; round < 400; ++round) {
        // With only two to seven distinct tokens, repeats are frequent and many alignments
        // compete, which is where a diff that is not minimal would show.
        std::uint32_t alphabet = 2 + rng() % 6;
        std::vector<std::uint32_t> a(rng() % 60), b;
        for (auto& v : a)
            v = rng() % alphabet;
        // b is a mutation of a, sometimes unrelated.
        if (round % 5 == 0) {
            b.resize(rng() % 60);
            for (auto& v : b)
                v = rng() % alphabet;
        } else {
            b = a;
            for (int k = static_cast<int>(rng() % 8); k > 0; --k) {
                // at may equal b.size(), a valid place to insert but not to erase. The size check
                // below turns such a draw into an append, and an empty b can only grow.
                std::size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
                if (rng() % 2 && at < b.size())
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
                else
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), rng() % alphabet);
            }
        }
        Diff diff = diff_tokens(a, b);
        EXPECT_TRUE(diff.complete);
        std::size_t edits = 0;
        EXPECT_EQ(replay(diff, a, b, &edits), b);
        dtl::Diff<std::uint32_t, std::vector<std::uint32_t>> reference(a, b);
        reference.compose();
        // Replacing one token by one counts as 2 edits, a deletion and an insertion, to match
        // dtl's distance. Only the counts are compared, since one pair can have several minimal
        // diffs.
        EXPECT_EQ(edits, static_cast<std::size_t>(reference.getEditDistance()))
            << "round " << round;
    }
}

TEST(Diff, StepsTable) {
    using T = DiffTag;
    struct Case {
        std::vector<std::uint32_t> a, b;
        std::vector<DiffOp> ops;
    };
    // The numbers in a step are old start, old length, new start, new length. In the last row the
    // deletion uses up no new token, so the Equal after it starts at 2 in the old sequence but at
    // 1 in the new.
    std::vector<Case> cases = {
        {{}, {}, {}},
        {{1, 2}, {1, 2}, {{T::Equal, 0, 2, 0, 2}}},
        {{}, {1, 2}, {{T::Insert, 0, 0, 0, 2}}},
        {{1, 2}, {}, {{T::Delete, 0, 2, 0, 0}}},
        {{1, 2, 3},
         {1, 9, 3},
         {{T::Equal, 0, 1, 0, 1}, {T::Replace, 1, 1, 1, 1}, {T::Equal, 2, 1, 2, 1}}},
        {{1, 2, 3},
         {1, 3},
         {{T::Equal, 0, 1, 0, 1}, {T::Delete, 1, 1, 1, 0}, {T::Equal, 2, 1, 1, 1}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff_tokens(c.a, c.b).ops, c.ops);
}

TEST(Diff, ExpiredDeadlineStillGivesAValidDiff) {
    std::vector<std::uint32_t> a, b;
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        a.push_back(rng() % 50);
        b.push_back(rng() % 50);
    }
    // 7777 lies outside the drawn range 0 to 49, so it can only match itself. The length of 1
    // expected at the end also needs the next tokens of a and b to differ, which depends on the
    // seed.
    a.insert(a.begin(), 7777);
    b.insert(b.begin(), 7777);
    Diff diff = diff_tokens(a, b, std::chrono::steady_clock::now() - std::chrono::seconds(1));
    EXPECT_FALSE(diff.complete);
    std::size_t edits = 0;
    // edits is not checked here, because a diff cut short need not be minimal.
    EXPECT_EQ(replay(diff, a, b, &edits), b);
    EXPECT_EQ(diff.ops.front(), (DiffOp{DiffTag::Equal, 0, 1, 0, 1}));
}

TEST(Diff, SplitLinesKeepsTerminators) {
    // CR LF ends one line, not two, a lone CR ends a line as well, and the last piece is kept
    // without a terminator.
    EXPECT_EQ(split_lines("a\nb\r\nc\rd", LineEnds::keep_any),
              (std::vector<std::string_view>{"a\n", "b\r\n", "c\r", "d"}));
    EXPECT_TRUE(split_lines("", LineEnds::keep_any).empty());
    EXPECT_EQ(split_lines("\n\n", LineEnds::keep_any), (std::vector<std::string_view>{"\n", "\n"}));
    // Lines differing only in their terminator are different lines.
    auto old_lines = split_lines("x\ny\n", LineEnds::keep_any);
    auto new_lines = split_lines("x\r\ny\n", LineEnds::keep_any);
    EXPECT_EQ(diff_lines(old_lines, new_lines).ops.front().tag, DiffTag::Replace);
    std::vector<std::string> words = {"a", "b", "c"}, other = {"a", "c"};
    Diff d = diff_sequences<std::string>(words, other);
    EXPECT_EQ(d.ops.size(), 3u);
}

} // namespace
} // namespace kiv::text
