// Test material for the Corvane grammar and editing rules, and the checks of a highlighted case.
#pragma once

#include "base/result.h"
#include "syntax/highlighter/layer.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::corvane_cases {

using syntax::highlighter::HighlightSpan;

// A whole document and the theme keys some of its tokens must be highlighted with.
struct HighlightCase {
    std::string name;
    std::string source;
    std::vector<std::pair<std::string, std::string>> tokens; // token text, theme key
};

// A text with the caret mark "▮" and the document expected after Return there.
struct NewlineCase {
    std::string name;
    std::string before;
    std::string after;
};

// A set of cases as one manifest file holds them.
struct Manifest {
    std::vector<HighlightCase> highlights;
    std::vector<NewlineCase> newlines;
};

// A small method definition over one builtin type name.
struct GeneratedCase {
    std::string name;
    std::string source;
    std::string method;
    std::string_view ty;
};

// The caret mark of newline cases (U+25AE).
inline constexpr std::string_view CARET = "\xe2\x96\xae";

// Reads a manifest; errors carry the line and column where reading failed.
Result<Manifest> read_manifest(std::string_view json);
// The embedded cases, then those of the file named by KIV_CORVANE_CASES when it is set.
Result<Manifest> cases();
// The 2,176 generated method cases.
std::vector<GeneratedCase> generated_cases();
// Whether the first whole-word occurrence of `token` is covered by a span with theme key `key`.
Status check_token(std::string_view source, const std::vector<HighlightSpan>& spans,
                   std::string_view token, std::string_view key, std::string_view name);
// The method name, both type positions and "puts" of a generated case: the checks made (4).
Result<std::size_t> check_generated(const GeneratedCase& c,
                                    const std::vector<HighlightSpan>& spans);
// The debug listing of spans used in check messages.
std::string debug_spans(const std::vector<HighlightSpan>& spans);
// Text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view s);

} // namespace kiv::corvane_cases
