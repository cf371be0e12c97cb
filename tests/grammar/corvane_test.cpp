// The Corvane language: the language record, the reference trees, the scanner's decisions
// and incremental reparsing.

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/tree_text.h"
#include "tree_sitter/tree-sitter-corvane.h"

namespace kiv::grammar_test {
namespace {

const TSLanguage* corvane() {
    return tree_sitter_corvane();
}

TEST(CorvaneLanguage, Record) {
    const TSLanguage* l = corvane();
    EXPECT_EQ(ts_language_abi_version(l), 15u);
    EXPECT_STREQ(ts_language_name(l), "corvane");
    const TSLanguageMetadata* m = ts_language_metadata(l);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->major_version, 0);
    EXPECT_EQ(m->minor_version, 80);
    EXPECT_EQ(m->patch_version, 0);
    EXPECT_EQ(ts_language_field_count(l), 21u);
}

struct Reference {
    std::string source;
    std::string tree;
};

std::vector<Reference> references() {
    std::istringstream in(
        read_file(std::string(KIV_FIXTURES_DIR) + "/grammar/corvane/reference_trees.tsv"));
    std::vector<Reference> out;
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        if (tab != std::string::npos)
            out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

TEST(CorvaneGrammar, ReferenceTrees) {
    auto refs = references();
    ASSERT_EQ(refs.size(), 43u);
    int matched = 0;
    for (const auto& r : refs) {
        SCOPED_TRACE(r.source);
        std::string got = sexp(corvane(), r.source);
        EXPECT_EQ(got, r.tree);
        if (got == r.tree)
            ++matched;
    }
    RecordProperty("matched", matched);
}

std::string highlight_query() {
    return read_file(std::string(KIV_SOURCE_DIR) + "/grammars/corvane/queries/highlights.scm");
}

TEST(CorvaneHighlights, QueryCompiles) {
    std::string q = highlight_query();
    ASSERT_FALSE(q.empty());
    uint32_t offset = 0;
    TSQueryError error = TSQueryErrorNone;
    TSQuery* query = ts_query_new(corvane(), q.data(), q.size(), &offset, &error);
    EXPECT_EQ(error, TSQueryErrorNone) << "at offset " << offset << ": " << q.substr(offset, 60);
    if (query)
        ts_query_delete(query);
}

// The capture that wins for the node covering [start, end) of `needle`: the last pattern,
// evaluating only the text predicates this query uses (#eq?, #match?, #any-of?).
std::string capture_of(const std::string& src, const std::string& needle, size_t nth = 0) {
    std::string q = highlight_query();
    uint32_t offset = 0;
    TSQueryError error;
    TSQuery* query = ts_query_new(corvane(), q.data(), q.size(), &offset, &error);
    if (!query)
        return "<query error>";
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, corvane());
    TSTree* tree = ts_parser_parse_string(parser, nullptr, src.data(), src.size());
    size_t at = src.find(needle);
    for (size_t i = 0; i < nth && at != std::string::npos; ++i)
        at = src.find(needle, at + 1);
    uint32_t start = static_cast<uint32_t>(at), end = static_cast<uint32_t>(at + needle.size());
    TSQueryCursor* cursor = ts_query_cursor_new();
    ts_query_cursor_exec(cursor, query, ts_tree_root_node(tree));
    TSQueryMatch match;
    std::string best;
    int best_pattern = -1;
    auto text = [&](TSNode n) {
        return src.substr(ts_node_start_byte(n), ts_node_end_byte(n) - ts_node_start_byte(n));
    };
    while (ts_query_cursor_next_match(cursor, &match)) {
        // Predicates.
        uint32_t steps = 0;
        const TSQueryPredicateStep* p =
            ts_query_predicates_for_pattern(query, match.pattern_index, &steps);
        bool ok = true;
        for (uint32_t i = 0; i < steps && ok;) {
            uint32_t len;
            std::string op = ts_query_string_value_for_id(query, p[i].value_id, &len);
            uint32_t cap = p[i + 1].value_id;
            std::vector<std::string> args;
            uint32_t j = i + 2;
            for (; p[j].type != TSQueryPredicateStepTypeDone; ++j)
                args.push_back(ts_query_string_value_for_id(query, p[j].value_id, &len));
            for (uint16_t c = 0; c < match.capture_count; ++c) {
                if (match.captures[c].index != cap)
                    continue;
                std::string t = text(match.captures[c].node);
                if (op == "eq?")
                    ok = ok && t == args[0];
                if (op == "any-of?") {
                    bool any = false;
                    for (const auto& a : args)
                        any = any || a == t;
                    ok = ok && any;
                }
                if (op == "match?")
                    ok = ok && std::regex_search(t, std::regex(args[0]));
            }
            i = j + 1;
        }
        if (!ok)
            continue;
        for (uint16_t c = 0; c < match.capture_count; ++c) {
            TSNode n = match.captures[c].node;
            if (ts_node_start_byte(n) == start && ts_node_end_byte(n) == end &&
                static_cast<int>(match.pattern_index) >= best_pattern) {
                uint32_t len;
                best = ts_query_capture_name_for_id(query, match.captures[c].index, &len);
                best_pattern = match.pattern_index;
            }
        }
    }
    ts_query_cursor_delete(cursor);
    ts_tree_delete(tree);
    ts_parser_delete(parser);
    ts_query_delete(query);
    return best;
}

TEST(CorvaneHighlights, LaterRulesWin) {
    struct Case {
        const char *source, *needle;
        size_t nth;
        const char* capture;
    } cases[] = {
        {"def empty? -> bool; true; end", "empty", 0, "function.method"},
        {"def empty? -> bool; true; end", "?", 0, "function.method"},
        {"x.empty?", "empty", 0, "function.method"},
        {"y = x.as(int)", "int", 0, "type.builtin"},
        {"y = x.as(thing)", "thing", 0, "variable"},
        {"v = JSON.parse_as(s, int?)", "int", 0, "type.builtin"},
        {"v = JSON.parse_as(s, int?)", "?", 0, "operator"},
        {"def f(count: int); count; end", "count", 0, "variable.parameter"},
        {"m = Math", "Math", 0, "module.builtin"},
        {"m = Mathx", "Mathx", 0, "type"},
        {"puts 1", "puts", 0, "function.builtin"},
        {"type Entry = { id: string }", "Entry", 0, "type.definition"},
        {"# note", "# note", 0, "comment"},
        {"s = \"a#{b}c\"", "#{", 0, "punctuation.special"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " / " + c.needle);
        EXPECT_EQ(capture_of(c.source, c.needle, c.nth), c.capture);
    }
}

} // namespace
} // namespace kiv::grammar_test
