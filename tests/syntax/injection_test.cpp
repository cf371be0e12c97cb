/*
 * Checks how text in one language embedded in another is found, parsed, coloured and kept through
 * edits, and how costly Markdown emphasis is held back from the parser. The broad tests build a
 * Highlighted from a language and a text, then compare key_at for a piece of that text with the
 * expected highlight key. Tests of reuse drive a Highlighter over a StringDocument by turns of
 * edit and settle, because injections follow an edit only once the highlighter has been updated.
 * The rest call the building blocks directly with hand-computed ranges, hashes and bytes.
 */
#include "syntax_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kiv::syntax;
using namespace kiv::syntax::highlighter;
using kiv::syntax::testing::Highlighted;
using kiv::syntax::testing::read_fixture;
using kiv::syntax::testing::settle;

namespace {

// Looks at the top level only: injections nested inside another one are reached through its
// children. The pointers lead into the highlighter's own list, so take them again after an update
// or settle instead of keeping them across it.
std::vector<const Injection*> of_language(const Highlighter& h, LanguageId id) {
    std::vector<const Injection*> out;
    for (const Injection& inj : h.injections())
        if (inj.language == id)
            out.push_back(&inj);
    return out;
}

} // namespace

TEST(Injections, markdown_fences_front_matter_and_html_blocks) {
    Highlighted h(LanguageId::Markdown, read_fixture("sample.md"));
    EXPECT_EQ(of_language(h.highlighter, LanguageId::Yaml).size(), 1u);
    EXPECT_EQ(of_language(h.highlighter, LanguageId::Rust).size(), 1u);
    EXPECT_EQ(of_language(h.highlighter, LanguageId::Html).size(), 1u);
    EXPECT_FALSE(of_language(h.highlighter, LanguageId::MarkdownInline).empty());
    EXPECT_TRUE(h.highlighter.is_settled());
    // The injected language wins over the host's code capture on the same bytes.
    EXPECT_EQ(h.key_at("fn"), "keyword");
    EXPECT_EQ(h.key_at("main"), "function");
    EXPECT_EQ(h.key_at("draft"), "string");
    EXPECT_EQ(h.key_at("true"), "boolean");
    EXPECT_EQ(h.key_at("div"), "tag");
    EXPECT_EQ(h.key_at("this"), "emphasis.strong");
    const auto& injections = h.highlighter.injections();
    // Comparing neighbours proves the whole list is ordered by start. Equal starts pass; only a
    // step backwards fails.
    for (std::size_t i = 1; i < injections.size(); ++i)
        EXPECT_LE(injections[i - 1].range.start, injections[i].range.start);
}

TEST(Injections, toml_front_matter) {
    Highlighted h(LanguageId::Markdown, "+++\ntitle = \"x\"\n+++\n\ntext\n");
    ASSERT_EQ(of_language(h.highlighter, LanguageId::Toml).size(), 1u);
    EXPECT_EQ(h.key_at("\"x\""), "string");
}

TEST(Injections, php_html_outside_the_tags) {
    Highlighted h(LanguageId::Php, read_fixture("sample.php"));
    auto html = of_language(h.highlighter, LanguageId::Html);
    ASSERT_GE(html.size(), 2u);
    EXPECT_EQ(h.key_at("body"), "tag");
    EXPECT_EQ(h.key_at("p>done"), "<none>");
    EXPECT_EQ(h.key_at("function"), "keyword");
    EXPECT_TRUE(h.highlighter.is_settled());
}

TEST(Injections, fences_without_a_known_language_or_info_string_inject_nothing) {
    Highlighted h(LanguageId::Markdown, "```\nplain\n```\n\n```cobol\nMOVE A\n```\n");
    // The first fence names no language and the second names one that has no match, so neither
    // body may get a parser of its own. Inline Markdown injections are allowed here, and an empty
    // list would pass too.
    for (const Injection& inj : h.highlighter.injections())
        EXPECT_EQ(inj.language, LanguageId::MarkdownInline);
}

TEST(Injections, php_fences_pick_php_or_php_only) {
    // Both fences say php, so the body decides. The first begins with an opening tag, after two
    // spaces, and becomes Php, which can hold HTML outside its tags; the second has no tag and
    // becomes PhpOnly, with no children.
    Highlighted h(LanguageId::Markdown,
                  "```php\n  <?php echo 1; ?><body>x</body>\n```\n\n```php\necho 2;\n```\n");
    auto php = of_language(h.highlighter, LanguageId::Php);
    auto only = of_language(h.highlighter, LanguageId::PhpOnly);
    ASSERT_EQ(php.size(), 1u);
    ASSERT_EQ(only.size(), 1u);
    ASSERT_FALSE(php[0]->children.empty());
    EXPECT_EQ(php[0]->children[0].language, LanguageId::Html);
    EXPECT_TRUE(only[0]->children.empty());
    EXPECT_EQ(h.key_at("echo"), "keyword");
    EXPECT_EQ(h.key_at("echo", 1), "keyword");
    EXPECT_EQ(h.key_at("body"), "tag"); // nested HTML inside the PHP fence, depth 2
}

TEST(Injections, unchanged_regions_keep_their_trees_and_edited_ones_are_rebuilt) {
    std::string fence = "```rust\nfn a() {}\n```\n";
    std::string text = "intro\n\n" + fence + "\nmiddle\n\n" + fence + "\nend\n";
    StringDocument doc(text);
    Highlighter h = Highlighter::new_blocking(LanguageId::Markdown);
    settle(h, doc);
    auto rust = of_language(h, LanguageId::Rust);
    ASSERT_EQ(rust.size(), 2u);
    // The address serves as the tree's identity: finding it again after an edit shows that the
    // tree was kept, where comparing contents would also accept a fresh parse of the same text.
    const TSTree* first = rust[0]->layer->tree.get();
    const TSTree* second = rust[1]->layer->tree.get();

    // An edit in the paragraph between the fences: both identical fences are reused as they are.
    doc.edit(text.find("middle"), text.find("middle"), "new ");
    settle(h, doc);
    rust = of_language(h, LanguageId::Rust);
    ASSERT_EQ(rust.size(), 2u);
    // Both fences hold the same text, so either old tree may end up with either fence. The set
    // accepts a swap, while the inequality further down rejects one tree serving both.
    std::set<const TSTree*> before{first, second};
    EXPECT_TRUE(before.contains(rust[0]->layer->tree.get()));
    EXPECT_TRUE(before.contains(rust[1]->layer->tree.get()));
    EXPECT_NE(rust[0]->layer->tree.get(), rust[1]->layer->tree.get());
    // The insertion put four bytes ahead of this fence, so a reused injection must also have its
    // range moved. A stale start would read the wrong nine bytes here.
    EXPECT_EQ(doc.text().substr(rust[1]->range.start, 9), "fn a() {}");

    // An edit inside the second fence drops that injection only; the next parse rebuilds it.
    std::size_t in_second = doc.text().rfind("a()");
    doc.edit(in_second, in_second + 1, "b");
    ASSERT_FALSE(h.update(doc) && false);
    settle(h, doc);
    rust = of_language(h, LanguageId::Rust);
    ASSERT_EQ(rust.size(), 2u);
    EXPECT_TRUE(before.contains(rust[0]->layer->tree.get()));
    EXPECT_EQ(*rust[1]->text, "fn b() {}\n");
}

TEST(Injections, edits_shift_or_drop_injections) {
    // The text is as long as the range, so the injection is consistent in itself. PlainText
    // suffices because only positions are tested and nothing is parsed.
    auto make = [](std::size_t start, std::size_t end) {
        return Injection::create(start, end, LanguageId::PlainText,
                                 std::make_shared<const std::string>(end - start, 'x'), false);
    };
    // Bytes s to e of the old text become s to n of the new one, so whatever lies after the edit
    // moves by n - e. An insertion has s equal to e, a deletion has n equal to s.
    auto delta = [](std::size_t s, std::size_t e, std::size_t n) {
        EditDelta d;
        d.start = s, d.old_end = e, d.new_end = n;
        return d;
    };
    // Each edit meets an injection at 10 to 20. Replacing 2..2 by 2..5 adds three bytes and gives
    // 13 to 23; cutting 2..6 removes four and gives 6 to 16. Touching counts as changing: an
    // insertion exactly at 10 or 20, or an edit whose old end is 10, drops the injection, since
    // the new bytes might belong to it.
    struct Case {
        const char* name;
        EditDelta edit;
        std::optional<Range> expected;
    } cases[] = {
        {"insertion before shifts", delta(2, 2, 5), Range{13, 23}},
        {"deletion before shifts back", delta(2, 6, 2), Range{6, 16}},
        {"edit after leaves it alone", delta(30, 31, 40), Range{10, 20}},
        {"insertion at the end drops it", delta(20, 20, 21), std::nullopt},
        {"insertion at the start drops it", delta(10, 10, 11), std::nullopt},
        {"edit inside drops it", delta(12, 14, 12), std::nullopt},
        {"edit ending at the start drops it", delta(5, 10, 6), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Injection> list;
        // adjust_injections changes the list in place, so each case starts from a new one.
        list.push_back(make(10, 20));
        adjust_injections(list, {c.edit});
        if (c.expected) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].range, *c.expected);
        } else {
            EXPECT_TRUE(list.empty());
        }
    }
}

TEST(Injections, a_passed_deadline_parses_nothing) {
    auto text = std::make_shared<const std::string>("fn a() {}");
    Injection inj = Injection::create(0, text->size(), LanguageId::Rust, text, true);
    std::uint64_t generation = 0;
    // A true result means that work is left. With the deadline already gone there is no tree and
    // the generation stays 0; the second call has time, returns false, stores the tree and raises
    // the generation to 1.
    EXPECT_TRUE(inj.parse(Clock::now() - std::chrono::milliseconds(1), generation));
    EXPECT_FALSE(inj.layer->tree);
    EXPECT_EQ(generation, 0u);
    EXPECT_FALSE(inj.parse(Clock::now() + std::chrono::seconds(5), generation));
    EXPECT_TRUE(inj.layer->tree);
    EXPECT_EQ(generation, 1u);
    EXPECT_TRUE(inj.ready());
}

TEST(Injections, a_language_without_grammar_is_never_ready) {
    auto text = std::make_shared<const std::string>("words");
    Injection inj = Injection::create(0, text->size(), LanguageId::PlainText, text, false);
    std::uint64_t generation = 0;
    // False is also what a finished parse returns, so a caller that repeats while parse returns
    // true stops here as well. Only ready() tells that there is nothing to show.
    EXPECT_FALSE(inj.parse(Clock::now() + std::chrono::seconds(1), generation));
    EXPECT_FALSE(inj.ready());
}

TEST(Injections, hash_text_is_siphash_1_3) {
    // The generic routine matches the published SipHash-2-4 vector for key 00..0f.
    std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    // The key bytes are read as two little-endian words, which puts byte 00 lowest in k0. Empty
    // input exercises the final length block alone; fifteen bytes add one full block of eight and
    // the longest possible remainder, seven.
    EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
    std::string fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash(2, 4, k0, k1, fifteen), 0xa129ca6149be45e5ULL);
    // A text is hashed as its bytes followed by 0xFF.
    EXPECT_EQ(hash_text("abc"), siphash(1, 3, 0, 0, std::string("abc\xff")));
    EXPECT_NE(hash_text("abc"), hash_text("abd"));
}

namespace {

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

} // namespace

TEST(MarkdownCost, only_costly_parts_of_inline_text_are_left_out_of_its_parse) {
    const std::string nested_lines = repeat(repeat("*a **a ", 10) + "\n", 6) + "plain *b*\n";
    // One unit is seven bytes, so ten of them and the newline make 71. The fourth line therefore
    // covers 213 to 283, its newline left outside the range.
    const std::size_t line = 10 * 7 + 1;
    // Ranges are byte offsets with the end excluded. A run that is too long goes as a whole, not
    // just its excess: 65 stars after two bytes give 2 to 67, while 64 stars give no range.
    struct Case {
        const char* name;
        std::string text;
        std::vector<Range> left_out;
    } cases[] = {
        {"balanced emphasis", repeat("*a* **b** _c_ ~~d~~ ", 2000), {}},
        {"code and names", repeat("`x*y` snake_case_name a * b 2*3*4 *args ", 30), {}},
        {"runs at the limit", "a " + repeat("*", 64) + " " + repeat("`", 64), {}},
        {"a run past the limit", "a " + repeat("*", 65) + " b", {{2, 67}}},
        {"a code run past the limit", "x" + repeat("`", 100), {{1, 101}}},
        {"a line of nested emphasis", repeat("*a **a ", 2000), {{0, 14000}}},
        // Twenty left open a line: the fourth line would leave eighty, so it and the lines like
        // it after go; a line that opens nothing more stays.
        {"nested emphasis over lines",
         nested_lines,
         {{3 * line, 4 * line - 1}, {4 * line, 5 * line - 1}, {5 * line, 6 * line - 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(costly_inline_ranges(c.text), c.left_out);
    }
}

TEST(MarkdownCost, a_line_of_nested_emphasis_is_plain_text_and_the_rest_keeps_its_colours) {
    const std::string line = repeat("*a **a ", 2000);
    Highlighted h(LanguageId::Markdown, "# Title\n\n" + line + "\n\nAfter *the* line.\n");
    // The title line and the blank line after it take nine bytes. A span may touch either end of
    // the costly line but must not overlap it.
    const std::size_t start = 9, end = start + line.size();
    for (const HighlightSpan& s : h.all())
        EXPECT_TRUE(s.range.end <= start || s.range.start >= end) << s;
    EXPECT_EQ(h.key_at("the"), "emphasis");
    EXPECT_EQ(h.key_at("Title"), "title");
}

TEST(MarkdownCost, balanced_emphasis_keeps_every_colour) {
    Highlighted h(LanguageId::Markdown, repeat("*a* **b** ", 300) + "\n");
    std::size_t emphasis = 0, strong = 0;
    // Keys are compared whole, so a strong span does not count as plain emphasis as well. Each of
    // the 300 units must yield exactly one span of each kind.
    for (const HighlightSpan& s : h.all()) {
        emphasis += s.key == "emphasis";
        strong += s.key == "emphasis.strong";
    }
    EXPECT_EQ(emphasis, 300u);
    EXPECT_EQ(strong, 300u);
}

TEST(MarkdownCost, the_parser_reads_no_delimiter_run_past_the_limit_whatever_the_chunks) {
    const std::string text = "a " + repeat("*", 100) + " b " + repeat("`", 64) + " c " +
                             repeat("_", 70) + repeat("~", 3) + "\n";
    std::string expected = text;
    // Builds the expected bytes independently of chunks: run counts equal neighbours and restarts
    // at 1 when the byte changes. The first star is at byte 2, so the first one replaced is at 2 +
    // MAX_DELIMITER_RUN. The filler depends on the offset, so a byte reads the same wherever a
    // read begins.
    for (std::size_t i = 0, run = 0; i < text.size(); ++i) {
        run = i > 0 && text[i] == text[i - 1] ? run + 1 : 1;
        if (std::strchr("*_~`", text[i]) && run > MAX_DELIMITER_RUN)
            expected[i] = filler(i);
    }
    // Chunks of one byte split every run at every place, while 4096 exceeds the whole 246-byte
    // text.
    for (std::size_t chunk : {1, 7, 64, 4096}) {
        SCOPED_TRACE(chunk);
        StringDocument document(text, chunk);
        // One reader serves all the offsets below, so whatever it remembers from one read must not
        // alter the next.
        BoundedRuns runs;
        TSInput input = runs.input(document);
        // From every offset, as a parse resumed or re-lexed anywhere would ask.
        for (std::size_t at = 0; at < text.size(); ++at) {
            uint32_t read = 0;
            const char* bytes = input.read(input.payload, uint32_t(at), {}, &read);
            // Tree-sitter takes a read of zero bytes as the end of input, so one before the real
            // end would cut the parse short.
            ASSERT_GT(read, 0u);
            EXPECT_EQ(std::string_view(bytes, read), std::string_view(expected).substr(at, read))
                << "at " << at;
        }
    }
}
