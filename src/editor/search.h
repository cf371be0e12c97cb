// In-document search: the find state of one editor and the pattern matcher behind it.
#pragma once

#include "text/buffer.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::editor {

// Most matches kept for the counter and the highlights.
inline constexpr std::size_t MATCH_CAP = 100'000;
// Texts this long or longer are searched in the background while the find bar is open.
inline constexpr std::size_t BACKGROUND_SEARCH_BYTES = 262'144;
// Marks matches as stale.
inline constexpr std::uint64_t STALE = std::numeric_limits<std::uint64_t>::max();

// The result of one matching pass: ranges in ascending order, whether the cap cut the list, and
// the pattern error (only with no ranges).
struct MatchResult {
    std::vector<text::Range> ranges;
    bool capped = false;
    std::optional<std::string> error;
};

// The find state of one editor.
struct SearchState {
    std::string query;
    bool match_case = false;
    bool whole_word = false;
    bool regex = false;
    std::vector<text::Range> matches;
    // The text held more matches than `matches` keeps.
    bool capped = false;
    std::optional<std::size_t> current;
    std::optional<std::string> error;
    std::uint64_t matched_revision = 0;
    bool jump_pending = false;
};

// Every non-empty, non-overlapping match of the query, leftmost first, at most `cap` of them
// (0 = no cap). Literal and whole-word queries are escaped; patterns run with Unicode classes and
// bounded backtracking, so a runaway pattern reports an error instead of hanging.
MatchResult compute_matches(std::string_view text, std::string_view query, bool match_case,
                            bool whole_word, bool regex, std::size_t cap = MATCH_CAP);

} // namespace kiv::editor
