/*
 * Decodes UTF-8 by hand and builds validation and trimming on that one strict decoder. The forward
 * walks advance by each decoded length, while trimming the end goes backwards by finding a lead
 * byte and having the forward decoder confirm it. Trimming stops at the first malformed sequence
 * instead of skipping it. The trimmed views point into the caller's text and must not outlive it.
 */
#include "syntax/unicode.h"

namespace kiv::syntax::unicode {

std::optional<Decoded> decode(std::string_view text, std::size_t offset) {
    if (offset >= text.size())
        return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(offset);
    if (lead < 0x80)
        return Decoded{lead, 1};
    std::size_t length;
    char32_t cp;
    char32_t min;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, so that byte() never reads past the end of a truncated sequence.
    if (offset + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char b = byte(offset + i);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: C0 AF yields 0x2F, below the two-byte minimum 0x80.
    // Surrogates and values above 0x10FFFF are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return Decoded{cp, length};
}

std::optional<Decoded> decode_before(std::string_view text, std::size_t offset) {
    if (offset == 0 || offset > text.size())
        return std::nullopt;
    std::size_t start = offset - 1;
    // Steps back over at most three continuation bytes, enough to reach the lead of a four-byte
    // sequence.
    while (start > 0 && offset - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    auto d = decode(text, start);
    // The sequence must end exactly at `offset`: for 'A' followed by a stray 0x80, the step back
    // finds 'A', whose length 1 stops short of offset 2.
    if (!d || start + d->length != offset)
        return std::nullopt;
    return d;
}

bool is_valid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto d = decode(text, i);
        if (!d)
            return false;
        i += d->length;
    }
    return true;
}

bool is_boundary(std::string_view text, std::size_t offset) {
    if (offset == 0 || offset == text.size())
        return true;
    if (offset > text.size())
        return false;
    return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto d = decode(text, i);
        if (!d || !is_white_space(d->code_point))
            break;
        i += d->length;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        auto d = decode_before(text, end);
        if (!d || !is_white_space(d->code_point))
            break;
        end -= d->length;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

} // namespace kiv::syntax::unicode
