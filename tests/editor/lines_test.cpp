// Display positions and hit-testing on very long lines: the answers from the line-column cache
// (checkpoints, rope chunks, a window around the position) must equal a walk over the whole line.
#include "editor/display/display.h"
#include "editor/editor.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace kiv::editor;
namespace display = kiv::editor::display;

namespace {

constexpr std::size_t TAB = 4;

// One cluster of the whole-line walk: its start (from the line start), column and width.
struct Cell {
    std::size_t offset, column, width;
};

// Every cluster of `line`, walked from its start. Clusters of these fixtures are far shorter
// than the 64-byte window each one is read from.
std::vector<Cell> whole_line(const std::string& line) {
    std::vector<Cell> cells;
    std::size_t o = 0, c = 0;
    while (o < line.size()) {
        std::string_view rest = std::string_view(line).substr(o, 64);
        std::size_t n = std::max<std::size_t>(display::first_cluster_end(rest), 1);
        std::size_t w = display::grapheme_width(rest.substr(0, n), c, TAB);
        cells.push_back({o, c, w});
        o += n;
        c += w;
    }
    cells.push_back({line.size(), c, 0}); // the end of the line
    return cells;
}

// The column of the cluster holding `o`.
std::size_t column_at(const std::vector<Cell>& cells, std::size_t o) {
    auto it = std::upper_bound(cells.begin(), cells.end(), o,
                               [](std::size_t v, const Cell& c) { return v < c.offset; });
    return std::prev(it)->column;
}

// The first cluster whose cells reach past column u; the line end when none does.
const Cell& cell_at_column(const std::vector<Cell>& cells, std::size_t u) {
    for (const Cell& c : cells)
        if (c.column + c.width > u)
            return c;
    return cells.back();
}

// The cluster boundary nearest to fractional column x (halves go left).
std::size_t nearest_offset(const std::vector<Cell>& cells, double x) {
    x = std::max(x, 0.0);
    const Cell& at = cell_at_column(cells, static_cast<std::size_t>(x));
    if (&at != &cells.back() && x - static_cast<double>(at.column) > at.width * 0.5)
        return cell_at_column(cells, at.column + at.width).offset;
    return at.offset;
}

// Repeats `unit` until the line is past `bytes`.
std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes)
        s += unit;
    return s;
}

struct LongLine {
    const char* name;
    std::string text;
};

std::vector<LongLine> long_lines() {
    return {
        {"tabs", repeat("key\tvalue\t\tx\t12345\t", 40'000)},
        {"wide and combining", repeat("\xE6\xBC\xA2\xE5\xAD\x97" // 漢字
                                      "a\xCC\x81"                // a + combining acute
                                      "e\xCC\x88\xCC\xA3"        // e + two marks
                                      "\t\xF0\x9F\x98\x80"       // tab, 😀
                                      "\xEF\xBD\x81x",           // fullwidth a, x
                                      40'000)},
        {"emoji sequences", repeat("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                   "\xF0\x9F\x91\xA7"                 // family (ZWJ)
                                   "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7" // flag
                                   "\xE2\x9D\xA4\xEF\xB8\x8F"         // heart + VS16
                                   "ab",
                                   40'000)},
        {"ascii json", repeat("{\"id\":1,\"name\":\"cafe\",\"tags\":[\"a\",\"b\"]},", 40'000)},
    };
}

// Offsets (from the line start) where cached answers are likeliest to go wrong: both ends,
// around every 1 KiB checkpoint and every rope chunk boundary in a stretch of the line, and
// inside multi-byte clusters.
std::vector<std::size_t> probes(const kiv::text::Buffer& b, std::size_t line) {
    std::size_t start = b.line_start(line), len = b.text.line_content_end(line) - start;
    std::vector<std::size_t> out = {0, 1, 2, len - 1, len};
    for (std::size_t k = 1; k * 1024 < len; k += 7)
        for (std::size_t d = 0; d < 6; ++d)
            out.push_back(k * 1024 + d - 3);
    for (std::size_t o = start; o < start + len;) {
        auto chunk = b.text.chunk_at(o);
        std::size_t e = chunk.start + chunk.text.size();
        if (e <= o)
            break;
        for (std::size_t d = 0; d < 4; ++d)
            if (e + d >= start + 2 && e + d - 2 - start <= len)
                out.push_back(e + d - 2 - start);
        o = e;
    }
    return out;
}

struct LongLineTest : ::testing::Test {
    gui::TestApp t;
    gui::Entity<Editor> editor;
    float cell = 0;

    void open(const std::string& line, bool wrap) {
        auto& app = t.app();
        editor = Editor::create(app, kiv::text::Buffer("first\n" + line + "\nlast\n"),
                                kiv::syntax::LanguageId::PlainText, EditorMode::full());
        editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) {
            cell = e.get_measurer(cx).cell_width;
            e.soft_wrap = wrap;
            e.wrap_width = cell * 150.5f;
        });
    }
    template <class F> auto with(F&& f) {
        return editor.update(t.app(),
                             [&](Editor& e, gui::Context<Editor>& cx) { return f(e, cx); });
    }
};

TEST_F(LongLineTest, DisplayPositionAndOffsetForXMatchTheWholeLine) {
    for (const auto& [name, text] : long_lines()) {
        SCOPED_TRACE(name);
        ASSERT_GT(text.size(), display::LONG_LINE_BYTES);
        open(text, false);
        auto cells = whole_line(text);
        // First forwards, then backwards, so both fresh and reused checkpoints answer.
        auto offsets = with([](Editor& e, auto&) { return probes(e.buffer(), 1); });
        auto reversed = offsets;
        std::reverse(reversed.begin(), reversed.end());
        offsets.insert(offsets.end(), reversed.begin(), reversed.end());
        with([&](Editor& e, gui::Context<Editor>& cx) {
            std::size_t base = e.buffer().line_start(1);
            ASSERT_TRUE(e.is_long_line(1));
            for (std::size_t o : offsets) {
                SCOPED_TRACE(o);
                auto pos = e.display_position(base + o, cx);
                EXPECT_EQ(pos.line, 1u);
                EXPECT_EQ(pos.row, 0u);
                EXPECT_DOUBLE_EQ(pos.x, static_cast<double>(column_at(cells, o)) * cell);
                // Hit-testing at the cell's edges and on both sides of its middle.
                const Cell& c = cell_at_column(cells, column_at(cells, o));
                for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
                    double x = (static_cast<double>(c.column) + f * c.width) * cell;
                    EXPECT_EQ(e.offset_for_x(1, 0, x, cx) - base, nearest_offset(cells, x / cell))
                        << "f " << f;
                }
            }
            // Past the end and left of the start.
            EXPECT_EQ(e.offset_for_x(1, 0, 1e12, cx), base + text.size());
            EXPECT_EQ(e.offset_for_x(1, 0, -50, cx), base);
        });
    }
}

TEST_F(LongLineTest, TabsAndAsciiKeepTheWholeLineMeasure) {
    // Without wide characters the column grid and the expanded display text agree, so the cached
    // answer is the expanded text's offset times the cell, as measuring the line whole gives.
    std::string text = long_lines()[0].text;
    open(text, false);
    auto whole = display::DisplayText::make(text, TAB, 0);
    with([&](Editor& e, gui::Context<Editor>& cx) {
        std::size_t base = e.buffer().line_start(1);
        for (std::size_t o : probes(e.buffer(), 1))
            EXPECT_DOUBLE_EQ(e.display_position(base + o, cx).x,
                             static_cast<double>(whole.to_display(o)) * cell)
                << o;
    });
}

TEST_F(LongLineTest, AnswersFollowEditsBeforeAndOnTheLine) {
    std::string text = long_lines()[1].text;
    open(text, false);
    auto check = [&](const std::string& line, const char* when) {
        SCOPED_TRACE(when);
        auto cells = whole_line(line);
        with([&](Editor& e, gui::Context<Editor>& cx) {
            std::size_t base = e.buffer().line_start(1);
            for (std::size_t o : probes(e.buffer(), 1))
                ASSERT_DOUBLE_EQ(e.display_position(base + o, cx).x,
                                 static_cast<double>(column_at(cells, o)) * cell)
                    << o;
        });
    };
    check(text, "fresh");
    // A longer first line moves the long line; an edit inside it changes later columns.
    with([&](Editor& e, gui::Context<Editor>& cx) {
        e.selections.set_single(kiv::text::Selection::caret(0));
        e.insert("\xE6\xBC\xA2 ", cx);
    });
    check(text, "after an edit above");
    with([&](Editor& e, gui::Context<Editor>& cx) {
        e.selections.set_single(kiv::text::Selection::caret(e.buffer().line_start(1) + 5000));
        e.insert("\t\xE5\xAD\x97", cx);
    });
    text.insert(5000, "\t\xE5\xAD\x97");
    check(text, "after an edit on the line");
}

TEST_F(LongLineTest, AnEditThatJoinsTheClusterBeforeACheckpointMovesItsColumns) {
    // Emoji of two cells and four bytes: the 1 KiB checkpoints fall right after one. A joiner
    // and an emoji inserted there fuse two emoji into one cluster, so that checkpoint and the
    // columns after it change although the text before it did not.
    std::string text = repeat("\xF0\x9F\x98\x80", 40'000);
    open(text, false);
    with([&](Editor& e, gui::Context<Editor>& cx) {
        (void)e.display_position(e.buffer().line_start(1) + text.size(), cx); // walks the line
        e.selections.set_single(kiv::text::Selection::caret(e.buffer().line_start(1) + 2048));
        e.insert("\xE2\x80\x8D\xF0\x9F\x98\x80", cx);
    });
    text.insert(2048, "\xE2\x80\x8D\xF0\x9F\x98\x80");
    auto cells = whole_line(text);
    with([&](Editor& e, gui::Context<Editor>& cx) {
        std::size_t base = e.buffer().line_start(1);
        for (std::size_t o : {std::size_t{2044}, std::size_t{2048}, std::size_t{2055},
                              std::size_t{2059}, std::size_t{4096}, text.size()})
            EXPECT_DOUBLE_EQ(e.display_position(base + o, cx).x,
                             static_cast<double>(column_at(cells, o)) * cell)
                << o;
    });
}

TEST_F(LongLineTest, RightToLeftRunsUseTheirVisualColumns) {
    std::string text = repeat("abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D def\t", 40'000); // שלום
    open(text, false);
    auto cells = whole_line(text);
    with([&](Editor& e, gui::Context<Editor>& cx) {
        std::size_t base = e.buffer().line_start(1);
        display::LineColumns fresh;
        auto layout = fresh.bidi_layout(e.buffer(), 1, TAB);
        ASSERT_TRUE(layout);
        // The runs' logical columns are the whole line's.
        for (const auto& run : layout->runs) {
            EXPECT_EQ(run.column_start, column_at(cells, run.start));
            EXPECT_EQ(run.column_end, column_at(cells, run.end));
        }
        for (std::size_t o : probes(e.buffer(), 1)) {
            std::size_t o2 = e.buffer().text.is_char_boundary(base + o) ? o : o - 1;
            std::size_t visual = display::visual_column(*layout, o2, column_at(cells, o2));
            EXPECT_DOUBLE_EQ(e.display_position(base + o2, cx).x,
                             static_cast<double>(visual) * cell)
                << o2;
        }
    });
}

TEST_F(LongLineTest, VerticalMotionAndClicksLandOnTheSameColumn) {
    std::string text = long_lines()[1].text;
    open(text, false);
    auto cells = whole_line(text);
    with([&](Editor& e, gui::Context<Editor>& cx) {
        std::size_t base = e.buffer().line_start(1);
        const Cell& target = cells[cells.size() / 2];
        e.selections.set_single(kiv::text::Selection::caret(base + target.offset));
        e.move_up_down(-1, cx);
        EXPECT_EQ(e.selections.primary().head, 5u); // end of "first"
        e.move_up_down(1, cx);
        EXPECT_EQ(e.selections.primary().head, base + target.offset);
        // A click on a long row is hit-tested through the line columns too.
        e.layout.rows = {RowLayout{nullptr, 1, 0, base, base + text.size(), 0, 0, true}};
        e.scroll_x = static_cast<double>(target.column) * cell;
        auto hit = e.offset_for_position(static_cast<float>(0.2 * cell), 1, cx);
        ASSERT_TRUE(hit);
        EXPECT_EQ(*hit, base + target.offset);
    });
}

TEST_F(LongLineTest, WrappedRowsMatchTheirWholePrefixMeasure) {
    // With soft wrap on, a long line is rows of bounded width; the tab stops of a row depend on
    // the columns before it, which must come out as measuring the whole prefix does.
    for (const auto& [name, text] : long_lines()) {
        SCOPED_TRACE(name);
        open(text, true);
        auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            with([&](Editor& e, gui::Context<Editor>& cx) {
                ASSERT_FALSE(e.is_long_line(1));
                auto rows = e.rows_for_line(1, cx);
                ASSERT_GT(rows.size(), 10u);
                ASSERT_EQ(e.wrap_breaks(1, cx).size() + 1, rows.size());
                std::size_t base = e.buffer().line_start(1);
                for (std::size_t o : probes(e.buffer(), 1)) {
                    SCOPED_TRACE(o);
                    std::size_t abs = base + o;
                    std::size_t r = rows.size() - 1;
                    for (std::size_t i = 0; i < rows.size(); ++i)
                        if (rows[i].end > abs) {
                            r = i;
                            break;
                        }
                    // The row's tab stops from a walk over everything before it.
                    std::size_t column =
                        display_width(e.buffer().text.text_in(base, rows[r].start), TAB);
                    auto row_text = display::DisplayText::make(
                        e.buffer().text.text_in(rows[r].start, rows[r].end), TAB, column);
                    std::size_t k = row_text.to_display(abs - rows[r].start);
                    // The measurer has no window text system here: characters times the cell.
                    std::size_t chars = 0;
                    for (std::size_t i = 0; i < k && i < row_text.text.size(); ++i)
                        chars += (static_cast<unsigned char>(row_text.text[i]) & 0xC0) != 0x80;
                    auto pos = e.display_position(abs, cx);
                    EXPECT_EQ(pos.row, r);
                    EXPECT_DOUBLE_EQ(pos.x, static_cast<double>(chars) * cell);
                    std::size_t back = e.offset_for_x(1, r, pos.x, cx);
                    if (e.buffer().text.is_char_boundary(abs)) {
                        EXPECT_EQ(back, abs);
                    }
                }
            });
        };
        check("fresh");
        // Text put before every row moves every later tab stop.
        with([&](Editor& e, gui::Context<Editor>& cx) {
            e.selections.set_single(kiv::text::Selection::caret(e.buffer().line_start(1)));
            e.insert("\t\xE6\xBC\xA2", cx);
        });
        check("after an edit at the line start");
    }
}

} // namespace
