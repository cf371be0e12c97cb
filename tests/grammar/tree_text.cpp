/*
 * Parses source text with a given tree-sitter language and reduces the tree to something a test
 * can compare: an S-expression, a line-by-line outline or an error flag. Each of these builds a
 * new parser and tree through the same helper and works from the root node while the owning struct
 * is in scope, because nodes and cursors point into the tree. The file reader stands apart and
 * involves no parsing.
 */
#include "grammar/tree_text.h"

#include <fstream>
#include <memory>
#include <sstream>

namespace kiv::grammar_test {
namespace {

// Owns both handles and tolerates either being null, so a parse that stops halfway still cleans
// up. Pass it by reference, since a copy would delete the same pointers twice.
struct Parsed {
    TSParser* parser = nullptr;
    TSTree* tree = nullptr;
    ~Parsed() {
        if (tree)
            ts_tree_delete(tree);
        if (parser)
            ts_parser_delete(parser);
    }
};

bool parse(const TSLanguage* language, const std::string& source, Parsed& out) {
    out.parser = ts_parser_new();
    // This fails when the language was generated for an ABI version the linked library does not
    // support.
    if (!ts_parser_set_language(out.parser, language))
        return false;
    out.tree = ts_parser_parse_string(out.parser, nullptr, source.data(),
                                      static_cast<uint32_t>(source.size()));
    return out.tree != nullptr;
}

} // namespace

std::string sexp(const TSLanguage* language, const std::string& source) {
    Parsed p;
    if (!parse(language, source, p))
        return "";
    char* s = ts_node_string(ts_tree_root_node(p.tree));
    // The string is allocated with malloc for the caller, so it is copied before being freed.
    std::string result(s);
    free(s);
    return result;
}

std::string outline(const TSLanguage* language, const std::string& source) {
    Parsed p;
    if (!parse(language, source, p))
        return "";
    std::ostringstream out;
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(p.tree));
    int depth = 0;
    // Pre-order walk without recursion: print, go down if possible, otherwise move to the next
    // sibling.
    for (;;) {
        TSNode node = ts_tree_cursor_current_node(&cursor);
        const char* field = ts_tree_cursor_current_field_name(&cursor);
        // A trailing quote marks an anonymous node, and "-" stands for no field. In "a - b;" the
        // operator prints as "2 operator -' 2-3".
        out << depth << ' ' << (field ? field : "-") << ' ' << ts_node_type(node)
            << (ts_node_is_named(node) ? "" : "'") << ' ' << ts_node_start_byte(node) << '-'
            << ts_node_end_byte(node) << '\n';
        if (ts_tree_cursor_goto_first_child(&cursor)) {
            ++depth;
            continue;
        }
        // Climbs until some ancestor has a next sibling. When no parent is left, the walk is back
        // at the root and every node has been printed.
        while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
            if (!ts_tree_cursor_goto_parent(&cursor)) {
                ts_tree_cursor_delete(&cursor);
                return out.str();
            }
            --depth;
        }
    }
}

// A language that does not load counts as an error, so a check for clean input cannot pass by
// accident.
bool has_error(const TSLanguage* language, const std::string& source) {
    Parsed p;
    if (!parse(language, source, p))
        return true;
    return ts_node_has_error(ts_tree_root_node(p.tree));
}

// Binary mode keeps the bytes unchanged, so offsets match the file. A path that cannot be opened
// yields an empty string, like an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace kiv::grammar_test
