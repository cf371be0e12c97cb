#pragma once
// Block and literal questions the Newline command asks about Corvane text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

namespace kiv::syntax {

// Whether a line (without its leading indentation) opens a block whose body is indented.
bool corvane_block_header(std::string_view line);

// Whether the byte offset of the text `tree` was parsed from lies inside a string-like literal.
bool corvane_literal_before(const TSTree* tree, uint32_t offset);

// How a line break at `start` treats its line, `before` being the text from `line_start` to it.
struct CorvaneBreak {
    bool plain; // inside a literal: copy the indentation only, split no pair
    // Bytes of `before` that decide the indentation; fewer when a trailing comment is left out.
    std::size_t cut;
};

// The decision from a current syntax tree of the document.
CorvaneBreak corvane_break_with_tree(const TSTree* tree, std::size_t start, std::size_t line_start,
                                     std::string_view before);

// The same from a lexical scan of the whole text, for when no current tree is at hand.
CorvaneBreak corvane_break_by_scan(std::string_view text, std::size_t start, std::size_t line_start,
                                   std::string_view before);

} // namespace kiv::syntax
