// Fuzzy matching of a picker query against a candidate text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kiv::ui {

// A match: its score and the candidate character indices that matched, ascending.
struct FuzzyMatch {
    std::int32_t score = 0;
    std::vector<std::size_t> positions;
    friend bool operator==(const FuzzyMatch&, const FuzzyMatch&) = default;
};

// Scores `query` as a case-insensitive subsequence of `candidate`; none when it is not one.
// Pure and thread-safe; positions count Unicode scalar values, not bytes.
std::optional<FuzzyMatch> fuzzy_score(std::string_view query, std::string_view candidate);

} // namespace kiv::ui
