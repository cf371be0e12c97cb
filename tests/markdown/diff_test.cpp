/*
 * Checks how two Markdown texts are compared block by block. block_diff returns both parsed
 * documents and a list of ops, each pairing a range of old blocks with a range of new ones;
 * ops_text turns that list into a short string to compare, and check_tiling verifies the ranges.
 * The align step is also tested alone, on plain string keys. The last test shows that parsed
 * documents are reused from one call to the next.
 */
#include "markdown/convert.h"
#include "markdown/diff.h"

#include <gtest/gtest.h>

namespace kiv::markdown::diff {
namespace {

// Writes an op as sign, old range, slash, new range, with exclusive ends: "~1:2/1:2" means old
// block 1 was replaced by new block 1.
std::string ops_text(const std::vector<BlockOp>& ops) {
    std::string out;
    for (const BlockOp& op : ops) {
        out += (out.empty() ? "" : " ");
        // The kind is used as an index, so the signs must stand in the order of the enum's values;
        // reordering the enum would mislabel every op.
        out += "=-+~"[static_cast<int>(op.kind)];
        out += std::to_string(op.old_blocks.start) + ":" + std::to_string(op.old_blocks.end) + "/" +
               std::to_string(op.new_blocks.start) + ":" + std::to_string(op.new_blocks.end);
    }
    return out;
}

// Every op kind's ranges tile both block lists.
void check_tiling(const BlockDiff& d) {
    // The ends of the previous op. Each op has to start exactly there, which rules out gaps and
    // overlaps; the checks after the loop catch blocks left over at the end.
    std::size_t o = 0, n = 0;
    for (const BlockOp& op : d.ops) {
        EXPECT_EQ(op.old_blocks.start, o);
        EXPECT_EQ(op.new_blocks.start, n);
        if (op.kind == BlockOp::Kind::Equal) {
            EXPECT_EQ(op.old_blocks.size(), op.new_blocks.size());
        }
        if (op.kind == BlockOp::Kind::Delete) {
            EXPECT_EQ(op.new_blocks.size(), 0u);
        }
        if (op.kind == BlockOp::Kind::Insert) {
            EXPECT_EQ(op.old_blocks.size(), 0u);
        }
        if (op.kind == BlockOp::Kind::Replace) {
            EXPECT_GT(op.old_blocks.size(), 0u);
            EXPECT_GT(op.new_blocks.size(), 0u);
        }
        o = op.old_blocks.end;
        n = op.new_blocks.end;
    }
    EXPECT_EQ(o, d.old->blocks.size());
    EXPECT_EQ(n, d.new_->blocks.size());
}

TEST(MarkdownBlockDiff, operations) {
    struct Case {
        const char* old_text;
        const char* new_text;
        const char* ops;
    };
    // In the third case only line breaks and indentation differ, and the paragraph still counts as
    // equal. In the HTML case both paragraphs are replaced together, although only the second one
    // changed.
    const Case cases[] = {
        {"", "", ""},
        {"a\n\nb\n", "a\n\nb\n", "=0:2/0:2"},
        {"one two\nthree\n", "  one\n  two three\n", "=0:1/0:1"},
        {"p1\n\np2 word\n\np3\n", "p1\n\np2 other\n\np3\n", "=0:1/0:1 ~1:2/1:2 =2:3/2:3"},
        {"p1\n\np2\n", "p1\n\np2\n\np3\n", "=0:2/0:2 +2:2/2:3"},
        {"p1\n\np2\n\np3\n", "p1\n\np3\n", "=0:1/0:1 -1:2/1:1 =2:3/1:2"},
        {"# T\n\n<p>One</p><p>Two</p>\n", "# T\n\n<p>One</p><p>2</p>\n", "=0:1/0:1 ~1:3/1:3"},
        {"x\n", "", "-0:1/0:0"},
    };
    render::HighlightCache cache;
    for (const Case& c : cases) {
        BlockDiff d = block_diff(c.old_text, c.new_text, cache);
        EXPECT_EQ(ops_text(d.ops), c.ops) << c.old_text << " -> " << c.new_text;
        check_tiling(d);
    }
}

TEST(MarkdownBlockDiff, inserted_runs_slide_to_join_neighbouring_changes) {
    // Plain Myers may split the change around the repeated "x"; sliding keeps one run.
    std::vector<std::string> old_keys = {"a", "x", "b"};
    // Matching the second new "x" would leave an insert before it and a replace after it. Matching
    // the first leaves one run, "b" against "y", "x", "c".
    std::vector<std::string> new_keys = {"a", "x", "y", "x", "c"};
    std::string text = ops_text(align(old_keys, new_keys));
    EXPECT_EQ(text, "=0:2/0:2 ~2:3/2:5");
}

TEST(MarkdownBlockDiff, a_text_rendered_before_is_reused_and_renders_as_a_fresh_parse) {
    render::HighlightCache cache;
    const std::string a = "# Title\n\n```rust\nfn main() {}\n```\n\n- [ ] task #4\n";
    const std::string b = a + "\nMore.\n";
    BlockDiff first = block_diff(a, b, cache);
    // A different cache and copies of the texts: only the bytes count.
    render::HighlightCache other;
    // The texts also change sides here, so a document first parsed as the old one has to be found
    // again as the new one.
    BlockDiff again = block_diff(std::string(b), std::string(a), other);
    // These compare pointers, so an equal document parsed anew would not pass.
    EXPECT_EQ(again.old, first.new_);
    EXPECT_EQ(again.new_, first.old);
    EXPECT_EQ(ops_text(again.ops), "=0:3/0:3 -3:4/3:3");
    render::HighlightCache fresh;
    // Here the documents themselves are compared, with a parse that uses a cache of its own.
    EXPECT_EQ(*first.old, render::parse_with_roots(a, fresh, {}, render::TextOrigin::Host));
    EXPECT_EQ(*first.new_, render::parse_with_roots(b, fresh, {}, render::TextOrigin::Host));
    // One byte more is another text.
    BlockDiff longer = block_diff(a + " ", b, cache);
    EXPECT_NE(longer.old, first.old);
}

} // namespace
} // namespace kiv::markdown::diff
