// A table in the preview on the test platform: its rows stand where the rows laid out whole
// stand, and only those on screen are built.
#include "preview_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::markdown::preview {
namespace {

using test::PreviewDriver;
using test::PreviewWindow;

// Rows of three cells whose text wraps to one, two or three lines at most widths, with empty
// cells, bold and code spans, short rows and one row longer than the header.
std::string varied_table(int rows) {
    std::string out = "| Step | Owner | **State** of it |\n|---|:-:|--:|\n";
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
        case 0:
            out += "| r" + n + " short | x | y |\n";
            break;
        case 1:
            out += "| r" + n +
                   " a cell long enough to wrap in a narrow column of this table | `code " +
                   "span` | |\n";
            break;
        case 2:
            out += "| r" + n + " | two words |\n";
            break;
        case 3:
            out += "| r" + n + " | **bold text that may wrap once or twice** | three | four and " +
                   "more words |\n";
            break;
        default:
            out += "| r" + n + " | | a b c d e f g h i j k l m n o p q r s t u v w x y z |\n";
            break;
        }
    }
    return out;
}

// Where the cells' text lies, by row (0: the header), from the text each cell laid out.
struct RowText {
    float top = 0;   // of the row's highest text
    float lines = 0; // the tallest text's height
};

std::vector<std::optional<RowText>> row_texts(PreviewWindow& p) {
    const auto* table = p.view().doc()->blocks.at(0).get<render::Table>();
    EXPECT_TRUE(table);
    std::vector<std::optional<RowText>> out;
    if (!table)
        return out;
    auto row = [&](const std::vector<render::Cell>& cells) {
        std::optional<RowText> r;
        for (const render::Cell& cell : cells) {
            auto it = PreviewDriver::text_anchor_layouts(p.view())->find(AnchorKey{0, &cell});
            if (it == PreviewDriver::text_anchor_layouts(p.view())->end())
                continue;
            const gui::Rect b = it->second.layout.bounds();
            if (!r)
                r = RowText{b.top(), b.size.height};
            r->top = std::min(r->top, b.top());
            r->lines = std::max(r->lines, b.size.height);
        }
        out.push_back(r);
    };
    row(table->header);
    for (const auto& cells : table->rows)
        row(cells);
    return out;
}

// Each row drawn starts where the one above it ends: its text's height, the cells' padding of
// 6 px above and below and the 1 px border. Rows stand in the places a measure gave them and
// are laid out in them; a row taller or shorter than its measure breaks this chain.
TEST(PreviewTable, RowsStandWhereTheRowsLaidOutWholeStand) {
    // A column of long words under its share of the width keeps their width, and its
    // neighbour's prose gives way.
    std::string held = "| prose | word |\n|---|---|\n";
    for (int i = 0; i < 30; ++i)
        held += "| r" + std::to_string(i) +
                std::string(" of some prose that wraps ").substr(0, 8 + i % 17) +
                "in the first column of this table | characteristically |\n";
    for (const std::string& doc : {varied_table(30), held})
        for (float width : {900.0f, 713.0f, 560.0f, 421.0f, 300.0f, 233.0f}) {
            SCOPED_TRACE(width);
            PreviewWindow p(doc);
            p.t.resize(p.w, {width, 10000});
            p.settle();
            const auto rows = row_texts(p);
            ASSERT_EQ(rows.size(), 31u);
            for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
                ASSERT_TRUE(rows[i] && rows[i + 1]) << "row " << i << " is not drawn";
                EXPECT_NEAR(rows[i + 1]->top - rows[i]->top, rows[i]->lines + 13, 0.01f)
                    << "row " << i;
            }
        }
}

// A table far taller than the window builds the rows on screen only, and they are the rows at
// the place scrolled to.
TEST(PreviewTable, OnlyTheRowsOnScreenAreBuilt) {
    constexpr int ROWS = 400;
    std::string doc = "| a | b |\n|---|---|\n";
    for (int i = 0; i < ROWS; ++i)
        doc += "| q" + std::to_string(i) + "z | cell |\n";
    PreviewWindow p(doc);
    // The caret stands at the end: the preview follows it there. Scroll to the top instead.
    auto scroll = [&](float by) {
        (void)p.w.update(p.app(),
                         [&](MarkdownPreview& v, gui::Window&, gui::Context<MarkdownPreview>& cx) {
                             PreviewDriver::set_follow_editor(v, false);
                             PreviewDriver::list_state(v).scroll_to({0, 0});
                             PreviewDriver::list_state(v).scroll_by(by);
                             cx.notify();
                         });
        p.t.run_until_parked();
    };
    scroll(0);
    auto drawn = [&] {
        std::vector<int> out;
        for (int i = 0; i < ROWS; ++i)
            if (!p.t.find_text(p.w, "q" + std::to_string(i) + "z").empty())
                out.push_back(i);
        return out;
    };
    // Built rows register their text; the rest never did.
    std::size_t built = 0;
    for (const auto& r : row_texts(p))
        built += r ? 1 : 0;
    EXPECT_GT(built, 5u);
    EXPECT_LT(built, 40u);
    std::vector<int> shown = drawn();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0);

    scroll(300 * 37);
    shown = drawn();
    ASSERT_GT(shown.size(), 5u);
    EXPECT_LT(shown.size(), 40u);
    EXPECT_GT(shown.front(), 250);
    // The rows drawn follow one another without a gap.
    EXPECT_EQ(shown.back() - shown.front() + 1, int(shown.size()));
}

} // namespace
} // namespace kiv::markdown::preview
