/*
 * Holds the faster ways of parsing to one standard: their result must equal that of parsing the
 * whole text. The edit tests parse an old text, change it, and compare the reparse with a fresh
 * parse; a reparse may also return nothing, which leaves the caller to parse everything. Other
 * tests compare the first part of a text with the start of the full document, and texts of 600 KB
 * and more parsed in pieces with the same texts parsed in one go. The pseudo-random tests use
 * fixed seeds, so a failure comes back on every run.
 */
#include "describe.h"
#include "markdown/convert.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::markdown::render {
namespace {

// The edit tables look up pieces of this text word for word, so a change here can make a lookup
// fail and stop a test. The definition at the very end serves the link in the first paragraph,
// which ties two distant blocks together.
const char* const BASE = R"(---
title: T
---

# Title

Para one with a [ref link][ref] and *emph*.

- item a
- [ ] item b

  continued

```rust
fn x() {}
```

> quote line

| a | b |
|---|---|
| 1 | 2 |

Last para.

[ref]: https://example.com
)";

// An edit of BASE: the first `find` replaced by `replace`; `confined` tells whether only the
// blocks around it may be parsed again (-1: either is right).
struct Edit {
    const char* name;
    // An empty string stands for deleting the whole text.
    const char* find;
    const char* replace;
    // With 1 the reparse must return a document, with 0 it must return nothing.
    int confined;
};

TEST(MarkdownReparse, an_edited_text_parses_as_the_whole_text_does) {
    // The rows marked 0 change something that can act far from the edit: a new address in the last
    // line alters the link in "Para one", many blocks above. Rows that open or unclose a fence, or
    // let one block swallow the next, are marked -1, since how far they reach depends on what
    // follows.
    const Edit edits[] = {
        {"typed character", "Para one", "Para xone", 1},
        {"new line in a paragraph", "one with", "one\nwith", 1},
        {"new paragraph after a list", "  continued\n", "  continued\n\nNew para.\n", 1},
        {"setext underline", "and *emph*.\n", "and *emph*.\n===\n", 1},
        {"table cell", "| 1 | 2 |", "| 1 | 22 |", 1},
        {"last paragraph", "Last para.", "Last para, longer.", 1},
        {"task box", "- [ ] item b", "- [x] item b", 1},
        {"unclosed fence", "Last para.", "```\nLast para.", -1},
        {"closing fence removed", "fn x() {}\n```\n", "fn x() {}\n", -1},
        {"lazy continuation", "quote line\n\n|", "quote line\n|", -1},
        {"indented into code", "\nLast para.", "\n    Last para.", -1},
        {"unclosed html block", "> quote line", "<pre>\n> quote line", -1},
        {"quote swallows the list", "\n- item a", "\n> - item a", -1},
        {"definition added", "Last para.", "Last para.\n\n[x]: /y", 0},
        {"definition changed", "https://example.com", "https://example.org", 0},
        {"front matter", "title: T", "title: U", 0},
        {"before the front matter", "---\ntitle", "x---\ntitle", 0},
        {"footnote", "Last para.", "Last para.[^1]\n\n[^1]: n", 0},
        {"everything deleted", "", "", -1},
    };
    HighlightCache cache;
    const std::string base = BASE;
    const Doc old_doc = parse_with_roots(base, cache, {});
    for (const Edit& e : edits) {
        std::string text = base;
        // Searching for an empty string succeeds at offset 0 and replacing it there would leave
        // the text unchanged, so deletion of everything takes its own branch.
        if (*e.find) {
            const auto at = text.find(e.find);
            ASSERT_NE(at, std::string::npos) << e.name;
            text.replace(at, std::string_view(e.find).size(), e.replace);
        } else {
            text.clear();
        }
        const Doc whole = parse_with_roots(text, cache, {});
        const std::optional<Doc> part = reparse_with_roots(old_doc, base, text, cache, {});
        // Leaving the choice open for -1 does not loosen the check below: a document that is
        // returned must still equal the whole parse.
        if (e.confined >= 0) {
            EXPECT_EQ(part.has_value(), e.confined == 1) << e.name;
        }
        if (part) {
            EXPECT_TRUE(*part == whole) << e.name;
        }
    }
    // Blocks whose conversion read files are not kept as they were: the files may have changed.
    const std::string with_image = base + "\n![[pic.png]]\n";
    std::string edited = with_image;
    // The same change is confined when made to the base text alone, so it is the embedded picture
    // that forces the refusal here, although it stands far from the edit.
    edited.replace(edited.find("Para one"), 8, "Para xone");
    EXPECT_FALSE(
        reparse_with_roots(parse_with_roots(with_image, cache, {}), with_image, edited, cache, {}));
}

// Lines added or removed above kept blocks move them, nested lines included, without copying
// them: nested lists, quotes, callouts, tables and code after the edit, with and without front
// matter, an edit at either side of a block's edge.
TEST(MarkdownReparse, lines_added_or_removed_move_the_kept_blocks_as_a_whole_parse_places_them) {
    // The accented line stands above most of the edits, and in it byte offsets and character
    // counts differ. "Last para." has to stay the final block and out of reach of the edits,
    // because the test expects that block to be shared with the old document.
    const std::string body = R"(# Title

Ünïcode ✓ wörds, ünd mörë.

Para one.

Para two.

- item a
  - [ ] nested task
    1. deeper
- [x] item b

  > quoted in an item
  > - [ ] quoted task

> [!WARNING] Careful
> - in a callout

| a | b |
|---|---|
| 1 | 2 |

```rust
fn x() {}
```

Last para.
)";
    const struct {
        const char* name;
        const char* find;
        const char* replace;
    } edits[] = {
        {"new line at the start", "# Title", "\n# Title"},
        {"new line in a paragraph", "Para one.", "Para\none."},
        {"new paragraph", "Para one.\n", "Para one.\n\nInserted.\n"},
        {"line removed", "Para one.\n\nPara two.", "Para one.\nPara two."},
        {"lines removed", "Para one.\n\n", ""},
        {"blank lines before the list", "Para two.\n", "Para two.\n\n\n"},
        {"line joined into the next block", "Para two.\n\n- item a", "Para two.\n- item a"},
        {"new item line", "- [x] item b", "- [x] item b\n- item c"},
        {"line in the table", "| 1 | 2 |", "| 1 | 2 |\n| 3 | 4 |"},
        {"line in the code", "fn x() {}", "fn x() {}\nfn y() {}"},
        {"line dropped from the callout", "> [!WARNING] Careful\n", "> [!WARNING] Careful "},
    };
    for (const bool front : {false, true}) {
        // The front matter puts four lines above the body, so the second pass runs the same edits
        // with every block starting four lines lower.
        const std::string base = (front ? "---\ntitle: T\n---\n\n" : "") + body;
        HighlightCache cache;
        const Doc old_doc = parse_with_roots(base, cache, {});
        for (const auto& e : edits) {
            std::string text = base;
            const auto at = text.find(e.find);
            ASSERT_NE(at, std::string::npos) << e.name;
            text.replace(at, std::string_view(e.find).size(), e.replace);
            const std::optional<Doc> part = reparse_with_roots(old_doc, base, text, cache, {});
            // A refusal ends the test here, since the checks that follow read the returned
            // document.
            ASSERT_TRUE(part) << e.name << front;
            const Doc whole = parse_with_roots(text, cache, {});
            EXPECT_TRUE(*part == whole) << e.name << front << "\n"
                                        << describe(part->blocks) << describe(whole.blocks);
            EXPECT_EQ(part->block_lines, whole.block_lines) << e.name << front;
            // A block's own line must have moved along with the list of block lines checked above;
            // a kept block with its old line would show up here by index.
            for (std::size_t i = 0; i < whole.blocks.size(); ++i)
                EXPECT_EQ(part->blocks[i].line(), whole.blocks[i].line()) << e.name << i;
            // The last block lies after every edit: kept, not copied.
            EXPECT_TRUE(part->blocks.back().shares_value(old_doc.blocks.back())) << e.name;
        }
    }
}

// The block-at-a-time compares agree with a byte loop at every place of a difference, about the
// block edges and the limit too.
TEST(MarkdownReparse, common_prefix_and_suffix_agree_with_a_byte_loop) {
    // The sizes lie just below, at and just above 64 bytes; 130 is two stretches of 64 and a rest
    // of 2, and 0 and 1 cover texts shorter than a block.
    for (const std::size_t size : {0u, 1u, 63u, 64u, 65u, 130u}) {
        const std::string a(size, 'a');
        // The last position is one past the final byte, where an insertion becomes an append.
        for (std::size_t at = 0; at <= size; ++at)
            for (const std::size_t extra : {0u, 1u, 70u}) {
                std::string b = a;
                b.insert(at, std::string(extra, 'b'));
                // With nothing inserted, one byte is replaced instead, which gives a difference
                // between strings of equal length. At the end position there is no byte to
                // replace, so the two strings stay equal.
                if (at < size && extra == 0)
                    b[at] = 'c';
                std::size_t head = 0;
                while (head < a.size() && head < b.size() && a[head] == b[head])
                    ++head;
                EXPECT_EQ(common_prefix(a, b), head) << size << " " << at;
                // The first limit is what the prefix has left of the shorter string, so that no
                // byte counts for both ends. Two equal strings of 65 bytes have a prefix of 65,
                // which leaves a limit of 0 and a suffix of 0 rather than 65. The second limit, 3,
                // cuts a longer match short.
                for (const std::size_t limit :
                     {std::min(a.size(), b.size()) - head, std::size_t(3)}) {
                    std::size_t tail = 0;
                    while (tail < limit && tail < std::min(a.size(), b.size()) &&
                           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
                        ++tail;
                    // A limit of 3 is more than the shorter string holds at sizes 0 and 1, and the
                    // function is not called with such a limit.
                    if (limit <= std::min(a.size(), b.size())) {
                        EXPECT_EQ(common_suffix(a, b, limit), tail) << size << " " << at;
                    }
                }
            }
    }
}

// Many small edits in turn, each applied to the previous result, as typing does.
TEST(MarkdownReparse, successive_edits_stay_equal_to_whole_parses) {
    HighlightCache cache;
    std::string text = BASE;
    Doc doc = parse_with_roots(text, cache, {});
    // A single backtick and then two more land side by side after a blank line, so each round
    // types a fence: the first opens one over the text below, and the next round's closes it.
    const char* const typed[] = {"a", "\n", "- ", "x", "\n\n", "`", "``", "\n", "|", "#", " "};
    std::size_t at = text.find("Para one") + 4;
    int confined = 0;
    for (int round = 0; round < 3; ++round)
        for (const char* t : typed) {
            std::string next = text;
            next.insert(at, t);
            // The insertion point moves past each piece as a caret does, so the pieces join up in
            // the order listed.
            at += std::string_view(t).size();
            const Doc whole = parse_with_roots(next, cache, {});
            if (auto part = reparse_with_roots(doc, text, next, cache, {})) {
                ++confined;
                ASSERT_TRUE(*part == whole) << next;
            }
            text = std::move(next);
            // The whole parse becomes the old document of the next step, since it exists even when
            // the reparse returned nothing. Text and document must be replaced together, as the
            // reparse takes them as a pair.
            doc = whole;
        }
    // Without this, a reparse that refused every edit would pass, because nothing would have been
    // compared.
    EXPECT_GT(confined, 0);
}

// Markup inserted or deleted at pseudo-random places: whenever the edit is confined, the result
// is the whole parse's.
TEST(MarkdownReparse, random_markup_edits_agree_with_whole_parses) {
    const char* const pieces[] = {"\n",    "\n\n",  "```\n", "> ",    "- ",     "1. ", "    ",
                                  "|",     "---\n", "===\n", "<pre>", "</pre>", "*",   "[x]",
                                  "<div>", "-->",   "<!--",  "~~~",   "#",      "\t"};
    HighlightCache cache;
    const std::string base = BASE;
    const Doc old_doc = parse_with_roots(base, cache, {});
    std::uint32_t seed = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. The low bits of such a
    // generator repeat after short periods, so the lowest eight are dropped before callers take a
    // remainder.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int confined = 0;
    for (int i = 0; i < 400; ++i) {
        // Each of the 400 edits starts from the base text again, so the one old document fits them
        // all.
        std::string text = base;
        const std::size_t at = next() % text.size();
        // One draw in three erases up to 7 bytes, cut down to what is left after the position;
        // erasing 0 bytes leaves the text as it was. The base text is plain ASCII, so no cut can
        // split a character.
        if (next() % 3 == 0)
            text.erase(at, std::min<std::size_t>(next() % 8, text.size() - at));
        else
            text.insert(at, pieces[next() % std::size(pieces)]);
        if (auto part = reparse_with_roots(old_doc, base, text, cache, {})) {
            ++confined;
            ASSERT_TRUE(*part == parse_with_roots(text, cache, {})) << text;
        }
    }
    // More than a quarter of the edits must be confined, or the comparison above would have tested
    // too little.
    EXPECT_GT(confined, 100) << confined;
}

// The first part of a long text holds the whole text's first blocks: cut outside a fence that
// spans the cut's byte, its links resolved by a definition at the end.
TEST(MarkdownFirstPart, holds_the_first_blocks_of_the_whole_text) {
    std::string text = "---\ntitle: x\n---\n\n# Title\n\n";
    while (text.size() < 200)
        text += "Some [link][r] text.\n\n";
    // The head takes 27 bytes and eight paragraphs of 22 follow, so the fence starts at byte 203.
    // A minimum of 205 falls inside it, and the blank line at byte 212 must not serve as a cut, or
    // the code block would lose its second half.
    text += "```\ncode\n\nstill code\n```\n\n";
    while (text.size() < 2000)
        text += "- item\n\n  more\n\nText after.\n\n";
    text += "[r]: https://example.com/r\n";
    HighlightCache cache;
    const Doc whole = parse_with_roots(text, cache, {});
    // The minimum of 10 falls within the front matter, 200 in the last paragraph before the fence,
    // 205 in the fence, and 500 among the lists.
    for (std::size_t min : {10u, 200u, 205u, 500u}) {
        auto part = parse_first_part(text, min, cache, {});
        ASSERT_TRUE(part) << min;
        // The minimum is a lower bound: the cut moves on from there to the end of a line, and the
        // count includes that line's newline.
        EXPECT_GE(part->bytes, min);
        EXPECT_EQ(text[part->bytes - 1], '\n');
        ASSERT_LE(part->doc.blocks.size(), whole.blocks.size());
        ASSERT_FALSE(part->doc.blocks.empty());
        for (std::size_t i = 0; i < part->doc.blocks.size(); ++i) {
            EXPECT_TRUE(part->doc.blocks[i] == whole.blocks[i]) << min << " " << i;
            EXPECT_EQ(part->doc.block_lines[i], whole.block_lines[i]) << min << " " << i;
        }
        // A part of a single block may end before the heading, so its title is not compared.
        if (part->doc.blocks.size() > 1) {
            EXPECT_EQ(part->doc.title, whole.title);
        }
    }
    // The text is a little over 2,000 bytes long. A minimum of 500 yields a part, but 1,500 yields
    // none, so a caller has to be ready for an empty result well before the end of the text.
    EXPECT_FALSE(parse_first_part(text, 1500, cache, {}));
}

// A long text is parsed a run of blocks at a time: every shape that reaches across a cut (link
// definitions before and after it, a fence or an HTML comment with blank lines, a list with loose
// items, a definition inside a quote, footnotes) converts as the parse of the whole text does.
TEST(MarkdownPieces, a_long_text_converts_as_its_whole_parse_does) {
    struct Shape {
        const char* name;
        const char* head;   // once at the top
        const char* repeat; // until the text is long, with {n} numbered
        const char* tail;   // once at the end
        const char* every;  // after every 7,000th repeat
    };
    // Rows that leave out the last field get a null pointer there, which the loop below tests
    // before use. Rows with both an early and a late definition of one label matter because every
    // piece must pick the same one, wherever it lies.
    const Shape shapes[] = {
        {"prose", "# Title\n\n", "## Part {n}\n\nSome *text* with `code` and a #tag.\n\n", ""},
        {"definitions at the end", "", "Text with [a link][r{n}] and [another][r7].\n\n",
         "[r7]: /seven \"Seven\"\n[r1]:\n  /one\n"},
        {"a definition, and a later duplicate", "[r]: /first\n\n", "Use [r] here.\n\n",
         "[r]: /later\n"},
        {"a definition in every repeat", "", "Use [r{n}] and [r1].\n\n[r{n}]: /{n}\n\n", ""},
        {"a definition over three lines in the middle", "Use [m] here.\n\n", "Use [m].\n\n", "",
         "[m]:\n  /middle\n  \"Title\"\n\n"},
        {"a definition-like line in an HTML block", "Use [h].\n\n", "Some [h] text.\n\n",
         "[h]: /real\n", "<div>\n[h]: /in-html\n</div>\n\n"},
        {"definitions only in code", "",
         "```\n[r]: /not-a-definition\n```\n\nText [r] stays text.\n\n", ""},
        {"fence with blank lines", "", "Para {n}.\n\n```\ncode\n\nText in the fence.\n\n```\n\n",
         ""},
        {"comment across blank lines", "<!--\n\nOpen comment\n\n", "Hidden {n}.\n\n",
         "-->\n\nAfter.\n"},
        {"loose list", "", "- item {n}\n\n  more\n\n- next\n\nText.\n\n", ""},
        {"fence in a list item, then one at the top", "",
         "- item\n\n  ```\n  code\n\nOut {n}.\n\n```\nfenced\n\nStill fenced.\n\n```\n\n", ""},
        {"a definition after a comment with blank lines", "Use [c].\n\n",
         "Some [c] text.\n\n", "<!--\n\ncomment\n-->\n[c]: /after-comment\n"},
        {"definitions in a quote and before a paragraph", "Use [q] and [p].\n\n",
         "Some [q] and [p] text.\n\n",
         "> [q]: /quoted\n\n[p]: /para\nA paragraph after it.\n===\n"},
        {"footnotes", "", "Note[^{n}] here.\n\n[^{n}]: The note.\n\n", ""},
        {"front matter", "---\ntitle: t\n---\n", "Body {n}, *emphasis*.\n\n", ""},
        {"tables", "", "| a | b |\n|---|---|\n| {n} | x |\nText after.\n\n", ""},
        {"one long table", "Intro [r].\n\n| a | b | c |\n|:--|:-:|--:|\n", "| {n} | *x* | y |\n",
         "row without pipes\n> a quote ends it\n\n[r]: /r\n"},
        {"long tables one after another", "| a | b |\n|---|---|\n", "| {n} | x |\n", "",
         "\nText between tables.\n\n| a | b |\n|---|---|\n"},
        {"long tables, each ended by a heading", "| a | b |\n|---|---|\n", "| {n} | x |\n", "",
         "# Heading\n| a | b |\n|---|---|\n"},
        {"a table of long rows", "| a |\n|---|\n", "| {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} "
         "{n} {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} {n} |\n", ""},
        {"a long table to the end", "| a | b |\n|---|---|\n", "| {n} | x |\n", "| last | row |"},
    };
    HighlightCache cache;
    for (const Shape& s : shapes) {
        std::string text = s.head;
        // Repeats are added until the text passes 700 KiB. A short repeat such as the 10 bytes of
        // "Use [m]." and its blank line comes about 71,000 times, so its extra block is put in
        // about ten times, spread through the text.
        for (int n = 1; text.size() < 700 * 1024; ++n) {
            std::string r = s.repeat;
            if (n % 7000 == 0 && s.every)
                r += s.every;
            // Replaces every placeholder in the repeat: for n = 42, "[r{n}]: /{n}" becomes "[r42]:
            // /42". The search can restart from the front each time because the digits put in
            // never form a new placeholder.
            for (std::size_t at; (at = r.find("{n}")) != std::string::npos;)
                r.replace(at, 3, std::to_string(n));
            text += r;
        }
        text += s.tail;
        const Doc pieces = parse_with_roots(text, cache, {});
        const Doc whole = parse_whole_with_roots(text, cache, {});
        // Equal counts come first, as the loop uses one index for both documents.
        ASSERT_EQ(pieces.blocks.size(), whole.blocks.size()) << s.name;
        for (std::size_t i = 0; i < whole.blocks.size(); ++i)
            if (!(pieces.blocks[i] == whole.blocks[i]) ||
                pieces.block_lines[i] != whole.block_lines[i]) {
                // One difference tends to shift everything after it, so the first is reported and
                // the rest skipped. The failure does not end the test, and the next shape still
                // runs.
                ADD_FAILURE() << s.name << ": block " << i << " of " << whole.blocks.size();
                break;
            }
        EXPECT_EQ(pieces.title, whole.title) << s.name;
    }
}

// Long texts of random blocks, run together or apart, with now and then a construct left open
// across any cut, convert a piece at a time as the whole parse does.
TEST(MarkdownPieces, random_long_markup_converts_as_its_whole_parse_does) {
    const char* const blocks[] = {
        "Plain words and *stars* with [a link][d1] and [[Wiki]].\n", "```\ncode\n\nmore\n```\n",
        "~~~\n~~~\n", "> quoted\nlazy\n", "- item\n- [ ] task\n", "1. first\n2. second\n",
        "    indented\n", "| a | b |\n|---|---|\n| 1 | 2 |\n", "---\n", "Setext\n===\n",
        "<pre>\nraw\n\nraw\n</pre>\n", "<div>\nhtml\n", "<!--\n\ncomment\n-->\n", "# Heading\n",
        "\tTabbed\n", "[d1]: /one\n", "Text [d2] and [d1].\n", "[d2]:\n  /two 'title'\n",
        "- item\n\n  - nested\n", "> - quoted item\n", "Para\n[d3]: /not-a-definition\n",
    };
    // These have no closing part of their own. A stray fence is closed by the first line of a
    // later fenced block, whose last line then opens another, so inside and outside can change
    // places for a long stretch. The last two end without a newline and run into the next block's
    // first line.
    const char* const openers[] = {"```\n", "<!--\n", "<pre>\n", "*open emphasis ", "> "};
    HighlightCache cache;
    std::uint32_t seed = 2026;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 8; ++round) {
        // Half the rounds hold no definitions, which a text with definitions in blocks would
        // leave to the whole parse.
        const bool defines = round % 2 == 1;
        std::string text;
        while (text.size() < 600 * 1024) {
            if (next() % 3000 == 0)
                text += openers[next() % std::size(openers)];
            const std::string_view block = blocks[next() % std::size(blocks)];
            // Skips any block with a label and colon, even the one whose definition-like line is
            // mere paragraph text. In these rounds "[a link][d1]" therefore has nothing to resolve
            // to.
            if (!defines && block.find("]:") != std::string_view::npos)
                continue;
            text += block;
            // About a third of the blocks get no blank line after them and may merge with the
            // next: plain words directly above "Setext" and its underline become part of that
            // heading.
            text += next() % 3 == 0 ? "" : "\n";
        }
        const Doc pieces = parse_with_roots(text, cache, {});
        const Doc whole = parse_whole_with_roots(text, cache, {});
        ASSERT_EQ(pieces.blocks.size(), whole.blocks.size()) << round;
        for (std::size_t i = 0; i < whole.blocks.size(); ++i)
            if (!(pieces.blocks[i] == whole.blocks[i]) ||
                pieces.block_lines[i] != whole.block_lines[i]) {
                // The round number is enough to find the text again, since the generator starts
                // from a fixed seed and runs on from one round to the next.
                ADD_FAILURE() << "round " << round << ": block " << i;
                break;
            }
    }
}

} // namespace
} // namespace kiv::markdown::render
