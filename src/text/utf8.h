// Small UTF-8 helpers shared by the rope, the buffer and the motions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::text::utf8 {

// Whether `byte` continues a multi-byte sequence (10xxxxxx).
constexpr bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the valid sequence starting at `pos`, or 0 when the bytes there are not valid UTF-8.
// On failure `*bad_length` (when given) receives the length of the maximal invalid subpart (>= 1),
// so that one replacement character stands for it.
inline std::size_t valid_sequence_length(std::string_view text, std::size_t pos,
                                         std::size_t* bad_length = nullptr) {
    auto at = [&](std::size_t i) -> int {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
    };
    int b0 = at(pos);
    if (b0 < 0x80) {
        return 1;
    }
    int need = 0;
    int lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 == 0xE0) {
        need = 2, lo = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        need = 2;
    } else if (b0 == 0xED) {
        need = 2, hi = 0x9F;
    } else if (b0 == 0xF0) {
        need = 3, lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 3;
    } else if (b0 == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        if (bad_length)
            *bad_length = 1;
        return 0;
    }
    for (int k = 1; k <= need; ++k) {
        int b = at(pos + k);
        int l = k == 1 ? lo : 0x80;
        int h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            if (bad_length)
                *bad_length = static_cast<std::size_t>(k);
            return 0;
        }
    }
    return static_cast<std::size_t>(need + 1);
}

// Offset of the first invalid byte, or none when the whole text is valid UTF-8.
inline std::optional<std::size_t> first_invalid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII fast path, eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            __builtin_memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= text.size())
            break;
        std::size_t n = valid_sequence_length(text, i);
        if (n == 0)
            return i;
        i += n;
    }
    return std::nullopt;
}

// The text with every maximal invalid subpart replaced by U+FFFD.
inline std::string sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t bad = 0;
        std::size_t n = valid_sequence_length(text, i, &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(text.data() + i, n);
            i += n;
        }
    }
    return out;
}

// Length of the sequence announced by a lead byte (1 for ASCII and for stray bytes).
constexpr std::size_t sequence_length(unsigned char lead) {
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

// Decodes the scalar value at `pos` of valid UTF-8 text; `*length` receives its byte length.
inline char32_t decode(std::string_view text, std::size_t pos, std::size_t* length = nullptr) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = b(pos);
    std::size_t n = sequence_length(lead);
    if (pos + n > text.size())
        n = 1;
    if (length)
        *length = n;
    switch (n) {
    case 1:
        return lead;
    case 2:
        return ((lead & 0x1Fu) << 6) | (b(pos + 1) & 0x3Fu);
    case 3:
        return ((lead & 0x0Fu) << 12) | ((b(pos + 1) & 0x3Fu) << 6) | (b(pos + 2) & 0x3Fu);
    default:
        return ((lead & 0x07u) << 18) | ((b(pos + 1) & 0x3Fu) << 12) | ((b(pos + 2) & 0x3Fu) << 6) |
               (b(pos + 3) & 0x3Fu);
    }
}

// Appends the UTF-8 form of a scalar value.
inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace kiv::text::utf8
