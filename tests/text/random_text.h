// Random texts made of given pieces, and character boundaries in them, for the text tests.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kiv::text::testing {

// `count` pieces drawn from `atoms`.
inline std::string random_text(std::mt19937& rng, const std::vector<std::string>& atoms,
                               std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i)
        s += atoms[rng() % atoms.size()];
    return s;
}

// The character boundary at or before min(at, size) in UTF-8 text.
inline std::size_t boundary(const std::string& s, std::size_t at) {
    at = std::min(at, s.size());
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

} // namespace kiv::text::testing
