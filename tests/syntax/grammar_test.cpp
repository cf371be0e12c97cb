/*
 * Tests how highlight queries are assembled and compiled against tree-sitter grammars, how capture
 * names become theme keys, and how compiled grammars are shared through a process-wide cache.
 * Query text goes from highlight_query_text through compile_query into an object holding the
 * query, its theme keys and its predicates per pattern. The cache tests put in a compiler of their
 * own and pass null when done; a filled slot stays filled, so they depend on which languages were
 * asked for earlier in the process. LogCapture replaces the global spdlog logger while it lives.
 */
#include "syntax/cache.h"
#include "syntax/grammar.h"

#include "syntax/log.h"
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <sstream>
#include <thread>

using namespace kiv::syntax;

namespace {

// PlainText, Diff and Corvane are left out: the first two have no grammar, and the loop over this
// list expects is_corvane to be false.
constexpr LanguageId PUBLISHED[] = {
    LanguageId::Rust,
    LanguageId::Go,
    LanguageId::Ruby,
    LanguageId::Python,
    LanguageId::Php,
    LanguageId::PhpOnly,
    LanguageId::JavaScript,
    LanguageId::TypeScript,
    LanguageId::Tsx,
    LanguageId::Markdown,
    LanguageId::MarkdownInline,
    LanguageId::Json,
    LanguageId::Sql,
    LanguageId::Toml,
    LanguageId::Yaml,
    LanguageId::Bash,
    LanguageId::Html,
    LanguageId::Css,
    LanguageId::C,
    LanguageId::Cpp,
    LanguageId::Swift,
    LanguageId::Java,
};

// Captures log lines for the duration of a test.
struct LogCapture {
    std::ostringstream out;
    // Initialised before the constructor body runs, so it holds the logger that was the default
    // before the swap and keeps it alive through drop_all.
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    LogCapture() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        // Name, level and message without a time, so that tests can search the text for a level
        // such as "error".
        sink->set_pattern("%n %l %v");
        auto logger = std::make_shared<spdlog::logger>("kiv", sink);
        spdlog::drop_all();
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() {
        // The sink refers to `out`, so the global logger has to be switched back before the
        // members are destroyed.
        spdlog::drop_all();
        spdlog::set_default_logger(previous);
    }
};

} // namespace

TEST(Grammar, every_published_query_compiles_against_its_grammar) {
    for (LanguageId id : PUBLISHED) {
        SCOPED_TRACE(variant_name(id));
        const TSLanguage* language = grammar_language(id);
        ASSERT_NE(language, nullptr);
        uint32_t abi = ts_language_abi_version(language);
        EXPECT_GE(abi, 13u);
        EXPECT_LE(abi, 15u);
        std::string error;
        auto g = compile_query(id, language, highlight_query_text(id), &error);
        ASSERT_TRUE(g) << error;
        // The sizes have to agree, so a capture without a theme key must still take up an entry.
        EXPECT_EQ(g->theme_keys.size(), ts_query_capture_count(g->query));
        EXPECT_FALSE(g->is_corvane);
    }
}

TEST(Grammar, joined_queries_follow_the_inheritance) {
    std::string cpp = highlight_query_text(LanguageId::Cpp);
    std::string c = highlight_query_text(LanguageId::C);
    EXPECT_TRUE(cpp.ends_with("\n" + c));
    std::string js = highlight_query_text(LanguageId::JavaScript);
    std::string ts = highlight_query_text(LanguageId::TypeScript);
    std::string tsx = highlight_query_text(LanguageId::Tsx);
    // TypeScript (515 bytes), JSX (437) and JavaScript (2739) joined by single line feeds.
    EXPECT_EQ(js.size(), 437u + 1 + 2739);
    EXPECT_EQ(ts.size(), 515u + 1 + 2739);
    EXPECT_EQ(tsx.size(), 515u + 1 + 437 + 1 + 2739);
    EXPECT_TRUE(tsx.ends_with(js));
    // Skips the 437 bytes of JSX and one line feed, 438 in all, which leaves the 2739 bytes of
    // plain JavaScript: TypeScript takes that part only, while Tsx ends with the whole JavaScript
    // text.
    EXPECT_TRUE(ts.ends_with(js.substr(438)));
    std::string sql = highlight_query_text(LanguageId::Sql);
    // The program's own 449-byte prefix, then the published query with no separator.
    EXPECT_EQ(sql.size(), 449u + 7775);
    // The number pattern has to sit where "((literal)" first occurs, ahead of any other pattern
    // that starts this way.
    EXPECT_EQ(
        sql.find(
            "((literal) @number (#match? @number \"^[-+]?[[:space:]]*([0-9]|[.][0-9])\"))\n\n"),
        sql.find("((literal)"));
    EXPECT_TRUE(
        highlight_query_text(LanguageId::Json).starts_with("(pair key: (_) @string.special.key)"));
}

TEST(Grammar, no_grammar_for_plain_text_and_diff) {
    EXPECT_EQ(compile(LanguageId::PlainText), nullptr);
    EXPECT_EQ(compile(LanguageId::Diff), nullptr);
}

// The language matters: "field" becomes "property" for Sql but stays "field" for Rust. "localname"
// and "injectionx" give no key although no dot follows the prefix, and an unmapped name such as
// "Keyword" comes back unchanged, case included.
TEST(ThemeKeys, captures_map_to_theme_keys) {
    struct Case {
        LanguageId id;
        std::string_view capture;
        std::optional<std::string_view> key;
    } cases[] = {
        {LanguageId::Sql, "field", "property"},
        {LanguageId::Rust, "field", "field"},
        {LanguageId::Sql, "float", "number"},
        {LanguageId::Sql, "parameter", "variable.parameter"},
        {LanguageId::Sql, "conditional", "keyword.conditional"},
        {LanguageId::Sql, "storageclass", "keyword.storage"},
        {LanguageId::Rust, "parameter", "parameter"},
        {LanguageId::Rust, "keyword", "keyword"},
        {LanguageId::Rust, "none", std::nullopt},
        {LanguageId::Rust, "spell", std::nullopt},
        {LanguageId::Rust, "nospell", std::nullopt},
        {LanguageId::Rust, "conceal", std::nullopt},
        {LanguageId::Rust, "local", std::nullopt},
        {LanguageId::Rust, "localname", std::nullopt},
        {LanguageId::Rust, "local.definition", std::nullopt},
        {LanguageId::Rust, "injection.content", std::nullopt},
        {LanguageId::Rust, "injectionx", std::nullopt},
        {LanguageId::Rust, "escape", "string.escape"},
        {LanguageId::Css, "media", "keyword"},
        {LanguageId::Markdown, "text.uri", "link_uri"},
        {LanguageId::Markdown, "text.title", "title"},
        {LanguageId::Markdown, "text.strong", "emphasis.strong"},
        {LanguageId::Markdown, "text.emphasis", "emphasis"},
        {LanguageId::Markdown, "text.reference", "link_text"},
        {LanguageId::Ruby, "string.regexp", "string.regex"},
        {LanguageId::Ruby, "string.special.regex", "string.regex"},
        {LanguageId::Ruby, "variable.builtin", "variable.special"},
        {LanguageId::Json, "string.special.key", "property"},
        {LanguageId::Go, "variable.member", "property"},
        {LanguageId::Go, "delimiter", "punctuation.delimiter"},
        {LanguageId::Go, "character.special", "string.special"},
        {LanguageId::Go, "comment.documentation", "comment.doc"},
        {LanguageId::Go, "function.special", "function"},
        {LanguageId::Go, "constant.macro", "constant"},
        {LanguageId::Html, "tag.error", "tag"},
        {LanguageId::Html, "Keyword", "Keyword"},
        {LanguageId::Rust, "string.special.symbol", "string.special.symbol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(variant_name(c.id)) + " " + std::string(c.capture));
        EXPECT_EQ(theme_key_for_capture(c.id, c.capture), c.key);
    }
}

TEST(ThemeKeys, keys_outlive_the_grammar) {
    std::string name = "made.up.capture";
    auto key = theme_key_for_capture(LanguageId::Rust, name);
    // Both texts are 15 characters long, so the assignment can reuse the buffer; a key that still
    // pointed into `name` would now read the new text.
    name.assign("overwritten....");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, "made.up.capture");
    // Equal data pointers, not just equal text: one stored copy of the key serves both languages.
    EXPECT_EQ(key->data(), theme_key_for_capture(LanguageId::Go, "made.up.capture")->data());
}

TEST(Grammar, a_broken_query_is_an_error_naming_the_language) {
    std::string error;
    // The query is well formed but names a node that the SQL grammar does not have, so the failure
    // comes from checking it against the grammar.
    auto g = compile_query(LanguageId::Sql, grammar_language(LanguageId::Sql), "(no_such_node) @x",
                           &error);
    EXPECT_EQ(g, nullptr);
    EXPECT_NE(error.find("node type"), std::string::npos);
}

TEST(Grammar, predicates_are_read_from_the_query) {
    const char* query = "((identifier) @a (#match? @a \"^[A-Z]\"))\n"
                        "((identifier) @b (#eq? @b \"self\"))\n"
                        "((identifier) @c (#any-of? @c \"x\" \"y\"))\n"
                        "((identifier) @d (#is-not? local))\n"
                        "((identifier) @e (#set! priority 105))\n";
    std::string error;
    auto g = compile_query(LanguageId::Rust, grammar_language(LanguageId::Rust), query, &error);
    ASSERT_TRUE(g) << error;
    // The outer list has one entry per pattern in query order, even for patterns with no text
    // predicate, so it can be indexed by pattern number.
    ASSERT_EQ(g->predicates.size(), 5u);
    EXPECT_EQ(g->predicates[0].at(0).kind, Predicate::Kind::Match);
    EXPECT_EQ(g->predicates[1].at(0).kind, Predicate::Kind::Eq);
    EXPECT_EQ(g->predicates[2].at(0).kind, Predicate::Kind::AnyOf);
    // The "is-not?" and "set!" directives leave no entry in this list.
    EXPECT_TRUE(g->predicates[3].empty());
    EXPECT_TRUE(g->predicates[4].empty());
}

TEST(Grammar, regex_predicates_use_unicode_classes_and_bounded_work) {
    std::string error;
    // The backslash is escaped twice, once for C++ and once for the query's string syntax: four in
    // the source are two in the query and one in the regex, giving \w.
    auto g = compile_query(LanguageId::Rust, grammar_language(LanguageId::Rust),
                           "((identifier) @a (#match? @a \"^\\\\w+$\"))\n"
                           "((identifier) @b (#match? @b \"^(a+)+$\"))\n",
                           &error);
    ASSERT_TRUE(g) << error;
    const auto& word = g->predicates[0].at(0).regex;
    // The pattern is anchored at both ends, so the leading non-ASCII letter has to count as a word
    // character itself.
    EXPECT_TRUE(regex_matches(word, "überall"));
    EXPECT_FALSE(regex_matches(word, "a-b"));
    // Forty letters can be split into groups in 2^39 ways, and the final "!" makes each of them
    // fail. False is also the true answer here; what the limit saves is the time to reach it.
    const auto& catastrophic = g->predicates[1].at(0).regex;
    // A pathological pattern hits the match limit and counts as no match instead of hanging.
    EXPECT_FALSE(regex_matches(catastrophic, std::string(40, 'a') + "!"));
}

// ---- cache ----

namespace {

// Atomic because the compiler function may run on another thread than the test that resets and
// reads them.
std::atomic<int> compiles{0};
std::atomic<bool> release{false};

// Holds the compilation open until `release` is set, then does the real work, so the test decides
// how long the slot stays pending and still gets a usable grammar.
GrammarRef slow_compile(LanguageId id) {
    ++compiles;
    while (!release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return compile(id);
}

GrammarRef throwing_compile(LanguageId) {
    throw std::runtime_error("boom");
}

} // namespace

TEST(Cache, ids_without_grammar_are_ready_with_none_and_make_no_slot) {
    EXPECT_EQ(cache::grammar(LanguageId::PlainText), nullptr);
    EXPECT_EQ(cache::grammar(LanguageId::Diff), nullptr);
    // A number cast to the id type has to give null as well, not reach beyond the known languages.
    EXPECT_EQ(cache::grammar(static_cast<LanguageId>(200)), nullptr);
    auto poll = cache::poll_grammar(LanguageId::Diff);
    // Ready with a null grammar, not Pending, so that a poller does not wait for something that
    // will never come.
    ASSERT_TRUE(std::holds_alternative<cache::Ready>(poll));
    EXPECT_EQ(std::get<cache::Ready>(poll).grammar, nullptr);
    EXPECT_FALSE(cache::cache().has_slot(LanguageId::PlainText));
    EXPECT_FALSE(cache::cache().has_slot(LanguageId::Diff));
}

TEST(Cache, one_compilation_shared_by_pollers_and_blocking_callers) {
    compiles = 0;
    release = false;
    // Must be in place before the first poll, which is what starts the compilation.
    cache::set_compiler_for_testing(slow_compile);
    // Java is compiled by no other test of this file before this one.
    auto first = cache::poll_grammar(LanguageId::Java);
    // Certain whatever the timing: the compiler cannot return while `release` is false.
    EXPECT_TRUE(std::holds_alternative<cache::Pending>(first));
    auto second = cache::poll_grammar(LanguageId::Java);
    EXPECT_TRUE(std::holds_alternative<cache::Pending>(second));
    GrammarRef waited;
    // Needs its own thread: the call blocks until the compilation ends, and this thread still has
    // to set `release`.
    std::thread blocking([&] { waited = cache::grammar(LanguageId::Java); });
    // Gives the thread time to start waiting on the pending slot. If it comes late, the checks
    // below hold all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    // Joining first makes it correct to read `waited` here, and means the compilation is over
    // before the compiler is changed.
    blocking.join();
    cache::set_compiler_for_testing(nullptr);
    ASSERT_NE(waited, nullptr);
    // Two polls and one blocking call led to a single compilation.
    EXPECT_EQ(compiles.load(), 1);
    auto ready = cache::poll_grammar(LanguageId::Java);
    ASSERT_TRUE(std::holds_alternative<cache::Ready>(ready));
    EXPECT_EQ(std::get<cache::Ready>(ready).grammar, waited);
    EXPECT_EQ(cache::grammar(LanguageId::Java), waited);
}

TEST(Cache, a_fault_in_compilation_is_logged_and_final) {
    // A slot is filled once per process, so on a repeated run the throwing compiler would not be
    // called and nothing would be logged.
    if (cache::cache().has_slot(LanguageId::Corvane))
        GTEST_SKIP() << "the Corvane slot was used earlier in this process";
    LogCapture log;
    cache::set_compiler_for_testing(throwing_compile);
    // Corvane: no other test needs its slot.
    EXPECT_EQ(cache::grammar(LanguageId::Corvane), nullptr);
    // Reset before the second request below, so that a null there shows the failure was kept in
    // the slot, not that the compiler threw again.
    cache::set_compiler_for_testing(nullptr);
    std::string out = log.out.str();
    EXPECT_NE(out.find("kiv::syntax::cache"), std::string::npos) << out;
    EXPECT_NE(out.find("error"), std::string::npos) << out;
    EXPECT_NE(out.find("highlight grammar compilation panicked"), std::string::npos) << out;
    // No second attempt in this process.
    EXPECT_EQ(cache::grammar(LanguageId::Corvane), nullptr);
    auto poll = cache::poll_grammar(LanguageId::Corvane);
    // To a poller, a failed compilation looks the same as a language without a grammar.
    ASSERT_TRUE(std::holds_alternative<cache::Ready>(poll));
    EXPECT_EQ(std::get<cache::Ready>(poll).grammar, nullptr);
}

TEST(Grammar, a_failing_query_logs_one_line_with_the_variant_name) {
    LogCapture log;
    // The SQL query against another grammar fails like a broken query would.
    auto g = compile_logged(LanguageId::Sql, grammar_language(LanguageId::Json),
                            highlight_query_text(LanguageId::Sql));
    EXPECT_EQ(g, nullptr);
    std::string out = log.out.str();
    EXPECT_NE(out.find("[kiv::syntax]"), std::string::npos) << out;
    EXPECT_NE(out.find("failed to compile highlight query for Sql: "), std::string::npos) << out;
    // The logger ends each record with one line feed, so a count of one also shows that the error
    // text contains none.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(Cache, warm_up_tolerates_duplicates_and_ids_without_grammar) {
    LanguageId list[] = {LanguageId::Toml, LanguageId::Toml, LanguageId::PlainText,
                         LanguageId::Diff};
    cache::warm_grammars(list);
    // Waits if needed, so the test does not depend on whether warming has finished by now.
    GrammarRef toml = cache::grammar(LanguageId::Toml);
    ASSERT_NE(toml, nullptr);
    EXPECT_EQ(cache::grammar(LanguageId::Toml), toml);
}
