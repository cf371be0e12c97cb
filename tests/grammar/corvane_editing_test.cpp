// Block headers and literal positions for the Newline command on Corvane text.

#include <gtest/gtest.h>

#include <string>

#include "syntax/corvane.h"
#include "tree_sitter/tree-sitter-corvane.h"

namespace kiv::syntax {
namespace {

TEST(CorvaneBlockHeader, Lines) {
    struct Case {
        const char* line;
        bool header;
    } cases[] = {
        {"def greet(name)", true},
        {"if x", true},
        {"else", true},
        {"elsif y;", true},
        {"def f; end", false},
        {"if ok then go end", false},
        {"end", false},
        {"def append", true},
        {"x = send", false},
        {"class Foo", true},
        {"class foo", false},
        {"class", false},
        {"class \xc3\x9c"
         "ber",
         true},
        {"module Util", true},
        {"enum Color", true},
        {"enum 1", false},
        {"private def tidy", true},
        {"export def run", true},
        {"private def tidy; end", false},
        {"public attr", false},
        {"private", false},
        {"export class Foo", false},
        {"if(x)", true},
        {"defx", false},
        {"  def f", false},
        {"while i < 3;;", true},
        {"begin  ", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(corvane_block_header(c.line), c.header);
    }
}

class CorvaneLiteralBefore : public ::testing::Test {
protected:
    void parse(const std::string& text) {
        text_ = text;
        parser_ = ts_parser_new();
        ts_parser_set_language(parser_, tree_sitter_corvane());
        tree_ = ts_parser_parse_string(parser_, nullptr, text_.data(), text_.size());
    }
    bool at(const std::string& marker, int delta = 0) {
        return corvane_literal_before(tree_, static_cast<uint32_t>(text_.find(marker) + delta));
    }
    void TearDown() override {
        if (tree_)
            ts_tree_delete(tree_);
        if (parser_)
            ts_parser_delete(parser_);
    }
    std::string text_;
    TSParser* parser_ = nullptr;
    TSTree* tree_ = nullptr;
};

TEST_F(CorvaneLiteralBefore, Strings) {
    parse("x = \"abc #{y} def\"; z = 1");
    EXPECT_TRUE(at("abc", 0));    // right after the opening quote
    EXPECT_TRUE(at("abc", 2));    // inside the content
    EXPECT_FALSE(at("y}", 1));    // code inside the interpolation
    EXPECT_TRUE(at("} def", 1));  // after the interpolation, before the closing quote
    EXPECT_FALSE(at("\"; z", 1)); // right after the closing quote
    EXPECT_FALSE(at("z = 1", 2));
    EXPECT_FALSE(corvane_literal_before(tree_, 0));
}

TEST_F(CorvaneLiteralBefore, RegexAndSymbols) {
    parse("r = /ab+c/; s = :\"q r\"");
    EXPECT_TRUE(at("b+c", 1));
    EXPECT_TRUE(at("q r", 1));
    EXPECT_FALSE(at("; s", 1));
}

// The lines the Newline cases press Return after.
TEST(CorvaneBlockHeader, NewlineCaseLines) {
    EXPECT_TRUE(corvane_block_header("if ready"));
    EXPECT_TRUE(corvane_block_header("def fee(amount: int) -> int"));
    EXPECT_FALSE(corvane_block_header("items.each do"));
    EXPECT_FALSE(corvane_block_header("unless = true"));
    EXPECT_FALSE(corvane_block_header("score = 9 // 2"));
    EXPECT_TRUE(corvane_block_header("if score // 2 > 0"));
    EXPECT_TRUE(corvane_block_header("if ready # note"));
}

TEST_F(CorvaneLiteralBefore, LineInsideAMultilineString) {
    parse("message = \"\nif ready\n\"");
    EXPECT_TRUE(at("if ready", 8)); // Return after "if ready" inside the string
}

// The line-break decision, from the tree and from the lexical scan alike: whether the caret
// (at "|") stands in a literal, and how many bytes of its line decide the indentation.
TEST_F(CorvaneLiteralBefore, BreakDecisionByTreeAndByScan) {
    struct Case {
        const char* text;
        bool plain;
        std::size_t cut; // bytes of the caret's line before the caret that count
    } cases[] = {
        {"if x # note|", false, 5},
        {"y = 1\nif ok # c|\nend", false, 6},
        {"def f(x)|", false, 8},
        {"x = \"ab|c\"", true, 7},
        {"x = \"a{|}\"", true, 7},
        {"s = \"#{if x|}\"", false, 11},
        {"x = /ab| c/", true, 7},
        {"x = a / b|", false, 9},
        {"message = \"\nif ready|\n\"", true, 8},
        {"s = \"abc\nif\" + x|", true, 7},
        {"s = 'it\\'s|'", true, 10},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        std::size_t caret = text.find('|');
        text.erase(caret, 1);
        SCOPED_TRACE(text);
        std::size_t line_start = text.rfind('\n', caret == 0 ? 0 : caret - 1);
        line_start = line_start == std::string::npos || caret == 0 ? 0 : line_start + 1;
        std::string before = text.substr(line_start, caret - line_start);
        parse(text);
        auto by_tree = corvane_break_with_tree(tree_, caret, line_start, before);
        EXPECT_EQ(by_tree.plain, c.plain);
        if (!c.plain) {
            EXPECT_EQ(by_tree.cut, c.cut);
        }
        auto by_scan = corvane_break_by_scan(text, caret, line_start, before);
        EXPECT_EQ(by_scan.plain, c.plain);
        if (!c.plain) {
            EXPECT_EQ(by_scan.cut, c.cut);
        }
        ts_tree_delete(tree_);
        ts_parser_delete(parser_);
        tree_ = nullptr;
        parser_ = nullptr;
    }
}

// A regular expression that is never closed, and a "/" at the end of the text, are operators.
TEST(CorvaneBreakScan, UnclosedRegexIsAnOperator) {
    EXPECT_FALSE(corvane_break_by_scan("if a /b", 7, 0, "if a /b").plain);
    EXPECT_FALSE(corvane_break_by_scan("x = /", 5, 0, "x = /").plain);
    EXPECT_FALSE(corvane_break_by_scan("x = /a\nif b", 11, 7, "if b").plain);
}

} // namespace
} // namespace kiv::syntax
