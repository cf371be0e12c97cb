// Markdown nested far deeper, or far longer, than anyone writes it: the parser hands such trees
// over as they are; the conversion stops nesting at the model's limits and keeps the rest as plain
// text, and converts no more than its size limit.
#include "markdown/convert.h"
#include "markdown/diff.h"
#include "markdown/parse_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kiv::markdown::render {
namespace {

std::string repeat(std::string_view unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += unit;
    return out;
}

const Blocks* children_of(const Block& b) {
    if (const Quote* q = b.get<Quote>())
        return &q->children;
    if (const Callout* c = b.get<Callout>())
        return &c->children;
    if (const Footnote* f = b.get<Footnote>())
        return &f->children;
    return nullptr;
}

// How deep the blocks nest, and all text of their paragraphs, walked with a work list.
struct Shape {
    std::size_t depth = 0;
    std::string text;
};

Shape shape_of(const Blocks& top) {
    Shape s;
    std::vector<std::pair<const Block*, std::size_t>> work;
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        work.push_back({&*it, 1});
    while (!work.empty()) {
        auto [b, depth] = work.back();
        work.pop_back();
        s.depth = std::max(s.depth, depth);
        auto runs = [&](const Runs& rs) {
            for (const InlineRun& r : rs)
                s.text += r.text;
        };
        if (const Paragraph* p = b->get<Paragraph>())
            runs(p->runs);
        if (const Heading* h = b->get<Heading>())
            runs(h->runs);
        if (const Image* i = b->get<Image>())
            s.text += i->alt;
        std::vector<const Block*> kids;
        if (const Blocks* c = children_of(*b))
            for (const Block& k : *c)
                kids.push_back(&k);
        if (const List* l = b->get<List>())
            for (const ListItem& item : l->items)
                for (const Block& k : item.blocks)
                    kids.push_back(&k);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            work.push_back({*it, depth + 1});
    }
    return s;
}

Doc parse(std::string_view text) {
    HighlightCache cache;
    return parse_with_roots(text, cache, {}, TextOrigin::Host);
}

TEST(MarkdownNesting, deep_containers_stop_at_the_limit_and_keep_their_text) {
    struct Case {
        const char* name;
        std::string text;
        // What the innermost levels show as plain text.
        const char* innermost;
    } cases[] = {
        {"quotes", repeat("> ", 20000) + "deep\n", "deep"},
        {"bullets", repeat("* ", 20000) + "deep\n", "deep"},
        {"numbered items", repeat("1. ", 20000) + "deep\n", "deep"},
        {"callouts", repeat("> [!note]\n", 1) + repeat("> ", 5000) + "deep\n", "deep"},
        {"quoted code", repeat("> ", 2000) + "```\ncode\n```\n", "code"},
        {"html lists", "<div>\n" + repeat("<ul><li>", 20000) + "deep\n</div>\n", "deep"},
        {"just past the limit", repeat("> ", int(MAX_BLOCK_NESTING) + 1) + "deep\n", "deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = parse(c.text);
        Shape s = shape_of(doc.blocks);
        // The paragraph that holds the rest sits one level below the deepest container.
        EXPECT_LE(s.depth, MAX_BLOCK_NESTING + 1);
        EXPECT_NE(s.text.find(c.innermost), std::string::npos) << s.text.substr(0, 200);
        EXPECT_EQ(doc.block_lines.size(), doc.blocks.size());
    }
}

TEST(MarkdownNesting, nesting_within_the_limit_is_kept) {
    Shape s = shape_of(parse(repeat("> ", int(MAX_BLOCK_NESTING) - 1) + "deep\n").blocks);
    EXPECT_EQ(s.depth, MAX_BLOCK_NESTING);
    EXPECT_EQ(s.text, "deep");
}

TEST(MarkdownNesting, deep_inline_spans_keep_every_word) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t letters;
    } cases[] = {
        {"emphasis", repeat("*a **a ", 16000) + "\n", 32000},
        {"links", repeat("[a", 20000) + repeat("](u)", 20000) + "\n", 20000},
        {"image descriptions", repeat("![a", 20000) + repeat("](u)", 20000) + "\n", 20000},
        {"strikethrough", repeat("~~a ", 20000) + repeat("~~", 20000) + "\n", 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = parse(c.text);
        Shape s = shape_of(doc.blocks);
        ASSERT_FALSE(s.text.empty());
        EXPECT_EQ(std::count(s.text.begin(), s.text.end(), 'a'), std::ptrdiff_t(c.letters));
    }
}

TEST(MarkdownNesting, the_block_diff_of_deep_documents) {
    HighlightCache cache;
    std::string a = repeat("> ", 20000) + "one\n", b = repeat("> ", 20000) + "two\n";
    diff::BlockDiff d = diff::block_diff(a, b, cache);
    ASSERT_EQ(d.ops.size(), 1u);
    EXPECT_EQ(d.ops[0].kind, diff::BlockOp::Kind::Replace);
}

const Paragraph* last_paragraph(const Doc& doc) {
    return doc.blocks.empty() ? nullptr : doc.blocks.back().get<Paragraph>();
}

// Lines that could be a table's delimiter row, under a header of another number of cells: the
// table extension reads the whole paragraph again at each, and every row it reads and frees used
// to stay in the parse's memory.
TEST(MarkdownSize, a_paragraph_of_delimiter_like_lines_converts_in_memory_linear_in_its_size) {
    const std::string lines = repeat("a | b | c\n--|--\n", 2048);
    for (const std::string& text : {lines, lines + "x | y\n--|--\n1 | 2\n"}) {
        // A scope held here is the one the conversion parses in.
        ParseArena::Scope scope;
        Doc doc = parse(text);
        EXPECT_LT(scope.arena().used(), 100 * text.size());
        Shape s = shape_of(doc.blocks);
        EXPECT_EQ(std::count(s.text.begin(), s.text.end(), 'c'), 2048);
        EXPECT_EQ(std::count(s.text.begin(), s.text.end(), '|'), 2 * 2048 + 2048);
    }
    // The header that matches its delimiter row still opens a table below the paragraph.
    Doc doc = parse(lines + "x | y\n--|--\n1 | 2\n");
    ASSERT_EQ(doc.blocks.size(), 2u);
    const Table* table = doc.blocks[1].get<Table>();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rows.size(), 1u);
}

TEST(MarkdownSize, a_text_past_the_limit_is_cut_at_a_line_with_a_note) {
    std::string line = "Some words of prose, and `code`.\n\n";
    std::string text;
    while (text.size() <= MAX_CONVERTED_BYTES + 4096)
        text += line;
    Doc doc = parse(text);
    ASSERT_EQ(doc.blocks.size(), MAX_CONVERTED_BYTES / line.size() + 1);
    ASSERT_EQ(doc.block_lines.size(), doc.blocks.size());
    const Paragraph* note = last_paragraph(doc);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->runs.at(0).text,
              "Only the first 2.0 MB of this 2.1 MB document are shown: it is too large to "
              "preview whole.");
    EXPECT_TRUE(note->runs.at(0).italic);
    // It stands at the first line not shown.
    EXPECT_EQ(doc.block_lines.back().first, 2 * (MAX_CONVERTED_BYTES / line.size()));
    // A text within the limit has no note.
    Doc within = parse(std::string_view(text).substr(0, MAX_CONVERTED_BYTES));
    EXPECT_TRUE(last_paragraph(within)->runs.at(0).text.starts_with("Some wor"));
}

// A document just over the limit never reads as the size of the part shown; further over, both
// round to the nearest tenth.
TEST(MarkdownSize, the_note_keeps_the_sizes_of_the_part_and_the_whole_apart) {
    // Paragraphs of 1 KB fill the limit exactly, so the part shown is the limit itself.
    const std::string lines =
        repeat(std::string(1022, 'a') + "\n\n", int(MAX_CONVERTED_BYTES / 1024));
    ASSERT_EQ(lines.size(), MAX_CONVERTED_BYTES);
    struct Case {
        std::size_t more;
        const char* sizes;
    } cases[] = {
        {1, "2.0 MB of this 2.1 MB"},       {1000, "2.0 MB of this 2.1 MB"},
        {50'000, "2.0 MB of this 2.1 MB"},  {110'000, "2.0 MB of this 2.1 MB"},
        {160'000, "2.0 MB of this 2.2 MB"}, {9 * 1024 * 1024, "2.0 MB of this 11.0 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.more);
        std::string text = lines + std::string(c.more - 1, 'b') + "\n";
        const Doc doc = parse(text);
        const Paragraph* note = last_paragraph(doc);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->runs.at(0).text, "Only the first " + std::string(c.sizes) +
                                             " document are shown: it is too large to preview "
                                             "whole.");
    }
}

// A short first line before a line past the limit is all that is shown; the note still gives it
// a size.
TEST(MarkdownSize, a_short_part_before_a_huge_line_is_not_called_nothing) {
    const std::string text = "Title\n" + std::string(MAX_CONVERTED_BYTES + 10, 'x') + "\n";
    const Doc doc = parse(text);
    const Paragraph* note = last_paragraph(doc);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->runs.at(0).text, "Only the first 0.1 MB of this 2.0 MB document are shown: it "
                                     "is too large to preview whole.");
}

// The first part shown before the whole parse takes the link definitions the whole parse sees:
// none past the limit, however many there are.
TEST(MarkdownSize, a_first_part_sees_no_definition_past_the_limit) {
    std::string text = "A [near][n] and a [far][f] link.\n\n" + repeat("Filler prose.\n\n", 4000) +
                       "[n]: https://example.com/near\n";
    for (int i = 0; text.size() <= MAX_CONVERTED_BYTES; ++i)
        text += "[d" + std::to_string(i) + "]: https://example.com/" + std::to_string(i) + "\n";
    text += "[f]: https://example.com/far\n";
    HighlightCache cache;
    auto links = [](const Doc& doc) {
        std::vector<std::string> out;
        for (const InlineRun& r : doc.blocks.at(0).get<Paragraph>()->runs)
            if (r.link)
                out.push_back(*r.link);
        return out;
    };
    const std::vector<std::string> near = {"https://example.com/near"};
    EXPECT_EQ(links(parse_with_roots(text, cache, {})), near);
    std::optional<FirstPart> first = parse_first_part(text, 1000, cache, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(links(first->doc), near);
}

TEST(MarkdownSize, one_line_past_the_limits_is_cut_before_a_character) {
    // Every even byte from the third on continues a character.
    std::string text = "x" + repeat("\xc3\xa9", int(MAX_CONVERTED_BYTES / 2) + 1) + "\n";
    Doc doc = parse(text);
    ASSERT_EQ(doc.blocks.size(), 3u);
    const Paragraph* shown = doc.blocks[0].get<Paragraph>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->runs.at(0).text.size(), MAX_BLOCK_TEXT - 1);
    EXPECT_TRUE(shown->runs.at(0).text.ends_with("\xc3\xa9"));
    EXPECT_EQ(doc.blocks[1].get<Paragraph>()->runs.at(0).text,
              "1920 KB more of this paragraph not shown.");
    EXPECT_EQ(last_paragraph(doc)->runs.at(0).text,
              "Only the first 2.0 MB of this 2.1 MB document are shown: it is too large to "
              "preview whole.");
}

TEST(MarkdownSize, a_long_table_shows_its_first_rows_and_counts_the_rest) {
    struct Case {
        int rows;
        std::size_t shown;
        const char* note;
    } cases[] = {
        // Each row of two cells takes two parts.
        {int(MAX_BLOCK_PARTS / 2), MAX_BLOCK_PARTS / 2, nullptr},
        {int(MAX_BLOCK_PARTS / 2) + 1, MAX_BLOCK_PARTS / 2, "1 more row of this table not shown."},
        {50000, MAX_BLOCK_PARTS / 2, "49500 more rows of this table not shown."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Doc doc = parse("| a | b |\n|---|---|\n" + repeat("| 1 | *2* |\n", c.rows) + "\nafter\n");
        ASSERT_GE(doc.blocks.size(), 2u);
        const Table* table = doc.blocks[0].get<Table>();
        ASSERT_TRUE(table);
        EXPECT_EQ(table->rows.size(), c.shown);
        EXPECT_EQ(doc.blocks.size(), c.note ? 3u : 2u);
        if (c.note) {
            const Paragraph* p = doc.blocks[1].get<Paragraph>();
            ASSERT_TRUE(p);
            EXPECT_EQ(p->runs.at(0).text, c.note);
            // At the first row not shown.
            EXPECT_EQ(p->line, MAX_BLOCK_PARTS / 2 + 2);
        }
    }
}

TEST(MarkdownSize, the_parts_of_one_top_level_block_share_its_allowance) {
    // A list of quotes: each item takes a part and so does each block in it.
    Doc doc = parse(repeat("- > a\n  >\n  > b\n\n", 600) + "\nnext\n");
    ASSERT_EQ(doc.blocks.size(), 3u);
    const List* list = doc.blocks[0].get<List>();
    ASSERT_TRUE(list);
    // An item with its quote and two paragraphs is four parts.
    EXPECT_EQ(list->items.size(), MAX_BLOCK_PARTS / 4);
    EXPECT_EQ(doc.blocks[1].get<Paragraph>()->runs.at(0).text,
              std::to_string(600 - MAX_BLOCK_PARTS / 4) + " more items of this list not shown.");
    // The next top-level block has an allowance of its own.
    EXPECT_EQ(doc.blocks[2].get<Paragraph>()->runs.at(0).text, "next");

    // Text: long paragraphs in one quote share its bytes.
    const std::string para = repeat("x", 50 * 1024);
    Doc quote = parse("> " + para + "\n>\n> " + para + "\n>\n> " + para + "\n>\n> " + para + "\n");
    const Quote* q = quote.blocks.at(0).get<Quote>();
    ASSERT_TRUE(q);
    std::vector<std::string> texts;
    for (const Block& b : q->children)
        texts.push_back(b.get<Paragraph>()->runs.at(0).text.substr(0, 40));
    EXPECT_EQ(texts, (std::vector<std::string>{repeat("x", 40), repeat("x", 40),
                                               repeat("x", 28 * 1024).substr(0, 40),
                                               "22 KB more of this paragraph not shown.",
                                               "1 more block of this quote not shown."}));
}

TEST(MarkdownSize, a_long_block_shows_its_first_part_and_tells_what_follows) {
    const std::string para_line = repeat("word ", 20) + "\n";
    struct Case {
        const char* name;
        std::string text;
        const char* note;
        // 0-based line of the first part not shown.
        std::uint64_t line;
    } cases[] = {
        // An item and its paragraph are two parts.
        {"list", repeat("- item\n", 2500), "2000 more items of this list not shown.", 500},
        {"quote", repeat("> para\n>\n", 1200), "200 more blocks of this quote not shown.", 2000},
        {"code", "```\n" + repeat("0123456789abcdef\n", 10000) + "```\n",
         "2290 more lines of this code block not shown.", 1 + 7710},
        {"paragraph", repeat(para_line, 2000), "68 KB more of this paragraph not shown.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc = parse(c.text);
        const Blocks* blocks = &doc.blocks;
        if (const Quote* q = doc.blocks.at(0).get<Quote>())
            blocks = &q->children;
        ASSERT_GE(blocks->size(), 2u);
        const Paragraph* note = blocks->back().get<Paragraph>();
        ASSERT_TRUE(note);
        EXPECT_EQ(note->runs.at(0).text, c.note);
        EXPECT_EQ(note->line, c.line);
    }
    Doc code = parse(cases[2].text);
    EXPECT_LE(code.blocks.at(0).get<Code>()->code.size(), MAX_BLOCK_TEXT);
    EXPECT_TRUE(code.blocks.at(0).get<Code>()->code.ends_with("abcdef\n"));
    Doc para = parse(cases[3].text);
    std::size_t shown = 0;
    for (const InlineRun& r : para.blocks.at(0).get<Paragraph>()->runs)
        shown += r.text.size();
    EXPECT_EQ(shown, MAX_BLOCK_TEXT);
}

} // namespace
} // namespace kiv::markdown::render
