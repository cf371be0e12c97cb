/*
 * Checks syntax highlighting from three sides: whole documents through a Highlighter, tree-sitter
 * queries run straight on parsed trees, and hand-made captures passed to flatten. Text is parsed
 * to a tree, a query turns the tree into CaptureSpans that may nest or overlap, and flatten turns
 * those into sorted, disjoint HighlightSpans cut to the requested range. All offsets are byte
 * offsets and ranges exclude their end. The same trees also answer bracket matching and node
 * ancestry. Expected spans and offsets are written out by hand, except where two ways of getting
 * the same captures are compared with each other.
 */
#include "syntax_support.h"

#include <gtest/gtest.h>

using namespace kiv::syntax;
using namespace kiv::syntax::highlighter;
using kiv::syntax::testing::Highlighted;
using kiv::syntax::testing::read_fixture;

TEST(Highlight, every_language_colours_its_sample) {
    struct Case {
        const char* file;
        const char* needle;
        const char* key;
        // Tells key_at which occurrence of the needle is meant. Most rows leave it at 0; a row
        // passes 1 when the first hit is not the one to check, as with "class" in sample.py.
        int nth = 0;
    } cases[] = {
        {"sample.rs", "// A counter.", "comment"},
        {"sample.rs", "fn", "keyword"},
        {"sample.rs", "bump", "function"},
        {"sample.rs", "\\n", "string.escape"},
        {"sample.rs", "self", "variable.special"},
        {"sample.go", "func", "keyword"},
        {"sample.go", "Println", "function.method"},
        {"sample.go", "42", "number"},
        {"sample.rb", "module", "keyword"},
        {"sample.rb", ":tax", "string.special.symbol"},
        {"sample.py", "class", "keyword", 1},
        {"sample.py", "None", "constant.builtin"},
        {"sample.php", "function", "keyword"},
        {"sample.php", "\"Hello \"", "string"},
        {"sample.php", "html", "tag"},
        {"sample.js", "import", "keyword"},
        {"sample.js", "className", "attribute"},
        {"sample.js", "div", "tag"},
        {"sample.ts", "interface", "keyword"},
        {"sample.ts", "number", "type.builtin"},
        {"sample.ts", "this", "variable.special"},
        {"sample.tsx", "title", "attribute"},
        {"sample.tsx", "b", "tag", 1},
        {"sample.md", "Install", "title"},
        {"sample.md", "this", "emphasis.strong"},
        {"sample.md", "https://example.com", "link_uri"},
        {"sample.json", "\"name\"", "property"},
        {"sample.json", "null", "constant.builtin"},
        {"sample.json", "\\n", "string.escape"},
        {"sample.sql", "SELECT", "keyword"},
        {"sample.sql", "18", "number"},
        {"sample.sql", "TRUE", "constant.builtin"},
        {"sample.sql", "count", "function.call"},
        {"sample.toml", "[", "punctuation.bracket"},
        {"sample.toml", "\"kiv\"", "string"},
        {"sample.toml", "true", "boolean"},
        {"sample.yaml", "# config", "comment"},
        {"sample.yaml", "3", "number"},
        {"sample.sh", "if", "keyword"},
        {"sample.sh", "echo", "function"},
        {"sample.html", "<!-- page -->", "comment"},
        {"sample.html", "lang", "attribute"},
        {"sample.css", "@media", "keyword"},
        {"sample.css", "color", "property"},
        {"sample.c", "#include", "keyword"},
        {"sample.c", "/* dup */", "comment"},
        {"sample.cpp", "namespace", "keyword"},
        {"sample.cpp", "push", "function"},
        {"sample.cpp", "#include", "keyword"},
        {"sample.swift", "func", "keyword.function"},
        {"sample.swift", "Greeter", "type"},
        {"sample.java", "class", "keyword", 1},
        {"sample.java", "\"Hello \"", "string"},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a failure, so the trace has to say which row failed.
        SCOPED_TRACE(std::string(c.file) + ": " + c.needle);
        // The language comes from the file name, so a wrong extension mapping fails here as well
        // as a wrong query.
        Highlighted h(language_for_path(c.file), read_fixture(c.file));
        EXPECT_EQ(h.key_at(c.needle, c.nth), c.key);
    }
}

TEST(Highlight, spans_are_sorted_disjoint_and_inside_the_range) {
    Highlighted h(LanguageId::Rust, read_fixture("sample.rs"));
    std::size_t n = h.document.length();
    // The ranges are the whole file, a stretch that may begin and end inside tokens, the second
    // half, and an empty range. For {3, 3} the three checks below cannot all hold for a span, so
    // that query has to return none.
    for (Range r : {Range{0, n}, Range{5, 40}, Range{n / 2, n}, Range{3, 3}}) {
        auto spans = h.highlighter.highlights(r, h.document);
        // Starting from r.start makes the first comparison also prove that no span begins before
        // the range; after that it proves order and the absence of overlap.
        std::size_t last = r.start;
        for (const HighlightSpan& s : spans) {
            EXPECT_GE(s.range.start, last);
            EXPECT_LT(s.range.start, s.range.end);
            EXPECT_LE(s.range.end, r.end);
            last = s.range.end;
        }
    }
}

TEST(Highlight, a_range_inside_a_long_comment_starts_at_the_range) {
    Highlighted h(LanguageId::C, "/* a very long comment that goes on */ int x;");
    // The comment covers bytes 0 to 38, so 10..20 lies wholly inside it. Its node starts before
    // the range and ends after it, and the one span has to be clipped on both sides.
    auto spans = h.highlighter.highlights({10, 20}, h.document);
    // Stops the test on a wrong count, because the next line indexes the vector.
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], (HighlightSpan{{10, 20}, "comment"}));
}

// With no grammar there is nothing to wait for: the first update already returns true, and a
// caller that loops until then ends at once.
TEST(Highlight, plain_text_has_no_layer_and_is_settled_at_once) {
    StringDocument doc("just words");
    Highlighter h(LanguageId::PlainText);
    EXPECT_TRUE(h.update(doc));
    EXPECT_FALSE(h.has_layer());
    EXPECT_TRUE(h.is_settled());
    EXPECT_TRUE(h.highlights({0, doc.length()}, doc).empty());
}

TEST(Highlight, predicates_filter_captures) {
    // Rust: identifiers starting in upper case are constructors by a #match? predicate. (The
    // published all-caps constant pattern ends in a stray quote and never matches.)
    Highlighted h(LanguageId::Rust, "fn f() { let low = Some(x); }");
    EXPECT_EQ(h.key_at("Some"), "constructor");
    EXPECT_EQ(h.key_at("low"), "<none>");
}

// Every pattern but the let_declaration one matches any identifier, so the keys found on a word
// show exactly which predicates held for it. The regex backslash is escaped twice, once for C++
// and once for the query string, so the matcher receives \d. The is-not? local pattern filters
// nothing here, which is why "property" turns up in each expected list.
TEST(Highlight, host_evaluated_predicates) {
    // Each pattern captures Rust identifiers under its own key when its predicate holds.
    const char* query =
        "((identifier) @eq (#eq? @eq \"alpha\"))\n"
        "((identifier) @noteq (#not-eq? @noteq \"alpha\"))\n"
        "((identifier) @anyof (#any-of? @anyof \"beta\" \"gamma\"))\n"
        "((identifier) @notanyof (#not-any-of? @notanyof \"beta\" \"gamma\"))\n"
        "((identifier) @match (#match? @match \"^[[:upper:]]\\\\d\"))\n"
        "((identifier) @notmatch (#not-match? @notmatch \"a\"))\n"
        "(let_declaration pattern: (identifier) @same value: (identifier) @v "
        "(#eq? @same @v))\n"
        "((identifier) @offset (#offset! @offset 0 1 0 -1) (#eq? @offset \"delta\"))\n"
        "((identifier) @property (#is-not? local) (#set! priority 1))\n";
    std::string error;
    auto grammar =
        compile_query(LanguageId::Rust, grammar_language(LanguageId::Rust), query, &error);
    // A query that fails to compile yields a null grammar and puts the reason in error; going on
    // would dereference null.
    ASSERT_TRUE(grammar) << error;
    std::string text = "fn f() { alpha; beta; X1; let q = q; delta; }";
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, grammar->language);
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), text.size());
    std::vector<CaptureSpan> spans;
    collect_captures_text(*grammar, ts_tree_root_node(tree), {0, text.size()}, 0, text, 0, spans);
    // Collects the keys of captures that cover exactly the first occurrence of word at or after
    // from. The list is sorted, so the expectations do not depend on pattern order. A capture
    // moved by #offset! no longer has the word's extent and is left out, so it needs its own
    // check.
    auto keys_of = [&](std::string_view word, std::size_t from = 0) {
        std::size_t at = text.find(word, from);
        std::vector<std::string> keys;
        for (const CaptureSpan& s : spans)
            if (s.start == at && s.end == at + word.size())
                keys.emplace_back(s.key);
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    using V = std::vector<std::string>;
    // "alpha" passes #eq?, fails #not-eq?, is in neither any-of list, does not start in upper
    // case, and contains an "a", which rules out notmatch.
    EXPECT_EQ(keys_of("alpha"), (V{"eq", "notanyof", "property"}));
    EXPECT_EQ(keys_of("beta"), (V{"anyof", "noteq", "property"}));
    EXPECT_EQ(keys_of("X1"), (V{"match", "notanyof", "noteq", "notmatch", "property"}));
    // The search starts at the pattern side of "let q = q". @same sits on that identifier and
    // holds because both sides have equal text; the value side is captured as @v.
    EXPECT_EQ(keys_of("q", text.find("q =")),
              (V{"notanyof", "noteq", "notmatch", "property", "same"}));
    // #offset! moves the captured range one byte in from each end.
    std::size_t d = text.find("delta");
    // "delta" spans d to d + 5, so offsets of 1 and -1 give d + 1 to d + 4. The #eq? in that
    // pattern still compares the node's full text; tested on the shifted range it would see "elt"
    // and fail.
    bool shifted = std::any_of(spans.begin(), spans.end(), [&](const CaptureSpan& s) {
        return s.key == "offset" && s.start == d + 1 && s.end == d + 4;
    });
    EXPECT_TRUE(shifted);
    // Tree-sitter hands ownership of both the tree and the parser to the caller, and nothing here
    // wraps them.
    ts_tree_delete(tree);
    ts_parser_delete(parser);
}

TEST(Highlight, a_query_after_queries_of_other_documents_answers_as_the_first) {
    // The query cursor outlives each query; whatever ran before, a range gets the same spans.
    Highlighted rust(LanguageId::Rust, read_fixture("sample.rs"));
    Highlighted go(LanguageId::Go, read_fixture("sample.go"));
    std::size_t half = rust.document.length() / 2;
    // The reference answer. Between it and the repeat come a query on a Go document, one on the
    // other half of this file, and one on an empty range, each of which could leave a range or a
    // position behind in the cursor.
    auto first = rust.highlighter.highlights({0, half}, rust.document);
    // Two empty results would compare equal and prove nothing.
    ASSERT_FALSE(first.empty());
    (void)go.all();
    (void)rust.highlighter.highlights({half, rust.document.length()}, rust.document);
    (void)rust.highlighter.highlights({half / 2, half / 2}, rust.document);
    EXPECT_EQ(rust.highlighter.highlights({0, half}, rust.document), first);
    // The Go side is compared with a highlighter built afresh, since its own earlier result was
    // not kept.
    EXPECT_EQ(go.all(), Highlighted(LanguageId::Go, read_fixture("sample.go")).all());
}

// ---- flatten ----

namespace {
// Depth defaults to 0, the host document's layer; a row passes 1 for a capture from a layer nested
// in it.
CaptureSpan cap(std::string_view key, std::size_t s, std::size_t e, std::uint32_t order,
                std::uint8_t depth = 0) {
    return {key, s, e, order, depth};
}
} // namespace

// For captures with the same range the greater depth wins, and at equal depth the lower order
// wins. Depth is compared first: in the layer row, depth 1 with order 1 beats depth 0 with order
// 0.
TEST(Flatten, nesting_identical_ranges_and_merging) {
    struct Case {
        const char* name;
        // Order is a rank, not a position in this vector. The Corvane row passes ~0u for the first
        // capture and ~1u for the second; ~1u is the smaller number, so the later capture wins
        // under the same lowest-order rule.
        std::vector<CaptureSpan> spans;
        Range range;
        // In the overlap row "a" covers 0..5 and "b" 3..8: "b" takes over at 3 but is cut at 5,
        // and 5..8 gets no colour at all. In the gap row the range 2..8 trims "a" to 2..4 and "b"
        // to 6..8, and no span is made for 4..6.
        std::vector<HighlightSpan> expected;
    } cases[] = {
        {"escape inside string",
         {cap("string", 0, 10, 0), cap("string.escape", 4, 6, 1)},
         {0, 10},
         {{{0, 4}, "string"}, {{4, 6}, "string.escape"}, {{6, 10}, "string"}}},
        {"identical range: first capture wins",
         {cap("variable", 0, 3, 0), cap("type", 0, 3, 1)},
         {0, 3},
         {{{0, 3}, "variable"}}},
        {"identical range, Corvane order: later capture wins",
         {cap("variable", 0, 3, ~0u), cap("type", 0, 3, ~1u)},
         {0, 3},
         {{{0, 3}, "type"}}},
        {"deeper layer wins over the host",
         {cap("text.literal", 0, 8, 0, 0), cap("keyword", 0, 8, 1, 1)},
         {0, 8},
         {{{0, 8}, "keyword"}}},
        {"adjacent same keys merge, different keys do not",
         {cap("comment", 0, 2, 0), cap("comment", 2, 4, 1), cap("string", 4, 6, 2)},
         {0, 6},
         {{{0, 4}, "comment"}, {{4, 6}, "string"}}},
        {"partial overlap is cut at the parent's end",
         {cap("a", 0, 5, 0), cap("b", 3, 8, 1)},
         {0, 10},
         {{{0, 3}, "a"}, {{3, 5}, "b"}}},
        {"gaps stay uncoloured and pieces are clipped",
         {cap("a", 0, 4, 0), cap("b", 6, 12, 1)},
         {2, 8},
         {{{2, 4}, "a"}, {{6, 8}, "b"}}},
        {"captures out of order are put in order first",
         {cap("string.escape", 4, 6, 1), cap("string", 0, 10, 0)},
         {0, 10},
         {{{0, 4}, "string"}, {{4, 6}, "string.escape"}, {{6, 10}, "string"}}},
        {"identical ranges out of order: the lower order still wins",
         {cap("type", 0, 3, 1), cap("variable", 0, 3, 0)},
         {0, 3},
         {{{0, 3}, "variable"}}},
        {"enclosing capture resumes after a nested one",
         {cap("outer", 0, 10, 0), cap("inner", 2, 4, 1), cap("inner2", 6, 7, 2)},
         {0, 10},
         {{{0, 2}, "outer"},
          {{2, 4}, "inner"},
          {{4, 6}, "outer"},
          {{6, 7}, "inner2"},
          {{7, 10}, "outer"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flatten(c.spans, c.range), c.expected);
    }
}

// GoogleTest prints values through operator<<, so this is also the text a failed span comparison
// shows.
TEST(Flatten, debug_form) {
    std::ostringstream out;
    out << HighlightSpan{{0, 4}, "keyword"};
    EXPECT_EQ(out.str(), "HighlightSpan { range: 0..4, key: \"keyword\" }");
}

TEST(Flatten, an_undrawn_capture_does_not_split_its_parent) {
    // Markdown's fenced code: "none"/"local" style captures have no key, so nothing is added.
    Grammar g;
    EXPECT_TRUE(g.theme_keys.empty());
    Highlighted h(LanguageId::Rust, "fn f() { /* x */ }");
    auto spans = h.all();
    EXPECT_EQ(h.key_at("/* x */"), "comment");
    // A capture without a theme key must vanish before spans are built. If it came through as a
    // span with no key, it would cut the enclosing colour in pieces.
    for (const auto& s : spans)
        EXPECT_FALSE(s.key.empty());
}

// ---- brackets ----

TEST(Brackets, bracket_ranges_at) {
    //                 0123456789012345
    std::string text = "fn f(a: u8) {}\n";
    Highlighted h(LanguageId::Rust, text);
    struct Case {
        // A caret position between bytes. The bracket starting at it counts, and so does the one
        // ending at it, which is why 14 finds the "}" at 13..14. Offset 100 lies past the 15 bytes
        // of text and has to give no answer rather than read out of bounds.
        std::size_t offset;
        // The opening bracket comes first whichever of the two the caret touches.
        std::optional<std::pair<Range, Range>> expected;
    } cases[] = {
        {4, std::pair{Range{4, 5}, Range{10, 11}}},  // on "("
        {10, std::pair{Range{4, 5}, Range{10, 11}}}, // on ")"
        {11, std::pair{Range{4, 5}, Range{10, 11}}}, // right after ")"
        {1, std::nullopt},                           // between two letters
        {12, std::pair{Range{12, 13}, Range{13, 14}}},
        {14, std::pair{Range{12, 13}, Range{13, 14}}},
        {100, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(h.highlighter.bracket_ranges_at(c.offset, h.document), c.expected);
    }
}

TEST(Brackets, caret_at_the_end_of_a_document_ending_in_a_bracket_finds_the_pair) {
    Highlighted h(LanguageId::Json, "[1, 2]");
    // Offset 6 equals the document's length, so no character starts there; only the bracket ending
    // at 6 can match.
    auto pair = h.highlighter.bracket_ranges_at(6, h.document);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first, (Range{0, 1}));
    EXPECT_EQ(pair->second, (Range{5, 6}));
}

TEST(Brackets, nothing_without_a_tree_or_off_a_character_boundary) {
    StringDocument doc("(é)");
    Highlighter none(LanguageId::PlainText);
    (void)none.update(doc);
    // The text does hold a pair of parentheses, but brackets are found through the tree, not by
    // scanning characters.
    EXPECT_FALSE(none.bracket_ranges_at(0, doc));
    Highlighted h(LanguageId::Json, "[\"é\"]");
    // "[" is byte 0, the quote byte 1 and é bytes 2 and 3, so offset 3 splits the character.
    EXPECT_FALSE(h.highlighter.bracket_ranges_at(3, h.document)); // inside the two-byte é
}

// ---- ancestry ----

TEST(Ancestry, node_ancestry_lists_distinct_enclosing_nodes_innermost_first) {
    Highlighted h(LanguageId::Json, "{\"a\": [1]}");
    // The range is the number 1 in the array at 6..9. The object and the document node both span
    // 0..10, so without removing repeats the last range would be listed twice.
    auto ranges = h.highlighter.node_ancestry({7, 8});
    // Only a minimum is required: it keeps the indexing below valid and leaves open how many nodes
    // lie between the array and the root.
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(ranges.front(), (Range{7, 8}));
    EXPECT_EQ(ranges[1], (Range{6, 9}));
    EXPECT_EQ(ranges.back(), (Range{0, 10}));
    for (std::size_t i = 1; i < ranges.size(); ++i)
        EXPECT_NE(ranges[i], ranges[i - 1]);
    Highlighter none(LanguageId::PlainText);
    EXPECT_TRUE(none.node_ancestry({0, 1}).empty());
}

#ifdef NDEBUG
#include "syntax/invariant.h"

TEST(Invariant, a_broken_invariant_is_logged_and_skipped_in_release_builds) {
    // In a release build the caller gets false and skips the operation instead of aborting.
    EXPECT_FALSE(KIV_INVARIANT(false, "kiv::syntax::highlighter", "test invariant"));
    // The macro gives back its condition as a value, so a caller can guard an operation with it
    // directly.
    EXPECT_TRUE(KIV_INVARIANT(true, "kiv::syntax::highlighter", "test invariant"));
}
#endif

// The Swift scanner leaves the "!" of "try!" to the parser only when it tests the right bit of its
// 33-token suppressor mask; a 32-bit shift tested another token's bit instead.
TEST(Highlight, swift_try_bang_is_one_keyword) {
    Highlighted h(LanguageId::Swift, "func f() throws -> Int { 1 }\nlet x = try! f()\n");
    EXPECT_EQ(h.key_at("try!"), "keyword.exception");
    // The colour alone could be right over a damaged tree, so the whole tree is checked for error
    // nodes too. The highlighter keeps ownership of it, hence no delete here.
    const TSNode root = ts_tree_root_node(h.highlighter.tree());
    EXPECT_FALSE(ts_node_has_error(root));
}

namespace {

// The form of std::equal with both end iterators also compares lengths, so a missing or extra
// capture counts as a difference. Order and depth are compared as well as key and range, because
// flatten picks the winner by them.
bool same_captures(const std::vector<CaptureSpan>& a, const std::vector<CaptureSpan>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.key == y.key && x.start == y.start && x.end == y.end && x.order == y.order &&
               x.depth == y.depth;
    });
}

// The caller owns the returned tree and must delete it. A tree outlives its parser, so the parser
// can go here. The tree stores offsets and not the text, so queries on it need the same text
// passed in again.
TSTree* parse(LanguageId id, const std::string& text) {
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, grammar_language(id));
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), text.size());
    ts_parser_delete(parser);
    return tree;
}

} // namespace

TEST(Highlight, captures_run_by_root_child_equal_the_root_query) {
    struct Case {
        LanguageId id;
        const char* fixture;
    };
    const Case cases[] = {
        {LanguageId::Rust, "sample.rs"},   {LanguageId::C, "sample.c"},
        {LanguageId::Cpp, "sample.cpp"},   {LanguageId::Go, "sample.go"},
        {LanguageId::Python, "sample.py"}, {LanguageId::JavaScript, "sample.js"},
        {LanguageId::Tsx, "sample.tsx"},   {LanguageId::TypeScript, "sample.ts"},
        {LanguageId::Ruby, "sample.rb"},   {LanguageId::Java, "sample.java"},
        {LanguageId::Css, "sample.css"},   {LanguageId::Bash, "sample.sh"},
        {LanguageId::Toml, "sample.toml"}, {LanguageId::Yaml, "sample.yaml"},
        {LanguageId::Sql, "sample.sql"},   {LanguageId::Swift, "sample.swift"},
        {LanguageId::Php, "sample.php"},   {LanguageId::Html, "sample.html"},
        {LanguageId::Json, "sample.json"}, {LanguageId::Markdown, "sample.md"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // The sample, then a broken copy whose errors sit between the root's children.
        std::string sample = read_fixture(c.fixture);
        // With an empty sample both ways of querying would agree on nothing.
        ASSERT_FALSE(sample.empty());
        // The same query run on the root's children where the grammar allows it, and on the root.
        auto split =
            compile_query(c.id, grammar_language(c.id), highlight_query_text(c.id), nullptr);
        auto plain =
            compile_query(c.id, grammar_language(c.id), highlight_query_text(c.id), nullptr);
        ASSERT_TRUE(split && plain);
        // Clearing the flag forces the query onto the root. Both grammars come from the same query
        // text, so this is their only difference and any mismatch below comes from splitting by
        // child.
        plain->matches_within_root_children = false;
        // The second text adds unbalanced brackets and then repeats up to 200 bytes from the start
        // of the sample, so that parsing has to recover and valid code follows the damage.
        for (const std::string& text : {sample, sample + "\n)}]{ (\n" + sample.substr(0, 200)}) {
            TSTree* tree = parse(c.id, text);
            // The whole text comes first; the windows then start every 7 bytes and are 1 + at %
            // 300 bytes long, cut at the end of the text. For example at = 7 gives 7..15, and at =
            // 301 gives 301..303.
            std::vector<Range> ranges{{0, text.size()}};
            // Windows of a few lines starting anywhere, edges on and between children.
            for (std::size_t at = 0; at < text.size(); at += 7)
                ranges.push_back({at, std::min(text.size(), at + 1 + at % 300)});
            for (Range r : ranges) {
                std::vector<CaptureSpan> by_child, whole;
                collect_captures_text(*split, ts_tree_root_node(tree), r, 0, text, 0, by_child);
                collect_captures_text(*plain, ts_tree_root_node(tree), r, 0, text, 0, whole);
                // Formats each capture as key@start-end#order for the failure message, so the two
                // lists can be compared by eye.
                auto show = [](const std::vector<CaptureSpan>& v) {
                    std::string o;
                    for (const auto& x : v)
                        o += std::string(x.key) + "@" + std::to_string(x.start) + "-" +
                             std::to_string(x.end) + "#" + std::to_string(x.order) + " ";
                    return o;
                };
                ASSERT_TRUE(same_captures(by_child, whole)) << r.start << ".." << r.end << "\n"
                                                            << show(by_child) << "\n"
                                                            << show(whole);
            }
            ts_tree_delete(tree);
        }
    }
}

// Querying one root child at a time is faithful only if no match needs the root or two of its
// children. A leading wildcard may stand for the root, an anchored pair spans two siblings, and a
// bare field name depends on the link to the parent; each of these has to turn the flag off.
TEST(Highlight, patterns_that_can_match_across_root_children_keep_the_root_query) {
    struct Case {
        const char* query;
        bool by_child;
    };
    const Case cases[] = {
        {"(line_comment) @c (function_item name: (identifier) @f)", true},
        {"(source_file (line_comment) @c)", true}, // allowed, but not under a source_file root
        {"(_ (identifier) @x)", false},
        {"((line_comment) @c . (function_item) @f)", false},
        {"name: (identifier) @x", false},
        {"[(line_comment) name: (identifier)] @x", false},
        {"(_expression) @x", false},
        {"(expression/identifier) @x", false},
    };
    const TSLanguage* rust = grammar_language(LanguageId::Rust);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string error;
        auto g = compile_query(LanguageId::Rust, rust, c.query, &error);
        if (!g) // a form this grammar rejects needs no answer
            continue;
        EXPECT_EQ(g->matches_within_root_children, c.by_child);
    }
    // A pattern on the root itself still matches.
    std::string text = "// a\nfn f() {}\n// b\n";
    // The table above shows that this query gets the flag, yet its pattern starts at the root
    // node, which no child can match. Collecting therefore has to notice the kind of root and
    // query it directly.
    auto g =
        compile_query(LanguageId::Rust, rust, "(source_file (line_comment) @comment)", nullptr);
    ASSERT_TRUE(g);
    TSTree* tree = parse(LanguageId::Rust, text);
    std::vector<CaptureSpan> spans;
    collect_captures_text(*g, ts_tree_root_node(tree), {0, text.size()}, 0, text, 0, spans);
    // Both line comments are direct children of the root; a child-by-child run would find neither.
    EXPECT_EQ(spans.size(), 2u);
    ts_tree_delete(tree);
}
