// Parse layers, embedded-language injections and the captures they contribute to highlighting.
#pragma once

#include "base/range.h"
#include "syntax/document.h"
#include "syntax/grammar.h"

#include <tree_sitter/api.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::syntax::highlighter {

using Clock = std::chrono::steady_clock;

struct TreeDeleter {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
// An owned syntax tree.
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

struct ParserDeleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
// An owned parser; it may hold a parse interrupted by its time budget.
using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;

using Range = ByteRange;

// One coloured piece of text: a byte range in document coordinates and its theme key.
struct HighlightSpan {
    Range range;
    std::string_view key;
    friend bool operator==(const HighlightSpan&, const HighlightSpan&) = default;
};
std::ostream& operator<<(std::ostream& out, const HighlightSpan& span);

// A capture before flattening.
struct CaptureSpan {
    std::string_view key;
    std::size_t start = 0;
    std::size_t end = 0;
    // Position in the collection list when added; bit-inverted for the Corvane grammar.
    std::uint32_t order = 0;
    // 0 for the host layer, one more per level of injection.
    std::uint8_t depth = 0;
};

// One parse layer: a grammar, a parser for it (absent in copies) and the tree of its text.
struct Layer {
    GrammarRef grammar;
    ParserPtr parser;
    TreePtr tree;

    // A layer for the grammar with a fresh parser and no tree; none when the grammar's ABI is not
    // one the core reads (13 to 15) or the parser refuses the language.
    static std::optional<Layer> create(GrammarRef grammar);
    // A copy for another thread: shares the grammar, copies the tree, has no parser.
    Layer copy() const;
};

// An embedded-language region with its own copy of the text and its own layer.
struct Injection {
    // Document coordinates for a top-level injection, the parent's text coordinates when nested.
    Range range;
    LanguageId language = LanguageId::PlainText;
    std::shared_ptr<const std::string> text;
    // The parts of `text` the parser reads, when not all: inline Markdown without the parts that
    // would cost far more than their length (see costly_inline_ranges), which stay plain text.
    std::shared_ptr<const std::vector<TSRange>> included;
    std::uint64_t hash = 0;
    std::optional<Layer> layer;
    // HTML parts of a PHP region.
    std::vector<Injection> children;
    // Obtain grammars with the blocking look-up.
    bool blocking = false;

    static Injection create(std::size_t start, std::size_t end, LanguageId language,
                            std::shared_ptr<const std::string> text, bool blocking);
    // Parses what is missing until `deadline`; true when work remains. Raises `generation` for
    // every tree produced.
    bool parse(Clock::time_point deadline, std::uint64_t& generation);
    // Has a layer with a tree, and so have all children.
    bool ready() const;
    // Appends the captures of this region and its children that meet `requested` (document
    // coordinates); `offset` is the document start of the parent's text.
    void collect_captures(Range requested, std::size_t offset, std::uint8_t depth,
                          std::vector<CaptureSpan>& out) const;
    // A copy for another thread: shares the text, copies the trees, no parsers.
    Injection copy() const;
};

// Limits of what the inline Markdown grammar is given: its scanner walks a whole run of
// delimiters at each step, and each emphasis left open costs every later step.
inline constexpr std::size_t MAX_DELIMITER_RUN = 64;
inline constexpr std::size_t MAX_OPEN_EMPHASIS = 64;

// What a parser reads in place of text it is not to see: short words and spaces, which every
// grammar takes in small tokens (one long token of spaces would not let a parse stop for its
// time budget), chosen by the byte's offset so that a resumed parse reads the same.
inline char filler(std::size_t offset) {
    return offset % 2 == 0 ? 'x' : ' ';
}

// The parts of inline Markdown to leave out of its parse, sorted: every run of more than
// MAX_DELIMITER_RUN emphasis, strikethrough or code delimiters, and every line that would leave
// more than MAX_OPEN_EMPHASIS emphasis delimiters open in the text so far. Empty for any text
// people write.
std::vector<Range> costly_inline_ranges(std::string_view text);

// SipHash with `c` compression and `d` finalisation rounds over a message, for a 128-bit key.
std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view message);
// Moves top-level injections past edits; an edit touching one (boundaries included) drops it.
void adjust_injections(std::vector<Injection>& injections, const std::vector<EditDelta>& deltas);

// A 64-bit hash of a text (SipHash-1-3, zero key, text bytes then 0xFF).
std::uint64_t hash_text(std::string_view text);

// Calls `f` with each child of `node` in order, stepping with a tree cursor (constant time per
// child, where indexed access is linear in the index).
template <class F> void for_each_child(TSNode node, F&& f) {
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            f(ts_tree_cursor_current_node(&cursor));
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
}

// The sorted byte ranges of the HTML text of a PHP tree.
std::vector<Range> php_text_ranges(TSNode root);

// Appends one CaptureSpan per drawn capture of `grammar`'s query over `root` within `range`
// (tree coordinates), with node texts from `text` and positions shifted by `offset`.
void collect_captures_text(const Grammar& grammar, TSNode root, Range range, std::size_t offset,
                           std::string_view text, std::uint8_t depth,
                           std::vector<CaptureSpan>& out);

// The same over a tree of a whole document, node texts read from the document.
void collect_captures_document(const Grammar& grammar, TSNode root, Range range,
                               const Document& document, std::uint8_t depth,
                               std::vector<CaptureSpan>& out);

// Merges overlapping captures into sorted, non-overlapping spans within `range`: the innermost
// capture wins, then the deepest layer, then the query order.
std::vector<HighlightSpan> flatten(std::vector<CaptureSpan> spans, Range range);

// Reads a Markdown document for the parser with every run of one emphasis, strikethrough or code
// delimiter cut to MAX_DELIMITER_RUN, the rest read as filler: the grammar's scanner walks the
// whole run at each step, so a long run costs the square of its length. No one writes such a run
// to mean more than a shorter one does.
class BoundedRuns {
public:
    // An input over `document` through this reader, valid while both live and the document is
    // not edited.
    TSInput input(const Document& document);

private:
    static const char* read(void* payload, uint32_t byte, TSPoint, uint32_t* read);
    const Document* document_ = nullptr;
    // The last chunk handed out, when it had to be changed.
    std::string chunk_;
};

// A tree-sitter input over a whole string.
TSInput string_input(const std::string& text);

// Parse-progress budget: cancels once the deadline has passed (or is reached, when inclusive).
struct Budget {
    Clock::time_point deadline;
    bool inclusive = false;
    bool timed_out = false;
    // The parse stopped because all highlighting holds more memory than it may.
    bool over_memory = false;
    // When set, asked instead of the clock: the parse stops only when it says so.
    const std::function<bool()>* interrupt = nullptr;
    static bool check(TSParseState* state);
    TSParseOptions options() { return TSParseOptions{this, &Budget::check}; }
};

} // namespace kiv::syntax::highlighter
