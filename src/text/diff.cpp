/*
 * Turns two token sequences into an ordered list of steps covering both. diff_lines gives its
 * lines integer ids through diff_sequences and ends up in diff_tokens, which drops tokens found on
 * one side only, lets Myers find the matched runs in what is left, maps these back to the original
 * positions and fills the gaps between them. The Myers object carries the matches and the
 * completion flag through its recursion, so one object serves one run.
 */
#include "text/diff.h"

#include <algorithm>
#include <unordered_set>

namespace kiv::text {

namespace {

using Clock = std::chrono::steady_clock;

// The linear-space form of Myers' algorithm: find the middle snake of the shortest edit path,
// split there and recurse, collecting the matched runs in order.
class Myers {
public:
    // The spans are views, so both sequences must outlive this object.
    Myers(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, DiffDeadline deadline)
        : a_(a), b_(b), deadline_(deadline) {}

    // Positions count in the sequences given to the constructor, which diff_tokens has already
    // thinned out, so it must map them back.
    struct Match {
        std::size_t old_start, new_start, len;
    };

    void run() { diff(0, a_.size(), 0, b_.size()); }
    std::vector<Match> matches;
    bool complete = true;

private:
    std::span<const std::uint32_t> a_, b_;
    DiffDeadline deadline_;

    // Calls must come in ascending order. A run that continues the last one on both sides extends
    // it: (0, 0, 2) followed by (2, 2, 1) becomes (0, 0, 3).
    void match(std::size_t x, std::size_t y, std::size_t len) {
        if (len == 0)
            return;
        if (!matches.empty()) {
            Match& last = matches.back();
            if (last.old_start + last.len == x && last.new_start + last.len == y) {
                last.len += len;
                return;
            }
        }
        matches.push_back({x, y, len});
    }

    // Expiry is sticky: once complete is false, each region still open gives up in its first round
    // without reading the clock again.
    bool expired() {
        if (!deadline_ || !complete)
            return !complete;
        if (Clock::now() >= *deadline_)
            complete = false;
        return !complete;
    }

    // Stripping the common ends leaves bisect two non-empty regions that differ in their first and
    // in their last token. The prefix is recorded before the middle and the suffix after it, which
    // keeps matches in order.
    void diff(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
        std::size_t prefix = 0;
        while (a0 + prefix < a1 && b0 + prefix < b1 && a_[a0 + prefix] == b_[b0 + prefix])
            ++prefix;
        match(a0, b0, prefix);
        a0 += prefix;
        b0 += prefix;
        std::size_t suffix = 0;
        while (a1 - suffix > a0 && b1 - suffix > b0 && a_[a1 - suffix - 1] == b_[b1 - suffix - 1])
            ++suffix;
        a1 -= suffix;
        b1 -= suffix;
        if (a0 < a1 && b0 < b1)
            bisect(a0, a1, b0, b1);
        match(a1, b1, suffix);
    }

    // Walks from both corners at once, one more edit per round. On diagonal k = x - y, v1 holds
    // the furthest x reached from the start and v2 the furthest x counted back from the end. For
    // old 1 2 and new 2 1 the paths meet in round d = 1, and the region splits at (2, 1).
    void bisect(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
        const auto n = static_cast<std::ptrdiff_t>(a1 - a0);
        const auto m = static_cast<std::ptrdiff_t>(b1 - b0);
        const std::ptrdiff_t max_d = (n + m + 1) / 2;
        const std::ptrdiff_t offset = max_d;
        // Leaves room for the neighbours k - 1 and k + 1 of the outermost diagonals.
        const std::ptrdiff_t length = 2 * max_d + 2;
        std::vector<std::ptrdiff_t> v1(static_cast<std::size_t>(length), -1);
        std::vector<std::ptrdiff_t> v2(static_cast<std::size_t>(length), -1);
        // Seeds the neighbour that round 0 reads, so both walks begin at x = 0.
        v1[static_cast<std::size_t>(offset + 1)] = 0;
        v2[static_cast<std::size_t>(offset + 1)] = 0;
        const std::ptrdiff_t delta = n - m;
        const bool front = (delta % 2) != 0; // forward paths meet reverse ones when delta is odd
        std::ptrdiff_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        auto A = [&](std::ptrdiff_t i) { return a_[a0 + static_cast<std::size_t>(i)]; };
        auto B = [&](std::ptrdiff_t i) { return b_[b0 + static_cast<std::size_t>(i)]; };
        auto at = [](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t i) -> std::ptrdiff_t& {
            return v[static_cast<std::size_t>(i)];
        };
        for (std::ptrdiff_t d = 0; d < max_d; ++d) {
            if (expired())
                break;
            // After d edits a path can only be on a diagonal of the same parity as d, hence the
            // step of 2. k1start and k1end trim diagonals that ran off the region.
            for (std::ptrdiff_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                std::ptrdiff_t k1o = offset + k1;
                std::ptrdiff_t x1;
                // Continues from the neighbour that got further: coming from k + 1 is an insertion
                // and keeps x, coming from k - 1 is a deletion and advances x by one.
                if (k1 == -d || (k1 != d && at(v1, k1o - 1) < at(v1, k1o + 1)))
                    x1 = at(v1, k1o + 1);
                else
                    x1 = at(v1, k1o - 1) + 1;
                std::ptrdiff_t y1 = x1 - k1;
                while (x1 < n && y1 < m && A(x1) == B(y1)) {
                    ++x1;
                    ++y1;
                }
                at(v1, k1o) = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    // Forward diagonal k1 is reverse diagonal delta - k1. v2 counts from the end,
                    // so n - v2 is the same place as a forward x, and reaching it means the paths
                    // meet.
                    std::ptrdiff_t k2o = offset + delta - k1;
                    if (k2o >= 0 && k2o < length && at(v2, k2o) != -1 && x1 >= n - at(v2, k2o)) {
                        split(a0, a1, b0, b1, x1, y1);
                        return;
                    }
                }
            }
            for (std::ptrdiff_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                std::ptrdiff_t k2o = offset + k2;
                std::ptrdiff_t x2;
                if (k2 == -d || (k2 != d && at(v2, k2o - 1) < at(v2, k2o + 1)))
                    x2 = at(v2, k2o + 1);
                else
                    x2 = at(v2, k2o - 1) + 1;
                std::ptrdiff_t y2 = x2 - k2;
                while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) {
                    ++x2;
                    ++y2;
                }
                at(v2, k2o) = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    // With an even delta the meeting shows here, once the forward walk has done
                    // its round. The split point comes from the forward path, so y1 works out as
                    // x1 - k1.
                    std::ptrdiff_t k1o = offset + delta - k2;
                    if (k1o >= 0 && k1o < length && at(v1, k1o) != -1) {
                        std::ptrdiff_t x1 = at(v1, k1o);
                        std::ptrdiff_t y1 = offset + x1 - k1o;
                        if (x1 >= n - x2) {
                            split(a0, a1, b0, b1, x1, y1);
                            return;
                        }
                    }
                }
            }
        }
        // Nothing in common (or out of time): the whole region is replaced.
    }

    // x and y are relative to the region. The earlier half must run first, because match expects
    // ascending positions.
    void split(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, std::ptrdiff_t x,
               std::ptrdiff_t y) {
        std::size_t ax = a0 + static_cast<std::size_t>(x);
        std::size_t by = b0 + static_cast<std::size_t>(y);
        diff(a0, ax, b0, by);
        diff(ax, a1, by, b1);
    }
};

} // namespace

Diff diff_tokens(std::span<const std::uint32_t> old_tokens,
                 std::span<const std::uint32_t> new_tokens, DiffDeadline deadline) {
    // Tokens that occur on one side only can never match. Leaving them out keeps every longest
    // common subsequence (so the diff stays minimal) and makes unrelated regions cost nothing.
    std::unordered_set<std::uint32_t> in_old(old_tokens.begin(), old_tokens.end());
    std::unordered_set<std::uint32_t> in_new(new_tokens.begin(), new_tokens.end());
    std::vector<std::uint32_t> a, b;
    std::vector<std::size_t> a_index, b_index; // position of each kept token in its sequence
    // With old 1 2 3 and new 1 9 3, both sides shrink to 1 3 and both index lists hold 0 and 2.
    for (std::size_t i = 0; i < old_tokens.size(); ++i) {
        if (in_new.count(old_tokens[i])) {
            a.push_back(old_tokens[i]);
            a_index.push_back(i);
        }
    }
    for (std::size_t i = 0; i < new_tokens.size(); ++i) {
        if (in_old.count(new_tokens[i])) {
            b.push_back(new_tokens[i]);
            b_index.push_back(i);
        }
    }
    Myers myers(a, b, deadline);
    myers.run();
    Diff diff;
    diff.complete = myers.complete;
    // Matched runs back in the original positions, split where left-out tokens intervene.
    std::vector<Myers::Match> matches;
    // In that example the matched run of two covers positions 0 and 2, so it comes back as two
    // runs of one with a Replace step between them.
    for (const auto& m : myers.matches) {
        for (std::size_t k = 0; k < m.len; ++k) {
            std::size_t x = a_index[m.old_start + k], y = b_index[m.new_start + k];
            if (!matches.empty() && matches.back().old_start + matches.back().len == x &&
                matches.back().new_start + matches.back().len == y)
                ++matches.back().len;
            else
                matches.push_back({x, y, 1});
        }
    }
    // x and y mark how far the steps already cover each sequence; gap emits whatever lies between
    // there and the next match.
    std::size_t x = 0, y = 0;
    auto gap = [&](std::size_t to_x, std::size_t to_y) {
        std::size_t dx = to_x - x, dy = to_y - y;
        if (dx == 0 && dy == 0)
            return;
        DiffTag tag = dx && dy ? DiffTag::Replace : (dx ? DiffTag::Delete : DiffTag::Insert);
        diff.ops.push_back({tag, x, dx, y, dy});
    };
    for (const auto& m : matches) {
        gap(m.old_start, m.new_start);
        diff.ops.push_back({DiffTag::Equal, m.old_start, m.len, m.new_start, m.len});
        x = m.old_start + m.len;
        y = m.new_start + m.len;
    }
    // Covers the tails after the last match, or everything when nothing matched. Two empty
    // sequences give no steps.
    gap(old_tokens.size(), new_tokens.size());
    return diff;
}

Diff diff_lines(std::span<const std::string_view> old_lines,
                std::span<const std::string_view> new_lines, DiffDeadline deadline) {
    // Hashing a string_view reads its characters, so equal lines from different buffers get the
    // same id.
    return diff_sequences<std::string_view>(old_lines, new_lines, deadline);
}

} // namespace kiv::text
