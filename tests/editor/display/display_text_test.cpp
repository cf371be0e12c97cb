// Cluster widths, display text and its offset map, grid alignment, clusters over the rope.
#include "base/utf8.h"
#include "editor/display/display.h"
#include "text/graphemes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv::editor::display;

namespace {

std::string utf8(std::u32string_view cps) {
    std::string out;
    for (char32_t c : cps)
        kiv::text::utf8::append(out, c);
    return out;
}

// The clusters of `text` segmented in one piece, as the rope's must come out.
std::vector<std::string> flat_clusters(std::string_view text) {
    // The ICU boundaries index `text` directly, so they must be UTF-8 byte offsets. Without an
    // iterator the result is empty and cannot equal the clusters of a non-empty walk.
    std::vector<std::string> out;
    kiv::text::graphemes::Bound bound(kiv::text::graphemes::thread_iterator(), text);
    UBreakIterator* it = bound.get();
    if (!it)
        return out;
    int32_t from = ubrk_first(it);
    for (int32_t to = ubrk_next(it); to != UBRK_DONE; from = to, to = ubrk_next(it))
        out.emplace_back(
            text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    return out;
}

} // namespace

TEST(GraphemeWidth, follows_the_width_and_emoji_rules) {
    struct Case {
        std::u32string cps;
        std::size_t width;
    };
    // The width belongs to the whole cluster, not to its first code point: U+2764 takes 1 cell
    // alone and 2 with U+FE0F after it, while a joined family of three emoji still takes 2.
    // Devanagari consonants add up to 2 and 3. The NUL row uses the count constructor because a
    // literal would end at the zero and give an empty string.
    const Case cases[] = {
        {U"a", 1},
        {U"\u4E2D", 2},
        {U"\uFF21", 2},
        {U"\u3000", 2},
        {U"e\u0301", 1},
        {U"\u0301", 0},
        {U"\u2764", 1},
        {U"\u2764\uFE0F", 2},
        {U"\u263A\uFE0E", 1},
        {U"\U0001F600", 2},
        {U"\U0001F44D\U0001F3FD", 2},
        {U"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
        {U"\U0001F469\u200D\U0001F4BB", 2},
        {U"\U0001F1EB\U0001F1F7", 2},
        {U"1\uFE0F\u20E3", 2},
        {U"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", 2},
        {U"\u0001", 1},
        {U"\u007F", 1},
        {U"\u0085", 1},
        {U"\u00A0", 1},
        {U"\u00AD", 0},
        {U"\u200B", 0},
        {U"\u2060", 0},
        {U"\uFE0F", 0},
        {U"\r\n", 1},
        {U"\r", 1},
        {U"\n", 1},
        {U"\u0644\u0627", 1},
        {U"\u0915\u094D\u0937", 2},
        {U"\u0915\u094D\u0937\u094D\u092E", 3},
        {U"\u1100\u1161", 2},
        // Old Hangul: medial vowels and final consonants of Jamo Extended-B add no cells.
        {U"\u1100\uD7B0", 2},
        {U"\u1100\u1161\uD7C6", 2},
        {U"\u1100\u1161\uD7CB", 2},
        {U"\u1100\u1161\uD7FB", 2},
        {U"\uD7B0", 0},
        {U"\uD7FB", 0},
        {std::u32string(1, U'\0'), 1},
        {U"\u00B1", 1},
    };
    for (const auto& c : cases) {
        std::string text = utf8(c.cps);
        EXPECT_EQ(grapheme_width(text, 0, 4), c.width) << "U+" << std::hex << (unsigned)c.cps[0];
    }
    EXPECT_EQ(grapheme_width("", 0, 4), 0u);
}

TEST(GraphemeWidth, a_tab_reaches_the_next_stop) {
    // A tab takes the cells left up to the next multiple of the tab size, 4 - column % 4: 1 at
    // column 3, but a full 4 at column 4, since a tab already on a stop still moves on.
    EXPECT_EQ(grapheme_width("\t", 0, 4), 4u);
    EXPECT_EQ(grapheme_width("\t", 3, 4), 1u);
    EXPECT_EQ(grapheme_width("\t", 4, 4), 4u);
    EXPECT_EQ(grapheme_width("\t", 7, 4), 1u);
}

TEST(DisplayText, expands_tabs_and_maps_offsets_both_ways) {
    DisplayText d = DisplayText::make("a\tb", 4, 0);
    EXPECT_EQ(d.text, "a   b");
    ASSERT_EQ(d.edits.size(), 1u);
    // The edit pairs source bytes [1, 2), the tab, with display bytes [1, 4), its three spaces.
    // Offsets after it shift by the difference in length, here 2, so source 2 becomes display 4
    // and display 5 becomes source 3.
    EXPECT_EQ(d.edits[0], (DisplayEdit{1, 2, 1, 4}));
    EXPECT_EQ(d.prefix_len, 0u);
    EXPECT_EQ(d.to_display(2), 4u);
    EXPECT_EQ(d.to_display(1), 1u);
    EXPECT_EQ(d.to_display(0), 0u);
    for (std::size_t k : {1u, 2u, 3u})
        EXPECT_EQ(d.to_source(k), 1u);
    EXPECT_EQ(d.to_source(4), 2u);
    EXPECT_EQ(d.to_source(5), 3u);

    DisplayText shifted = DisplayText::make("\tx", 4, 2);
    EXPECT_EQ(shifted.text, "  x");
    EXPECT_EQ(shifted.edits, (std::vector<DisplayEdit>{{0, 1, 0, 2}}));

    // A tab size of 0 gives the same as 1, one space for each tab, instead of an empty expansion
    // or a division by zero.
    EXPECT_EQ(DisplayText::make("\t\t", 0, 0).text, "  ");
}

TEST(DisplayText, leaves_text_without_tabs_alone) {
    for (std::string s : {std::string(""), utf8(U"\u4E2D e\u0301 \u200B x")}) {
        DisplayText d = DisplayText::make(s, 4, 0);
        EXPECT_EQ(d.text, s);
        EXPECT_TRUE(d.edits.empty());
        EXPECT_EQ(d.prefix_len, 0u);
    }
    // The marks all join the cluster begun by `a`, which is 1 cell wide. However long, it is no
    // run of zero-width clusters, so none of it may be suppressed.
    std::string marks = "a";
    for (int i = 0; i < 10000; ++i) // 20,000 bytes of combining marks
        marks += utf8(U"\u0301");
    DisplayText d = DisplayText::make(marks, 4, 0);
    EXPECT_EQ(d.text, marks);
    EXPECT_TRUE(d.edits.empty());
}

TEST(DisplayText, a_tab_after_wide_and_combining_clusters_counts_their_cells) {
    // U+4E2D takes 2 cells and e + U+0301 one, so the tab stands at column 3.
    std::string s = utf8(U"\u4E2De\u0301\tz");
    DisplayText d = DisplayText::make(s, 4, 0);
    EXPECT_EQ(d.text, utf8(U"\u4E2De\u0301 z"));
    ASSERT_EQ(d.edits.size(), 1u);
    // The tab lies at byte 6, after 3 bytes for U+4E2D, 1 for e and 2 for U+0301. Tab and space
    // are both one byte, yet the edit is recorded although it shifts no offset.
    EXPECT_EQ(d.edits[0], (DisplayEdit{6, 7, 6, 7}));
}

TEST(DisplayBuilder, suppresses_zero_width_runs_past_the_budget) {
    // The arguments are tab size, start column and the budget in bytes for a run of zero-width
    // clusters. The budget is tested before a mark is added: 0 and 3 are below 4, so two marks
    // pass, and at 6 the run is over.
    DisplayBuilder b(4, 0, 4);
    std::string mark = utf8(U"\u200B"); // 3 bytes, width 0, its own cluster
    b.add("a");
    for (int i = 0; i < 4; ++i)
        b.add(mark);
    b.add("b");
    b.add(mark);
    DisplayText d = std::move(b).finish();
    // Two marks (6 bytes) reach the budget; the next two are suppressed as one edit. The mark
    // after b follows a visible cluster and is kept.
    EXPECT_EQ(d.text, "a" + mark + mark + "b" + mark);
    EXPECT_EQ(d.edits, (std::vector<DisplayEdit>{{7, 13, 7, 7}}));
    // Suppressed source bytes have no display bytes, so the edit's display range is empty. Display
    // offset 7 maps to the end of the source range, 13, not to its start as inside a tab.
    EXPECT_EQ(d.to_display(13), 7u);
    EXPECT_EQ(d.to_source(7), 13u);
}

namespace {
// One glyph is made for each x, placed at the start of the next cluster, so `xs` needs as many
// entries as `text` has clusters. The glyph's last field is its byte offset in the text.
gui::ShapedLine fake_line(std::string text, std::vector<float> xs) {
    auto data = std::make_shared<gui::ShapedLine::Data>();
    data->text = gui::SharedText(text);
    gui::ShapedRun run;
    std::size_t i = 0;
    for (float x : xs) {
        run.glyphs.push_back({0, x, i});
        i += first_cluster_end(std::string_view(text).substr(i));
    }
    data->runs.push_back(run);
    data->width = 100;
    return gui::ShapedLine(data);
}
} // namespace

TEST(AlignToColumns, snaps_clusters_to_cells_in_either_direction) {
    auto line = fake_line("ab", {0.0f, 7.0f});
    // From right to left a cluster's x is (columns - column - width) × 8: in a two-column line `a`
    // lands at (2 - 0 - 1) × 8 = 8 and `b` at 0.
    auto ltr = align_to_columns(line, false, 8);
    auto rtl = align_to_columns(line, true, 8);
    EXPECT_FLOAT_EQ(ltr.runs()[0].glyphs[0].x, 0);
    EXPECT_FLOAT_EQ(ltr.runs()[0].glyphs[1].x, 8);
    EXPECT_FLOAT_EQ(rtl.runs()[0].glyphs[0].x, 8);
    EXPECT_FLOAT_EQ(rtl.runs()[0].glyphs[1].x, 0);
    EXPECT_FLOAT_EQ(ltr.width(), 16);
    EXPECT_FLOAT_EQ(rtl.width(), 16);
    // The caller's copy is untouched.
    EXPECT_FLOAT_EQ(line.runs()[0].glyphs[1].x, 7);
    EXPECT_FLOAT_EQ(line.width(), 100);

    // A wide cluster at column 1 of a 3-column right-to-left line lands at x 0.
    auto wide = align_to_columns(fake_line(utf8(U"a\u4E2D"), {0.0f, 5.0f}), true, 8);
    EXPECT_FLOAT_EQ(wide.runs()[0].glyphs[1].x, 0);
    EXPECT_FLOAT_EQ(wide.runs()[0].glyphs[0].x, 16);
}

TEST(AlignToColumns, later_glyphs_of_a_cluster_keep_their_offset) {
    std::string text = utf8(U"e\u0301x");
    auto data = std::make_shared<gui::ShapedLine::Data>();
    data->text = gui::SharedText(text);
    gui::ShapedRun run;
    // The first two glyphs belong to one cluster, bytes 0 to 2, although the second names byte 1.
    // The cluster moves as a whole by its first glyph's 3.0 to 0, which takes the mark from 4.5 to
    // 1.5 and keeps it over its letter.
    run.glyphs = {{0, 3.0f, 0}, {0, 4.5f, 1}, {0, 10.0f, 3}};
    data->runs.push_back(run);
    auto out = align_to_columns(gui::ShapedLine(data), false, 8);
    EXPECT_FLOAT_EQ(out.runs()[0].glyphs[0].x, 0);
    EXPECT_FLOAT_EQ(out.runs()[0].glyphs[1].x, 1.5f);
    EXPECT_FLOAT_EQ(out.runs()[0].glyphs[2].x, 8);
}

TEST(RopeGraphemes, copies_only_a_cluster_that_crosses_a_chunk_boundary) {
    // Build a rope whose chunk boundary falls between e and U+0301.
    std::string before(kiv::text::Rope::max_chunk - 1, 'x');
    kiv::text::Rope rope(before + "e" + utf8(U"\u0301") + "yz" + std::string(3000, 'w'));
    // Find the chunk holding 'e' and check it ends right after it.
    std::size_t e_at = before.size();
    auto chunk = rope.chunk_at(e_at);
    // Without a chunk boundary after e the test would pass without exercising the crossing, so it
    // is skipped.
    if (chunk.end() != e_at + 1)
        GTEST_SKIP() << "the rope did not keep the chunk boundary after e";
    RopeGraphemes clusters(rope, e_at, rope.len());
    auto first = clusters.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, utf8(U"e\u0301"));
    // The position counts from the walk's start, not from the rope's: 1 byte for e and 2 for the
    // mark.
    EXPECT_EQ(clusters.position(), 3u);
    EXPECT_EQ(*clusters.next(), "y");
    EXPECT_EQ(*clusters.next(), "z");
}

TEST(RopeGraphemes, walks_a_multi_chunk_text_cluster_by_cluster) {
    std::string piece = utf8(U"a\u4E2De\u0301\U0001F468\u200D\U0001F469|\t");
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += piece;
    kiv::text::Rope rope(text);
    RopeGraphemes clusters(rope, 0, rope.len());
    std::size_t count = 0, bytes = 0;
    while (auto g = clusters.next()) {
        bytes += g->size();
        ++count;
    }
    // The two totals catch different errors: a cluster split at a chunk boundary keeps the byte
    // sum but raises the count, and lost or repeated bytes change the sum.
    EXPECT_EQ(bytes, text.size());
    EXPECT_EQ(count, 600u * 6);
}

TEST(RopeGraphemes, a_chunk_boundary_at_any_code_point_of_a_sequence_segments_as_the_flat_text) {
    struct Case {
        std::u32string cps;
        std::size_t tab_column; // of the tab that follows the sequence
    };
    const Case cases[] = {
        // Three flags: a boundary after a first half must not re-pair the halves that follow.
        {U"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5", 6},
        {U"\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1EB\U0001F1F7", 4},
        {U"\U0001F3F3\uFE0F\u200D\U0001F308\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5", 6},
    };
    constexpr std::size_t chunk = kiv::text::Rope::max_chunk;
    for (const auto& c : cases) {
        std::string seq = utf8(c.cps) + "\tx";
        for (std::size_t q = 0; q < seq.size(); ++q) {
            if ((static_cast<unsigned char>(seq[q]) & 0xC0) == 0x80)
                continue;
            // The filler puts the first chunk boundary q bytes into the sequence.
            std::string text = std::string(chunk - q, 'a') + seq + "\n" + std::string(4000, 'w');
            kiv::text::Buffer b(text);
            ASSERT_EQ(b.text.chunk_at(chunk).start, chunk) << "the fixture expects full chunks";
            std::size_t start = chunk - q;
            std::vector<std::string> expected = flat_clusters(seq);
            std::vector<std::string> got;
            RopeGraphemes clusters(b.text, start, start + seq.size());
            while (auto g = clusters.next())
                got.emplace_back(*g);
            EXPECT_EQ(got, expected) << "boundary at byte " << q;
            // The tab's column, counted from the sequence's start.
            LineColumns lc;
            // The filler's width changes with q, so the columns are compared by their difference.
            // The tab is the second to last byte of `seq`, and the distance to it is the width of
            // the sequence alone, 6 for three flags.
            std::size_t base = lc.locate(b, 0, start, false, 8).column;
            Located tab = lc.locate(b, 0, start + seq.size() - 2, false, 8);
            EXPECT_EQ(tab.column - base, c.tab_column) << "boundary at byte " << q;
        }
    }
}
