/*
 * Checks the breadcrumb that names the symbols around a place in source code, from the outermost
 * to the innermost. The crumb helper parses a text to completion, finds a marker in it and passes
 * the syntax tree, the text and the marker's offset to symbol_path. One table covers the
 * languages, and two further tests call the symbols functions directly for offsets past the end
 * and for node lookups. The tree and the text belong together: nodes hold byte offsets, and names
 * are read from the text at those offsets.
 */
#include "syntax_support.h"

#include "syntax/symbols.h"

#include <gtest/gtest.h>

using namespace kiv::syntax;
using namespace kiv::syntax::testing;

namespace {

// The breadcrumb at the first occurrence of `marker` in `text`.
std::optional<std::string> crumb(LanguageId id, const std::string& text, std::string_view marker) {
    // Owns the tree that symbol_path walks, so it has to live until the breadcrumb has been built.
    Highlighted h(id, text);
    std::size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    // Start and end are the same, so the query is for a point and not for a selection.
    return symbols::symbol_path(ts_tree_root_node(h.highlighter.tree()), text, id, at, at);
}

} // namespace

// Labels follow each language's own form: Rust and Python keep the keyword, C functions and Java
// methods get "()", and a Go method shows no receiver. A module directly inside one of the same
// name appears once, so "mod a" in "mod a" gives a single "mod a". A PHP namespace without braces
// covers the code after it, while one with braces ends at its closing brace.
TEST(Symbols, breadcrumbs_by_language) {
    struct Case {
        LanguageId id;
        const char* text;
        // The first occurrence counts, so the marker must not appear earlier in the text than the
        // place that is meant.
        const char* marker;
        // Levels are joined by U+203A with a space on both sides. nullopt means that nothing there
        // has a name to show: a blank line between functions, a JavaScript constant that holds no
        // function, or a Markdown heading without text.
        std::optional<std::string> expected;
    } cases[] = {
        {LanguageId::Rust, "impl Display for Span {\n    fn fmt(&self) -> u8 { MARK }\n}\n", "MARK",
         "impl Display for Span \u203A fn fmt"},
        {LanguageId::Rust, "impl<T> Stack<T> {\n    fn push(&mut self) { MARK }\n}\n", "MARK",
         "impl Stack<T> \u203A fn push"},
        {LanguageId::Rust, "mod a {\n    mod a {\n        fn f() { MARK }\n    }\n}\n", "MARK",
         "mod a \u203A fn f"},
        {LanguageId::Rust, "struct S { x: u8 }\nconst C: u8 = 1;\n", "x:", "struct S"},
        {LanguageId::Rust, "fn a() {}\n\nfn b() {}\n", "\n\n", std::nullopt},
        {LanguageId::Go, "package p\ntype T struct { x int }\nfunc (t T) M() { MARK() }\n", "MARK",
         "func M"},
        {LanguageId::Go, "package p\ntype T struct { x int }\n", "x int", "type T"},
        {LanguageId::Ruby,
         "module Billing\n  class Invoice\n    def total\n      MARK\n    end\n  end\nend\n",
         "MARK", "module Billing \u203A class Invoice \u203A def total"},
        {LanguageId::Ruby, "class A\n  def self.build\n    MARK\n  end\nend\n", "MARK",
         "class A \u203A def self.build"},
        {LanguageId::Python, "class Parser:\n    def parse(self):\n        return MARK\n", "MARK",
         "class Parser \u203A def parse"},
        {LanguageId::JavaScript, "const handler = () => { MARK; };\n", "MARK", "handler"},
        {LanguageId::JavaScript, "const count = 1 + MARK;\n", "MARK", std::nullopt},
        {LanguageId::JavaScript, "class A { run() { MARK; } }\n", "MARK", "class A \u203A run()"},
        {LanguageId::TypeScript, "interface Shape { area: number }\n", "area", "interface Shape"},
        {LanguageId::TypeScript, "type Id = string | number;\n", "number", "type Id"},
        {LanguageId::C, "char *dup(const char *s) { return MARK; }\n", "MARK", "dup()"},
        {LanguageId::C, "struct point { int x; };\n", "int x", "struct point"},
        {LanguageId::Cpp, "void Stack::push(int v) { MARK; }\n", "MARK", "Stack::push()"},
        {LanguageId::Cpp, "namespace app { class Stack { int n; }; }\n", "int n",
         "namespace app \u203A class Stack"},
        {LanguageId::Php,
         "<?php\nnamespace App;\nclass User {\n    function save() { MARK(); }\n}\n", "MARK",
         "namespace App \u203A class User \u203A save()"},
        {LanguageId::Php,
         "<?php\nnamespace App {\nclass User {\n    function save() { MARK(); }\n}\n}\n", "MARK",
         "namespace App \u203A class User \u203A save()"},
        {LanguageId::Php,
         "<?php\nnamespace App { }\nclass User {\n    function save() { MARK(); }\n}\n", "MARK",
         "class User \u203A save()"},
        {LanguageId::Markdown, "## Install ##\n\nRun MARK here.\n", "MARK", "Install"},
        {LanguageId::Markdown, "# Guide\n\n## Setup\n\nMARK\n", "MARK", "Guide \u203A Setup"},
        {LanguageId::Markdown, "##\n\nMARK\n", "MARK", std::nullopt},
        {LanguageId::Java, "class Greeter {\n  String greet() { return MARK; }\n}\n", "MARK",
         "class Greeter \u203A greet()"},
        {LanguageId::Java, "class G {\n  G() { MARK(); }\n}\n", "MARK", "class G \u203A G()"},
        {LanguageId::Swift, "class Greeter {\n  func greet() { MARK() }\n}\n", "MARK",
         "Greeter \u203A func greet"},
        // A requirement inside a protocol is its own node kind, not a function declaration.
        {LanguageId::Swift, "protocol Shape {\n  func area() -> Int\n}\n", "area",
         "protocol Shape"},
        {LanguageId::Sql, "CREATE TABLE users (id INT);\n", "id INT", "table users"},
        {LanguageId::Bash, "greet() {\n  echo MARK\n}\n", "MARK", "greet"},
    };
    for (const Case& c : cases) {
        // Many rows share a language or a marker, so the trace carries the language and the whole
        // text to tell which row failed.
        SCOPED_TRACE(std::string(variant_name(c.id)) + ": " + c.text);
        EXPECT_EQ(crumb(c.id, c.text, c.marker), c.expected);
    }
}

TEST(Symbols, offsets_beyond_the_end_are_clamped) {
    std::string text = "fn f() {\n    let x = 1;\n}";
    Highlighted h(LanguageId::Rust, text);
    TSNode root = ts_tree_root_node(h.highlighter.tree());
    // The text has 25 bytes, so the start at 23 is the line break before the closing brace, still
    // inside the function. Only the end lies outside and needs clamping.
    EXPECT_EQ(symbols::symbol_path(root, text, LanguageId::Rust, text.size() - 2, 10'000), "fn f");
    // With both offsets past the text the place is its very end, behind the closing brace, where
    // no function encloses it.
    EXPECT_EQ(symbols::symbol_path(root, text, LanguageId::Rust, 10'000, 20'000), std::nullopt);
}

TEST(Symbols, field_and_first_child_helpers) {
    std::string text = "fn   spaced  () {}";
    Highlighted h(LanguageId::Rust, text);
    // The root's first named child is the whole function item, and the lookups below start from
    // it.
    TSNode item = ts_node_named_child(ts_tree_root_node(h.highlighter.tree()), 0);
    // The spaces around the name are not part of its node, so they don't show up in the result.
    EXPECT_EQ(symbols::field(item, "name", text), "spaced");
    EXPECT_EQ(symbols::field(item, "nothing", text), std::nullopt);
    // The keyword is an anonymous token in the tree, so this search has to look at unnamed
    // children too.
    auto fn = symbols::first_child_of_kind(item, "fn");
    ASSERT_TRUE(fn);
    EXPECT_EQ(ts_node_start_byte(*fn), 0u);
    EXPECT_FALSE(symbols::first_child_of_kind(item, "struct"));
    // Text that is not UTF-8 gives no name.
    std::string bad = text;
    // Offset 5 is the first byte of the name, after "fn" and three spaces. The tree still comes
    // from the good text, so its offsets now select a byte that can't occur in UTF-8.
    bad[5] = '\xff';
    EXPECT_EQ(symbols::field(item, "name", bad), std::nullopt);
}
