/*
 * Merges two edited versions of a base text line by line, and describes the line changes between
 * two texts. merge3 diffs each side against the base, turns the differences into hunks in base
 * line numbers, walks both lists in base order and gathers overlapping hunks into groups. A group
 * from one side is applied; one from both is written once if the results agree, or else between
 * conflict markers. line_edits and changed_line_ranges use the same line diff, but report byte
 * edits and new line numbers.
 */
#include "text/merge.h"

#include <algorithm>

namespace kiv::text::merge {

namespace {

// Each marker brings its own LF but relies on the text before it ending in one, which merge3
// ensures.
constexpr std::string_view opener = "<<<<<<< yours (unsaved)\n";
constexpr std::string_view separator = "=======\n";
constexpr std::string_view closer = ">>>>>>> disk\n";

// An empty base range removes nothing and stands for the point before line base_start.
bool is_insertion(const Hunk& h) {
    return h.base_start == h.base_end;
}

// Whether a hunk overlaps the group's base range: shared lines for two ranges, strictly inside
// for an insertion point against a range, the same line for two insertion points.
bool overlaps(std::size_t lo, std::size_t hi, const Hunk& h) {
    bool group_empty = lo == hi;
    if (!group_empty && !is_insertion(h))
        return h.base_start < hi && lo < h.base_end;
    if (group_empty && !is_insertion(h))
        return h.base_start < lo && lo < h.base_end;
    if (!group_empty)
        return lo < h.base_start && h.base_start < hi;
    return h.base_start == lo;
}

// Lines keep their line breaks, so joining them restores the text as it was.
void append_lines(std::span<const std::string_view> lines, std::size_t from, std::size_t to,
                  std::string& out) {
    for (std::size_t i = from; i < to; ++i)
        out += lines[i];
}

} // namespace

// For a diff from diff_lines the hunks ascend with at least one unchanged line between them, since
// each gap between matches is a single step. A deletion gives a hunk without lines.
std::vector<Hunk> hunks(const Diff& diff, std::span<const std::string_view> new_lines) {
    std::vector<Hunk> out;
    for (const DiffOp& op : diff.ops) {
        if (op.tag == DiffTag::Equal)
            continue;
        Hunk h{op.old_start, op.old_start + op.old_len, {}};
        h.lines.assign(new_lines.begin() + static_cast<std::ptrdiff_t>(op.new_start),
                       new_lines.begin() + static_cast<std::ptrdiff_t>(op.new_start + op.new_len));
        out.push_back(std::move(h));
    }
    return out;
}

// The hunks must be in base order and lie within from..to; the base lines around them are copied.
void apply(std::span<const std::string_view> base_lines, std::size_t from, std::size_t to,
           std::span<const Hunk> hunks, std::string& output) {
    std::size_t current = from;
    for (const Hunk& h : hunks) {
        append_lines(base_lines, current, h.base_start, output);
        for (std::string_view line : h.lines)
            output += line;
        current = h.base_end;
    }
    append_lines(base_lines, current, to, output);
}

MergeOutcome merge3(std::string_view base, std::string_view ours, std::string_view theirs) {
    std::vector<std::string_view> base_lines = split_lines(base, LineEnds::keep_any);
    std::vector<std::string_view> our_lines = split_lines(ours, LineEnds::keep_any);
    std::vector<std::string_view> their_lines = split_lines(theirs, LineEnds::keep_any);
    std::vector<Hunk> our_hunks = hunks(diff_lines(base_lines, our_lines), our_lines);
    std::vector<Hunk> their_hunks = hunks(diff_lines(base_lines, their_lines), their_lines);

    MergeOutcome outcome;
    std::string& out = outcome.text;
    out.reserve(std::max(ours.size(), theirs.size()));
    std::size_t current = 0, i = 0, j = 0;
    const std::size_t no = our_hunks.size(), nt = their_hunks.size();
    while (i < no || j < nt) {
        bool start_with_ours;
        if (j >= nt) {
            start_with_ours = true;
        } else if (i >= no) {
            start_with_ours = false;
        } else {
            const Hunk& o = our_hunks[i];
            const Hunk& t = their_hunks[j];
            // At the same base line an insertion goes before a replaced range. If ours replaces
            // 2..4 and theirs inserts at 2, the insertion forms its own group first; the other
            // order would put its text after the replacement.
            if (o.base_start != t.base_start)
                start_with_ours = o.base_start < t.base_start;
            else
                start_with_ours = !(is_insertion(t) && !is_insertion(o));
        }
        const std::size_t i0 = i, j0 = j;
        const Hunk& first = start_with_ours ? our_hunks[i++] : their_hunks[j++];
        std::size_t lo = first.base_start, hi = first.base_end;
        // Growing the range can reach further hunks of either side, so this repeats until nothing
        // joins. Ours 1..3 and 5..7 with theirs 2..6 end up as one group 1..7.
        for (bool grew = true; grew;) {
            grew = false;
            if (i < no && overlaps(lo, hi, our_hunks[i])) {
                lo = std::min(lo, our_hunks[i].base_start);
                hi = std::max(hi, our_hunks[i].base_end);
                ++i;
                grew = true;
            }
            if (j < nt && overlaps(lo, hi, their_hunks[j])) {
                lo = std::min(lo, their_hunks[j].base_start);
                hi = std::max(hi, their_hunks[j].base_end);
                ++j;
                grew = true;
            }
        }
        append_lines(base_lines, current, lo, out);
        std::span<const Hunk> group_ours(our_hunks.data() + i0, i - i0);
        std::span<const Hunk> group_theirs(their_hunks.data() + j0, j - j0);
        // Only groups from theirs alone count as merged; changes from ours alone are applied
        // uncounted.
        if (group_theirs.empty()) {
            apply(base_lines, lo, hi, group_ours, out);
        } else if (group_ours.empty()) {
            apply(base_lines, lo, hi, group_theirs, out);
            ++outcome.merged;
        } else {
            // Both sides are replayed over the full group range, so each version includes the base
            // lines that side left alone, and finished texts are compared rather than hunks.
            std::string mine, disk;
            apply(base_lines, lo, hi, group_ours, mine);
            apply(base_lines, lo, hi, group_theirs, disk);
            if (mine == disk) {
                out += mine;
            } else {
                // A last line may lack its LF, and the next marker would then be glued to it. An
                // empty side stays empty, so a deletion shows as nothing between its markers.
                if (!out.empty() && out.back() != '\n')
                    out += '\n';
                if (!mine.empty() && mine.back() != '\n')
                    mine += '\n';
                if (!disk.empty() && disk.back() != '\n')
                    disk += '\n';
                out += opener;
                out += mine;
                out += separator;
                out += disk;
                out += closer;
                ++outcome.conflicts;
            }
        }
        current = hi;
    }
    // Copies the base after the last group, or all of it when neither side changed anything.
    append_lines(base_lines, current, base_lines.size(), out);
    return outcome;
}

// The edits ascend and are all in byte offsets of old_text, not shifted by earlier ones, as
// Buffer::edit expects. Turning "a\nb\n" into "a\nc\n" gives one edit of 2..4 with the text "c\n".
std::vector<Edit> line_edits(std::string_view old_text, std::string_view new_text) {
    std::vector<std::string_view> old_lines = split_lines(old_text, LineEnds::keep_any);
    std::vector<std::string_view> new_lines = split_lines(new_text, LineEnds::keep_any);
    Diff diff = diff_lines(old_lines, new_lines);
    // Byte offset of each old line start, plus the end.
    std::vector<std::size_t> starts(old_lines.size() + 1, 0);
    // The extra last entry lets a step end at, or insert after, the final line.
    for (std::size_t k = 0; k < old_lines.size(); ++k)
        starts[k + 1] = starts[k] + old_lines[k].size();
    std::vector<Edit> edits;
    for (const DiffOp& op : diff.ops) {
        if (op.tag == DiffTag::Equal)
            continue;
        Edit e{{starts[op.old_start], starts[op.old_start + op.old_len]}, {}};
        for (std::size_t k = op.new_start; k < op.new_start + op.new_len; ++k)
            e.text += new_lines[k];
        edits.push_back(std::move(e));
    }
    return edits;
}

std::vector<Range> changed_line_ranges(std::string_view old_text, std::string_view new_text) {
    std::vector<std::string_view> old_lines = split_lines(old_text, LineEnds::keep_any);
    std::vector<std::string_view> new_lines = split_lines(new_text, LineEnds::keep_any);
    Diff diff = diff_lines(old_lines, new_lines);
    const std::size_t line_count = std::max<std::size_t>(new_lines.size(), 1);
    std::vector<Range> ranges;
    for (const DiffOp& op : diff.ops) {
        if (op.tag == DiffTag::Equal)
            continue;
        Range r = op.new_len > 0 ? Range{op.new_start, op.new_start + op.new_len}
                                 : Range{op.new_start, std::min(op.new_start + 1, line_count)};
        r.start = std::min(r.start, r.end);
        if (!ranges.empty() && r.start <= ranges.back().end)
            ranges.back().end = std::max(ranges.back().end, r.end);
        else
            ranges.push_back(r);
    }
    return ranges;
}

} // namespace kiv::text::merge
