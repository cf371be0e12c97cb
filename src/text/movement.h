// Where the caret goes: graphemes, words, smart line beginning, line end and paragraphs.
#pragma once

#include "text/buffer.h"

#include <cstdint>

namespace kiv::text::movement {

// Character classes of the word motions.
enum CharClass : std::uint8_t { Whitespace = 0, Word = 1, Punctuation = 2 };

// The class of a Unicode scalar value: White_Space characters, word characters (letters, digits,
// the underscore, Alphabetic and numeric characters) or punctuation (everything else).
CharClass char_class(char32_t c);

// The previous caret position: one extended grapheme cluster back, or across a line break.
std::size_t left(const Buffer& buffer, std::size_t offset);
// The next caret position: one extended grapheme cluster on, or across a line break.
std::size_t right(const Buffer& buffer, std::size_t offset);
// Past any whitespace, then to the end of the following run of one class; stops at LF.
std::size_t next_word_end(const Buffer& buffer, std::size_t offset);
// The mirror image of next_word_end, walking backward.
std::size_t previous_word_start(const Buffer& buffer, std::size_t offset);
// The run of characters of one class around the offset, within its line.
Range word_range(const Buffer& buffer, std::size_t offset);
// Smart home: toggles between the first non-blank character and the line start.
std::size_t line_beginning(const Buffer& buffer, std::size_t offset);
// The end of the line's content, before its line break.
std::size_t line_end(const Buffer& buffer, std::size_t offset);
// The start of the next empty line after the current block, or the end of the text.
std::size_t next_paragraph(const Buffer& buffer, std::size_t offset);
// The start of the previous empty line before the current block, or 0.
std::size_t previous_paragraph(const Buffer& buffer, std::size_t offset);

} // namespace kiv::text::movement
