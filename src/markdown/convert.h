// Markdown source to the document model: the parser's syntax tree walked block by block, with the
// features the parser does not know (front matter, callouts, wiki links and embeds, highlight
// marks, hashtags, comments, HTML blocks rewritten as Markdown).
#pragma once

#include "markdown/files.h"
#include "markdown/highlight.h"
#include "markdown/model.h"
#include "markdown/regex.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::markdown::render {

// Comments, wiki links and embeds, highlight marks and hashtags in plain text.
const Regex& WIKI_RE();
// A paragraph that is only an image embed in wiki syntax.
const Regex& EMBED_IMAGE_RE();
// The header line of a callout at the start of a block quote.
const Regex& CALLOUT_RE();

// A longer source is converted up to its last line break within this many bytes, and a note
// after the last block tells what is not shown. A text is parsed a run of blocks at a time, so
// only one run's parser tree is held at once and the conversion peaks at some 15 bytes for every
// byte of dense markup; an edit past the limit converts it all again: at 2 MB the preview stays
// near a tenth of a gigabyte and a re-render under a second, however large the file.
inline constexpr std::size_t MAX_CONVERTED_BYTES = 2 * 1024 * 1024;
// How much of `text` is converted: all of it within the limit, otherwise up to its last line
// break within the limit (or, on one longer line, up to a character's start).
std::size_t converted_length(std::string_view text);
// What one top-level block shows at most: this many parts (blocks inside it, list items, table
// cells) and this many bytes of text (a code block's up to a line break); a note tells what more a
// block, list or table has. A top-level block is laid out whole whenever it is on screen (a
// table measures its rows and builds those on screen), so it stays small whatever the text.
inline constexpr std::size_t MAX_BLOCK_PARTS = 1000;
inline constexpr std::size_t MAX_BLOCK_TEXT = 128 * 1024;

// Converts a whole Markdown source (up to MAX_CONVERTED_BYTES). Never fails. `roots` are searched,
// in order, for embedded images and linked files.
Doc parse_with_roots(std::string_view text, HighlightCache& highlights,
                     const std::vector<std::string>& roots, TextOrigin origin = TextOrigin::Local);

// The same conversion with the parser's tree of the whole text held at once. parse_with_roots
// spares a long text that by parsing it a run of blocks at a time, and the two agree; this is for
// tests and measurements.
Doc parse_whole_with_roots(std::string_view text, HighlightCache& highlights,
                           const std::vector<std::string>& roots,
                           TextOrigin origin = TextOrigin::Local);

// The Doc of `new_text` made from `old_doc`, the Doc of `old_text`: only the top-level blocks
// around the changed bytes are parsed again, the others are kept (their lines moved). None when
// the change cannot be confined that way (footnotes, front matter, link definitions that could
// move, a construct left open, a large change); then the whole text is to be parsed.
std::optional<Doc> reparse_with_roots(const Doc& old_doc, std::string_view old_text,
                                      std::string_view new_text, HighlightCache& highlights,
                                      const std::vector<std::string>& roots,
                                      TextOrigin origin = TextOrigin::Local);
// The length of the bytes two texts begin with alike, and of those they end with alike, at most
// `limit`; compared a block at a time.
std::size_t common_prefix(std::string_view a, std::string_view b);
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit);
// The first part of a long text converted alone, to show before the whole text's parse is done:
// the blocks before a cut at a top-level line past `min_bytes`, with the link definitions found
// further on. None when the text is not long enough for it to pay.
struct FirstPart {
    Doc doc;
    std::size_t bytes = 0; // where the part ends in the text
};
std::optional<FirstPart> parse_first_part(std::string_view text, std::size_t min_bytes,
                                          HighlightCache& highlights,
                                          const std::vector<std::string>& roots,
                                          TextOrigin origin = TextOrigin::Local);
// Appends the runs of a plain text: wiki syntax recognised, the rest scanned for references.
void push_wiki_text(std::string_view text, const InlineRun& style, Runs& out);
// The runs with empty ones dropped and neighbours of one style joined.
Runs merge_runs(Runs scratch);

// An HTML fragment rewritten as Markdown; `saw_tag` tells whether it held any tag.
std::string html_to_markdown(std::string_view html, bool& saw_tag);
// The six entities the converter knows, decoded in a fixed order.
std::string decode_entities(std::string_view text);
// The value of the attribute `name` in an attribute text; none when absent or unterminated.
std::optional<std::string> attr_value(std::string_view attributes, std::string_view name);
// The file an image embed names, under a root or its usual attachment folders.
std::optional<std::filesystem::path> resolve_embed(const std::vector<std::string>& roots,
                                                   std::string_view name);

// The front matter at the start of a text, when there is one.
struct FrontMatterSplit {
    std::string content;     // between the fences
    std::uint64_t last_line; // 0-based line of the closing fence
    std::size_t body_start;  // byte offset after the closing fence's line
};
std::optional<FrontMatterSplit> split_front_matter(std::string_view text);

} // namespace kiv::markdown::render
