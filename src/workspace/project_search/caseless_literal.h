// Where a literal searched without case can match, found without the pattern engine: by the
// longest run of its characters whose every case is a single ASCII byte. Every ASCII character
// but k and s is such: its cases are itself and its other ASCII letter, while U+212A KELVIN SIGN
// and U+017F LONG S also match k and s, and a character outside ASCII may match one of another
// length. A match holds the run's bytes, caseless, one character per byte, a fixed number of
// characters after its start; the pattern engine then confirms each such start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::workspace::project_search {

class CaselessLiteral {
public:
    // The prefilter of a valid UTF-8 `query`; none when it holds no usable character.
    static std::optional<CaselessLiteral> of(std::string_view query);

    // Whether the run occurs in `text`, which need not be valid UTF-8.
    bool found_in(std::string_view text) const { return run_at(text, 0).has_value(); }

    // The first offset at or after `from` where the run occurs.
    std::optional<std::size_t> run_at(std::string_view text, std::size_t from) const;

    // Characters of the query before the run: a match starts this many before it.
    std::size_t chars_before() const { return chars_before_; }

    // Bytes from a match's start that cover the match and the character after it.
    std::size_t reach_bytes() const { return reach_bytes_; }

private:
    CaselessLiteral() = default;

    bool run_here(const char* at) const;
#if defined(__x86_64__)
    std::optional<std::size_t> run_in_blocks(std::string_view text, std::size_t& at) const;
#endif

    std::string folded_;    // the run, its letters in lower case
    std::string letter_;    // per byte of the run: 0x20 for a letter, else 0
    std::size_t first_ = 0; // offsets in the run of the two bytes the blocks test
    std::size_t second_ = 0;
    std::size_t chars_before_ = 0;
    std::size_t reach_bytes_ = 0;
    bool blocks_ = false;
};

} // namespace kiv::workspace::project_search
