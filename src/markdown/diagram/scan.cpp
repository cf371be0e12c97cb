/*
 * Sorts code points into classes for the diagram parsers and answers searches that ignore matches
 * inside double quotes. The constructor counts the quotes before each byte, and the search methods
 * then compare only the parity of two counts. Occurrence lists are built on the first search for a
 * needle and kept, so the searches change the object. It holds a view, so the text must outlive
 * it.
 */
#include "markdown/diagram/scan.h"

#include "base/utf8.h"
#include "markdown/diagram/parse.h"

#include <algorithm>
#include <unicode/uchar.h>

namespace kiv::markdown::diagram::parse::scan {

bool is_space(char32_t c) {
    return text::utf8::is_white_space(c);
}

// Above ASCII, ICU decides: the alphabetic property or a numeric type, so "é" and "²" both pass.
// U+FFFD is refused, which keeps undecodable bytes out of ids.
bool is_id_char(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == ':' || c == '_';
    }
    if (c == U'\uFFFD')
        return false;
    auto cp = static_cast<UChar32>(c);
    return u_isUAlphabetic(cp) || u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// "-", ".", "o" and "x" are id characters too, so this alone cannot tell where an id ends and an
// arrow starts.
bool is_arrow_char(char32_t c) {
    return c == '-' || c == '.' || c == '<' || c == '=' || c == '>' || c == 'o' || c == 'x' ||
           c == '~';
}

// `pos` must be below `text.size()`, as the byte is read unchecked.
Char char_at(std::string_view text, std::size_t pos) {
    auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80)
        return {b, 1};
    text::utf8::Decoded d = text::utf8::decode_lossy(text, pos);
    return {d.code_point, d.length};
}

std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        Char ch = char_at(text, pos);
        if (!is_space(ch.c))
            break;
        pos += ch.length;
    }
    return pos;
}

QuotedText::QuotedText(std::string_view text) : text_(text) {
    // The extra entry lets a search start at the very end. For `a"b"` the counts are 0, 0, 1, 1,
    // 2.
    quotes_before_.resize(text.size() + 1);
    std::uint32_t quotes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        quotes_before_[i] = quotes;
        quotes += text[i] == '"';
    }
    quotes_before_[text.size()] = quotes;
}

QuotedText::Hits& QuotedText::hits_for(std::string_view needle) {
    for (Hits& hits : hits_)
        if (hits.needle == needle)
            return hits;
    Hits hits{std::string(needle), {}};
    if (!needle.empty()) {
        // Stepping by one byte lists overlapping matches too ("--" in "---" at 0 and 1), in the
        // rising order that the binary search needs.
        for (std::size_t at = text_.find(needle); at != std::string_view::npos;
             at = text_.find(needle, at + 1))
            hits.by_parity[parity(at)].push_back(at);
    }
    return hits_.emplace_back(std::move(hits));
}

std::optional<std::size_t> QuotedText::first_hit(const Hits& hits, std::size_t from) const {
    if (from > text_.size())
        return std::nullopt;
    // Equal parity at both ends means an even number of quotes between them. In `a"b|c"|` a search
    // for "|" from 0 passes over the one at 3 (one quote before it) and finds the one at 6 (two).
    const std::vector<std::size_t>& list = hits.by_parity[parity(from)];
    auto it = std::lower_bound(list.begin(), list.end(), from);
    if (it == list.end())
        return std::nullopt;
    return *it;
}

std::optional<std::size_t> QuotedText::find_outside(std::string_view needle, std::size_t from) {
    return first_hit(hits_for(needle), from);
}

std::optional<std::size_t> QuotedText::find_inline_close(std::size_t from) {
    if (!inline_closes_) {
        inline_closes_.emplace();
        // Walk backwards so that "a closer follows the run of white space" is known at each
        // space without rescanning the run.
        bool closes_after = false;
        // Filled from the back, so it is reversed before use. In "a  -- b" the spaces at 1 and 2
        // are both listed, while the one at 5 is not, since "b" closes nothing.
        std::vector<std::size_t> found;
        std::size_t end = text_.size();
        while (end > 0) {
            text::utf8::Decoded d = text::utf8::decode_before_lossy(text_, end);
            std::size_t at = end - d.length;
            if (is_space(d.code_point)) {
                if (closes_after)
                    found.push_back(at);
            } else {
                closes_after = closes_inline_label(text_.substr(at));
            }
            end = at;
        }
        std::reverse(found.begin(), found.end());
        for (std::size_t at : found)
            inline_closes_->by_parity[parity(at)].push_back(at);
    }
    return first_hit(*inline_closes_, from);
}

} // namespace kiv::markdown::diagram::parse::scan
