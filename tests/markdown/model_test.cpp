/*
 * Checks the parsed document model and the hashing next to it. Copied blocks share one value until
 * one of them is changed, and a block can be moved to other lines without a copy; the tests check
 * sharing with shares_value and content by comparing whole blocks or documents, where line numbers
 * count towards equality. Further tests cover the title, the line ranges of blocks, TaskRef as a
 * hash key and SipHasher. The last one converts the same text on four threads that share one
 * HighlightCache.
 */
#include "describe.h"
#include "markdown/convert.h"
#include "markdown/siphash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace kiv::markdown::render {
namespace {

Doc parse(std::string_view text) {
    // A new cache for each call, so no result depends on an earlier parse.
    HighlightCache cache;
    return parse_with_roots(text, cache, {});
}

TEST(MarkdownModel, same_text_gives_equal_documents_and_a_moved_paragraph_differs) {
    const char* text = "# Title\n\nSome *text* here.\n\n- a\n- b\n";
    EXPECT_EQ(parse(text), parse(text));
    Doc moved = parse("# Title\n\n\nSome *text* here.\n\n- a\n- b\n");
    EXPECT_NE(parse(text).blocks[1], moved.blocks[1]);
    EXPECT_EQ(moved.blocks[1].line(), 3u);
}

// Copies share their value until one of them is changed; the other keeps what it had, however
// deep the change.
TEST(MarkdownModel, a_copied_block_is_unchanged_by_changes_to_the_other) {
    const Doc doc = parse("> quote\n>\n> - item one\n");
    Block copy = doc.blocks[0];
    EXPECT_TRUE(copy.shares_value(doc.blocks[0]));
    // Child 0 is the paragraph and child 1 the list. The write passes through two levels of
    // blocks, and each has to get a value of its own; if only the outer quote were copied, the
    // item in doc would read 9 as well.
    copy.as<Quote>().children[1].as<List>().items[0].line = 9;
    copy.set_line(7);
    EXPECT_FALSE(copy.shares_value(doc.blocks[0]));
    EXPECT_EQ(doc.blocks[0].line(), 0u);
    EXPECT_EQ(doc.blocks[0].as<Quote>().children[1].as<List>().items[0].line, 2u);
    EXPECT_EQ(copy.line(), 7u);
    EXPECT_NE(copy, doc.blocks[0]);
    // Setting the line a block already has shares on.
    Block same = doc.blocks[0];
    same.set_line(0);
    EXPECT_TRUE(same.shares_value(doc.blocks[0]));
}

// A re-parse keeps the blocks outside the edit by sharing them with the old document.
TEST(MarkdownModel, a_reparse_shares_the_blocks_it_keeps) {
    HighlightCache cache;
    const std::string text = "# A\n\nOne.\n\nTwo.\n\nThree.\n\nFour.\n\nFive.\n";
    const Doc old_doc = parse_with_roots(text, cache, {});
    std::string edited = text;
    // The edit falls inside block 2 and adds no line, so the blocks before and after it keep both
    // content and position.
    edited.insert(edited.find("Two"), "x");
    const std::optional<Doc> doc = reparse_with_roots(old_doc, text, edited, cache, {});
    // A re-parse may return nothing, so this has to stop the test before doc is used.
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->blocks.size(), 6u);
    EXPECT_TRUE(doc->blocks[0].shares_value(old_doc.blocks[0]));
    EXPECT_FALSE(doc->blocks[2].shares_value(old_doc.blocks[2]));
    EXPECT_TRUE(doc->blocks[5].shares_value(old_doc.blocks[5]));
    // Sharing must not show in the result: it equals a full parse of the edited text.
    EXPECT_EQ(*doc, parse_with_roots(edited, cache, {}));
}

// A line shift moves every line inside a block, nested ones too, without copying its value: the
// shifted block equals the one parsed where it moved to, and a change writes the shift in.
TEST(MarkdownModel, a_shifted_block_equals_the_block_parsed_lines_further_down) {
    const char* const texts[] = {
        "> quote\n>\n> - item one\n>   - [ ] nested task\n",
        "- a\n\n  > quoted\n  >\n  > - deep\n",
        "> [!NOTE] Title\n> body\n> - x\n",
        "| a | b |\n|---|---|\n| 1 | 2 |\n",
    };
    for (const char* text : texts) {
        const Doc doc = parse(text);
        // Three blank lines in front put every line of the block, nested ones included, 3 further
        // down, which is what shift_lines(3) must match.
        const Doc moved = parse(std::string("\n\n\n") + text);
        ASSERT_EQ(doc.blocks.size(), 1u) << text;
        Block shifted = doc.blocks[0];
        shifted.shift_lines(3);
        EXPECT_TRUE(shifted.shares_value(doc.blocks[0])) << text;
        EXPECT_EQ(shifted.line(), 3u) << text;
        EXPECT_EQ(shifted, moved.blocks[0]) << text;
        EXPECT_NE(shifted, doc.blocks[0]) << text;
        // Back and forth, and a shift onto a block with one of its own.
        Block back = moved.blocks[0];
        back.shift_lines(-3);
        EXPECT_EQ(back, doc.blocks[0]) << text;
        Block twice = shifted;
        // Shifts add up: 3 and then -1 leave 2, the same as two blank lines in front.
        twice.shift_lines(-1);
        EXPECT_EQ(twice, parse(std::string("\n\n") + text).blocks[0]) << text;
        // A change through a non-const accessor sees the lines in force.
        Block changed = shifted;
        changed.set_line(3);
        EXPECT_TRUE(changed.shares_value(shifted)) << text;
        changed.set_line(4);
        EXPECT_FALSE(changed.shares_value(doc.blocks[0])) << text;
        EXPECT_EQ(changed.line_shift(), 0u) << text;
        // Nested lines already hold the written shift of 3 and only the block's own line was set
        // to 4, so setting it back restores equality.
        changed.set_line(3);
        EXPECT_EQ(changed, moved.blocks[0]) << text;
    }
    // Nested lines count: the same block with one nested line moved differs.
    const Doc doc = parse("> - a\n> - b\n");
    Block shifted = doc.blocks[0];
    shifted.shift_lines(2);
    Block other = shifted;
    // Opening the quote for change first writes the shift of 2 into its lines. Item 0 then reads
    // 2, and item 1 goes from 3 to 4, the one difference from the shifted block.
    other.as<Quote>().children[0].as<List>().items[1].line += 1;
    EXPECT_EQ(other.line(), 2u);
    EXPECT_EQ(other.as<Quote>().children[0].as<List>().items[0].line, 2u);
    EXPECT_NE(other, shifted);
    EXPECT_NE(other, parse("\n\n> - a\n> - b\n").blocks[0]);
}

// Whether a block was made from files, and whether it holds a diagram, is known from the handle,
// however deep the file's or the diagram's block.
TEST(MarkdownModel, handles_tell_of_nested_files_and_diagrams) {
    const struct {
        const char* text;
        bool reads, diagrams;
    } cases[] = {
        {"![[pic.png]]\n", true, false},
        {"> - ![[pic.png]]\n", true, false},
        {"- a\n\n  > [!TIP]\n  >\n  > ![[pic.png]]\n", true, false},
        {"> - item\n\n```rust\nfn x() {}\n```\n", false, false},
        {"[^1]\n\n[^1]: ![[pic.png]]\n", true, false},
        {"```mermaid\ngraph TD\n```\n", false, true},
        {"- a\n\n  > ```mermaid\n  > graph TD\n  > ```\n", false, true},
    };
    for (const auto& c : cases) {
        const Doc doc = parse(c.text);
        // Takes the flag as a pointer to a member function, so one search serves both. It looks at
        // top-level blocks only, which means a flag set deep inside has to be visible on the
        // outermost block.
        auto any = [&](bool (Block::*flag)() const) {
            return std::any_of(doc.blocks.begin(), doc.blocks.end(),
                               [&](const Block& b) { return (b.*flag)(); });
        };
        EXPECT_EQ(any(&Block::reads_files), c.reads) << c.text << describe(doc.blocks);
        EXPECT_EQ(any(&Block::holds_diagrams), c.diagrams) << c.text << describe(doc.blocks);
    }
}

TEST(MarkdownModel, title_is_the_first_top_level_level_one_heading) {
    struct Case {
        const char* text;
        std::optional<std::string> title;
    };
    // A level-one heading counts even after a level-two one, and its inline marks are dropped. One
    // inside a list or quote does not count. An empty heading gives an empty title, which is not
    // the same as no title.
    const Case cases[] = {
        {"## Two\n\n# One **bold**\n", "One bold"},
        {"## Only two\n", std::nullopt},
        {"- # In a list\n\n> # In a quote\n", std::nullopt},
        {"#\n", ""},
        {"Setext\n===\n", "Setext"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text).title, c.title) << c.text;
}

TEST(MarkdownModel, block_lines_has_one_entry_per_block) {
    // These texts include some where pieces of source and blocks need not pair up one to one: two
    // HTML paragraphs on one line, a comment and front matter.
    for (const char* text : {"", "one", "a\n\n<p>x</p><p>y</p>\n\n<!-- gone -->\n\n---\n\n> q\n",
                             "---\ntitle: x\n---\n# H\n"}) {
        Doc doc = parse(text);
        EXPECT_EQ(doc.blocks.size(), doc.block_lines.size()) << text;
        for (auto [first, last] : doc.block_lines)
            EXPECT_LE(first, last);
    }
    EXPECT_TRUE(parse("").blocks.empty());
}

TEST(MarkdownModel, ordinary_list_items_have_no_task_state_or_refs) {
    // The item has no checkbox, so its #12 is not collected into refs.
    Doc doc = parse("- see #12\n");
    const ListItem& item = doc.blocks[0].as<List>().items[0];
    EXPECT_FALSE(item.ticked);
    EXPECT_TRUE(item.refs.empty());
}

TEST(MarkdownModel, task_ref_hash_agrees_with_equality) {
    // The lookups below build new keys, so they succeed only if equal refs have equal hashes.
    // Pr(3) and Mr(3) share a number but not a kind, and PrAt(3) also carries an address; all must
    // stay apart.
    std::unordered_map<TaskRef, int, TaskRefHash> table;
    table[TaskRef::Pr(3)] = 1;
    table[TaskRef::PrAt(3, "https://h.com/o/r")] = 2;
    table[TaskRef::Commit("abc1234")] = 3;
    EXPECT_EQ(table.at(TaskRef::Pr(3)), 1);
    EXPECT_EQ(table.count(TaskRef::Mr(3)), 0u);
    EXPECT_EQ(table.at(TaskRef::PrAt(3, "https://h.com/o/r")), 2);
    EXPECT_EQ(table.at(TaskRef::Commit("abc1234")), 3);
}

TEST(SipHash, two_four_variant_matches_the_published_vector) {
    // Key 00..0f and message 00..0e from the reference paper's appendix.
    SipHasher h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4);
    std::string message;
    for (int i = 0; i < 15; ++i)
        message += static_cast<char>(i);
    // SipHash works on 8-byte words. A cut after 5 bytes leaves a partial word that the second
    // write must complete, and 15 bytes in all leave a tail of 7.
    h.write(message.substr(0, 5));
    h.write(message.substr(5));
    EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, incremental_writes_equal_one_write) {
    std::string text = "the quick brown fox jumps over the lazy dog";
    SipHasher whole(0, 0);
    whole.write(text);
    // The cuts at 0 and at the full length make one of the two writes empty, which must not change
    // the hash.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SipHasher parts(0, 0);
        parts.write(text.substr(0, cut));
        parts.write(text.substr(cut));
        // whole is finished again at every cut, so finish must leave the hasher's state as it was.
        EXPECT_EQ(parts.finish(), whole.finish()) << cut;
    }
}

} // namespace
} // namespace kiv::markdown::render

namespace kiv::markdown::render {
namespace {

TEST(MarkdownModel, conversions_on_several_threads_agree) {
    std::string text = "# T\n\n| a | b |\n|---|---|\n| 1 | ~2~ |\n\n- [ ] #4 [[W]]\n\n"
                       "```rust\nfn f() {}\n```\n\nx[^1]\n\n[^1]: n\n";
    HighlightCache cache;
    // This parse goes through the shared cache before any thread starts, and its result is what
    // every later one is measured against.
    Doc expected = parse_with_roots(text, cache, {});
    std::vector<std::thread> threads;
    // The count is atomic because threads raise it before they take the lock; the lock guards only
    // the string.
    std::atomic<int> mismatches{0};
    std::mutex lock;
    std::string first_mismatch;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                Doc doc = parse_with_roots(text, cache, {});
                if (doc == expected)
                    continue;
                ++mismatches;
                std::lock_guard guard(lock);
                // Only the first differing document is kept, enough for the failure message.
                if (first_mismatch.empty())
                    first_mismatch = describe(doc.blocks);
            }
        });
    // The threads use this function's locals by reference, so they must be joined before those go
    // away, and before first_mismatch is read without the lock.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0) << first_mismatch << "\n" << describe(expected.blocks);
}

} // namespace
} // namespace kiv::markdown::render
