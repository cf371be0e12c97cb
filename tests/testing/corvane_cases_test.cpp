// The Corvane case material: the manifest reader, the case lists and their checks, every
// sample parsed and highlighted, and the newline cases through the editor's Return.
#include "editor/editor_driver.h"
#include "testing/corvane_cases.h"

#include "editor/harness.h"
#include "syntax/document.h"
#include "syntax/highlighter.h"
#include "tree_sitter/tree-sitter-corvane.h"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

namespace cc = kiv::corvane_cases;
using kiv::syntax::LanguageId;
using kiv::syntax::highlighter::Highlighter;
using kiv::syntax::highlighter::HighlightSpan;

namespace {

// Sets an environment variable for one scope.
struct ScopedEnv {
    explicit ScopedEnv(const char* value) {
        if (value)
            setenv("KIV_CORVANE_CASES", value, 1);
        else
            unsetenv("KIV_CORVANE_CASES");
    }
    // Unsets the variable and does not bring back an earlier value, so scopes must follow one
    // another and not nest. That is why some tests wrap one in its own braces.
    ~ScopedEnv() { unsetenv("KIV_CORVANE_CASES"); }
};

std::vector<HighlightSpan> spans_of(const std::string& source) {
    kiv::syntax::StringDocument doc(source);
    Highlighter h = Highlighter::new_blocking(LanguageId::Corvane);
    // One update may leave work undone, so it is called until it returns true; spans read earlier
    // could miss part of the source.
    while (!h.update(doc)) {
    }
    return h.highlights({0, source.size()}, doc);
}

bool parses_cleanly(const std::string& source) {
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_corvane());
    TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(),
                                          static_cast<uint32_t>(source.size()));
    // The flag on the root covers the nodes below it, so one look is enough. It is read before the
    // tree is deleted because nodes point into the tree. No tree at all counts as not clean.
    bool clean = tree && !ts_node_has_error(ts_tree_root_node(tree));
    ts_tree_delete(tree);
    ts_parser_delete(parser);
    return clean;
}

} // namespace

TEST(CorvaneManifest, ReadsAndRejects) {
    auto empty = cc::read_manifest("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->highlights.empty() && empty->newlines.empty());

    // Unknown keys are skipped with whatever is nested in them, tokens may be left out, and white
    // space after the closing brace is accepted.
    auto extra = cc::read_manifest(
        R"({"other": [1, {"x": null}], "highlights": [{"name": "a", "source": "x = 1"}]} )");
    ASSERT_TRUE(extra.has_value()) << extra.error().alternate();
    ASSERT_EQ(extra->highlights.size(), 1u);
    EXPECT_TRUE(extra->highlights[0].tokens.empty());

    // The first escape becomes three UTF-8 bytes, and the surrogate pair after it is joined into
    // one code point, U+1F600, of four bytes. The C++ string is raw, so it is the reader that
    // decodes these escapes.
    auto escapes =
        cc::read_manifest(R"({"highlights": [{"name": "\u25ae\ud83d\ude00", "source": "\"\n"}]})");
    ASSERT_TRUE(escapes.has_value());
    EXPECT_EQ(escapes->highlights[0].name, "\xe2\x96\xae\xf0\x9f\x98\x80");
    EXPECT_EQ(escapes->highlights[0].source, "\"\n");

    // Tokens are pairs, so three entries or one are refused. Positions count from one: in {} x the
    // stray letter is column 4. The texts are searched for inside the error, so some stop before
    // the column number.
    struct Bad {
        const char* json;
        const char* message;
    } bad[] = {
        {R"({"highlights": [{"name": "a", "source": "b", "tokens": [["x", "y", "z"]]}]})",
         "invalid length"},
        {R"({"highlights": [{"name": "a", "source": "b", "tokens": [["x"]]}]})", "invalid length"},
        {"{\"newlines\": [\n  {\"name\": \"a\", \"before\": \"b\"}]}",
         "missing field `after` at line 2 column"},
        {R"({"highlights": [{"source": "b"}]})", "missing field `name`"},
        {R"({"highlights": [], "highlights": []})", "duplicate field `highlights`"},
        {R"({"highlights": [{"name": "a", "name": "b", "source": ""}]})", "duplicate field `name`"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{\"highlights\": [\n\n  {\"name\": 1}]}", "expected a string at line 3 column"},
        {R"({"highlights": [{"name": "a", "source": "b")", "EOF"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.json);
        auto r = cc::read_manifest(b.json);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().alternate().find(b.message), std::string::npos)
            << r.error().alternate();
    }
}

TEST(CorvaneCases, EmbeddedCountsAndOrder) {
    ScopedEnv env(nullptr);
    auto m = cc::cases();
    ASSERT_TRUE(m.has_value()) << m.error().alternate();
    // The built-in cases, the 33 samples, then the 2,174 programs.
    ASSERT_EQ(m->highlights.size(), 7u + 33u + 2174u);
    // The indices follow from the counts: built-in cases are 0 to 6, samples 7 to 39, and the
    // programs start at 40.
    EXPECT_EQ(m->highlights[0].name, "typed shape alias");
    EXPECT_EQ(m->highlights[6].name, "enum members");
    EXPECT_EQ(m->highlights[7].name, "control");
    EXPECT_EQ(m->highlights[40].name, "reference 1");
    ASSERT_EQ(m->newlines.size(), 11u);
    EXPECT_EQ(m->newlines[10].name, "multiline string");
    std::size_t tokens = 0;
    for (const auto& c : m->highlights)
        tokens += c.tokens.size();
    auto generated = cc::generated_cases();
    // Taking one case in 32, rounded up, gives (2176 + 31) / 32 = 68. At four checks each that is
    // 272, which leaves 29 of the 301 for the tokens listed in the manifest cases.
    std::size_t selected = (generated.size() + 31) / 32;
    EXPECT_EQ(selected, 68u);
    EXPECT_EQ(tokens + selected * 4, 301u); // the token checks of a visible-test run
    for (std::size_t i = 7; i < m->highlights.size(); ++i)
        EXPECT_TRUE(m->highlights[i].tokens.empty()) << m->highlights[i].name;
}

TEST(CorvaneCases, FileCasesComeAfterTheEmbeddedOnes) {
    std::size_t embedded_highlights;
    {
        // Counted with the variable unset and in its own braces, so the file's cases below are
        // measured against the embedded ones alone.
        ScopedEnv env(nullptr);
        embedded_highlights = cc::cases()->highlights.size();
    }
    std::string path = std::string(KIV_FIXTURES_DIR) + "/corvane/extra_cases.json";
    ScopedEnv env(path.c_str());
    auto m = cc::cases();
    ASSERT_TRUE(m.has_value()) << m.error().alternate();
    ASSERT_EQ(m->highlights.size(), embedded_highlights + 1);
    EXPECT_EQ(m->highlights.back().name, "extra method");
    ASSERT_EQ(m->newlines.size(), 12u);
    EXPECT_EQ(m->newlines.back().name, "extra while");
}

TEST(CorvaneCases, UnreadableOrInvalidFileFails) {
    {
        ScopedEnv env("/nonexistent/kiv-cases.json");
        auto m = cc::cases();
        ASSERT_FALSE(m.has_value());
        EXPECT_EQ(m.error().chain().size(), 1u); // the file system's error, no context
    }
    {
        ScopedEnv env("");
        EXPECT_FALSE(cc::cases().has_value());
    }
    std::string path = std::string(KIV_BINARY_DIR) + "/corvane_bad_cases.json";
    {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("{\"newlines\": [{\"name\": \"x\"}]}", f);
        fclose(f);
    }
    ScopedEnv env(path.c_str());
    auto m = cc::cases();
    ASSERT_FALSE(m.has_value());
    // The outer message names the file, and the cause shows up in the alternate form. Both before
    // and after are absent here, and before is the one looked for.
    EXPECT_EQ(m.error().message(), "invalid Corvane cases at " + path);
    EXPECT_NE(m.error().alternate().find("missing field `before`"), std::string::npos);
}

TEST(CorvaneCases, GeneratedList) {
    auto g = cc::generated_cases();
    ASSERT_EQ(g.size(), 2176u);
    // The first four cases share a method and a type and differ in wrapping: plain, in a class, as
    // a self method in a module, and exported. Index 4 then moves on to the next type.
    EXPECT_EQ(g[0].name, "generated method_0 any #0");
    EXPECT_EQ(g[3].name, "generated method_0 any #3");
    EXPECT_EQ(g[4].name, "generated method_0 bool #4");
    EXPECT_EQ(g.back().name, "generated method_31 time #2175");
    EXPECT_EQ(g[0].source, "def method_0(value: any) -> any\n  puts value\nend\n");
    EXPECT_EQ(g[2].source,
              "module Holder\n  def self.method_0(value: any) -> any\n  puts value\nend\nend\n");
    EXPECT_EQ(g[3].source, "export " + g[0].source);
    EXPECT_EQ(g[1].source, "class Holder\n  " + g[0].source + "end\n");
}

TEST(CorvaneCases, TokenCheckBoundaries) {
    std::string source = "def method_10(value: any) -> any\n  x = a // b\nend\n";
    // Byte offsets with the end excluded: method_10 covers 4 to 13, and the two slashes stand at
    // 41 to 43, since the first line takes 33 bytes with its break.
    std::vector<HighlightSpan> spans = {{{4, 13}, "function.method"}, {{41, 43}, "operator"}};
    // method_1 does appear in the source, but as the start of method_10, so a match must not stop
    // in the middle of a word.
    auto missing = cc::check_token(source, spans, "method_1", "function.method", "c");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "c: missing token \"method_1\"");
    EXPECT_TRUE(cc::check_token(source, spans, "method_10", "function.method", "c").has_value());
    EXPECT_TRUE(cc::check_token(source, spans, "//", "operator", "c").has_value());
    // value is found at 14, right after the parenthesis, but neither span covers it, so the error
    // gives the place and lists the spans it was handed.
    auto wrong = cc::check_token(source, spans, "value", "variable.parameter", "c");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(),
              "c: \"value\" at 14 expected variable.parameter, got [HighlightSpan { range: "
              "4..13, key: \"function.method\" }, HighlightSpan { range: 41..43, key: "
              "\"operator\" }]");
}

// Every sample parses without an error node, and every expected token is highlighted.
TEST(CorvaneCases, EveryHighlightCaseParsesAndItsTokensPass) {
    ScopedEnv env(nullptr);
    auto m = cc::cases();
    ASSERT_TRUE(m.has_value()) << m.error().alternate();
    std::size_t checks = 0;
    for (const auto& c : m->highlights) {
        EXPECT_TRUE(parses_cleanly(c.source)) << c.name;
        if (c.tokens.empty())
            continue;
        auto spans = spans_of(c.source);
        for (const auto& [token, key] : c.tokens) {
            auto r = cc::check_token(c.source, spans, token, key, c.name);
            EXPECT_TRUE(r.has_value()) << r.error().alternate();
            ++checks;
        }
    }
    // These are the 29 that remain of the 301 in the count test once the generated share is taken
    // off. A fixed total keeps the loop from passing with checks silently dropped.
    EXPECT_EQ(checks, 29u);
}

// No two samples are the same program, the corpora use every kind of node the grammar can
// produce, and a sample repeated with trailing comments differs from its first copy only by them.
TEST(CorvaneCases, TheSamplesAreDistinctProgramsThatCoverTheGrammar) {
    ScopedEnv env(nullptr);
    auto m = cc::cases();
    ASSERT_TRUE(m.has_value()) << m.error().alternate();
    std::set<std::string> names, sources, kinds;
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_corvane());
    // Starts after the seven built-in cases, so the coverage has to come from the samples and
    // programs themselves.
    for (std::size_t i = 7; i < m->highlights.size(); ++i) {
        const auto& c = m->highlights[i];
        EXPECT_TRUE(names.insert(c.name).second) << "two cases named " << c.name;
        EXPECT_TRUE(sources.insert(c.source).second) << c.name << " repeats an earlier program";
        TSTree* tree = ts_parser_parse_string(parser, nullptr, c.source.data(),
                                              static_cast<uint32_t>(c.source.size()));
        // Walks the tree with its own stack instead of recursion, so a deeply nested program
        // cannot exhaust the call stack. Anonymous nodes such as punctuation are walked but not
        // recorded.
        std::vector<TSNode> stack = {ts_tree_root_node(tree)};
        while (!stack.empty()) {
            TSNode n = stack.back();
            stack.pop_back();
            if (ts_node_is_named(n))
                kinds.insert(ts_node_type(n));
            for (uint32_t k = 0; k < ts_node_child_count(n); ++k)
                stack.push_back(ts_node_child(n, k));
        }
        ts_tree_delete(tree);
    }
    ts_parser_delete(parser);

    const TSLanguage* language = tree_sitter_corvane();
    std::set<std::string> missing;
    // Goes through the grammar's own symbol table, so a node kind added there fails the test until
    // a sample uses it. The filter keeps named, visible symbols. Several ids may share a name, and
    // comparing by name covers them together.
    for (TSSymbol s = 0; s < ts_language_symbol_count(language); ++s) {
        std::string kind = ts_language_symbol_name(language, s);
        // The directive comment is declared for the highlight query; no input produces it.
        if (ts_language_symbol_type(language, s) == TSSymbolTypeRegular &&
            kind != "directive_comment" && !kinds.contains(kind))
            missing.insert(kind);
    }
    EXPECT_TRUE(missing.empty()) << "no sample has a " << testing::PrintToString(missing);

    constexpr std::string_view suffix = " + trailing comments", comment = " # context boundary";
    std::size_t twins = 0;
    // Limited to the 33 samples. A twin must come directly after its first copy, because the case
    // at i - 1 is taken as that copy and the names are then compared.
    for (std::size_t i = 7; i < 7 + 33; ++i) {
        const auto& twin = m->highlights[i];
        if (!twin.name.ends_with(suffix))
            continue;
        ++twins;
        SCOPED_TRACE(twin.name);
        const auto& first = m->highlights[i - 1];
        ASSERT_EQ(first.name + std::string(suffix), twin.name);
        std::istringstream a(first.source), b(twin.source);
        std::size_t commented = 0;
        std::string line_after;
        // Reads both programs in step. A line either matches or is the same line plus the comment,
        // so "x = 1" may become "x = 1 # context boundary" and nothing else.
        for (std::string x, y; std::getline(a, x);) {
            ASSERT_TRUE(std::getline(b, y));
            if (y != x) {
                EXPECT_EQ(y, x + std::string(comment));
                ++commented;
            }
        }
        EXPECT_FALSE(std::getline(b, line_after)) << "the twin has more lines";
        EXPECT_GT(commented, 0u);
    }
    EXPECT_GE(twins, 8u);
}

TEST(CorvaneCases, EveryGeneratedCasePasses) {
    for (const auto& c : cc::generated_cases()) {
        // Asserted, so the first bad case ends the test instead of flooding the output with up to
        // 2,176 similar failures.
        ASSERT_TRUE(parses_cleanly(c.source)) << c.name;
        auto r = cc::check_generated(c, spans_of(c.source));
        ASSERT_TRUE(r.has_value()) << r.error().alternate();
        EXPECT_EQ(*r, 4u);
    }
}

// Each newline case: Return at the mark in a Corvane editor gives the expected document, from
// the lexical scan right after opening and from the syntax tree once it is current.
TEST(CorvaneCases, NewlineCasesThroughTheEditor) {
    ScopedEnv env(nullptr);
    auto m = cc::cases();
    ASSERT_TRUE(m.has_value());
    for (bool wait_for_tree : {false, true}) {
        for (const auto& c : m->newlines) {
            SCOPED_TRACE(c.name + (wait_for_tree ? " (tree)" : ""));
            std::string text = c.before;
            std::size_t caret = text.find(cc::CARET);
            ASSERT_NE(caret, std::string::npos);
            // The mark shows where Return goes. Its offset is taken first and the mark is then
            // removed, so the offset is the caret's place in the remaining text.
            text.erase(caret, cc::CARET.size());
            editor_test::Fixture f(text, LanguageId::Corvane);
            kiv::Config config;
            config.tab_size = 4;
            f.settings(config);
            bool ready = false;
            // Polls up to 500 times with 10 ms between, about 5 s. In the pass without a tree the
            // condition fails at once and ready stays false, so the comparison after the loop
            // holds for both passes.
            for (int i = 0; wait_for_tree && i < 500 && !ready; ++i) {
                f.with([&](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>&) {
                    ready = kiv::editor::EditorDriver(e).update_highlights() &&
                            e.highlighter().tree() != nullptr;
                });
                if (!ready)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(ready, wait_for_tree);
            f.carets({caret});
            f.act<kiv::actions::editor::Newline>();
            std::string got = f.text();
            // Puts the mark back at the caret, so one comparison checks both the text and where
            // Return left the caret.
            got.insert(f.selections().back().second, cc::CARET);
            EXPECT_EQ(got, c.after);
        }
    }
}
