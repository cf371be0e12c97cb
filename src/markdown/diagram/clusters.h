// Grapheme clusters of UTF-8 text for diagram text: wrapping inside long words and the
// letter-spaced group titles both step by what a reader sees as one character.
#pragma once

#include <string_view>
#include <vector>

namespace kiv::markdown::diagram::layout {

// The extended grapheme clusters of `text`, in order; every code point is one when ICU is
// missing, and an invalid byte is a cluster of its own.
std::vector<std::string_view> grapheme_clusters(std::string_view text);

} // namespace kiv::markdown::diagram::layout
