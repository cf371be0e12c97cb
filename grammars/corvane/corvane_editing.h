#pragma once
// Block and literal questions the Newline command asks about Corvane text.

#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

namespace kiv::syntax {

// Whether a line (without its leading indentation) opens a block whose body is indented.
bool corvane_block_header(std::string_view line);

// Whether the byte offset of the text `tree` was parsed from lies inside a string-like literal.
bool corvane_literal_before(const TSTree* tree, uint32_t offset);

} // namespace kiv::syntax
