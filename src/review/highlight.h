// Syntax highlighting of both sides of every hunk, computed once per load off the UI thread so
// that drawing a diff line only slices spans.
#pragma once

#include "git/diff.h"
#include "syntax/highlighter/layer.h"
#include "syntax/language.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kiv::review::diff_view {

using syntax::highlighter::HighlightSpan;

// The spans of consecutive lines, packed: line k owns spans[starts[k], starts[k + 1]). A span's
// range is relative to the start of its own line's text; a line's spans ascend and stay inside
// the line.
struct LineSpans {
    std::vector<HighlightSpan> spans;
    std::vector<std::uint32_t> starts{0};

    std::size_t size() const { return starts.size() - 1; }
    std::span<const HighlightSpan> line(std::size_t k) const;
    // Closes the current line after its spans were appended.
    void end_line() { starts.push_back(static_cast<std::uint32_t>(spans.size())); }
};

// The highlighting of one hunk, one entry per hunk line on each side: `old_side` is empty for an
// added line, `new_side` for a removed one.
struct HunkHighlights {
    LineSpans old_side;
    LineSpans new_side;
};

// Highlights `lines` joined by line feeds as one text in `language`: exactly one (possibly empty)
// list per line; a span over several lines is cut into one piece per line.
LineSpans highlight_side(std::span<const std::string_view> lines, syntax::LanguageId language);

// Both sides of `hunk` laid out by hunk line.
HunkHighlights highlight_hunk(const git::diff::Hunk& hunk, syntax::LanguageId language);

} // namespace kiv::review::diff_view
