/*
 * Runs the cmark-gfm parser and gives the rest of the conversion small helpers for reading its
 * tree. A parse first makes sure the extensions are registered, then builds the tree with the
 * arena's allocator while holding a lock, and hands it over without the parser. The helpers only
 * read the finished tree, turning its 1-based lines into 0-based ones and its nested nodes into
 * plain text.
 */
#include "markdown/convert_internal.h"

#include "markdown/table_guard.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

#include <mutex>

namespace kiv::markdown::render {

namespace {

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};

// The kind is part of the type's bits, so node types that extensions register at run time, such as
// tables, are told apart as well.
bool is_block(cmark_node* n) {
    return (cmark_node_get_type(n) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
}

} // namespace

cmark_syntax_extension* extension(const char* name) {
    static std::once_flag once;
    // The table guard is put on once, after registration, because the extension cannot be found
    // before it.
    std::call_once(once, [] {
        cmark_gfm_core_extensions_ensure_registered();
        guard_table_extension(cmark_find_syntax_extension("table"));
    });
    return cmark_find_syntax_extension(name);
}

NodePtr parse_markdown(std::string_view text) {
    static cmark_syntax_extension* const table = extension("table");
    static cmark_syntax_extension* const strike = extension("strikethrough");
    static cmark_syntax_extension* const tasks = extension("tasklist");
    static cmark_syntax_extension* const autolink = extension("autolink");
    // The parser library keeps its table of special inline characters in one global that each
    // parser edits as extensions attach and detach: two parses at once lose each other's
    // strikethrough and the like. Parses are serialised; walking the finished tree is not.
    static std::mutex parse_lock;
    std::lock_guard guard(parse_lock);
    const TableGuard::Scope tables;
    // Invalid UTF-8 is replaced while parsing, so a node's text can differ from the source bytes
    // it came from. The parser is declared after the lock and so is freed before the lock is
    // released, on an early return too.
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new_with_mem(
        CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8,
        ParseArena::allocator()));
    if (!parser)
        return nullptr;
    for (cmark_syntax_extension* e : {table, strike, tasks, autolink})
        if (e)
            cmark_parser_attach_syntax_extension(parser.get(), e);
    cmark_parser_feed(parser.get(), text.data(), text.size());
    NodePtr root(cmark_parser_finish(parser.get()));
    parser.reset();
    return root;
}

// The view points into the node's own memory, so it must be copied if it is to outlive the tree.
std::string_view literal(cmark_node* n) {
    const char* s = cmark_node_get_literal(n);
    return s ? std::string_view(s) : std::string_view();
}

std::pair<std::size_t, std::size_t> lines_of(cmark_node* n) {
    const int start = cmark_node_get_start_line(n);
    const int end = cmark_node_get_end_line(n);
    const std::size_t first = start > 0 ? std::size_t(start - 1) : 0;
    return {first, end > 0 ? std::max<std::size_t>(std::size_t(end - 1), first) : first};
}

std::vector<cmark_node*> children(cmark_node* n) {
    std::vector<cmark_node*> out;
    for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c))
        out.push_back(c);
    return out;
}

bool is_text_like(cmark_node* n) {
    cmark_node_type t = cmark_node_get_type(n);
    return t == CMARK_NODE_TEXT || t == CMARK_NODE_SOFTBREAK;
}

std::string flat_text(cmark_node* n, char line_break, bool block_lines) {
    std::string out;
    cmark_iter* it = cmark_iter_new(n);
    if (!it)
        return out;
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        cmark_node* c = cmark_iter_get_node(it);
        cmark_node_type t = cmark_node_get_type(c);
        if (ev == CMARK_EVENT_ENTER) {
            if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE || t == CMARK_NODE_HTML_INLINE ||
                t == CMARK_NODE_CODE_BLOCK || t == CMARK_NODE_HTML_BLOCK)
                out += literal(c);
            else if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK)
                out += line_break;
        }
        // Leaf nodes get no exit event, so a block without children ends its line on entry. The
        // check for a line break already there keeps nested blocks from adding more: a quote of
        // the paragraphs a and b gives "a\nb\n".
        if (block_lines && is_block(c) && (ev == CMARK_EVENT_EXIT || !cmark_node_first_child(c)) &&
            !out.empty() && out.back() != '\n')
            out += '\n';
    }
    cmark_iter_free(it);
    return out;
}

void plain_text(cmark_node* n, std::string& out) {
    out += flat_text(n, ' ', false);
}

bool parse_kept_to_region(cmark_node* root, std::size_t lead, std::size_t limit,
                          bool starts_at_limit) {
    for (cmark_node* child = cmark_node_first_child(root); child; child = cmark_node_next(child)) {
        const auto [first, last] = lines_of(child);
        if ((first < lead && last >= lead) || (first < limit && last >= limit))
            return false;
        if (first == limit)
            starts_at_limit = true;
    }
    return starts_at_limit;
}

} // namespace kiv::markdown::render
