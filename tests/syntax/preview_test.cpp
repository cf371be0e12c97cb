/*
 * Checks the preview made from the start of a JSON text. The scan in repair cuts a prefix at a
 * comma and adds the brackets still open there, and create keeps the result only if it is valid
 * JSON. The tests then call advance or advance_until before they ask for highlights, whose spans
 * stay inside the covered bytes. The last test goes through Highlighter, where a small document
 * gets neither a preview nor a worker.
 */
#include "syntax_support.h"

#include "syntax/cache.h"

#include <gtest/gtest.h>

using namespace kiv::syntax;
using namespace kiv::syntax::highlighter;
using namespace kiv::syntax::highlighter::preview;

// Commas inside strings are no cut points, even after an escaped quote. A comment or a mismatched
// bracket ends the scan, so "[1, 2}, 3]" is cut at its first comma.
TEST(JsonPreview, repair_cuts_where_the_structure_closes) {
    struct Case {
        const char* prefix;
        // The repaired text and the count of prefix bytes it keeps. In "[1, 2, 3" the last comma
        // is at offset 5, so five bytes stay and one "]" is added. Without a comma to cut at there
        // is no result.
        std::optional<std::pair<std::string, std::size_t>> expected;
    } cases[] = {
        {"[1, 2, 3", std::pair{std::string("[1, 2]"), std::size_t(5)}},
        {"{\"a\": [1, {\"b\": 2}], \"c\": 3",
         std::pair{std::string("{\"a\": [1, {\"b\": 2}]}"), 19}},
        {"[\"x, y\", \"z", std::pair{std::string("[\"x, y\"]"), std::size_t(7)}},
        {"[\"a\\\", b\", 1, 2", std::pair{std::string("[\"a\\\", b\", 1]"), std::size_t(12)}},
        {"\"just a long string", std::nullopt},
        {"42", std::nullopt},
        {"[1, 2 // comment, 3]", std::pair{std::string("[1]"), std::size_t(2)}},
        {"[1, 2}, 3]", std::pair{std::string("[1]"), std::size_t(2)}},
        {"[1]\n[2, 3", std::pair{std::string("[1]\n[2]"), std::size_t(6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(JsonPreview::repair(c.prefix), c.expected);
    }
}

TEST(JsonPreview, nesting_past_the_limit_stops_the_scan) {
    // The only comma is at offset 2, so the 200 brackets after it must leave no trace in the
    // result.
    std::string deep = "[1, " + std::string(200, '[');
    auto repaired = JsonPreview::repair(deep);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->first, "[1]");
}

TEST(JsonPreview, create_needs_a_valid_repair_and_keeps_utf8_whole) {
    GrammarRef grammar = cache::grammar(LanguageId::Json);
    auto layer = Layer::create(grammar);
    ASSERT_TRUE(layer);
    // A cut right after a key gives invalid JSON: no preview.
    StringDocument after_key("{\"a\", \"b\": 1");
    // The only comma is at offset 4, which leaves {"a"}, a key without a value.
    EXPECT_FALSE(JsonPreview::create(after_key, *layer));

    // A prefix ending inside a multi-byte character is cut back to a boundary.
    std::string text = "[\"";
    while (text.size() < JsonPreview::PREFIX_LIMIT - 1)
        text += "x";
    text.resize(JsonPreview::PREFIX_LIMIT - 1);
    text += "\xc3\xa9\", 1]"; // é straddles the 16 KiB limit
    // Puts a complete element before the long string, so there is a comma to cut at: offset 2,
    // hence the two covered bytes below.
    text = "[1, " + text.substr(1);
    StringDocument doc(text);
    auto preview = JsonPreview::create(doc, *layer);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->covered(), 2u);
    EXPECT_EQ(preview->text(), "[1]");
    EXPECT_TRUE(preview->advance());
    EXPECT_FALSE(preview->advance());
    auto spans = preview->highlights({0, 100});
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], (HighlightSpan{{1, 2}, "number"}));
}

TEST(JsonPreview, only_the_covered_prefix_is_coloured) {
    GrammarRef grammar = cache::grammar(LanguageId::Json);
    auto layer = Layer::create(grammar);
    StringDocument doc("[\"a\", \"b\", \"c");
    auto preview = JsonPreview::create(doc, *layer);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->covered(), 9u);
    EXPECT_TRUE(preview->advance_until(Clock::now() + std::chrono::seconds(5)));
    auto spans = preview->highlights({0, doc.length()});
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[1], (HighlightSpan{{6, 9}, "string"}));
    EXPECT_TRUE(preview->highlights({9, 20}).empty());
}

TEST(JsonPreview, a_document_under_the_threshold_never_gets_a_preview) {
    (void)cache::grammar(LanguageId::Json);
    std::string text = "[";
    while (text.size() < 200'000)
        text += "{\"k\": 1},";
    text += "{}]";
    StringDocument doc(text);
    Highlighter h(LanguageId::Json);
    // Looks before each update, the first included, so a preview that appears only between two
    // updates is caught too.
    do {
        EXPECT_FALSE(h.json_preview());
    } while (!h.update(doc));
    EXPECT_FALSE(h.has_worker());
}
