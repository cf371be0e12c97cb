/*
 * Drives ParseArena through the cmark_mem callbacks that cmark itself calls: calloc, realloc and
 * free. Blocks come from an arena only while a ParseArena::Scope is alive, so the arena tests open
 * one first and read its used() and reserved() counters to see what frees give back. Several
 * blocks are filled with 'x' before being freed, because a reused block must come back zeroed. The
 * last test renders one Markdown text with the heap allocator and again inside a scope, and
 * expects equal HTML.
 */
#include "markdown/parse_arena.h"

#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kiv::markdown::render {
namespace {

cmark_mem& mem() {
    return *ParseArena::allocator();
}

TEST(ParseArena, blocks_keep_their_bytes_when_they_grow_in_place_or_move) {
    ParseArena::Scope scope;
    auto* a = static_cast<char*>(mem().calloc(10, 1));
    ASSERT_TRUE(ParseArena::in_arena(a));
    EXPECT_EQ(std::string(a, 10), std::string(10, '\0'));
    std::memcpy(a, "abcdefghij", 10);
    // The latest block grows where it is.
    auto* grown = static_cast<char*>(mem().realloc(a, 100));
    EXPECT_EQ(grown, a);
    EXPECT_EQ(std::string(grown, 10), "abcdefghij");
    // Once another block follows, growing moves it, bytes and all.
    auto* b = static_cast<char*>(mem().calloc(1, 8));
    // These fill bytes 90 to 99, the end of the grown block. Finding them at moved + 90 shows that
    // the move copied all 100 bytes and not just the first 10.
    std::memcpy(grown + 90, "0123456789", 10);
    auto* moved = static_cast<char*>(mem().realloc(grown, 300));
    EXPECT_NE(moved, grown);
    EXPECT_EQ(std::string(moved, 10), "abcdefghij");
    EXPECT_EQ(std::string(moved + 90, 10), "0123456789");
    // A block larger than any chunk gets one of its own.
    auto* big = static_cast<char*>(mem().calloc(1, 32 * 1024 * 1024));
    EXPECT_EQ(big[32 * 1024 * 1024 - 1], '\0');
    EXPECT_GE(scope.arena().used(), 32u * 1024 * 1024);
    mem().free(b);
    mem().free(big);
}

TEST(ParseArena, the_latest_block_freed_is_handed_out_again) {
    ParseArena::Scope scope;
    void* a = mem().calloc(1, 64);
    // Taken after a and before b, so freeing b has to bring the counter back to exactly this
    // value.
    const std::size_t used = scope.arena().used();
    void* b = mem().calloc(1, 64);
    std::memset(b, 'x', 64);
    mem().free(b);
    EXPECT_EQ(scope.arena().used(), used);
    auto* c = static_cast<char*>(mem().calloc(1, 64));
    EXPECT_EQ(c, b);
    EXPECT_EQ(c[0], '\0');
    mem().free(a);
}

TEST(ParseArena, a_freed_block_is_handed_out_again_for_a_request_of_its_class) {
    // The last two cases ask for less than was freed, 4500 after 5000 and 70000 after 100000, so a
    // match by class and not only by exact size is needed.
    struct Case {
        std::size_t freed, asked;
    } cases[] = {{24, 24}, {1000, 1000}, {5000, 4500}, {100000, 70000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freed);
        ParseArena::Scope scope;
        auto* freed = static_cast<char*>(mem().calloc(1, c.freed));
        std::memset(freed, 'x', c.freed);
        // Not the latest block, so it cannot simply go back to its chunk.
        void* after = mem().calloc(1, 16);
        mem().free(freed);
        auto* again = static_cast<char*>(mem().calloc(1, c.asked));
        EXPECT_EQ(again, freed);
        EXPECT_EQ(std::string(again, c.asked), std::string(c.asked, '\0'));
        mem().free(after);
    }
}

TEST(ParseArena, buffers_grown_and_freed_in_turn_keep_the_arena_to_what_is_held) {
    ParseArena::Scope scope;
    void* kept = mem().calloc(1, 100);
    const std::size_t held = scope.arena().used();
    // As a parser's temporary rows do: cells that grow past one another, then all go.
    for (int round = 0; round < 20000; ++round) {
        void* cells[4];
        for (void*& cell : cells)
            cell = mem().calloc(1, 8);
        // Sizes run 32, 64, 128, 256 plus 0 to 6 bytes; round 13 asks for 38, 70, 134 and 262. The
        // odd extras keep the requests from being the same in each round.
        for (int grow = 32; grow <= 256; grow *= 2)
            for (void*& cell : cells)
                cell = mem().realloc(cell, std::size_t(grow + round % 7));
        for (void* cell : cells)
            mem().free(cell);
    }
    EXPECT_EQ(scope.arena().used(), held);
    // Without reuse the final sizes alone would take at least 20000 * 4 * 256 bytes, about 20 MB,
    // far over this 256 KiB bound.
    EXPECT_LT(scope.arena().reserved(), 256u * 1024);
    mem().free(kept);
}

TEST(ParseArena, without_a_scope_blocks_come_from_the_heap_and_nested_scopes_share_one_arena) {
    auto* heap = static_cast<char*>(mem().calloc(4, 1));
    EXPECT_FALSE(ParseArena::in_arena(heap));
    heap = static_cast<char*>(mem().realloc(heap, 1000));
    heap[999] = 'z';
    mem().free(heap);

    ParseArena::Scope outer;
    char* kept = static_cast<char*>(mem().calloc(1, 6));
    std::memcpy(kept, "kept!", 6);
    {
        // A nested scope shares the current arena.
        ParseArena::Scope inner;
        EXPECT_EQ(&inner.arena(), &outer.arena());
    }
    // The inner scope has ended by now; the outer one must still be current and its earlier bytes
    // intact.
    EXPECT_TRUE(ParseArena::in_arena(mem().calloc(1, 1)));
    EXPECT_STREQ(kept, "kept!");
}

TEST(ParseArena, a_parse_in_an_arena_renders_as_one_on_the_heap) {
    const std::string text = "# T\n\n| a | b |\n|---|---|\n| *x* | ~~y~~ |\n\n- [ ] task\n\n"
                             "Text[^1] with <b>html</b>.\n\n[^1]: Note.\n";
    // The HTML is copied into a std::string before its buffer goes back to the allocator that made
    // it, so the result outlives the parse.
    auto render = [&](cmark_mem* with) {
        cmark_parser* p = cmark_parser_new_with_mem(CMARK_OPT_FOOTNOTES, with);
        cmark_parser_feed(p, text.data(), text.size());
        cmark_node* root = cmark_parser_finish(p);
        char* html = cmark_render_html_with_mem(root, CMARK_OPT_DEFAULT, nullptr, with);
        std::string out(html);
        with->free(html);
        cmark_node_free(root);
        cmark_parser_free(p);
        return out;
    };
    const std::string on_heap = render(cmark_get_default_mem_allocator());
    ParseArena::Scope scope;
    EXPECT_EQ(render(ParseArena::allocator()), on_heap);
}

} // namespace
} // namespace kiv::markdown::render
