// Line columns: locating offsets and columns, nearest offsets, display windows, the edit-driven
// re-keying of the caches, and the bidirectional layout of long lines.
#include "editor/display/display.h"

#include <gtest/gtest.h>

#include <string>

using namespace kiv::editor::display;
using kiv::text::Buffer;
using kiv::text::Edit;
using kiv::text::EditKind;

namespace {

void edit(Buffer& b, std::size_t start, std::size_t end, std::string text) {
    ASSERT_TRUE(b.edit({Edit{{start, end}, std::move(text)}}, {}, EditKind::Other).has_value());
}

// "\u05D0\u05D1\u05D2 def": three Hebrew letters, a space and three Latin letters.
const std::string HEBREW_DEF = "\xD7\x90\xD7\x91\xD7\x92 def";

} // namespace

TEST(LineColumns, locate_on_an_empty_line_and_past_the_end) {
    Buffer b("abc\n\nxyz");
    LineColumns lc;
    EXPECT_EQ(lc.locate(b, 1, 4, false, 4), (Located{4, 0}));
    EXPECT_EQ(lc.locate(b, 1, 0, true, 4), (Located{4, 0}));
    EXPECT_EQ(lc.locate(b, 0, 99, true, 4), (Located{3, 3}));
    EXPECT_EQ(lc.locate(b, 0, 99, false, 4), (Located{3, 3}));
}

TEST(LineColumns, locate_lands_on_cluster_starts) {
    // a (col 0), U+4E2D (cols 1-2, bytes 1..4), e + U+0301 (col 3, bytes 4..7), tab (col 4..8)
    Buffer b("a\xE4\xB8\xAD"
             "e\xCC\x81\tz");
    LineColumns lc;
    EXPECT_EQ(lc.locate(b, 0, 2, false, 4), (Located{1, 1})); // inside the wide character
    EXPECT_EQ(lc.locate(b, 0, 2, true, 4), (Located{1, 1}));  // its second cell
    EXPECT_EQ(lc.locate(b, 0, 5, false, 4), (Located{4, 3})); // inside e + mark
    EXPECT_EQ(lc.locate(b, 0, 6, true, 4), (Located{7, 4}));  // inside the tab's cells
    EXPECT_EQ(lc.locate(b, 0, 8, true, 4), (Located{8, 8}));
}

TEST(LineColumns, walking_records_checkpoints_every_kilobyte) {
    Buffer b(std::string(3000, 'x'));
    LineColumns lc;
    EXPECT_EQ(lc.locate(b, 0, 5000, true, 4), (Located{3000, 3000}));
    const auto& list = lc.checkpoints.at(0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].offset, 1024u);
    EXPECT_EQ(list[2].offset, 2048u);
    EXPECT_EQ(lc.locate(b, 0, 2500, false, 4), (Located{2500, 2500}));
    EXPECT_EQ(lc.checkpoints.at(0).size(), 3u);
}

TEST(LineColumns, closest_offset_rounds_to_the_nearer_boundary) {
    Buffer b("abcdefgh");
    LineColumns lc;
    EXPECT_EQ(lc.closest_offset(b, 0, 4, 4.5), 4u);
    EXPECT_EQ(lc.closest_offset(b, 0, 4, 4.51), 5u);
    EXPECT_EQ(lc.closest_offset(b, 0, 4, -3.0), 0u);
    EXPECT_EQ(lc.closest_offset(b, 0, 4, 99.0), 8u);
    // Zero-width clusters in between are passed over: a U+200B after the wide character.
    Buffer w("\xE4\xB8\xAD\xE2\x80\x8Bz");
    EXPECT_EQ(lc.closest_offset(w, 0, 4, 1.5), 6u);
}

TEST(LineColumns, edits_keep_other_lines_and_move_later_ones) {
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "line " + std::to_string(i) + " text\n";
    Buffer b(text);
    LineColumns lc;
    for (std::size_t line = 0; line < 10; ++line)
        lc.locate(b, line, 3, true, 4);
    std::size_t line6 = b.line_start(6);
    // Insert 10 bytes on line 5 without a line break.
    edit(b, b.line_start(5) + 2, b.line_start(5) + 2, "0123456789");
    lc.prepare(b, 4);
    EXPECT_TRUE(lc.checkpoints.count(4));
    EXPECT_FALSE(lc.checkpoints.count(5));
    ASSERT_TRUE(lc.checkpoints.count(6));
    EXPECT_EQ(lc.checkpoints.at(6).front().offset, line6 + 10);
    EXPECT_EQ(lc.checkpoints.at(6).front().offset, b.line_start(6));

    // Join lines 5 and 6: both go, line 7 becomes line 6.
    std::size_t line7 = b.line_start(7);
    edit(b, b.text.line_content_end(5), b.line_start(6), "");
    lc.prepare(b, 4);
    EXPECT_FALSE(lc.checkpoints.count(5));
    ASSERT_TRUE(lc.checkpoints.count(6));
    EXPECT_EQ(lc.checkpoints.at(6).front().offset, line7 - 1);
    EXPECT_EQ(lc.checkpoints.at(6).front().offset, b.line_start(6));
    EXPECT_EQ(lc.checkpoints.size(), 8u);
}

TEST(LineColumns, an_edited_line_keeps_its_checkpoints_and_answers_as_a_fresh_walk) {
    // Line 1 starts at byte 2; its ASCII walk records checkpoints at exactly +1024 and +2048,
    // so edits at +2048 sit on one. Tabs and wide characters after the edit make any shifted
    // column show. Its line break becomes CR LF through an edit (loading turns CR LF into LF).
    const std::string tail = std::string(700, 'z') + "\t\xE6\x97\xA5\xE6\x9C\xAC\tq" +
                             std::string(900, 'y') + "\t!" + std::string(1500, 'w') + "\t.\nend";
    const std::string e_mark = "e\xCC\x81";                                   // e + U+0301
    const std::string coder = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"; // woman ZWJ laptop
    struct Change {
        long long from, to; // edit range, from line 1's start (-1 is line 0's break)
        std::string text;
    };
    struct Case {
        const char* name;
        std::string middle;          // placed at line 1 + 2047
        std::vector<Change> changes; // one batch, as several carets make it
    };
    const long long end = 2047 + 3 + static_cast<long long>(tail.find('\n')); // middle "abc"
    const Case cases[] = {
        {"typing on a checkpoint", "abc", {{2048, 2048, "x"}}},
        {"typing after it", "abc", {{2500, 2500, "x"}}},
        {"deleting across a checkpoint", "abc", {{1500, 2600, ""}}},
        {"a tab", "abc", {{2049, 2049, "\t"}}},
        {"three letters before tabs", "abc", {{2049, 2049, "xyz"}}},
        {"four letters before tabs", "abc", {{2049, 2049, "wxyz"}}},
        {"a combining mark typed after a letter", "abc", {{2048, 2048, "\xCC\x81"}}},
        {"typing before a combining mark", e_mark, {{2048, 2048, "x"}}},
        {"an emoji sequence split", coder, {{2047 + 7, 2047 + 7, "x"}}},
        {"an emoji sequence joined",
         "\xF0\x9F\x91\xA9\xE2\x80\x8D"
         "x\xF0\x9F\x92\xBB",
         {{2054, 2055, ""}}},
        {"typing between CR and LF", "abc", {{end + 1, end + 1, "x"}}},
        {"deleting the CR", "abc", {{end, end + 1, ""}}},
        {"a line break typed", "abc", {{2500, 2500, "\r\n"}}},
        {"typing at the line start", "abc", {{0, 0, "x"}}},
        {"joining the line to the one before", "abc", {{-1, 0, ""}}},
        {"a paste longer than a checkpoint's stride",
         "abc",
         {{2100, 2100, std::string(3000, 'p') + "\t"}}},
        {"several carets on the line",
         "abc",
         {{600, 600, "x"}, {2048, 2048, "yz"}, {2600, 2601, ""}, {3900, 3900, "\t"}}},
        {"carets on both sides of a line break", "abc", {{1200, 1200, "\n"}, {2600, 2600, "q"}}},
    };
    auto check = [&](const Case& c, bool columns_first) {
        Buffer b("x\n" + std::string(2047, 'a') + c.middle + tail);
        edit(b, b.text.line_content_end(1), b.text.line_content_end(1), "\r");
        ASSERT_EQ(b.text.line_content_end(1), 2 + 2047 + c.middle.size() + tail.find('\n'));
        LineColumns kept;
        kept.locate(b, 1, b.len(), false, 4);
        ASSERT_GE(kept.checkpoints.at(1).size(), 6u);
        std::vector<Edit> batch;
        for (const Change& ch : c.changes)
            batch.push_back(
                Edit{{static_cast<std::size_t>(2 + ch.from), static_cast<std::size_t>(2 + ch.to)},
                     ch.text});
        ASSERT_TRUE(b.edit(batch, {}, EditKind::Other).has_value());
        kept.prepare(b, 4);
        if (c.changes.front().from > 1024) {
            EXPECT_GE(kept.checkpoints.at(1).size(), 2u);
        }
        // The ones after the last edit stay, shifted, when no line break came between.
        const Change& last = c.changes.back();
        if (last.from > 0 && last.to < 4000 && last.text.find('\n') == std::string::npos &&
            c.changes.size() == 1) {
            EXPECT_GT(kept.checkpoints.at(1).back().offset, b.line_start(1) + 4000);
        }
        LineColumns fresh;
        for (std::size_t line = 0; line < b.line_count(); ++line) {
            std::size_t start = b.line_start(line), stop = b.text.line_content_end(line);
            std::size_t total = fresh.locate(b, line, stop, false, 4).column;
            auto by_offset = [&] {
                for (std::size_t o = start; o <= stop + 1; ++o)
                    ASSERT_EQ(kept.locate(b, line, o, false, 4), fresh.locate(b, line, o, false, 4))
                        << "line " << line << " offset " << o;
            };
            auto by_column = [&] {
                for (std::size_t col = total + 1; col-- > 0;)
                    ASSERT_EQ(kept.locate(b, line, col, true, 4),
                              fresh.locate(b, line, col, true, 4))
                        << "line " << line << " column " << col;
            };
            if (columns_first) {
                by_column();
                by_offset();
            } else {
                by_offset();
                by_column();
            }
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c, false);
        SCOPED_TRACE("columns looked up first, from the end");
        check(c, true);
    }
}

TEST(LineColumns, whether_a_line_needs_the_bidirectional_layout_follows_edits) {
    // Each case applies its edits (one revision each, or one batch) before the cache catches
    // up; the cache must then agree with a fresh one on every line.
    const std::string hebrew = "\xD7\x90";
    struct Step {
        std::size_t from, to;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Step>> revisions;
    };
    const std::vector<Case> cases = {
        {"plain typing", {{{5, 5, "x"}}}},
        {"a right-to-left letter typed", {{{5, 5, hebrew}}}},
        {"one typed, then text typed before it", {{{20, 20, hebrew}}, {{2, 2, "abc"}}}},
        {"one typed, then the text around it replaced", {{{20, 20, hebrew}}, {{18, 24, "zz"}}}},
        {"one typed, then deleted again", {{{20, 20, hebrew}}, {{20, 22, ""}}}},
        {"a line break and one typed on the new line", {{{10, 10, "\nq" + hebrew}}}},
        {"several carets, one of them typing it", {{{3, 3, "a"}, {30, 30, hebrew}, {40, 40, "b"}}}},
        {"lines joined", {{{0, 0, "a"}}, {{44, 46, ""}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = std::string(45, 'a') + "\n" + std::string(30, 'b') + "\n" + "tail";
        Buffer b(text);
        LineColumns kept;
        for (std::size_t line = 0; line < b.line_count(); ++line)
            EXPECT_FALSE(kept.bidi_layout(b, line, 4));
        for (const auto& revision : c.revisions) {
            std::vector<Edit> batch;
            for (const Step& step : revision)
                batch.push_back(Edit{{step.from, step.to}, step.text});
            ASSERT_TRUE(b.edit(batch, {}, EditKind::Other).has_value());
        }
        kept.prepare(b, 4);
        LineColumns fresh;
        for (std::size_t line = 0; line < b.line_count(); ++line)
            EXPECT_EQ(kept.bidi_layout(b, line, 4) != nullptr,
                      fresh.bidi_layout(b, line, 4) != nullptr)
                << "line " << line;
    }
    // Typing plain text keeps the answer without scanning the line again.
    Buffer b(std::string(5000, 'a'));
    LineColumns lc;
    EXPECT_FALSE(lc.bidi_layout(b, 0, 4));
    edit(b, 100, 100, "x");
    lc.prepare(b, 4);
    ASSERT_TRUE(lc.needs_bidi.count(0));
    EXPECT_FALSE(lc.needs_bidi.at(0));
}

TEST(LineColumns, clears_when_the_change_history_has_a_gap) {
    Buffer b("one\ntwo\nthree\n");
    LineColumns lc;
    lc.locate(b, 2, 1, true, 4);
    // A whole-text replacement that did not go through the change queue.
    b.text = kiv::text::Rope("x\none\ntwo\nthree\n");
    ++b.revision;
    lc.prepare(b, 4);
    EXPECT_TRUE(lc.checkpoints.empty());
    EXPECT_EQ(lc.revision, b.revision);

    // Recorded revisions, but one missing in the middle: not trusted either.
    lc.locate(b, 3, 1, true, 4);
    edit(b, 0, 0, "a");
    std::uint64_t after_first = b.revision;
    edit(b, 0, 0, "\n");
    b.display_changes.erase(std::find_if(b.display_changes.begin(), b.display_changes.end(),
                                         [&](auto& c) { return c.revision == after_first; }));
    lc.prepare(b, 4);
    EXPECT_TRUE(lc.checkpoints.empty());

    // A revision that goes back clears too.
    lc.locate(b, 1, 1, true, 4);
    b.revision -= 1;
    lc.prepare(b, 4);
    EXPECT_TRUE(lc.checkpoints.empty());
}

TEST(LineColumns, a_new_tab_width_clears_every_cache) {
    Buffer b("a\tb " + HEBREW_DEF);
    LineColumns lc;
    lc.locate(b, 0, 2, true, 4);
    ASSERT_TRUE(lc.bidi_layout(b, 0, 4));
    lc.locate(b, 0, 2, true, 8);
    EXPECT_TRUE(lc.bidi.empty());
    EXPECT_TRUE(lc.needs_bidi.empty());
    EXPECT_EQ(lc.tab_width, 8u);
}

TEST(LineColumns, display_windows_with_and_without_direction) {
    Buffer b("ab\tcd");
    LineColumns lc;
    auto plain = lc.display_window(b, 0, {0, 5, 0, 0, std::nullopt}, 4);
    EXPECT_EQ(plain->text, "ab  cd");
    EXPECT_EQ(plain->prefix_len, 0u);
    auto ltr = lc.display_window(b, 0, {0, 5, 0, 0, false}, 4);
    EXPECT_EQ(ltr->text, "\xE2\x80\xAD"
                         "ab  cd\xE2\x80\xAC");
    EXPECT_EQ(ltr->prefix_len, 3u);
    EXPECT_EQ(ltr->edits, (std::vector<DisplayEdit>{{0, 0, 0, 3}, {2, 3, 5, 7}, {5, 5, 9, 12}}));
    auto rtl = lc.display_window(b, 0, {0, 5, 0, 0, true}, 4);
    EXPECT_EQ(rtl->text.substr(0, 3), "\xE2\x80\xAE");
    // Same key but another visual column: the same shared text; another column: a new one.
    EXPECT_EQ(lc.display_window(b, 0, {0, 5, 0, 7, false}, 4), ltr);
    EXPECT_NE(lc.display_window(b, 0, {0, 5, 1, 0, false}, 4), ltr);
}

TEST(LineColumns, pruning_keeps_only_the_drawn_windows) {
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += std::string(600, 'a' + i) + "\n";
    Buffer b(text);
    LineColumns lc;
    std::size_t s9 = b.line_start(9);
    lc.display_window(b, 9, {s9, s9 + 500, 0, 0, std::nullopt}, 4);
    lc.display_window(b, 9, {s9, s9 + 500, 0, 0, true}, 4);
    lc.display_window(b, 9, {s9, s9 + 100, 0, 0, std::nullopt}, 4);
    lc.display_window(b, 3, {b.line_start(3), b.line_start(3) + 500, 0, 0, std::nullopt}, 4);
    lc.prune_windows({{9, s9, s9 + 500}});
    ASSERT_EQ(lc.windows.size(), 1u);
    EXPECT_EQ(lc.windows.at(9).size(), 2u);
}

TEST(Bidi, only_lines_with_right_to_left_or_formatting_characters_get_a_layout) {
    Buffer b("plain Latin 123, (x) ok\n\xE2\x80\x8F\n\xE2\x81\xA7\n");
    LineColumns lc;
    EXPECT_FALSE(lc.bidi_layout(b, 0, 4));
    EXPECT_TRUE(lc.bidi_layout(b, 1, 4)); // U+200F, class R
    EXPECT_TRUE(lc.bidi_layout(b, 2, 4)); // U+2067, RLI
}

TEST(Bidi, arabic_indic_digits_in_a_left_to_right_line) {
    Buffer b("abc\xD9\xA1\xD9\xA2\xD9\xA3");
    LineColumns lc;
    auto layout = lc.bidi_layout(b, 0, 4);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->runs.size(), 2u);
    EXPECT_FALSE(layout->runs[0].rtl);
    EXPECT_FALSE(layout->runs[1].rtl);
}

TEST(Bidi, a_right_to_left_paragraph_with_latin_text) {
    Buffer b(HEBREW_DEF);
    LineColumns lc;
    auto layout = lc.bidi_layout(b, 0, 4);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->runs.size(), 2u);
    EXPECT_EQ(layout->runs[0], (BidiRun{7, 10, 4, 7, 0, 3, false}));
    EXPECT_EQ(layout->runs[1], (BidiRun{0, 7, 0, 4, 3, 7, true}));
    EXPECT_EQ(layout->logical_order, (std::vector<std::size_t>{1, 0}));
    auto col = [&](std::size_t o) {
        return visual_column(*layout, o, lc.locate(b, 0, o, false, 4).column);
    };
    EXPECT_EQ(col(0), 7u);
    EXPECT_EQ(col(2), 6u);
    EXPECT_EQ(col(7), 0u);
    EXPECT_EQ(col(10), 3u);
    EXPECT_EQ(offset_at_visual(lc, b, 0, *layout, 6.5, 4), 0u);
    EXPECT_EQ(offset_at_visual(lc, b, 0, *layout, 1.2, 4), 8u);
}

TEST(Bidi, a_tab_in_a_right_to_left_run_counts_its_logical_width) {
    // Hebrew alef, a tab (to column 4), Hebrew bet: one right-to-left run of 5 columns.
    Buffer b("\xD7\x90\t\xD7\x91");
    LineColumns lc;
    auto layout = lc.bidi_layout(b, 0, 4);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->runs.size(), 1u);
    EXPECT_EQ(layout->runs[0].column_end, 5u);
    EXPECT_EQ(layout->runs[0].visual_end, 5u);
    EXPECT_TRUE(layout->runs[0].rtl);
}

TEST(Bidi, recomputed_after_an_edit_of_the_line_and_rekeyed_after_lines_above_change) {
    Buffer b("abc\n" + HEBREW_DEF);
    LineColumns lc;
    auto before = lc.bidi_layout(b, 1, 4);
    ASSERT_TRUE(before);
    edit(b, 0, 0, "new line\n");
    EXPECT_EQ(lc.bidi_layout(b, 2, 4), before); // moved with its line
    edit(b, b.line_start(2), b.line_start(2), "x");
    auto after = lc.bidi_layout(b, 2, 4);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->runs.back().end, 11u);
}

TEST(Bidi, two_paragraphs_lay_out_one_after_the_other) {
    // Hebrew, U+2029 PARAGRAPH SEPARATOR, then Latin: the Hebrew paragraph's runs come first.
    Buffer b("\xD7\x90\xD7\x91\xE2\x80\xA9"
             "ab");
    LineColumns lc;
    auto layout = lc.bidi_layout(b, 0, 4);
    ASSERT_TRUE(layout);
    ASSERT_GE(layout->runs.size(), 2u);
    EXPECT_TRUE(layout->runs.front().rtl);
    EXPECT_EQ(layout->runs.front().visual_start, 0u);
    EXPECT_FALSE(layout->runs.back().rtl);
    EXPECT_EQ(layout->runs.back().start, 7u);
    for (std::size_t i = 1; i < layout->runs.size(); ++i)
        EXPECT_EQ(layout->runs[i].visual_start, layout->runs[i - 1].visual_end);
}

TEST(Bidi, a_line_ending_inside_an_override_resolves_over_its_own_text) {
    // "a ", Hebrew alef, " !", then an RLO left open: the neutrals after the alef lie between
    // it and the left-to-right end of the line, so they take the paragraph's direction.
    Buffer b("a \xD7\x90 !\xE2\x80\xAE");
    LineColumns lc;
    auto layout = lc.bidi_layout(b, 0, 4);
    ASSERT_TRUE(layout);
    std::vector<std::pair<std::size_t, bool>> runs;
    for (const auto& run : layout->runs)
        runs.emplace_back(run.start, run.rtl);
    EXPECT_EQ(runs, (std::vector<std::pair<std::size_t, bool>>{{0, false}, {2, true}, {4, false}}));
    EXPECT_EQ(layout->runs.back().end, 9u);
}
