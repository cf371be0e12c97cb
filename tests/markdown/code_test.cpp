/*
 * Checks how fenced code in Markdown becomes either plain highlighted code or an excerpt read from
 * a project file. The words after the fence are parsed into a file and a line range. Conversion
 * then looks for the file under the allowed roots and compares the fence body with the lines it
 * reads, and the resulting blocks are checked as short strings or through their flags. The rest
 * covers the highlight cache, which is keyed by language and text, and the trimming of highlight
 * spans to the text they belong to.
 */
#include "describe.h"
#include "markdown/code.h"
#include "markdown/convert.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

namespace kiv::markdown::render {
namespace {

namespace fs = std::filesystem;

TEST(MarkdownCode, line_ranges) {
    struct Case {
        const char* meta;
        std::optional<LineRange> range;
    };
    const Case cases[] = {
        {"file=a.go L10-20", LineRange{10, 20}},
        {"file=a.go L0-3", LineRange{1, 3}},
        {"file=a.go L20-10", LineRange{20, 20}},
        {"file=a.go L10-L20", std::nullopt},
        {"file=a.go lines=+4:6", LineRange{4, 6}},
        {"file=a.go L7", LineRange{7, 7}},
        {"file=a.go L3-4 Lx L99999999999999999999", LineRange{3, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fence_words(c.meta).range, c.range) << c.meta;
    // When the word is repeated the last one wins, and quotes around a name are not part of it.
    EXPECT_EQ(fence_words("file=\"q.rb\" file=later.rb").file, "later.rb");
    EXPECT_EQ(fence_words("file=\"q.rb\"").file, "q.rb");
}

// Only the project folder is passed as a root. The file outside.txt is its sibling, so a path that
// climbs one level reaches a file that really exists, and a refusal cannot be mistaken for a plain
// absence.
class LinkedCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = scratch.path() / "project";
        test::write_file(root / "cmd/main.go", "l1\nl2\n  l3 word\nl4\n");
        // Windows line ends in the source file must not show up in the excerpt, which is expected
        // with bare newlines and none at the end.
        test::write_file(root / "tool.rb", "puts 1\r\nputs 2\r\n");
        test::write_file(scratch.path() / "outside.txt", "secret\n");
        fs::create_directories(root / "sub");
        // The link lies inside the root but its target does not, so comparing path text alone
        // would accept it.
        fs::create_symlink(scratch.path() / "outside.txt", root / "sub/link.txt");
    }
    std::string convert(const std::string& text, TextOrigin origin = TextOrigin::Local) {
        return describe(parse_with_roots(text, cache, {root.string()}, origin).blocks);
    }
    test::Scratch scratch;
    fs::path root;
    HighlightCache cache;
};

TEST_F(LinkedCodeTest, reads_the_lines_and_compares_them) {
    struct Case {
        std::string text;
        const char* blocks;
    };
    // The comparison ignores differences in spacing, so " l3   word" still matches "  l3 word". An
    // empty fence body never counts as changed. A range that runs past the end, such as L4-9 in a
    // four-line file, yields the lines that exist. A file word also takes precedence over mermaid,
    // giving an excerpt instead of a diagram.
    const Case cases[] = {
        {"```go file=cmd/main.go L2-3\nl2\n l3   word\n```\n", "Linked(cmd/main.go:l2\n  l3 word)"},
        {"```go file=cmd/main.go L2-3\nl2\nl3 changed\n```\n",
         "Linked(cmd/main.go,changed:l2\n  l3 word)"},
        {"```go file=cmd/main.go L4-9\n```\n", "Linked(cmd/main.go:l4)"},
        {"```file=tool.rb\n```\n", "Linked(tool.rb:puts 1\nputs 2)"},
        {"```mermaid file=cmd/main.go L1\n```\n", "Linked(cmd/main.go:l1)"},
        {"```go file=nope.go\nx\n```\n", "Linked(nope.go,missing:)"},
        {"```go file=" + (scratch.path() / "project/cmd/main.go").string() + " L1\n```\n", nullptr},
    };
    for (const Case& c : cases) {
        if (c.blocks) {
            EXPECT_EQ(convert(c.text), c.blocks) << c.text;
        }
    }
    // The fence names no language here, so it has to come from the .rb extension.
    Doc doc = parse_with_roots("```file=tool.rb\n```\n", cache, {root.string()});
    EXPECT_EQ(doc.blocks[0].as<LinkedCode>().lang, "ruby");
}

TEST_F(LinkedCodeTest, reads_only_regular_files_inside_the_roots) {
    std::string outside = (scratch.path() / "outside.txt").string();
    // Each refused path still produces a linked block with its missing flag set. A directory is
    // refused as well, since it is not a regular file.
    const std::string refused[] = {
        "```file=../outside.txt\n```\n",
        "```file=sub/../../outside.txt\n```\n",
        "```file=" + outside + "\n```\n",
        "```file=sub/link.txt\n```\n",
        "```file=sub\n```\n",
        // Absolute: only that file is tried, not the same name under a root.
        "```file=/cmd/main.go\n```\n",
    };
    for (const std::string& text : refused)
        EXPECT_TRUE(
            parse_with_roots(text, cache, {root.string()}).blocks[0].as<LinkedCode>().missing)
            << text;
    std::string inside = "```file=" + (root / "cmd/main.go").string() + " L1\n```\n";
    EXPECT_FALSE(
        parse_with_roots(inside, cache, {root.string()}).blocks[0].as<LinkedCode>().missing);
    // The same absolute path that local text may use is refused when the text comes from the host.
    EXPECT_TRUE(parse_with_roots(inside, cache, {root.string()}, TextOrigin::Host)
                    .blocks[0]
                    .as<LinkedCode>()
                    .missing);
}

TEST_F(LinkedCodeTest, image_embeds_look_in_the_attachment_folders) {
    test::write_file(root / "assets/diagram.PNG", "png");
    // The embed gives only a bare name, and the lookup finds it in the assets folder under the
    // root. The part after the bar does not end up in the alt text.
    Doc doc = parse_with_roots("![[diagram.PNG|200]]\n", cache, {root.string()});
    const Image& image = doc.blocks[0].as<Image>();
    EXPECT_EQ(image.src, (root / "assets/diagram.PNG").string());
    EXPECT_EQ(image.alt, "diagram.PNG");
    // A name that climbs out of the root is not resolved and keeps the source as written.
    Doc escape = parse_with_roots("![[../x.png]]\n", cache, {root.string()});
    EXPECT_EQ(escape.blocks[0].as<Image>().src, "../x.png");
}

TEST(MarkdownHighlight, spans_are_cached_per_language_and_text) {
    HighlightCache cache;
    SpanList a = highlight(cache, "rust", "fn main() {}");
    SpanList b = highlight(cache, "rust", "fn main() {}");
    EXPECT_FALSE(a->empty());
    EXPECT_EQ(a.spans, b.spans);
    EXPECT_EQ(cache.size(), 1u);
    // No language, plain text and an unknown language all give empty spans without adding a cache
    // entry, so the size stays at 1.
    EXPECT_TRUE(highlight(cache, std::nullopt, "x")->empty());
    EXPECT_TRUE(highlight(cache, "text", "x")->empty());
    EXPECT_TRUE(highlight(cache, "no-such-language", "x")->empty());
    EXPECT_EQ(cache.size(), 1u);
    // A stored entry only answers for its own text.
    std::uint64_t key = highlight_key(syntax::LanguageId::Rust, "fn main() {}");
    // The lookup compares the stored text as well as the key, so two texts whose keys collide
    // cannot receive each other's spans.
    EXPECT_FALSE(cache.find(key, syntax::LanguageId::Rust, "fn other() {}"));
}

TEST(MarkdownHighlight, php_without_an_opening_tag_is_highlighted_as_bare_php) {
    HighlightCache cache;
    SpanList bare = highlight(cache, "php", "  $x = 1;");
    EXPECT_FALSE(bare->empty());
    EXPECT_TRUE(cache.find(highlight_key(syntax::LanguageId::PhpOnly, "  $x = 1;"),
                           syntax::LanguageId::PhpOnly, "  $x = 1;"));
    highlight(cache, "php", "<?php $x = 1;");
    EXPECT_TRUE(cache.find(highlight_key(syntax::LanguageId::Php, "<?php $x = 1;"),
                           syntax::LanguageId::Php, "<?php $x = 1;"));
}

TEST(MarkdownHighlight, cache_empties_past_its_limit) {
    HighlightCache cache;
    // The bound is inclusive, so this makes one insert more than the limit and nothing is dropped
    // yet. Only the next insert finds the cache over its limit, empties it and leaves itself as
    // the single entry.
    for (std::size_t i = 0; i <= HIGHLIGHT_CACHE_LIMIT; ++i)
        cache.insert(i, syntax::LanguageId::Rust, std::to_string(i), {});
    EXPECT_EQ(cache.size(), HIGHLIGHT_CACHE_LIMIT + 1);
    cache.insert(9999, syntax::LanguageId::Rust, "x", {});
    EXPECT_EQ(cache.size(), 1u);
}

TEST(MarkdownHighlight, spans_are_clamped_to_the_text_and_characters) {
    // The text is three bytes long: a two-byte character and an x. The span 1 to 40 starts inside
    // the first character, so its start moves back to 0 and its end is cut to 3. The span 30 to 50
    // lies wholly past the end and is dropped.
    std::vector<HighlightSpan> spans = {{{0, 2}, "a"}, {{1, 40}, "b"}, {{30, 50}, "c"}};
    std::vector<HighlightSpan> out = clamp_spans(spans, "\xc3\xa9x");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].range, (syntax::highlighter::Range{0, 2}));
    EXPECT_EQ(out[1].range, (syntax::highlighter::Range{0, 3}));
}

} // namespace
} // namespace kiv::markdown::render
