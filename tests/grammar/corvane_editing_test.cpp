// Block headers and literal positions for the Newline command on Corvane text.

#include <gtest/gtest.h>

#include <string>

#include "corvane_editing.h"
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

} // namespace
} // namespace kiv::syntax
