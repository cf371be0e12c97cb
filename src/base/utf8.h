// The program's UTF-8 code: sequence lengths, validation, decoding and encoding, lossy
// conversion, counting and Unicode white space. Header-only, so even the OS layer can use it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Whether the whole text is valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool is_valid(std::string_view text) {
    return !first_invalid(text);
}

// The text with every maximal invalid subpart replaced by U+FFFD.
inline std::string sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        std::optional<std::size_t> bad = first_invalid(text.substr(i));
        if (!bad) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, *bad));
        i += *bad;
        std::size_t length = 1;
        valid_sequence_length(text, i, &length);
        out += "\xEF\xBF\xBD";
        i += length;
    }
    return out;
}

// Length of the sequence announced by a lead byte (1 for ASCII, for continuation bytes and for
// bytes that announce no sequence, 0xF8 and above).
constexpr std::size_t sequence_length(unsigned char lead) {
    if (lead < 0xC0 || lead >= 0xF8)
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

// A decoded scalar value and the number of bytes it took.
struct Decoded {
    char32_t code_point;
    std::size_t length;
    friend bool operator==(const Decoded&, const Decoded&) = default;
};

// The scalar value of the valid sequence at `pos`; none when the bytes there are invalid or
// truncated, or `pos` is at the end.
inline std::optional<Decoded> decode_valid(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return std::nullopt;
    std::size_t length = valid_sequence_length(text, pos);
    if (length == 0)
        return std::nullopt;
    return Decoded{decode(text, pos), length};
}

// The scalar value at `pos` (before the end), or U+FFFD standing for the maximal invalid
// subpart there, with the bytes either took.
inline Decoded decode_lossy(std::string_view text, std::size_t pos) {
    std::size_t bad = 1;
    std::size_t length = valid_sequence_length(text, pos, &bad);
    if (length == 0)
        return {U'\uFFFD', bad};
    return {decode(text, pos), length};
}

// The scalar value at `pos` (before the end), or U+FFFD standing for the one byte there when no
// valid sequence starts at it: each bad byte is a replacement of its own, so that carets, glyph
// maps and UTF-16 offsets step through invalid text a byte at a time. Overlong forms, surrogates
// and values past U+10FFFF are invalid like any other bad sequence.
inline Decoded decode_lossy_per_byte(std::string_view text, std::size_t pos) {
    std::size_t length = valid_sequence_length(text, pos);
    if (length == 0)
        return {U'\uFFFD', 1};
    return {decode(text, pos), length};
}

// The scalar value of the valid sequence ending just before `end`; none when the bytes there
// are not one, or `end` is 0 or past the text.
inline std::optional<Decoded> decode_before(std::string_view text, std::size_t end) {
    if (end == 0 || end > text.size())
        return std::nullopt;
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
        --start;
    std::optional<Decoded> d = decode_valid(text, start);
    if (!d || start + d->length != end)
        return std::nullopt;
    return d;
}

// The scalar value ending just before `end` (after the start), or U+FFFD for the one byte
// before `end` when no valid sequence ends there.
inline Decoded decode_before_lossy(std::string_view text, std::size_t end) {
    if (std::optional<Decoded> d = decode_before(text, end))
        return *d;
    return {U'\uFFFD', 1};
}

// Whether `offset` is 0, the length, or the first byte of a sequence.
inline bool is_boundary(std::string_view text, std::size_t offset) {
    if (offset == 0 || offset == text.size())
        return true;
    if (offset > text.size())
        return false;
    return !is_continuation(static_cast<unsigned char>(text[offset]));
}

// The number of code points: every byte that continues no sequence counts one.
inline std::size_t count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        n += !is_continuation(static_cast<unsigned char>(c));
    return n;
}

// The number of bytes the UTF-8 form of a scalar value takes.
constexpr std::size_t encoded_length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Unicode White_Space.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The text without leading Unicode white space; trimming stops at an invalid sequence.
inline std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::optional<Decoded> d = decode_valid(text, i);
        if (!d || !is_white_space(d->code_point))
            break;
        i += d->length;
    }
    return text.substr(i);
}

// The text without trailing Unicode white space; trimming stops at an invalid sequence.
inline std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::optional<Decoded> d = decode_before(text, end);
        if (!d || !is_white_space(d->code_point))
            break;
        end -= d->length;
    }
    return text.substr(0, end);
}

// The text without surrounding Unicode white space.
inline std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

// Bytes a view's status or error line shows of a message that may carry outside text (a tool's
// error output, a server's answer, a line of a file).
inline constexpr std::size_t SHOWN_LINE_LIMIT = 500;

// `text` as one line of at most `max_bytes` bytes, for a message shown where its length would
// cost layout time: each run of blanks holding a line break becomes one space, and a longer
// text keeps its start and its end around an ellipsis, cut between code points.
inline std::string one_line(std::string_view text, std::size_t max_bytes) {
    constexpr std::string_view ELLIPSIS = "\u2026";
    std::string flat;
    flat.reserve(std::min(text.size(), max_bytes + (std::size_t{1} << 16)));
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto newline = [](char c) { return c == '\n' || c == '\r'; };
    std::size_t i = 0;
    while (i < text.size() && (blank(text[i]) || newline(text[i])))
        ++i;
    while (i < text.size()) {
        if (!newline(text[i])) {
            flat += text[i++];
            continue;
        }
        while (!flat.empty() && blank(flat.back()))
            flat.pop_back();
        while (i < text.size() && (blank(text[i]) || newline(text[i])))
            ++i;
        if (i < text.size())
            flat += ' ';
    }
    if (flat.size() <= max_bytes)
        return flat;
    const std::size_t budget = max_bytes > ELLIPSIS.size() ? max_bytes - ELLIPSIS.size() : 0;
    std::size_t head = budget * 2 / 3;
    while (head > 0 && is_continuation(static_cast<unsigned char>(flat[head])))
        --head;
    std::size_t tail = flat.size() - (budget - head);
    while (tail < flat.size() && is_continuation(static_cast<unsigned char>(flat[tail])))
        ++tail;
    return flat.substr(0, head) + std::string(ELLIPSIS) + flat.substr(tail);
}

// `text` as at most `max_lines` lines of at most `max_line_bytes` bytes each, for a box that shows
// a tool's report whose lines matter (a hook's output): a longer report keeps its first and its
// last lines around a line holding only an ellipsis, since the reason often stands at the end.
inline std::string bounded_lines(std::string_view text, std::size_t max_lines,
                                 std::size_t max_line_bytes) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (!lines.empty() && trim(lines.back()).empty())
        lines.pop_back();
    const std::size_t keep = std::max<std::size_t>(max_lines, 3);
    const std::size_t head = lines.size() <= keep ? lines.size() : (keep - 1) / 2;
    const std::size_t tail = lines.size() <= keep ? 0 : keep - 1 - head;
    std::string out;
    auto add = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!out.empty())
            out += '\n';
        // A line that fits keeps its indentation, which one_line would drop.
        out += line.size() <= max_line_bytes ? std::string(line) : one_line(line, max_line_bytes);
    };
    for (std::size_t i = 0; i < head; ++i)
        add(lines[i]);
    if (tail > 0) {
        add("\u2026");
        for (std::size_t i = lines.size() - tail; i < lines.size(); ++i)
            add(lines[i]);
    }
    return out;
}

} // namespace kiv::text::utf8
