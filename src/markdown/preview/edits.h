// Edit operations between two versions of a text, and positions carried through them.
#pragma once

#include "text/diff.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::markdown::preview {

using EditOps = std::vector<text::DiffOp>;

// How long one comparison may take, and the largest texts compared at all; past either the
// comparison gives up and the caller falls back.
inline constexpr std::chrono::milliseconds BYTE_DIFF_DEADLINE{60};
inline constexpr std::size_t BYTE_DIFF_LIMIT = 4u << 20;

// The byte operations turning `old_text` into `new_text`; none past the size or time bound.
std::optional<EditOps> byte_edits(std::string_view old_text, std::string_view new_text,
                                  std::chrono::milliseconds deadline);
// byte_edits, or one replacement of the whole text when that gives up.
EditOps byte_edits_or_replace(std::string_view old_text, std::string_view new_text);

// A position moved through operations: inside removed or replaced content it goes to the end
// of what replaced it; covered by nothing, to `new_size`.
std::size_t map_position(const EditOps& ops, std::size_t x, std::size_t new_size);
// As map_position, except that an insertion or replacement at x gives the place before it.
std::size_t map_range_end(const EditOps& ops, std::size_t x, std::size_t new_size);
// A selection end: `high_end` ends stay before text inserted at them, low ends after it.
std::size_t map_selection_end(const EditOps& ops, std::size_t x, bool high_end,
                              std::size_t new_size);

// A byte offset of `old_text` carried into `new_text` by characters: (character index, byte
// offset); none for an offset past the text or inside a character.
std::optional<std::pair<std::size_t, std::size_t>>
rebase_text_offset(std::string_view old_text, std::string_view new_text, std::size_t offset);

// The Unicode scalar values of a text.
std::vector<char32_t> characters(std::string_view text);
// The byte offset of character `n` (the length when past the end).
std::size_t char_offset(std::string_view text, std::size_t n);
// The number of characters before byte `offset`.
std::size_t chars_before(std::string_view text, std::size_t offset);
// Whether `offset` lies on a character boundary of `text`.
bool is_boundary(std::string_view text, std::size_t offset);

} // namespace kiv::markdown::preview
