/*
 * Checks the conversion of Markdown text into the document model with tables that pair a source
 * text with the expected result. Each source is parsed with a fresh cache and no roots, the blocks
 * are turned into one string by the describe functions, and that string is compared with the
 * table. Line numbers and block ranges do not appear in the string, so they are checked on the
 * parsed document itself. The last test calls the HTML attribute and entity helpers directly.
 */
#include "describe.h"
#include "markdown/convert.h"

#include <gtest/gtest.h>

namespace kiv::markdown::render {
namespace {

// With no roots there is nowhere to look for files, so an image embed keeps its name exactly as
// written.
Doc parse(std::string_view text) {
    HighlightCache cache;
    return parse_with_roots(text, cache, {});
}

struct Case {
    const char* text;
    const char* blocks;
};

// The source text is added to the failure message because one loop serves whole tables and the
// line number alone would not tell which row failed.
void check(std::span<const Case> cases) {
    for (const Case& c : cases)
        EXPECT_EQ(describe(parse(c.text).blocks), c.blocks) << c.text;
}

TEST(MarkdownBlocks, every_block_kind_converts) {
    // An empty expected string means that the source yields no block, as for a lone div tag, a
    // comment or a link definition. A tag that is never closed stays as raw HTML. The fence
    // language is matched without regard to case, and an ordered list keeps its first number, so a
    // list starting at 3 reads OL3.
    const Case cases[] = {
        {"# One\n## Two\n###### Six\n", R"(H1("One") / H2("Two") / H6("Six"))"},
        {"Plain para\nsecond line", R"(P("Plain para
second line"))"},
        {"```rust\nfn main() {}\n```\n", "Code(rust:fn main() {}\n)"},
        {"    indented\n", "Code(-:indented\n)"},
        {"```Mermaid\ngraph TD\n```\n", "Mermaid(graph TD\n)"},
        {"> quoted\n", R"(Quote[P("quoted")])"},
        {"3. a\n4. b\n", R"(OL3[P("a"); P("b")])"},
        {"- a\n  - b\n", R"(UL1[P("a") / UL1[P("b")]])"},
        {"| a | b | c | d |\n|:--|--:|:-:|---|\n| 1 | *2* | 3 | 4 |\n",
         R"(Table(LRCN)|"a"|"b"|"c"|"d"||"1"|"2"{i}|"3"|"4"|)"},
        {"***\n", "Rule"},
        {"![alt text](pic.png)\n", "Image(pic.png,alt text)"},
        {"![[diagram.PNG|300]]\n", "Image(diagram.PNG,diagram.PNG)"},
        {"x[^n]\n\n[^n]: note\n", R"(P("x" "[n]"{f}) / Fn(n)[P("note")])"},
        {"<div>\n", ""},
        {"<div\nclass=x\n", "Html(<div\nclass=x\n)"},
        {"<!-- only a comment -->\n", ""},
        {"[ref]: /somewhere\n", ""},
    };
    check(cases);
}

TEST(MarkdownBlocks, front_matter_is_split_off_and_keeps_line_numbers) {
    // Front matter needs both its opening and its closing fence. Without the closing one the
    // dashes become a rule, and dashes below a line of text turn that line into a level 2 heading.
    const Case cases[] = {
        {"---\ntitle: x\n---\n# H\n", R"(FM(title: x
) / H1("H"))"},
        {"+++\na = 1\n+++\ntext\n", R"(FM(a = 1
) / P("text"))"},
        {"---\nnot closed\n", R"(Rule / P("not closed"))"},
        {"text\n---\nmore\n", R"(H2("text") / P("more"))"},
    };
    check(cases);
    Doc doc = parse("---\na: 1\nb: 2\n---\n\n# H\n");
    ASSERT_EQ(doc.blocks.size(), 2u);
    EXPECT_EQ(doc.block_lines[0], (std::pair<std::uint64_t, std::uint64_t>{0, 3}));
    EXPECT_EQ(doc.blocks[1].line(), 5u);
}

TEST(MarkdownBlocks, callouts) {
    // The kind is lowercased and the minus after the bracket is left out of the title. The marker
    // counts only as plain text at the start of the quote, so a bold or linked one leaves an
    // ordinary quote, as does a kind that starts with a digit.
    const Case cases[] = {
        {"> [!WARNING]- Careful\n> body text\n", R"(Callout(warning,Careful)[P("body text")])"},
        {"> [!note]\n", "Callout(note,)[]"},
        {"> [!Tip] Title\n>\n> Para two\n", R"(Callout(tip,Title)[P("Para two")])"},
        {"> **[!NOTE]** bold\n", R"(Quote[P("[!NOTE]"{b} " bold")])"},
        {"> [[!NOTE]](x)\n", R"(Quote[P("[!NOTE]"{link=x})])"},
        {"> [!1bad] x\n", R"(Quote[P("[!1bad] x")])"},
    };
    check(cases);
}

TEST(MarkdownBlocks, html_blocks_convert_to_markdown) {
    // A link without href is reduced to its text in brackets, and an image without a real src
    // disappears. The double-escaped ampersand is decoded twice, once from HTML and once as
    // Markdown, so it ends up as a single character.
    const Case cases[] = {
        {"<p>One</p><p>Two</p>\n", R"(P("One") / P("Two"))"},
        {"<h6>Small</h6>\n", R"(H5("Small"))"},
        {"<p><a>plain</a> and <a href=\"https://x.org\">site</a></p>\n",
         R"(P("[plain] and " "site"{link=https://x.org}))"},
        {"<p><img src=\"a.png\" alt=\"A\"></p>\n", "Image(a.png,A)"},
        {"<p><img data-src=\"no.png\" alt=\"A\"></p>\n", ""},
        {"<ul><li>one</li><li>two<ul><li>deep</li></ul></li></ul>\n",
         R"(UL1[P("one"); P("two") / UL1[P("deep")]])"},
        {"<pre><code>x &lt; y</code></pre>\n", "Code(-:x < y\n)"},
        {"<details><summary>More</summary>Body &amp;amp; text</details>\n",
         R"(P("More"{b}) / P("Body & text"))"},
        {"<blockquote>cited</blockquote>\n", R"(Quote[P("cited")])"},
    };
    check(cases);
    Doc doc = parse("para\n\n<p>One</p>\n<p>Two</p>\n");
    ASSERT_EQ(doc.blocks.size(), 3u);
    EXPECT_EQ(doc.blocks[1].line(), 2u);
    EXPECT_EQ(doc.blocks[2].line(), 2u);
    EXPECT_EQ(doc.block_lines[1], doc.block_lines[2]);
}

TEST(MarkdownBlocks, nested_items_of_converted_html_carry_the_fragment_offset) {
    Doc doc = parse("a\n\nb\n\n<ul>\n<li>x</li>\n</ul>\n");
    const List& list = doc.blocks[2].as<List>();
    EXPECT_EQ(list.line, 4u);
    EXPECT_GE(list.items[0].line, 4u);
}

TEST(MarkdownBlocks, task_items_collect_their_references) {
    // References are gathered per item without repeats: #3 written twice gives two linked runs but
    // only one entry in the item's list.
    const Case cases[] = {
        {"- [ ] review #12\n- [x] done a1b2c3d\n",
         R"(UL1[[ ] P("review " "#12"{task=pr 12}) <pr 12>; [x] P("done " "a1b2c3d"{task=commit a1b2c3d}) <commit a1b2c3d>])"},
        {"- [ ] #3 and #3\n", R"(UL1[[ ] P("#3"{task=pr 3} " and " "#3"{task=pr 3}) <pr 3>])"},
    };
    check(cases);
}

TEST(MarkdownBlocks, first_of_two_reference_definitions_wins) {
    EXPECT_EQ(describe(parse("[x][y]\n\n[y]: /one\n[y]: /two\n").blocks), R"(P("x"{link=/one}))");
}

TEST(MarkdownInlines, styles_merge_and_split) {
    // A hard break is a run of its own holding a newline, so two in a row stay two runs. A commit
    // hash inside code splits the code run, and seven digits alone are enough to count as one. An
    // inline comment vanishes but the spaces on both sides remain, while other inline tags are
    // shown as code.
    const Case cases[] = {
        {"plain **bold** plain", R"(P("plain " "bold"{b} " plain"))"},
        {"a\\\n\\\nb", R"(P("a" "
"{br} "
"{br} "b"))"},
        {"`see a1b2c3d`", R"(P("see "{c} "a1b2c3d"{c,task=commit a1b2c3d}))"},
        {"`1234567`", R"(P("1234567"{c,task=commit 1234567}))"},
        {"x ![pic](p.png) y", R"(P("x " "[pic]"{link=p.png} " y"))"},
        {"x ![](p.png) y", R"(P("x " "[image]"{link=p.png} " y"))"},
        {"~gone~ ~~also~~", R"(P("gone"{s} " " "also"{s}))"},
        {"a<br>b <!-- c --> <span>d</span>",
         R"(P("a" "
"{br} "b  " "<span>"{c} "d" "</span>"{c}))"},
        {"[a *b*](https://x.org)", R"(P("a "{link=https://x.org} "b"{i,link=https://x.org}))"},
        {"[missing][nope]", R"(P("[missing][nope]"))"},
    };
    check(cases);
}

TEST(MarkdownInlines, wiki_syntax) {
    // An embed in the middle of a paragraph becomes a link and not an image. Hidden text may span
    // lines, and the spaces around it survive. A tag needs a non-word character or the start of
    // the text before its hash, which rules out C#1 and x#y, and it may not begin with a digit.
    const Case cases[] = {
        {"[[Page#Intro]]", R"(P("Page › Intro"{link=wiki:Page#Intro}))"},
        {"[[Page#Intro|Start]]", R"(P("Start"{link=wiki:Page#Intro}))"},
        {"see [[ Page ]] now", R"(P("see " "Page"{link=wiki:Page} " now"))"},
        {"an ![[Note]] embed", R"(P("an " "Note"{link=wiki:Note} " embed"))"},
        {"a %%hidden\nacross%% b", R"(P("a  b"))"},
        {"==marked== text", R"(P("marked"{m} " text"))"},
        {"#tag (#other) C#1 x#y", R"(P("#tag"{t} " (" "#other"{t} ") C#1 x#y"))"},
        {"#1tag", R"(P("#1tag"))"},
        {"**#bold-tag**", R"(P("#bold-tag"{b,t}))"},
    };
    check(cases);
}

TEST(MarkdownHtml, attr_value_and_entities) {
    // The whole attribute name has to match, ignoring case, so data-src never answers for src. A
    // quote that is not closed and a value that is empty both give no result.
    EXPECT_EQ(attr_value("href=\"a b\" x", "href"), "a b");
    EXPECT_EQ(attr_value("HREF='Q'", "href"), "Q");
    EXPECT_EQ(attr_value("href=plain next", "href"), "plain");
    EXPECT_EQ(attr_value("href=\"open", "href"), std::nullopt);
    EXPECT_EQ(attr_value("data-src=\"x\"", "src"), std::nullopt);
    EXPECT_EQ(attr_value("data-src=\"x\" src=y", "src"), "y");
    EXPECT_EQ(attr_value("href=", "href"), std::nullopt);
    // Decoding is a single pass: an escaped ampersand followed by lt; becomes the text of an
    // entity and is not decoded again. Names outside the supported set stay as they are.
    EXPECT_EQ(decode_entities("&amp;lt; &lt;&gt;&quot;&#39;&nbsp;&copy;"), "&lt; <>\"' &copy;");
}

} // namespace
} // namespace kiv::markdown::render
