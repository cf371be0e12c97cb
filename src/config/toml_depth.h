// A depth check of TOML text before the TOML library reads it: the library follows dotted keys
// and table headers by recursion without a bound, so a key nested tens of thousands of levels
// overflows the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Deepest nesting of tables, dotted keys, inline tables and arrays accepted in a TOML file.
inline constexpr std::size_t TOML_MAX_DEPTH = 128;

// Where a text first goes deeper than TOML_MAX_DEPTH: 1-based line and column (in code points,
// as the TOML library counts) and the message.
struct TomlDepthProblem {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string message;
};

// The first place `text` nests deeper than TOML_MAX_DEPTH, if any. Text that is not valid TOML
// is passed over as well as can be; the library reports it.
std::optional<TomlDepthProblem> toml_depth_problem(std::string_view text);

} // namespace kiv
