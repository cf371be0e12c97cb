// Small UTF-8 helpers for the syntax layer: validation, white space and trimming.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kiv::syntax::unicode {

// A decoded code point and the number of bytes it took.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the code point at `offset`; none for an invalid or truncated sequence.
std::optional<Decoded> decode(std::string_view text, std::size_t offset);
// The code point ending just before `offset` (offset on a boundary); none when invalid.
std::optional<Decoded> decode_before(std::string_view text, std::size_t offset);
// True when every byte belongs to a well-formed UTF-8 sequence.
bool is_valid(std::string_view text);
// True when `offset` is 0, the length, or the first byte of a sequence.
bool is_boundary(std::string_view text, std::size_t offset);
// Unicode White_Space.
bool is_white_space(char32_t c);
// The text without leading and trailing Unicode white space (valid UTF-8 expected).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

} // namespace kiv::syntax::unicode
