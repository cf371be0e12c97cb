// Helpers shared by the syntax tests: fixtures and fully parsed documents.
#pragma once

#include "syntax/cache.h"
#include "syntax/highlighter.h"

#include <fstream>
#include <sstream>
#include <string>

namespace kiv::syntax::testing {

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KIV_FIXTURES_DIR) + "/syntax/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parses until settled and highlights injections too.
inline void settle(highlighter::Highlighter& h, Document& document) {
    while (!h.update(document)) {
    }
    while (h.continue_injections()) {
    }
}

// A document parsed to completion by a blocking highlighter.
struct Highlighted {
    StringDocument document;
    highlighter::Highlighter highlighter;

    Highlighted(LanguageId id, std::string text)
        : document(std::move(text)), highlighter(highlighter::Highlighter::new_blocking(id)) {
        settle(highlighter, document);
    }
    std::vector<highlighter::HighlightSpan> all() const {
        return highlighter.highlights({0, document.length()}, document);
    }
    // The key of the span covering the `nth` occurrence of `needle`.
    std::string key_at(std::string_view needle, int nth = 0) const {
        std::size_t at = document.text().find(needle);
        for (int i = 0; i < nth && at != std::string::npos; ++i)
            at = document.text().find(needle, at + 1);
        if (at == std::string::npos)
            return "<missing text>";
        for (const auto& s : all())
            if (s.range.start <= at && at + needle.size() <= s.range.end)
                return std::string(s.key);
        return "<none>";
    }
};

} // namespace kiv::syntax::testing

namespace kiv::syntax::testing {

// The s-expression of a tree, for comparing incremental results with full parses.
inline std::string tree_string(const TSTree* tree) {
    if (!tree)
        return "<no tree>";
    char* s = ts_node_string(ts_tree_root_node(tree));
    std::string out(s);
    free(s);
    return out;
}

// The s-expression of a from-scratch parse of a text.
inline std::string full_parse_string(LanguageId id, const std::string& text) {
    GrammarRef g = cache::grammar(id);
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, g->language);
    TSTree* tree =
        ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
    std::string out = tree_string(tree);
    ts_tree_delete(tree);
    ts_parser_delete(parser);
    return out;
}

// A Rust text of at least `bytes` bytes made of numbered functions.
inline std::string rust_source(std::size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i)
        out += "fn f" + std::to_string(i) + "(a: u32) -> u32 {\n    let s = \"x\\n\";\n    a * " +
               std::to_string(i) + " + s.len() as u32\n}\n\n";
    return out;
}

} // namespace kiv::syntax::testing
