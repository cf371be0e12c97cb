// Highlight query texts of every grammar, embedded in the executable.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kiv::grammars {

// The query stored under a path such as "rust/highlights.scm", or none.
std::optional<std::string_view> embedded_query(std::string_view path);
// Every embedded path, sorted.
std::vector<std::string_view> embedded_query_paths();

} // namespace kiv::grammars
