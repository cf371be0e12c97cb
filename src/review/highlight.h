// Syntax highlighting of both sides of every hunk, computed once per load off the UI thread so
// that drawing a diff line only slices spans.
#pragma once

#include "git/diff.h"
#include "syntax/highlighter/layer.h"
#include "syntax/language.h"

#include <cstdint>
#include <memory>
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
    friend bool operator==(const LineSpans&, const LineSpans&) = default;
};

// The highlighting of one hunk, one entry per hunk line on each side: `old_side` is empty for an
// added line, `new_side` for a removed one.
struct HunkHighlights {
    LineSpans old_side;
    LineSpans new_side;
    friend bool operator==(const HunkHighlights&, const HunkHighlights&) = default;
};

// Highlights `lines` joined by line feeds as one text in `language`: exactly one (possibly empty)
// list per line; a span over several lines is cut into one piece per line. Uses a highlighter of
// its own: the reference that SideHighlighter must match.
LineSpans highlight_side(std::span<const std::string_view> lines, syntax::LanguageId language);

// Highlights many sides one after another on one thread, each exactly as `highlight_side` does,
// but keeping one parser per language between them: a large diff has thousands of small sides,
// and a fresh parser for each costs as much as parsing it. Used by one thread at a time.
class SideHighlighter {
public:
    SideHighlighter();
    ~SideHighlighter();
    SideHighlighter(SideHighlighter&&) noexcept;
    SideHighlighter& operator=(SideHighlighter&&) noexcept;

    LineSpans side(std::span<const std::string_view> lines, syntax::LanguageId language);
    // Both sides of `hunk` laid out by hunk line.
    HunkHighlights hunk(const git::diff::Hunk& hunk, syntax::LanguageId language);

private:
    struct Parsers;
    LineSpans text(std::string text, std::span<const std::size_t> line_starts,
                   std::span<const std::size_t> line_ends, syntax::LanguageId language);
    std::unique_ptr<Parsers> parsers_;
};

// Both sides of `hunk` laid out by hunk line.
HunkHighlights highlight_hunk(const git::diff::Hunk& hunk, syntax::LanguageId language);

} // namespace kiv::review::diff_view
