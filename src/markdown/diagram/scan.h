// Character classes and quote-aware searching shared by the diagram parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::markdown::diagram::parse::scan {

// Whether the code point is Unicode white space.
bool is_space(char32_t c);

// Whether the code point is a Unicode letter or digit or one of "-.:_".
bool is_id_char(char32_t c);

// Whether the byte is one of "-.<=>ox~".
bool is_arrow_char(char32_t c);

// The code point at `pos` (U+FFFD for invalid bytes) and the bytes it takes.
struct Char {
    char32_t c;
    std::size_t length;
};
Char char_at(std::string_view text, std::size_t pos);

// The first position at or after `pos` that is not white space.
std::size_t skip_space(std::string_view text, std::size_t pos);

// Whether `text` begins with `prefix` at `pos`.
inline bool starts_at(std::string_view text, std::size_t pos, std::string_view prefix) {
    return pos <= text.size() && text.substr(pos).starts_with(prefix);
}

// A text indexed for searches that skip double-quoted spans. A search from a position starts
// outside quotes there and every double quote toggles, so a hit is an occurrence with an even
// number of quotes between the start and it. Occurrences are listed once per needle, so every
// search costs a binary search: a line that asks the same question at every position (an opener
// without its closer repeated) stays linear instead of quadratic.
class QuotedText {
public:
    explicit QuotedText(std::string_view text);

    std::string_view text() const { return text_; }

    // The first occurrence of `needle` (no double quote in it) at or after `from` outside quotes.
    std::optional<std::size_t> find_outside(std::string_view needle, std::size_t from);

    // The first white space at or after `from`, outside quotes, after which (skipping white
    // space) an inline edge label closes ("--", "-.", ".-" or "==").
    std::optional<std::size_t> find_inline_close(std::size_t from);

private:
    struct Hits {
        std::string needle;
        std::vector<std::size_t> by_parity[2];
    };
    Hits& hits_for(std::string_view needle);
    std::optional<std::size_t> first_hit(const Hits& hits, std::size_t from) const;
    unsigned parity(std::size_t pos) const { return quotes_before_[pos] & 1u; }

    std::string_view text_;
    std::vector<std::uint32_t> quotes_before_; // one more entry than the text has bytes
    std::vector<Hits> hits_;
    std::optional<Hits> inline_closes_;
};

} // namespace kiv::markdown::diagram::parse::scan
