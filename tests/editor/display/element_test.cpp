// The editor element on the test platform: metrics and layout, rows, paint order and geometry,
// caret reveal, long lines, and the mouse.
#include "view_harness.h"

#include "syntax/highlighter.h"

#include <thread>

using namespace display_test;

namespace {

std::string numbered_lines(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += "line " + std::to_string(i);
        if (i + 1 < n)
            s += "\n";
    }
    return s;
}

} // namespace

TEST(Metrics, gutter_columns_follow_the_digits_of_the_line_count) {
    struct Case {
        std::size_t lines, columns;
    };
    // The column count is the number of digits, taken as at least 2, plus 3: 1 and 99 lines give
    // 5, 100 gives 6 and 10000 gives 8.
    for (auto c : {Case{1, 5}, Case{99, 5}, Case{100, 6}, Case{999, 6}, Case{10000, 8}}) {
        Fixture f(numbered_lines(c.lines));
        EXPECT_EQ(f.metrics().gutter_columns, c.columns) << c.lines;
    }
}

// The second argument of the font size is a zoom step: one step takes 14 to 15.4, rounded to 15. A
// configured size of 3 is raised to 6, and a row height of 0.5 × 14 = 7 is raised to 14, the size
// of the font.
TEST(Metrics, font_size_and_row_height_rounding) {
    EXPECT_EQ(element::editor_font_size(14, 0), 14);
    EXPECT_EQ(element::editor_font_size(14, 1), 15); // 15.4
    EXPECT_EQ(element::editor_font_size(3, 0), 6);
    EXPECT_EQ(element::editor_row_height(1.5f, 14), 21);
    EXPECT_EQ(element::editor_row_height(0.5f, 14), 14);
}

TEST(Layout, input_editors_request_their_row_heights) {
    {
        Fixture f("query", EditorMode::single_line());
        auto b = f.t.bounds_of(f.w, {});
        EXPECT_EQ(f.ed().layout.row_height, 21);
        EXPECT_EQ(f.ed().layout.visible_rows, 1u);
        (void)b;
    }
    struct Case {
        std::size_t lines;
        std::size_t visible;
    };
    // A multi-line input of at most 6 lines: 6 × 21 + 4 = 130 px for 10 lines, 46 px for 2; the
    // rows inside lose 2 px of inset at the top.
    for (auto c : {Case{10, 7}, Case{2, 3}}) {
        Fixture f(numbered_lines(c.lines), EditorMode::auto_height(6));
        // A row that is partly visible counts: 130 - 2 = 128 px holds 6.1 rows of 21 px and gives
        // 7, and 46 - 2 = 44 px gives 3. For 2 lines that is one more than the document has.
        EXPECT_EQ(f.ed().layout.visible_rows, c.visible) << c.lines;
    }
}

TEST(Rows, an_empty_document_draws_one_row_with_a_five_column_gutter) {
    Fixture f("");
    auto m = f.metrics();
    EXPECT_EQ(m.gutter_columns, 5u);
    EXPECT_EQ(f.ed().layout.rows.size(), 1u);
    EXPECT_FLOAT_EQ(m.text_x, 5 * 8.4f + 4.2f);
}

TEST(Paint, text_line_numbers_caret_and_selection_sit_where_the_layout_says) {
    Fixture f("hello world\nsecond line\nthird");
    f.select(6, 11); // "world" on line 0
    auto m = f.metrics();
    // Text: glyph runs of the first row start at the text origin.
    auto hits = f.t.find_text(f.w, "hello world");
    ASSERT_FALSE(hits.empty());
    EXPECT_NEAR(hits[0].bounds.left(), m.text_x, 0.01);
    float inset = (m.row_height - m.font_size) / 2; // the glyph box is centred in its row
    EXPECT_NEAR(hits[0].bounds.top(), inset, 0.01);
    // Line numbers, right-aligned 1.5 cells before the gutter's edge.
    auto two = f.t.find_text(f.w, "2");
    ASSERT_FALSE(two.empty());
    EXPECT_NEAR(two.back().bounds.right(), m.gutter_width - 1.5f * m.cell_width, 0.01);
    EXPECT_NEAR(two.back().bounds.top(), 21 + inset, 0.01);
    // The selection covers "world" on row 0.
    auto sel = f.quads(col(theme().editor_selection));
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_NEAR(sel[0].left(), m.text_x + 6 * m.cell_width, 0.01);
    EXPECT_NEAR(sel[0].size.width, 5 * m.cell_width, 0.01);
    EXPECT_NEAR(sel[0].size.height, 21, 0.01);
    // The caret at the head, 2 px wide.
    auto carets = f.quads(col(theme().editor_cursor));
    ASSERT_EQ(carets.size(), 1u);
    EXPECT_NEAR(carets[0].left(), m.text_x + 11 * m.cell_width, 0.01);
    EXPECT_NEAR(carets[0].size.width, 2, 0.01);
}

TEST(Paint, decorations_follow_the_fixed_order) {
    Fixture f("one\ntwo three\n");
    f.select(4, 7);
    // Background and gutter, then selection, text, and the gutter again above the text.
    int background = f.first_index(col(theme().editor_background));
    int selection = f.first_index(col(theme().editor_selection));
    EXPECT_EQ(background, 0);
    EXPECT_LT(background, selection);
    auto m = f.metrics();
    std::size_t gutters = 0;
    // Other quads may share the gutter's colour, so the full-height ones are picked by their size,
    // 600 being the window's height.
    for (auto r : f.quads(col(theme().editor_gutter)))
        if (std::abs(r.size.width - m.gutter_width) < 0.01 && r.size.height == 600)
            ++gutters;
    EXPECT_EQ(gutters, 2u);
    int text = -1, second_gutter = -1, i = 0;
    for (const auto& p : f.scene().primitives()) {
        if (p.as<gui::GlyphRun>() && text < 0)
            text = i;
        // `second_gutter` is overwritten by each match and so ends as the last gutter quad, while
        // `text` keeps the first glyph run. If either is missing it stays -1 and a comparison
        // below fails.
        if (auto q = p.as<gui::Quad>(); q && q->background == col(theme().editor_gutter))
            second_gutter = i;
        ++i;
    }
    EXPECT_LT(selection, text);
    EXPECT_LT(text, second_gutter);
}

TEST(Paint, a_selection_past_the_row_end_extends_0_6_cell_and_covers_empty_lines) {
    Fixture f("ab\n\ncd");
    f.select(1, 5);
    auto m = f.metrics();
    auto sel = f.quads(col(theme().editor_selection));
    ASSERT_EQ(sel.size(), 3u);
    EXPECT_NEAR(sel[0].left(), m.text_x + m.cell_width, 0.01);
    EXPECT_NEAR(sel[0].size.width, m.cell_width + 0.6f * m.cell_width, 0.01);
    EXPECT_NEAR(sel[1].left(), m.text_x, 0.01); // the empty line
    EXPECT_NEAR(sel[1].size.width, 0.6f * m.cell_width, 0.01);
    EXPECT_NEAR(sel[2].size.width, m.cell_width, 0.01); // ends inside "cd"
}

TEST(Paint, an_unfocused_document_shows_hollow_carets_and_the_blink_off_phase_none) {
    Fixture f("abc");
    f.blur();
    auto hollow = std::vector<const gui::Quad*>{};
    for (auto* q : f.scene().all<gui::Quad>())
        if (q->borders == gui::Sides<float>::all(1) &&
            q->border_color == col(theme().editor_cursor).faded(0.35f))
            hollow.push_back(q);
    EXPECT_EQ(hollow.size(), 1u);
    f.focus();
    // The flag is cleared directly, standing for the off phase of a blink. The focused editor then
    // paints no caret at all, while the active-line band stays.
    f.with([](Editor& e, gui::Context<Editor>&) { e.cursor_visible = false; });
    EXPECT_TRUE(f.quads(col(theme().editor_cursor)).empty());
    EXPECT_EQ(f.quads(col(theme().editor_active_line)).size(), 2u); // band and its gutter part
}

// A blink changes the caret alone: the window presents only the caret's row (and a pixel of
// margin), in both phases.
TEST(Paint, a_blink_presents_only_the_caret_row) {
    Fixture f(numbered_lines(40));
    f.select(43, 43); // on line 6
    const element::Metrics m = f.metrics();
    const float row_top = 6 * m.row_height;
    gui::TestWindow& window = f.t.test_window(f.w);
    for (int blink = 0; blink < 2; ++blink) {
        const int presented = window.presented_;
        // Each step of 530 ms covers one blink phase. Exactly one present must follow, and its
        // damage has to stay within 2 px of the caret's row and be narrower than 4 cells, so the
        // row is not presented in its full width.
        f.t.advance_time(gui::Duration(530));
        f.t.run_until_parked();
        ASSERT_EQ(window.presented_, presented + 1) << blink;
        ASSERT_TRUE(window.damage_) << blink;
        EXPECT_GE(window.damage_->top(), row_top - 2) << blink;
        EXPECT_LE(window.damage_->bottom(), row_top + m.row_height + 2) << blink;
        EXPECT_LT(window.damage_->size.width, 4 * m.cell_width) << blink;
    }
}

// A blink builds no frame: the frame on screen shows or hides its caret, the rest as it was.
TEST(Paint, a_blink_builds_no_frame_and_turns_the_caret_off_and_on) {
    Fixture f("abc\ndef");
    f.select(5, 5);
    gui::TestWindow& window = f.t.test_window(f.w);
    const std::uint64_t frames = f.t.app().window(f.w.id())->frame_count();
    const std::size_t primitives = f.scene().primitives().size();
    // The caret is shown to begin with, so the first phase hides it. The number of primitives
    // stays equal even then, which means a hidden caret keeps its place in the scene instead of
    // being taken out.
    for (bool shown : {false, true, false}) {
        f.t.advance_time(gui::Duration(530));
        f.t.run_until_parked();
        EXPECT_EQ(f.t.app().window(f.w.id())->frame_count(), frames);
        EXPECT_EQ(f.scene().primitives().size(), primitives);
        EXPECT_EQ(f.quads(col(theme().editor_cursor)).size(), shown ? 1u : 0u);
        ASSERT_TRUE(window.damage_);
    }
    // An edit draws a whole frame again, with the caret shown.
    f.with([](Editor& e, gui::Context<Editor>& cx) { e.insert("x", cx); });
    // The last phase left the caret hidden, so the caret found below shows that an edit also
    // brings it back into its visible phase.
    EXPECT_GT(f.t.app().window(f.w.id())->frame_count(), frames);
    EXPECT_EQ(f.quads(col(theme().editor_cursor)).size(), 1u);
}

TEST(Paint, two_carets_on_one_line_push_one_active_line_band) {
    Fixture f("abcdef\nxyz");
    f.with([](Editor& e, gui::Context<Editor>&) {
        e.selections.set({kiv::text::Selection::caret(1), kiv::text::Selection::caret(4)}, 1);
    });
    // One band in the text area, one in the gutter.
    EXPECT_EQ(f.quads(col(theme().editor_active_line)).size(), 2u);
    EXPECT_EQ(f.quads(col(theme().editor_cursor)).size(), 2u);
}

TEST(Paint, relative_line_numbers_count_from_the_caret_line) {
    kiv::Config config;
    config.relative_line_numbers = true;
    Fixture f("a\nb\nc\nd", EditorMode::full(), {800, 600}, config);
    f.select(4, 4); // line 2
    auto texts = f.scene().texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "3"), texts.end()); // the caret line
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "1"), 2);          // lines 1 and 3
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "2"), 1);          // line 0
}

TEST(Paint, whitespace_dots_by_setting) {
    struct Case {
        const char* setting;
        std::size_t dots;
    };
    // The text has two spaces and a tab, which makes 3 dots. The selection [0, 2) holds the first
    // space, hence 1, and an unknown setting behaves as `none`.
    for (auto c : {Case{"all", 3}, Case{"selection", 1}, Case{"none", 0}, Case{"odd", 0}}) {
        kiv::Config config;
        config.show_whitespace = c.setting;
        Fixture f("a b c\td", EditorMode::full(), {800, 600}, config);
        f.select(0, 2);
        EXPECT_EQ(f.quads(col(theme().editor_whitespace)).size(), c.dots) << c.setting;
    }
}

TEST(Paint, a_blank_line_between_blocks_gets_the_smaller_indentation_guides) {
    Fixture f("x\n        a\n\n    b");
    auto guides = f.quads(col(theme().editor_indent_guide));
    // Line 1: two guides (8 columns), blank line 2: one (min of 8 and 4), line 3: one.
    EXPECT_EQ(guides.size(), 4u);
    auto m = f.metrics();
    std::size_t on_blank = 0;
    for (auto r : guides)
        if (std::abs(r.top() - 2 * m.row_height) < 0.01) {
            ++on_blank;
            EXPECT_NEAR(r.left(), m.text_x, 0.01);
        }
    EXPECT_EQ(on_blank, 1u);
}

TEST(Paint, an_input_editor_has_no_gutter_band_guides_or_scrollbar) {
    Fixture f("    query", EditorMode::single_line());
    EXPECT_TRUE(f.quads(col(theme().editor_gutter)).empty());
    EXPECT_TRUE(f.quads(col(theme().editor_active_line)).empty());
    EXPECT_TRUE(f.quads(col(theme().editor_indent_guide)).empty());
    EXPECT_TRUE(f.quads(col(theme().scrollbar_thumb)).empty());
    EXPECT_EQ(f.quads(col(theme().editor_cursor)).size(), 1u);
}

TEST(Scrollbar, thumb_fills_the_strip_for_a_document_of_exactly_visible_rows) {
    // 600 px at 21 px rows: 29 visible rows.
    Fixture f(numbered_lines(29));
    auto thumbs = f.quads(col(theme().scrollbar_thumb));
    ASSERT_EQ(thumbs.size(), 1u);
    EXPECT_NEAR(thumbs[0].size.height, 600, 0.01);
    EXPECT_NEAR(thumbs[0].left(), 800 - 10 + 2, 0.01);
    Fixture g(numbered_lines(100000));
    auto small = g.quads(col(theme().scrollbar_thumb));
    ASSERT_EQ(small.size(), 1u);
    // In proportion, 29 of 100000 rows would give 600 × 29 / 100000 = 0.17 px, so the thumb's
    // minimum height of 24 px applies.
    EXPECT_NEAR(small[0].size.height, 24, 0.01);
}

TEST(Reveal, keeps_the_caret_three_rows_from_the_edges) {
    Fixture f(numbered_lines(200));
    std::size_t visible = f.ed().layout.visible_rows;
    ASSERT_GE(visible, 9u);
    f.with([&](Editor& e, gui::Context<Editor>&) {
        std::size_t line = visible + 2;
        e.selections.set_single(kiv::text::Selection::caret(e.buffer().line_start(line)));
        e.autoscroll = true;
    });
    // The caret row ends 3 rows above the bottom edge.
    EXPECT_EQ(f.ed().scroll_line + visible - 1 - 3, visible + 2);
    // Above the top: the caret's row comes 3 rows below the top.
    f.with([&](Editor& e, gui::Context<Editor>&) {
        e.selections.set_single(kiv::text::Selection::caret(e.buffer().line_start(4)));
        e.autoscroll = true;
    });
    EXPECT_EQ(f.ed().scroll_line, 1u);
}

TEST(Reveal, a_far_caret_is_brought_into_view_even_past_the_count_cap) {
    Fixture f(numbered_lines(5000));
    std::size_t visible = f.ed().layout.visible_rows;
    f.with([&](Editor& e, gui::Context<Editor>&) {
        e.selections.set_single(kiv::text::Selection::caret(e.buffer().line_start(4000)));
        e.autoscroll = true;
    });
    std::size_t top = f.ed().scroll_line;
    EXPECT_FALSE(f.ed().autoscroll);
    EXPECT_LE(top, 4000u);
    EXPECT_GE(top + visible - 1, 4000u + 3);
    // The caret is painted.
    EXPECT_EQ(f.quads(col(theme().editor_cursor)).size(), 1u);
}

TEST(Reveal, horizontal_scroll_keeps_cells_around_the_caret) {
    Fixture f(std::string(300, 'x'));
    auto m = f.metrics();
    f.with([&](Editor& e, gui::Context<Editor>&) {
        e.selections.set_single(kiv::text::Selection::caret(200));
        e.autoscroll = true;
    });
    double x = 200 * m.cell_width;
    // The view moves just far enough to leave 6 cells from the caret's x to the right edge. Going
    // back to column 2 ends at 0, the left limit, not at a negative offset.
    EXPECT_NEAR(f.ed().scroll_x, x - m.wrap_width + 6 * m.cell_width, 0.01);
    f.with([&](Editor& e, gui::Context<Editor>&) {
        e.selections.set_single(kiv::text::Selection::caret(2));
        e.autoscroll = true;
    });
    EXPECT_NEAR(f.ed().scroll_x, 0, 0.01);
}

TEST(LongLines, a_line_over_the_limit_is_drawn_through_a_window_on_the_grid) {
    std::string line(20000, 'a');
    line[19990] = 'Z';
    Fixture f("short\n" + line);
    f.with([&](Editor& e, gui::Context<Editor>&) {
        e.selections.set_single(kiv::text::Selection::caret(6 + 19990));
        e.autoscroll = true;
    });
    auto m = f.metrics();
    const auto& rows = f.ed().layout.rows;
    auto it = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.line == 1; });
    ASSERT_NE(it, rows.end());
    EXPECT_TRUE(it->long_line);
    EXPECT_LT(it->end - it->start, 1000u); // only a window of the line
    auto carets = f.quads(col(theme().editor_cursor));
    ASSERT_EQ(carets.size(), 1u);
    // The expected x comes from the column alone, not from the shaped window, so an error in where
    // the window starts would move the caret off it. The click 1 px inside the cell then goes the
    // other way, from x to offset 6 + 19990 = 19996.
    double expected = m.text_x + 19990 * m.cell_width - f.ed().scroll_x;
    EXPECT_NEAR(carets[0].left(), expected, 0.01);
    // A click on the caret's cell lands on the same offset.
    f.t.click(f.w, {carets[0].left() + 1, carets[0].center().y});
    f.t.run_until_parked();
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{19996, 19996}}));
}

TEST(LongLines, a_line_of_exactly_the_limit_is_shaped_whole) {
    // The limit is inclusive: 16384 bytes are still shaped as one row, and one more byte turns the
    // line into a long one.
    Fixture f(std::string(16384, 'b'));
    ASSERT_FALSE(f.ed().layout.rows.empty());
    EXPECT_FALSE(f.ed().layout.rows[0].long_line);
    Fixture g(std::string(16385, 'b'));
    EXPECT_TRUE(g.ed().layout.rows[0].long_line);
}

TEST(LongLines, right_to_left_runs_are_cut_to_their_visible_columns) {
    // Latin, then a long Hebrew run, then Latin: scrolled into the Hebrew run.
    std::string hebrew;
    for (int i = 0; i < 9000; ++i)
        hebrew += "\xD7\x90";
    std::string text = std::string(100, 'a') + hebrew + "zz";
    Fixture f(text);
    // The Hebrew run covers columns 100 to 9100, so a scroll of 5000 cells of 8.4 px puts the view
    // inside it.
    f.with([&](Editor& e, gui::Context<Editor>&) { e.scroll_x = 5000 * 8.4; });
    const auto& rows = f.ed().layout.rows;
    ASSERT_FALSE(rows.empty());
    bool found = false;
    for (const auto& r : rows) {
        // The three bytes looked for are not in the source text; the display text of a cut
        // right-to-left run starts with them, which is how such a row is recognised here. Its
        // range has to begin after the 100 Latin letters and stay below 2000 bytes, of the run's
        // 18000.
        if (r.display->text.rfind("\xE2\x80\xAE", 0) == 0) {
            found = true;
            EXPECT_LT(r.end - r.start, 2000u);
            EXPECT_GT(r.start, 100u);
        }
    }
    EXPECT_TRUE(found);
}

TEST(Mouse, clicks_select_caret_word_line_and_wrap_every_three) {
    Fixture f("alpha beta gamma\nsecond line\nlast");
    // Column 7.2 lies in the second letter of `beta`, which covers [6, 10). No time passes between
    // the clicks, so the count goes on: the third selects [0, 17), the line's 16 characters and
    // its newline, and the fourth starts over with a caret.
    auto at = f.at(0, 7.2);
    f.t.click(f.w, at);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{7, 7}}));
    f.t.click(f.w, at);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{6, 10}}));
    f.t.click(f.w, at);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 17}}));
    f.t.click(f.w, at);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{7, 7}}));
    f.t.click(f.w, at);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{6, 10}}));
    f.t.click(f.w, at);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 17}}));
}

TEST(Mouse, a_triple_click_on_the_last_line_selects_to_the_end) {
    Fixture f("one\nlast");
    auto at = f.at(1, 1);
    for (int i = 0; i < 3; ++i)
        f.t.click(f.w, at);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{4, 8}}));
}

TEST(Mouse, shift_click_extends_and_a_drag_after_it_goes_by_characters) {
    Fixture f("alpha beta gamma");
    f.t.click(f.w, f.at(0, 2));
    // The pause of one second ends the click sequence, so that the next press counts as a single
    // click and not as the second of a double.
    f.t.advance_time(gui::Duration(1000));
    gui::Modifiers shift;
    shift.shift = true;
    f.t.click(f.w, f.at(0, 8), shift);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{2, 8}}));
    f.t.advance_time(gui::Duration(1000));
    f.t.mouse_down(f.w, f.at(0, 8), gui::MouseButton::Left, shift);
    f.t.mouse_move(f.w, f.at(0, 12), gui::MouseButton::Left);
    f.t.mouse_up(f.w, f.at(0, 12));
    f.t.run_until_parked();
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{2, 12}}));
    // Shift with Option extends too.
    gui::Modifiers both = shift;
    // Option alone adds a caret, as a later test shows; with shift held as well the click moves
    // the head of the one selection.
    both.alt = true;
    f.t.advance_time(gui::Duration(1000));
    f.t.click(f.w, f.at(0, 14), both);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{2, 14}}));
}

TEST(Mouse, dragging_after_a_double_click_extends_by_words) {
    Fixture f("one two three four");
    auto at = f.at(0, 9);
    f.t.click(f.w, at);
    // This press is the second at the same place, so it selects `three`, [8, 13), and stays down
    // for the drag. To the right the head goes to the end of `four`, 18. To the left the anchor
    // changes sides to 13, so that `three` stays selected while the head goes to 0.
    f.t.mouse_down(f.w, at);
    f.t.mouse_move(f.w, f.at(0, 15), gui::MouseButton::Left);
    f.t.run_until_parked();
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{8, 18}}));
    f.t.mouse_move(f.w, f.at(0, 1), gui::MouseButton::Left);
    f.t.mouse_up(f.w, f.at(0, 1));
    f.t.run_until_parked();
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{13, 0}}));
}

TEST(Mouse, dragging_after_a_triple_click_extends_by_lines) {
    Fixture f("aa\nbb\ncc\ndd");
    auto at = f.at(1, 1);
    f.t.click(f.w, at);
    f.t.click(f.w, at);
    f.t.mouse_down(f.w, at);
    f.t.mouse_move(f.w, f.at(2, 1), gui::MouseButton::Left);
    f.t.mouse_up(f.w, f.at(2, 1));
    f.t.run_until_parked();
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{3, 9}}));
}

// Selecting sets the desktop's primary selection, apart from the clipboard; a middle click pastes
// it where the pointer is, as one undo step.
TEST(PrimarySelection, selecting_sets_it_and_a_middle_click_pastes_it_at_the_pointer) {
    Fixture f("one two three\nfour");
    f.t.clipboard() = gui::ClipboardContent::plain("copied");
    f.t.click(f.w, f.at(0, 5));
    f.t.click(f.w, f.at(0, 5));
    EXPECT_EQ(f.t.primary_selection(), "two");
    // This press follows two clicks without a pause but at another place, and it is not counted as
    // a third click: the drag selects `three` by characters instead of whole lines.
    f.t.mouse_down(f.w, f.at(0, 8));
    f.t.mouse_move(f.w, f.at(0, 13), gui::MouseButton::Left);
    f.t.mouse_up(f.w, f.at(0, 13));
    f.t.run_until_parked();
    EXPECT_EQ(f.t.primary_selection(), "three");
    EXPECT_EQ(f.t.clipboard(), gui::ClipboardContent::plain("copied"));

    f.t.advance_time(gui::Duration(1000));
    f.t.mouse_down(f.w, f.at(1, 4), gui::MouseButton::Middle);
    f.t.mouse_up(f.w, f.at(1, 4), gui::MouseButton::Middle);
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().buffer().text.to_string(), "one two three\nfourthree");
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{23, 23}}));
    f.act<kiv::actions::editor::Undo>();
    EXPECT_EQ(f.ed().buffer().text.to_string(), "one two three\nfour");
}

TEST(PrimarySelection, only_a_change_in_the_focused_editor_is_given_out) {
    Fixture f("alpha beta");
    f.select(0, 5);
    EXPECT_EQ(f.t.primary_selection(), "alpha");
    // Another program took it: redrawing the same selection does not take it back.
    f.t.primary_selection() = "elsewhere";
    // What counts is a change of the selection, not a draw. A selection made while unfocused is
    // held back and given out when the focus returns, so `beta` appears at the end without a new
    // selection.
    f.t.window(f.w).refresh();
    f.t.run_until_parked();
    EXPECT_EQ(f.t.primary_selection(), "elsewhere");
    f.blur();
    f.select(6, 10);
    EXPECT_EQ(f.t.primary_selection(), "elsewhere");
    f.focus();
    EXPECT_EQ(f.t.primary_selection(), "beta");
}

TEST(PrimarySelection,
     a_middle_click_changes_no_read_only_text_and_an_empty_selection_pastes_nothing) {
    Fixture f("text");
    f.t.primary_selection().reset();
    f.t.mouse_down(f.w, f.at(0, 2), gui::MouseButton::Middle);
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().buffer().text.to_string(), "text");
    f.with([](Editor& e, gui::Context<Editor>&) { e.set_read_only(true); });
    f.t.primary_selection() = "x";
    f.t.advance_time(gui::Duration(1000));
    f.t.mouse_down(f.w, f.at(0, 2), gui::MouseButton::Middle);
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().buffer().text.to_string(), "text");
}

TEST(Mouse, a_press_on_the_gutter_does_nothing_and_the_focus_moves_on_a_text_press) {
    Fixture f("abc\ndef");
    f.select(1, 1);
    f.t.click(f.w, {5, 30});
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}}));
    f.blur();
    f.t.advance_time(gui::Duration(1000));
    f.t.click(f.w, f.at(1, 2));
    EXPECT_TRUE(f.ed().focused);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{6, 6}}));
}

TEST(Wheel, scrolls_by_rows_and_never_leaves_a_negative_offset_at_the_top) {
    Fixture f(numbered_lines(300));
    f.t.scroll(f.w, f.at(3, 2), gui::LineDelta{0, -3});
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().scroll_line, 3u);
    // A row is 21 px high, so 10 px stay in `scroll_offset` and the top row does not change.
    // Scrolling back by 20 rows goes past the start, and both parts of the position have to end at
    // 0.
    f.t.scroll(f.w, f.at(3, 2), gui::PixelDelta{0, -10});
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().scroll_line, 3u);
    EXPECT_NEAR(f.ed().scroll_offset, 10, 0.01);
    f.t.scroll(f.w, f.at(3, 2), gui::LineDelta{0, 20});
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().scroll_line, 0u);
    EXPECT_EQ(f.ed().scroll_offset, 0);
}

TEST(Wheel, horizontal_scrolling_is_bounded_by_the_widest_row_and_off_with_soft_wrap) {
    Fixture f(std::string(200, 'x') + "\nshort");
    auto m = f.metrics();
    f.t.scroll(f.w, f.at(0, 2), gui::PixelDelta{-5000, 0});
    f.t.run_until_parked();
    double widest = 200 * m.cell_width;
    // The far limit leaves 4 cells free after the widest row: 200 cells of 8.4 px, less the wrap
    // width, plus 4 cells.
    EXPECT_NEAR(f.ed().scroll_x, widest - m.wrap_width + 4 * m.cell_width, 0.5);
    f.t.scroll(f.w, f.at(0, 2), gui::PixelDelta{9000, 0});
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().scroll_x, 0);

    Fixture g(numbered_lines(300));
    g.with([](Editor& e, gui::Context<Editor>& cx) { e.toggle_soft_wrap(cx); });
    g.t.scroll(g.w, g.at(0, 2), gui::PixelDelta{-50, -21});
    g.t.run_until_parked();
    EXPECT_EQ(g.ed().scroll_x, 0);
    EXPECT_EQ(g.ed().scroll_line, 1u);
}

TEST(Wheel, a_long_row_is_measured_only_as_far_as_the_scroll_reaches) {
    std::size_t n = 1'000'000;
    Fixture f(std::string(n, 'x'));
    auto m = f.metrics();
    // 5000 px reach about 595 cells into a line of a million, so the measured part can stay far
    // below 20000 bytes.
    f.t.scroll(f.w, f.at(0, 2), gui::PixelDelta{-5000, 0});
    f.t.run_until_parked();
    EXPECT_NEAR(f.ed().scroll_x, 5000, 0.01);
    // A walk to the line's end would have left checkpoints all along it.
    EXPECT_LT(f.ed().line_columns->checkpoints.at(0).back().offset, 20'000u);
    f.t.scroll(f.w, f.at(0, 2), gui::PixelDelta{-1e9f, 0});
    f.t.run_until_parked();
    double widest = static_cast<double>(n) * m.cell_width;
    EXPECT_NEAR(f.ed().scroll_x, widest - m.wrap_width + 4 * m.cell_width, 0.5);
}

TEST(Wheel, an_input_editor_does_not_scroll) {
    Fixture f(numbered_lines(10), EditorMode::auto_height(3));
    f.t.scroll(f.w, {50, 10}, gui::LineDelta{0, -2});
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().scroll_line, 0u);
}

TEST(Scrollbar, a_track_click_jumps_and_a_thumb_drag_scrolls) {
    Fixture f(numbered_lines(1000));
    // The strip begins at x 790. A click near its bottom jumps close to the end of the text and
    // leaves the caret where it was.
    f.t.click(f.w, {795, 599});
    EXPECT_GT(f.ed().scroll_line, 900u);
    EXPECT_LE(f.ed().scroll_line, 999u);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
    f.t.advance_time(gui::Duration(1000));
    f.t.click(f.w, {795, 1});
    EXPECT_LE(f.ed().scroll_line, 1u); // 1 px of 600 over 1000 lines

    // Drag the thumb (at the top) to the bottom.
    f.t.mouse_down(f.w, {795, 5});
    // The pointer goes below the window, which is 600 px high, and the scroll still ends near the
    // last line. The release must also clear `scrollbar_grab`.
    f.t.mouse_move(f.w, {795, 700}, gui::MouseButton::Left);
    f.t.mouse_up(f.w, {795, 700});
    f.t.run_until_parked();
    EXPECT_GT(f.ed().scroll_line, 900u);
    EXPECT_FALSE(f.ed().scrollbar_grab);
}

TEST(Typing, typed_text_reaches_the_editor_and_is_drawn) {
    Fixture f("");
    f.t.type(f.w, "hi there");
    f.t.run_until_parked();
    EXPECT_EQ(f.ed().text(), "hi there");
    EXPECT_FALSE(f.t.find_text(f.w, "hi there").empty());
}

TEST(Typing, tabs_wide_and_zero_width_clusters_sit_on_their_columns) {
    Fixture f("\tx\n\xE4\xB8\xAD"
              "y\ne\xCC\x81z");
    auto m = f.metrics();
    // Gives the caret's position in cells from the start of the text, or -1 if no caret was
    // painted, which matches none of the expected columns.
    auto caret_x = [&](std::size_t offset) {
        f.select(offset, offset);
        auto carets = f.quads(col(theme().editor_cursor));
        return carets.empty() ? -1.0 : (carets[0].left() - m.text_x) / m.cell_width;
    };
    EXPECT_NEAR(caret_x(1), 4, 0.01);     // after the tab
    EXPECT_NEAR(caret_x(3 + 3), 2, 0.01); // after the wide character (1.2 em = 2 cells)
    EXPECT_NEAR(caret_x(8 + 3), 1, 0.01); // after e + combining mark
}

TEST(SoftWrap, a_caret_at_a_wrap_boundary_is_drawn_at_the_start_of_the_next_row) {
    Fixture f("aaaa bbbb cccc dddd eeee ffff gggg", EditorMode::full(), {220, 300});
    f.with([](Editor& e, gui::Context<Editor>& cx) {
        // The call flips the setting, so it is made just when wrapping is off.
        if (!e.soft_wrap)
            e.toggle_soft_wrap(cx);
    });
    auto m = f.metrics();
    const auto& rows = f.ed().layout.rows;
    ASSERT_GE(rows.size(), 2u);
    // The same offset ends row 0 and starts row 1. It is copied because `rows` refers to the live
    // layout, which a later draw may rebuild.
    std::size_t boundary = rows[0].end;
    ASSERT_EQ(rows[1].start, boundary);
    f.select(boundary, boundary);
    auto carets = f.quads(col(theme().editor_cursor));
    ASSERT_EQ(carets.size(), 1u);
    EXPECT_NEAR(carets[0].top(), m.row_height, 0.01);
    EXPECT_NEAR(carets[0].left(), m.text_x, 0.01);
    // At the end of the line the caret stays on its last row.
    std::size_t end = f.ed().buffer().len();
    f.select(end, end);
    carets = f.quads(col(theme().editor_cursor));
    ASSERT_EQ(carets.size(), 1u);
    EXPECT_NEAR(carets[0].top(), rows.size() >= 1 ? f.ed().layout.rows.back().top : 0, 0.01);
    // A click on the second row lands inside it.
    f.t.click(f.w, f.at(1, 1));
    EXPECT_EQ(f.selections(),
              (std::vector<std::pair<std::size_t, std::size_t>>{{boundary + 1, boundary + 1}}));
}

TEST(ChangeQueue, a_whole_text_replacement_leaves_no_stale_long_line_offsets) {
    std::string line(20000, 'q');
    Fixture f("a\n" + line);
    // Draw the long line, then replace the whole text in a way that skips the change queue.
    f.with([&](Editor& e, gui::Context<Editor>&) {
        EditorDriver(e).buffer().text = kiv::text::Rope("0123456789\n" + line);
        EditorDriver(e).buffer().revision += 2;
        e.selections.set_single(kiv::text::Selection::caret(11 + 19990));
        e.autoscroll = true;
    });
    auto m = f.metrics();
    auto carets = f.quads(col(theme().editor_cursor));
    ASSERT_EQ(carets.size(), 1u);
    EXPECT_NEAR(carets[0].left(), m.text_x + 19990 * m.cell_width - f.ed().scroll_x, 0.01);
}

TEST(Mouse, option_click_adds_a_caret_as_the_new_primary) {
    Fixture f("alpha beta gamma");
    f.t.click(f.w, f.at(0, 2));
    f.t.advance_time(gui::Duration(1000));
    gui::Modifiers alt;
    alt.alt = true;
    f.t.click(f.w, f.at(0, 8), alt);
    EXPECT_EQ(f.selections(), (std::vector<std::pair<std::size_t, std::size_t>>{{2, 2}, {8, 8}}));
    EXPECT_EQ(f.ed().selections.primary().head, 8u);
    EXPECT_EQ(f.quads(col(theme().editor_cursor)).size(), 2u);
}

TEST(Mouse, dragging_below_the_last_row_scrolls_one_step_per_move) {
    Fixture f(numbered_lines(300), EditorMode::full(), {800, 210});
    f.t.mouse_down(f.w, f.at(1, 1));
    for (int i = 0; i < 5; ++i)
        f.t.mouse_move(f.w, {100, 209}, gui::MouseButton::Left);
    f.t.mouse_up(f.w, {100, 209});
    f.t.run_until_parked();
    EXPECT_GT(f.ed().scroll_line, 0u);
    EXPECT_GT(f.ed().selections.primary().head, f.ed().buffer().line_start(9));
}

TEST(Gutter, change_marks_conflict_bands_and_external_change_bars) {
    Fixture f("a\nb\nc\nd\ne\nf\ng\n");
    f.with([](Editor& e, gui::Context<Editor>&) {
        (void)e.show_diff_hunks({{0, 2, DiffHunkKind::Added},
                                 {3, 3, DiffHunkKind::Deleted},
                                 {4, 5, DiffHunkKind::Modified}});
        EditorDriver(e).set_conflicts({{1, 3, 5, std::nullopt}});
        EditorDriver(e).set_external_changes({{6, 7}});
    });
    auto m = f.metrics();
    float x = m.gutter_width - 0.9f * m.cell_width;
    auto added = f.quads(col(theme().created));
    ASSERT_EQ(added.size(), 2u); // lines 0 and 1
    EXPECT_NEAR(added[0].left(), x, 0.01);
    EXPECT_NEAR(added[0].size.width, 3, 0.01);
    auto deleted = f.quads(col(theme().deleted));
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0], (gui::Rect{{x - 1, 3 * m.row_height - 1}, {6, 3}}));
    EXPECT_EQ(f.quads(col(theme().modified)).size(), 1u);
    // Marker lines in the warning colour, ours in the accent, theirs in the success colour.
    EXPECT_EQ(f.quads(col(theme().warning).faded(0.28f)).size(), 3u);
    EXPECT_EQ(f.quads(col(theme().accent).faded(0.16f)).size(), 1u);
    EXPECT_EQ(f.quads(col(theme().success).faded(0.16f)).size(), 1u);
    auto bars = f.quads(col(theme().accent)); // the caret may share the colour
    // The caret is 2 px wide and the bars 3, so the width tells them apart even in the same
    // colour.
    std::erase_if(bars, [](gui::Rect r) { return r.size.width != 3; });
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0], (gui::Rect{{2, 6 * m.row_height}, {3, m.row_height}}));
}

TEST(Paint, many_selections_paint_the_same_in_order_and_out_of_order) {
    // Sorted selections are found per row by binary search; the same selections out of order
    // are read whole by every row. Both must paint the same carets, bands and selections.
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + " with some words that wrap when narrow\n";
    std::string long_line;
    while (long_line.size() < 21000)
        long_line += "word \xC3\xA9t\xC3\xA9 ";
    text += long_line + "\nlast";
    struct Case {
        const char* name;
        bool soft_wrap;
        std::size_t scroll_line;
    };
    for (auto c : {Case{"plain rows", false, 0}, Case{"wrapped rows", true, 10},
                   Case{"a long line", false, 38}}) {
        Fixture f(text, EditorMode::full(), {420, 600});
        const kiv::text::Buffer& b = f.ed().buffer();
        std::vector<kiv::text::Selection> list;
        for (std::size_t line = 0; line < 40; ++line) {
            // The pieces are spaced so that they stay disjoint: a selection that crosses into the
            // next line ends at its column 1, before that line's first caret at column 2.
            std::size_t at = b.line_start(line);
            list.push_back(kiv::text::Selection::caret(at + 2));
            list.push_back(kiv::text::Selection::caret(at + 7));
            if (line % 3 == 0)
                list.push_back({at + 30, at + 9, std::nullopt}); // reversed, ends mid-line
            else if (line % 3 == 1)
                list.push_back({at + 12, b.line_start(line + 1) + 1, std::nullopt}); // across
            else
                list.push_back(kiv::text::Selection::caret(b.line_start(line + 1) - 1)); // at end
        }
        list.push_back(kiv::text::Selection::caret(b.len())); // at the end of the text
        std::size_t long_start = b.line_start(40);
        list.push_back(kiv::text::Selection::caret(long_start + 40));
        list.push_back({long_start + 60, long_start + 90, std::nullopt});
        std::sort(list.begin(), list.end(),
                  [](const auto& x, const auto& y) { return x.start() < y.start(); });
        kiv::text::SelectionSet normalized;
        normalized.set(list, 0);
        // An equal list proves that normalizing had nothing to change, so the reversal below
        // alters the order alone.
        ASSERT_EQ(normalized.selections, list) << c.name; // already sorted and disjoint
        auto painted = [&](std::vector<kiv::text::Selection> selections) {
            f.with([&](Editor& e, gui::Context<Editor>& cx) {
                if (e.soft_wrap != c.soft_wrap)
                    e.toggle_soft_wrap(cx);
                e.autoscroll = false;
                e.scroll_line = c.scroll_line;
                e.scroll_row = 0;
                // The list is written into the set directly, because `set` would put the reversed
                // order right again and both runs would paint the same input.
                e.selections.selections = selections;
                e.selections.primary_index = 0;
            });
            std::vector<std::tuple<float, float, float, float, int>> out;
            int kind = 0;
            for (auto colour : {col(theme().editor_cursor), col(theme().editor_selection),
                                col(theme().editor_active_line)}) {
                for (auto r : f.quads(colour))
                    out.emplace_back(r.top(), r.left(), r.size.width, r.size.height, kind);
                ++kind;
            }
            // Rectangles are sorted before the comparison, as the paint order may follow the order
            // of the selections; `kind` keeps the three colours apart.
            std::sort(out.begin(), out.end());
            return out;
        };
        auto in_order = painted(list);
        std::reverse(list.begin(), list.end());
        auto out_of_order = painted(list);
        EXPECT_GT(in_order.size(), 30u) << c.name;
        EXPECT_EQ(in_order, out_of_order) << c.name;
    }
}

// A window showing a Rust editor on `text`.
gui::WindowRef<Host> open_rust_editor(gui::TestApp& t, const std::string& text,
                                      gui::Entity<Editor>& editor) {
    return t.open_window<Host>({800, 600}, [&](gui::Window& win, gui::App& a) {
        // `editor` is assigned while the window is being built, so it can be used once this
        // function has returned; the caller's handle and the host refer to the same editor.
        editor = Editor::create(a, kiv::text::Buffer(text), kiv::syntax::LanguageId::Rust,
                                EditorMode::full(), &win);
        return a.make<Host>([&](gui::Context<Host>&) { return Host{editor}; });
    });
}

TEST(Syntax, a_large_document_draws_when_its_parse_arrives_and_not_while_it_waits) {
    std::string text;
    // Twice the large-document size makes sure that the parse goes to a worker, which is checked
    // below.
    while (text.size() < 2 * kiv::syntax::highlighter::LARGE_DOCUMENT)
        text += "fn f" + std::to_string(text.size()) + "(x: u32) -> u32 { x + 1 } // note\n";
    gui::TestApp t;
    gui::Entity<Editor> editor;
    auto w = open_rust_editor(t, text, editor);
    auto settled = [&] { return editor.read(t.app()).highlighter().is_settled(); };
    // Only the parse thread's wake can bring the tree in: nothing polls for it.
    ASSERT_TRUE(t.run_until(settled, std::chrono::seconds(20)));
    EXPECT_TRUE(editor.read(t.app()).highlighter().has_worker());
    const gui::Window& window = t.window(w);
    std::uint64_t frames = window.frame_count();
    // The worker runs in real time, which the test clock does not drive, so a real pause gives a
    // stray wake the chance to arrive before the frames are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    t.run_until_parked();
    EXPECT_EQ(window.frame_count(), frames) << "an idle editor draws nothing";

    // A keystroke draws its frame, then one more when its parse lands.
    editor.update(t.app(), [](Editor& e, gui::Context<Editor>& cx) {
        e.selections.set_single(kiv::text::Selection::caret(3));
        e.edit_selections("g", cx);
    });
    ASSERT_TRUE(t.run_until(settled, std::chrono::seconds(20)));
    EXPECT_LE(window.frame_count() - frames, 3u);
    frames = window.frame_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    t.run_until_parked();
    EXPECT_EQ(window.frame_count(), frames);
}

TEST(Syntax, a_keystroke_is_drawn_before_its_parse_and_the_colours_follow_on_the_next_frame) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "fn f" + std::to_string(i) + "(x: u32) -> u32 { let s = \"a\"; x + 1 }\n";
    gui::TestApp t;
    gui::Entity<Editor> editor;
    auto w = open_rust_editor(t, text, editor);
    const auto& h = [&]() -> const kiv::syntax::highlighter::Highlighter& {
        return editor.read(t.app()).highlighter();
    };
    ASSERT_TRUE(t.run_until([&] { return h().is_settled(); }, std::chrono::seconds(20)));
    gui::Window& window = t.window(w);
    // An unclosed string literal: the rest of the file must be parsed again.
    editor.update(t.app(), [](Editor& e, gui::Context<Editor>& cx) {
        e.selections.set_single(kiv::text::Selection::caret(e.buffer().line_start(1000)));
        e.edit_selections("\"", cx);
    });
    // The edit alone leaves the tree behind the text. The frame is then drawn by hand with
    // `flush_effects` and `draw`, since `run_until_parked` would also run the frames that parse,
    // and the state in between could not be seen.
    EXPECT_TRUE(h().dirty()) << "the key handler leaves the parse to the frames";
    std::uint64_t frames = window.frame_count();
    t.app().flush_effects();
    window.draw();
    EXPECT_EQ(window.frame_count(), frames + 1);
    EXPECT_TRUE(h().dirty()) << "the keystroke's own frame does not wait for the parse";
    ASSERT_NE(h().tree(), nullptr) << "it is drawn with the edited tree";
    // The following frames parse in slices until the colours are current.
    t.run_until_parked();
    EXPECT_TRUE(h().is_settled());
    // The tree the frames settled on is the one a parse of the whole text gives.
    auto full = kiv::syntax::highlighter::Highlighter::new_blocking(kiv::syntax::LanguageId::Rust);
    kiv::text::Buffer copy(editor.read(t.app()).buffer().text.to_string());
    // `update` returns false while there is still parsing to do, so it is called until the tree is
    // complete.
    while (!full.update(copy)) {
    }
    // `ts_node_string` returns memory the caller must free. The comparison is an EXPECT, not an
    // ASSERT, so a mismatch does not return before the two calls to `free`.
    char* settled = ts_node_string(ts_tree_root_node(h().tree()));
    char* expected = ts_node_string(ts_tree_root_node(full.tree()));
    EXPECT_STREQ(settled, expected);
    free(settled);
    free(expected);
}
