// Toy grammars for the generator: a declared conflict resolved at run time (GLR with
// dynamic precedence), and static precedence, associativity, keywords and inlining.

#include <gtest/gtest.h>

#include <string>

#include "grammar/tree_text.h"

extern "C" {
// The surrounding extern "C" block turns off C++ name mangling, so these two symbols link only
// against definitions that also have C linkage.
const TSLanguage* tree_sitter_glr_toy(void);
const TSLanguage* tree_sitter_arith_toy(void);
}

namespace kiv::grammar_test {
namespace {

// One input and the full S-expression expected for it. The comparison is on exact text, so field
// names, spacing and nesting must all match what the tree prints.
struct Case {
    const char* source;
    const char* tree;
};

// The first case can be read as a product or as a declaration of b with type a, and the
// declaration wins. A second star rules the declaration out, so "a * b * c;" becomes the
// left-nested product (a * b) * c. Inside call parentheses only the product is expected, and the
// last case checks that one statement's choice does not affect the next.
TEST(GlrToy, AmbiguityIsResolvedByDynamicPrecedence) {
    const Case cases[] = {
        // Both readings parse; the declaration carries the higher dynamic precedence.
        {"a * b;", "(source (declaration type: (type (identifier)) name: (identifier)))"},
        // Only the product reading survives.
        {"a * b * c;",
         "(source (expression_statement (product left: (product left: (identifier) right: "
         "(identifier)) right: (identifier))))"},
        {"a;", "(source (expression_statement (identifier)))"},
        {"f(a * b); # x",
         "(source (expression_statement (call function: (identifier) (argument (product left: "
         "(identifier) right: (identifier))))) (comment))"},
        {"a * b; c * d * e;",
         "(source (declaration type: (type (identifier)) name: (identifier)) "
         "(expression_statement (product left: (product left: (identifier) right: "
         "(identifier)) right: (identifier))))"},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what ties a failure to
        // its input.
        SCOPED_TRACE(c.source);
        EXPECT_EQ(sexp(tree_sitter_glr_toy(), c.source), c.tree);
    }
}

TEST(GlrToy, ErrorsAreStillReported) {
    // The first input lacks a right operand and the second lacks an operator. The blank input must
    // parse without error, which means a source with no statements is accepted.
    EXPECT_TRUE(has_error(tree_sitter_glr_toy(), "a * ;"));
    EXPECT_TRUE(has_error(tree_sitter_glr_toy(), "a b;"));
    EXPECT_FALSE(has_error(tree_sitter_glr_toy(), "  \n"));
}

// Grouping shows only as nesting, since parentheses leave no node of their own. The first case
// reads as (1 + (2 * 3)) - 4, while ** groups to the right as 2 ** (3 ** 4), and unary minus binds
// tighter than *.
TEST(ArithToy, PrecedenceAndAssociativity) {
    const Case cases[] = {
        {"1 + 2 * 3 - 4;",
         "(program (binary left: (binary left: (number) right: (binary left: (number) right: "
         "(number))) right: (number)))"},
        {"2 ** 3 ** 4;",
         "(program (binary left: (number) right: (binary left: (number) right: (number))))"},
        {"-a * b;", "(program (binary left: (unary (name)) right: (name)))"},
        {"(1+2)*3;",
         "(program (binary left: (binary left: (number) right: (number)) right: (number)))"},
        // The dangling else binds to the nearest conditional.
        {"if a then if b then c else d;",
         "(program (conditional (name) (conditional (name) (name) (name))))"},
        {"if a then b else c + 1;",
         "(program (conditional (name) (name) (binary left: (name) right: (number))))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(sexp(tree_sitter_arith_toy(), c.source), c.tree);
    }
}

TEST(ArithToy, KeywordsOnlyWhereTheGrammarWantsThem) {
    // Words that merely start with a keyword stay names; Unicode letters make names.
    EXPECT_EQ(sexp(tree_sitter_arith_toy(), "ifx + thenx;"),
              "(program (binary left: (name) right: (name)))");
    // The two escaped bytes are the UTF-8 form of é. The hex escape ends at "l" because that is
    // not a hex digit.
    EXPECT_EQ(sexp(tree_sitter_arith_toy(), "\xc3\xa9lan + 1;"),
              "(program (binary left: (name) right: (number)))");
    // Here "if" stands alone as a whole word, so it is not taken as a name and the sum has no left
    // operand.
    EXPECT_TRUE(has_error(tree_sitter_arith_toy(), "if + 1;"));
}

// The S-expression leaves out anonymous tokens such as "-", so this test has to go to the tree
// itself to check their field.
TEST(ArithToy, FieldsOnAnonymousTokens) {
    TSParser* parser = ts_parser_new();
    ASSERT_TRUE(ts_parser_set_language(parser, tree_sitter_arith_toy()));
    std::string src = "a - b;";
    TSTree* tree = ts_parser_parse_string(parser, nullptr, src.data(), src.size());
    TSNode binary = ts_node_named_child(ts_tree_root_node(tree), 0);
    // The field name is passed with an explicit length, and 8 is the length of "operator"; change
    // both together.
    TSNode op = ts_node_child_by_field_name(binary, "operator", 8);
    ASSERT_FALSE(ts_node_is_null(op));
    // The type of an anonymous token is its literal text.
    EXPECT_STREQ(ts_node_type(op), "-");
    ts_tree_delete(tree);
    ts_parser_delete(parser);
}

} // namespace
} // namespace kiv::grammar_test
