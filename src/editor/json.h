// The JSON re-indenter behind PrettifyJson: it checks that a text is one JSON value and rewrites
// only the white space between its tokens.
#pragma once

#include "base/result.h"
#include "text/buffer.h"

#include <string>
#include <string_view>
#include <vector>

namespace kiv::editor::json {

// Deepest nesting of arrays and objects accepted.
inline constexpr std::size_t MAX_DEPTH = 128;

// The formatted text and the white-space edits (in the source's coordinates) that make it.
struct Reindented {
    std::string text;
    std::vector<text::Edit> gaps;
};

// Checks that `source` is exactly one JSON value (with JSON white space around it) nested at most
// MAX_DEPTH deep, then lays it out one element per line, `base` before every new line and `unit`
// once per level. Fails with the reader's error or "JSON nesting exceeds 128 levels".
Result<Reindented> reindent(std::string_view source, std::string_view base, std::string_view unit);

} // namespace kiv::editor::json
