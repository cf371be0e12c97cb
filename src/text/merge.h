// Three-way line merge of the editor's text with a changed file on disk.
#pragma once

#include "text/buffer.h"
#include "text/diff.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::text::merge {

// One change of one side against the base: base lines base_start..base_end become `lines`
// (views into that side's text, terminators included).
struct Hunk {
    std::size_t base_start = 0;
    std::size_t base_end = 0;
    std::vector<std::string_view> lines;
};

// The merged text, the conflict blocks written and the change groups taken from theirs alone.
struct MergeOutcome {
    std::string text;
    std::size_t conflicts = 0;
    std::size_t merged = 0;
};

// Merges ours (unsaved edits) and theirs (the disk) against their common base; differing changes
// to the same lines become conflict blocks labelled "yours (unsaved)" and "disk".
MergeOutcome merge3(std::string_view base, std::string_view ours, std::string_view theirs);

// The byte edits, in ascending order and in the coordinates of `old_text`, that turn it into
// `new_text` when applied as one batch.
std::vector<Edit> line_edits(std::string_view old_text, std::string_view new_text);

// The line ranges (first, end), end exclusive, of `new_text` that differ from `old_text`; a
// deletion marks the line after the deletion point. Touching ranges are joined.
std::vector<Range> changed_line_ranges(std::string_view old_text, std::string_view new_text);

// The hunks of a line diff, in base order, borrowing their lines from the new side.
std::vector<Hunk> hunks(const Diff& diff, std::span<const std::string_view> new_lines);

// Appends base lines from..to with the given hunks (inside that range, in order) applied.
void apply(std::span<const std::string_view> base_lines, std::size_t from, std::size_t to,
           std::span<const Hunk> hunks, std::string& output);

} // namespace kiv::text::merge
