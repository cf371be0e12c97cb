// Byte-string helpers every module shares: ASCII white space, trimming, lines, fields and ASCII
// case.
// They look at bytes only; Unicode-aware forms live in base/utf8.h.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The C locale's white space: space, tab, LF, CR, form feed and vertical tab.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";
// JSON's insignificant white space: space, tab, LF and CR.
inline constexpr std::string_view kJsonSpace = " \t\n\r";
// White space as web and many language grammars define it: the C set without vertical tab.
inline constexpr std::string_view kSpaceExceptVt = " \t\n\r\f";
// Blanks within a line: space and tab.
inline constexpr std::string_view kBlank = " \t";

// Whether `c` is one of `spaces` (by default the C locale's white space).
constexpr bool is_space(char c, std::string_view spaces = kAsciiSpace) {
    return spaces.find(c) != std::string_view::npos;
}

// `text` without leading characters of `spaces`.
constexpr std::string_view trim_start(std::string_view text,
                                      std::string_view spaces = kAsciiSpace) {
    std::size_t first = text.find_first_not_of(spaces);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// `text` without trailing characters of `spaces`.
constexpr std::string_view trim_end(std::string_view text, std::string_view spaces = kAsciiSpace) {
    std::size_t last = text.find_last_not_of(spaces);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// `text` without surrounding characters of `spaces`.
constexpr std::string_view trim(std::string_view text, std::string_view spaces = kAsciiSpace) {
    return trim_end(trim_start(text, spaces), spaces);
}

// Where split_lines cuts a text and what each line keeps of its end.
enum class LineEnds {
    // Lines end at LF, which is dropped; a CR before it stays with the line.
    drop_lf,
    // Lines end at LF; the LF and a CR ending the line are dropped.
    drop_cr_lf,
    // Lines end at LF, which is dropped with a CR just before it; a last line without an LF
    // keeps a CR it ends with.
    drop_lf_or_crlf,
    // Lines end at LF, which they keep.
    keep_lf,
    // Lines end at LF, CR LF or a lone CR, which they keep.
    keep_any,
};

// The lines of a text. The empty text has none; a last line without an end is a line too, and
// an end at the very end starts no further line.
inline std::vector<std::string_view> split_lines(std::string_view text, LineEnds ends) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end =
            ends == LineEnds::keep_any ? text.find_first_of("\r\n", start) : text.find('\n', start);
        std::size_t next;
        if (end == std::string_view::npos) {
            end = next = text.size();
        } else {
            next = end + 1;
            if (ends == LineEnds::keep_any && text[end] == '\r' && next < text.size() &&
                text[next] == '\n')
                ++next;
        }
        bool keep = ends == LineEnds::keep_lf || ends == LineEnds::keep_any;
        std::string_view line = text.substr(start, (keep ? next : end) - start);
        bool drop_cr = ends == LineEnds::drop_cr_lf ||
                       (ends == LineEnds::drop_lf_or_crlf && end < text.size());
        if (drop_cr && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// Whether split_fields keeps the empty fields.
enum class EmptyFields { keep, drop };

// The fields of `text` between `separator`s. Kept, n separators make n + 1 fields (the empty text
// one empty field); dropped, only the non-empty fields remain.
inline std::vector<std::string_view> split_fields(std::string_view text, char separator,
                                                  EmptyFields empty) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        std::string_view field = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (empty == EmptyFields::keep || !field.empty())
            fields.push_back(field);
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

// `c` lower-cased when it is an ASCII capital; every other byte as it is.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its ASCII capitals lower-cased, whatever the C locale says.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

// Whether two texts are equal once their ASCII capitals are lower-cased.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// The value of one hexadecimal digit, -1 for any other character.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A decimal number with an optional leading "+"; none when empty, not digits or too big.
inline std::optional<std::uint64_t> read_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace kiv
