// What the files of the Markdown conversion share: the parser and the reading of its tree, the
// notes that tell what a conversion leaves out, and the walk of a parsed tree into the model.
#pragma once

#include "markdown/convert.h"
#include "markdown/parse_arena.h"

#include <cmark-gfm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Node types the extensions register at run time; the library exports them without declaring
// them in a header.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace kiv::markdown::render {

// U+E000 brackets a link target while its text is still being converted.
inline constexpr std::string_view MARKER = "\xee\x80\x80";

// A tree parsed into an arena goes with the arena: freeing it node by node would only walk it.
struct NodeDeleter {
    void operator()(cmark_node* n) const {
        if (!ParseArena::in_arena(n))
            cmark_node_free(n);
    }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// --- the parser and its tree ------------------------------------------------------------------

// A syntax extension by name, the extensions registered on first use.
cmark_syntax_extension* extension(const char* name);
// The tree of `text`, with source positions, footnotes and the table, strikethrough, task list
// and autolink extensions; null when the parser cannot be made.
NodePtr parse_markdown(std::string_view text);
// A node's literal text; empty when it has none.
std::string_view literal(cmark_node* n);
// A node's first and last lines, 0-based.
std::pair<std::size_t, std::size_t> lines_of(cmark_node* n);
std::vector<cmark_node*> children(cmark_node* n);
// Whether a node is text or a soft break.
bool is_text_like(cmark_node* n);
// The text of a subtree with its markup dropped, walked without recursion (the parser nests
// without a limit). Breaks inside a paragraph become `line_break`; with `block_lines` each block
// ends a line, otherwise blocks run on as inlines do.
std::string flat_text(cmark_node* n, char line_break, bool block_lines);
// The plain text of an inline subtree, as an image's alternative text.
void plain_text(cmark_node* n, std::string& out);
// Whether the parse of the region kept to it: no top-level node runs from the definitions into
// the region ([lead, limit)) or out of it, and one starts right after it, where the parser must
// be fresh again.
bool parse_kept_to_region(cmark_node* root, std::size_t lead, std::size_t limit,
                          bool starts_at_limit);

// --- notes on what is left out ----------------------------------------------------------------

// A paragraph that tells what the conversion left out.
Paragraph note(std::uint64_t line, std::string text);
// The note after a block that shows only its first parts, `hidden` parts being left out.
Paragraph parts_note(std::uint64_t line, std::size_t hidden, const char* part, const char* of);
// The length of a text's first `limit` bytes, cut before a character rather than inside one.
std::size_t within(std::string_view text, std::size_t limit);

// --- the tree into the model ------------------------------------------------------------------

// The top-level nodes of a parsed source that start on lines [line_from, line_limit) (0-based in
// `source`) converted, their lines moved by `line_offset`; the rows of the last table converted
// that were not shown.
std::size_t convert_tree(cmark_node* root, std::string_view source, std::uint64_t line_offset,
                         std::uint64_t line_from, std::uint64_t line_limit,
                         HighlightCache& highlights, const std::vector<std::string>& roots,
                         TextOrigin origin, Doc& doc);
// Sets the document's title from its first level-one heading.
void set_title(Doc& doc);

// Converts `source` a piece at a time into `doc`. False when the text is to be parsed whole:
// footnotes are numbered over the whole document, many definitions cost every piece, and a table
// whose rows on screen reach past a piece is not taken apart.
bool convert_in_pieces(std::string_view source, HighlightCache& highlights,
                       const std::vector<std::string>& roots, TextOrigin origin, Doc& doc);

} // namespace kiv::markdown::render
