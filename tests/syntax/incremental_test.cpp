/*
 * Checks that a Highlighter kept up to date through edits ends with the same tree as a full parse
 * of the final text. Edits wait as deltas in the buffer until update or take_edits moves them into
 * the highlighter, which adjusts its old tree and then parses again in slices, or on a worker for
 * large documents. update returns true once settled, while update_frame returns true as long as
 * work remains, so their loops run on opposite conditions. Many tests load the grammar into the
 * process-wide cache first, so that waiting for its compilation does not blur what they measure.
 */
#include "syntax_support.h"

#include "syntax/cache.h"
#include "text/buffer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kiv::syntax;
using namespace kiv::syntax::highlighter;
using namespace kiv::syntax::testing;

namespace {

// Replaces the bytes from start to end and leaves a delta for the highlighter to pick up. The
// ASSERT leaves only this helper; a calling test goes on after a failed edit.
void replace(kiv::text::Buffer& buffer, std::size_t start, std::size_t end, std::string text) {
    auto applied = buffer.edit({kiv::text::Edit{{start, end}, std::move(text)}}, {},
                               kiv::text::EditKind::Typing);
    ASSERT_TRUE(applied.has_value()) << applied.error().alternate();
}

} // namespace

TEST(Incremental, a_large_document_under_the_threshold_parses_in_resumed_slices) {
    (void)cache::grammar(LanguageId::Rust);
    std::string text = rust_source(250'000);
    kiv::text::Buffer buffer(text);
    Highlighter h(LanguageId::Rust);
    // The cached grammar gives the highlighter its layer at construction, so every call counted
    // below is a parsing slice and not a wait for the grammar.
    ASSERT_TRUE(h.has_layer());
    int calls = 1;
    bool settled = h.update(buffer);
    while (!settled) {
        ++calls;
        settled = h.update(buffer);
    }
    // 250 KB of Rust takes well over one 6 ms slice on any machine this runs on.
    EXPECT_GT(calls, 1);
    // 250,000 bytes is below the 262,144 threshold, so the work has to be spread over calls on
    // this thread.
    EXPECT_FALSE(h.has_worker());
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, text));
    EXPECT_TRUE(h.is_settled());
}

TEST(Incremental, an_edit_during_an_interrupted_parse_restarts_from_the_edited_tree) {
    (void)cache::grammar(LanguageId::Rust);
    std::string text = rust_source(200'000);
    kiv::text::Buffer buffer(text);
    Highlighter h(LanguageId::Rust);
    while (!h.update(buffer)) {
    }
    // Edit at the front and the back: the re-parse after both may be interrupted; another edit
    // arrives while it is.
    replace(buffer, 0, 2, "pub fn");
    // Called just once on purpose: depending on the machine this parse either finishes or stops
    // partway, and the next edit has to be handled in both cases.
    bool done = h.update(buffer);
    std::size_t end = buffer.len();
    replace(buffer, end, end, "\nfn tail() {}\n");
    // An interrupted parse must leave the highlighter dirty, or callers would take the stale tree
    // as final.
    EXPECT_TRUE(h.dirty() || done);
    while (!h.update(buffer)) {
    }
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, buffer.text.to_string()));
}

TEST(Incremental, a_one_megabyte_file_edited_in_the_middle_reparses_and_requeries_little) {
    std::string text = rust_source(1'000'000);
    StringDocument doc(text, 2048);
    Highlighter h = Highlighter::new_blocking(LanguageId::Rust);
    while (!h.update(doc)) {
    }
    std::uint64_t generation = h.generation();
    std::size_t middle = text.find("fn f", text.size() / 2);
    // Clears the count left by the first full parse, so the limit below covers only the reads made
    // after the edit.
    doc.reset_bytes_read();
    doc.edit(middle + 3, middle + 3, "x"); // rename one function: fn fx123(...)
    while (!h.update(doc)) {
    }
    EXPECT_GT(h.generation(), generation);
    // Tree-sitter reuses everything but the edited region: it reads a few chunks, not the file.
    EXPECT_LT(doc.bytes_read(), 64u * 1024);
    // Only a small range changed syntax, so only it needs to be queried again.
    std::size_t changed = 0;
    for (Range r : h.changed_ranges())
        changed += r.end - r.start;
    EXPECT_LT(changed, 1024u);
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, doc.text()));
    auto spans = h.highlights({middle, middle + 20}, doc);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans[0].key, "keyword");
}

TEST(Incremental, edits_made_through_the_buffer_follow_every_delta) {
    kiv::text::Buffer buffer("fn a() {}\n");
    Highlighter h = Highlighter::new_blocking(LanguageId::Rust);
    while (!h.update(buffer)) {
    }
    // Two edits in one batch, then an undo: the highlighter sees every delta in order.
    auto applied = buffer.edit({kiv::text::Edit{{0, 0}, "pub "}, kiv::text::Edit{{3, 4}, "bb"}}, {},
                               kiv::text::EditKind::Other);
    ASSERT_TRUE(applied.has_value());
    while (!h.update(buffer)) {
    }
    // Settling must also drain the queue; a delta left behind would be applied a second time by a
    // later update.
    EXPECT_TRUE(buffer.pending_deltas.empty());
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, buffer.text.to_string()));
    // One undo reverts the whole batch, as the comparison with the starting text below shows.
    ASSERT_TRUE(buffer.undo());
    while (!h.update(buffer)) {
    }
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, "fn a() {}\n"));
    auto spans = h.highlights({0, buffer.len()}, buffer);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans[0], (HighlightSpan{{0, 2}, "keyword"}));
}

TEST(Incremental, the_threshold_is_exclusive) {
    (void)cache::grammar(LanguageId::Json);
    // Builds a text of exactly size bytes: elements while they fit, then spaces, then "]". For
    // size 10 the loop stops at "[1, 1, " with 7 bytes, two spaces make 9, and the bracket makes
    // 10.
    auto json_of = [](std::size_t size) {
        std::string s = "[";
        while (s.size() + 4 < size)
            s += "1, ";
        s.resize(size - 1, ' ');
        s += "]";
        return s;
    };
    StringDocument at(json_of(LARGE_DOCUMENT));
    ASSERT_EQ(at.length(), 262'144u);
    Highlighter small(LanguageId::Json);
    (void)small.update(at);
    EXPECT_FALSE(small.has_worker());
    // One byte more than the limit is enough to move parsing to a worker.
    StringDocument over(json_of(LARGE_DOCUMENT + 1));
    Highlighter large(LanguageId::Json);
    (void)large.update(over);
    EXPECT_TRUE(large.has_worker());
}

TEST(Incremental, set_language_resets_only_on_a_change) {
    StringDocument doc("fn a() {}");
    Highlighter h = Highlighter::new_blocking(LanguageId::Rust);
    while (!h.update(doc)) {
    }
    auto generation = h.generation();
    auto revision = h.edit_revision();
    h.set_language(LanguageId::Rust);
    EXPECT_EQ(h.generation(), generation);
    EXPECT_EQ(h.edit_revision(), revision);
    EXPECT_NE(h.tree(), nullptr);
    // A real change must drop the tree at once, since its nodes belong to the other grammar, and
    // must raise both counters so that results kept for the old language are seen as stale.
    h.set_language(LanguageId::Go);
    EXPECT_EQ(h.generation(), generation + 1);
    EXPECT_EQ(h.edit_revision(), revision + 1);
    EXPECT_EQ(h.tree(), nullptr);
    EXPECT_TRUE(h.dirty());
    while (!h.update(doc)) {
    }
    EXPECT_EQ(h.language(), LanguageId::Go);
    EXPECT_NE(h.tree(), nullptr);
}

namespace {
// Atomic because the test sets it while the compiling thread polls it.
std::atomic<bool> release_compile{false};
// Stands in for the compiler: it holds the compilation back until the test releases it, then does
// the real work.
GrammarRef held_compile(LanguageId id) {
    while (!release_compile)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return compile(id);
}
} // namespace

TEST(Incremental, a_grammar_still_compiling_never_blocks_update) {
    // Corvane's slot is free unless another test of this process claimed it first.
    if (cache::cache().has_slot(LanguageId::Corvane))
        GTEST_SKIP() << "the Corvane slot was used earlier in this process";
    cache::set_compiler_for_testing(held_compile);
    StringDocument doc("def a; end");
    Highlighter h(LanguageId::Corvane);
    // If update waited for the grammar, the test would hang here, because the release comes only
    // after both calls.
    EXPECT_FALSE(h.update(doc));
    EXPECT_FALSE(h.update(doc));
    release_compile = true;
    // The limit turns a grammar that never arrives into a failed expectation instead of an endless
    // loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < deadline)
        settled = h.update(doc);
    // Removed before the check, so that later tests do not compile through the held function.
    cache::set_compiler_for_testing(nullptr);
    EXPECT_TRUE(settled);
}

TEST(Incremental, taken_edits_wait_for_the_frame_after_the_one_that_draws_them) {
    (void)cache::grammar(LanguageId::Rust);
    kiv::text::Buffer buffer(rust_source(20'000));
    Highlighter h(LanguageId::Rust);
    while (h.update_frame(buffer)) {
    }
    std::uint64_t generation = h.generation();
    std::size_t middle = buffer.line_start(buffer.line_count() / 2);
    replace(buffer, middle, middle, "\"");
    // Moves the deltas into the tree by shifting its offsets, without parsing. The tree can be
    // drawn in the right places but does not yet know that the quote opens a string.
    h.take_edits(buffer);
    EXPECT_TRUE(buffer.pending_deltas.empty());
    EXPECT_TRUE(h.dirty());
    EXPECT_GT(h.generation(), generation) << "the edited tree is drawn at its new offsets";
    EXPECT_TRUE(h.update_frame(buffer)) << "the frame drawing the edit reports more to do";
    EXPECT_TRUE(h.dirty()) << "and parses nothing";
    int frames = 0;
    while (h.update_frame(buffer))
        ++frames;
    EXPECT_LT(frames, 100);
    EXPECT_TRUE(h.is_settled());
    EXPECT_EQ(tree_string(h.tree()), full_parse_string(LanguageId::Rust, buffer.text.to_string()));
}

TEST(Incremental, changed_ranges_asked_late_are_those_of_the_replaced_and_new_trees) {
    (void)cache::grammar(LanguageId::Rust);
    kiv::text::Buffer buffer(rust_source(20'000));
    Highlighter h(LanguageId::Rust);
    while (!h.update(buffer)) {
    }
    std::size_t middle = buffer.line_start(buffer.line_count() / 2);
    replace(buffer, middle, middle, "/*");
    h.take_edits(buffer);
    // Copied after the edit was taken and before the parse: tree-sitter compares an old tree that
    // already carries the edit with the new one, and update is about to replace the highlighter's
    // tree.
    TreePtr before(ts_tree_copy(h.tree()));
    while (!h.update(buffer)) {
    }
    TreePtr after(ts_tree_copy(h.tree()));
    uint32_t count = 0;
    TSRange* ranges = ts_tree_get_changed_ranges(before.get(), after.get(), &count);
    std::vector<Range> expected;
    for (uint32_t i = 0; i < count; ++i)
        expected.push_back({ranges[i].start_byte, ranges[i].end_byte});
    // Tree-sitter allocates this array and leaves it to the caller to free.
    free(ranges);
    ASSERT_FALSE(expected.empty());
    // A further edit reaches the current tree before anyone asks for the ranges.
    replace(buffer, 0, 0, "// note\n");
    h.take_edits(buffer);
    // The note adds 8 bytes at the front, yet the ranges must not move by 8: they describe the
    // last parse and not the edit taken since.
    EXPECT_EQ(h.changed_ranges(), expected);
    EXPECT_EQ(h.changed_ranges(), expected) << "asked twice";
}
