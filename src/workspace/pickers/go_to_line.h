// Go to line: a line, or a line and a byte column, typed into a picker without rows; the caret
// follows every readable entry and goes back where it was when the confirmed entry is not one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kiv::workspace {

// A line and an optional column, both counted from 1 exactly as typed (0 is possible).
using LineCol = std::pair<std::uint64_t, std::optional<std::uint64_t>>;

// "42", "42:7" (blanks allowed around the parts), "+5"; nothing for an unreadable line.
std::optional<LineCol> parse_line_col(std::string_view text);

} // namespace kiv::workspace
