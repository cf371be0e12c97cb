/*
 * Renders markdown to HTML through cmark-gfm twice, without and with a TableGuard::Scope alive,
 * and requires the same output both times. html() takes its extension from table(), which calls
 * guard_table_extension on each render, so the live Scope is what differs between the two. The
 * second test reads the passed() counter around one render to see how many delimiter rows still
 * reach the extension.
 */
#include "markdown/table_guard.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kiv::markdown::render {
namespace {

cmark_syntax_extension* table() {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_syntax_extension* t = cmark_find_syntax_extension("table");
    guard_table_extension(t);
    return t;
}

std::string html(const std::string& text) {
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_VALIDATE_UTF8);
    cmark_parser_attach_syntax_extension(parser, table());
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* root = cmark_parser_finish(parser);
    // The list of extensions belongs to the parser, so rendering comes before cmark_parser_free.
    // The returned buffer is the caller's, hence the copy into a string and the free.
    char* out =
        cmark_render_html(root, CMARK_OPT_SOURCEPOS, cmark_parser_get_syntax_extensions(parser));
    std::string result(out);
    free(out);
    cmark_node_free(root);
    cmark_parser_free(parser);
    return result;
}

// Short documents of lines built from cells, pipes, escapes, markers and stray characters, in
// paragraphs, quotes and lists: wherever the guard answers a line itself, the extension would have
// answered the same.
TEST(TableGuard, guarded_parses_match_the_extension_on_generated_tables) {
    // The fixed seed repeats the same documents from run to run, so a failure can be reproduced.
    std::mt19937 random(62);
    const char* pieces[] = {"a",  "|",  " ",  "-",  ":", "\\|", "\\", "\t",  "`",  "\\\\|",
                            "||", " |", "| ", "\r", "*", "> ",  "- ", "x\\", "\v", "\xe2\x80\x83"};
    auto piece = [&] { return std::string(pieces[random() % std::size(pieces)]); };
    auto line = [&] {
        std::string l;
        const unsigned kind = random() % 4, cells = 1 + random() % 4;
        if (random() % 3 == 0)
            l += piece();
        if (random() % 2)
            l += "|";
        for (unsigned c = 0; c < cells; ++c) {
            if (c)
                l += random() % 8 == 0 ? piece() : std::string("|");
            // Kind 0 fills a line with delimiter cells such as ":--", kind 1 with plain "b" cells,
            // and kinds 2 and 3 with zero to three random pieces per cell.
            if (kind == 0)
                l += std::string(random() % 2 ? ":" : "") + std::string(1 + random() % 3, '-') +
                     (random() % 2 ? ":" : "");
            else if (kind == 1)
                l += "b";
            else
                for (unsigned i = random() % 4; i > 0; --i)
                    l += piece();
            if (random() % 3 == 0)
                l += " ";
        }
        if (random() % 2)
            l += "|";
        if (random() % 4 == 0)
            l += piece();
        return l;
    };
    int tables = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (unsigned i = 1 + random() % 8; i > 0; --i)
            text += line() + (random() % 10 == 0 ? "\r" : random() % 15 == 0 ? "\n\n" : "\n");
        const std::string plain = html(text);
        std::string guarded;
        {
            TableGuard::Scope guard;
            guarded = html(text);
        }
        ASSERT_EQ(guarded, plain) << text;
        tables += plain.find("<table") != std::string::npos;
    }
    // The documents do make tables, not only paragraphs.
    EXPECT_GT(tables, 1000);
}

TEST(TableGuard, a_paragraph_of_unmatched_delimiter_rows_is_never_read_again) {
    std::string text;
    // Three header cells stand over two delimiter cells, so no pair opens a table and the
    // paragraph keeps growing. The last pair has two of both and does open one.
    for (int i = 0; i < 500; ++i)
        text += "a | b | c\n--|--\n";
    text += "x | y\n--|--\n";
    const TableGuard::Scope guard;
    // The counter runs on across renders, so the difference is what counts.
    const long before = TableGuard::passed();
    const std::string out = html(text);
    // Only the delimiter row under a header of its own number of cells reaches the extension.
    EXPECT_EQ(TableGuard::passed() - before, 1);
    EXPECT_NE(out.find(">x</th>"), std::string::npos);
}

} // namespace
} // namespace kiv::markdown::render
