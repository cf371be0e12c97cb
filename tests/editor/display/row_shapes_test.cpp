// Shaped rows kept between frames: what they give is what the text system shapes, and they are
// found again only for the same text system, size, text and styled runs.
#include "editor/display/row_shapes.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

using kiv::editor::display::RowShapes;
using kiv::editor::display::StyledLength;

namespace {

struct Shapes : ::testing::Test {
    gui::TestConfig config;
    gui::TestText platform{config};
    gui::TextSystem system{platform};
    RowShapes shapes;
    gui::TextRun plain, keyword;
    std::uint32_t plain_id = 0, keyword_id = 0;

    void SetUp() override {
        plain.font.family = "Menlo";
        plain.color = gui::rgb(0x000000);
        keyword = plain;
        keyword.color = gui::rgb(0x0000ff);
        keyword.font.weight = 700;
        plain_id = shapes.style_id(plain);
        keyword_id = shapes.style_id(keyword);
    }
    // Whether two shaped lines are one kept layout.
    static bool kept(const gui::ShapedLine& a, const gui::ShapedLine& b) {
        return &a.runs() == &b.runs();
    }
};

TEST_F(Shapes, RowsMatchTheTextSystemAndAreFoundOnlyForTheSameStyledRuns) {
    const std::string text = "fn main() {}";
    const std::vector<StyledLength> runs = {{2, keyword_id}, {10, plain_id}};
    gui::ShapedLine row = shapes.shape(system, text, 14, runs);

    std::vector<gui::TextRun> direct = {keyword, plain};
    direct[0].len = 2;
    direct[1].len = 10;
    gui::ShapedLine whole = system.shape_line(gui::SharedText(text), 14, direct);
    ASSERT_EQ(row.runs().size(), whole.runs().size());
    for (std::size_t k = 0; k < row.runs().size(); ++k) {
        EXPECT_EQ(row.runs()[k].color, whole.runs()[k].color);
        EXPECT_EQ(row.runs()[k].font, whole.runs()[k].font);
        EXPECT_EQ(row.runs()[k].glyphs.size(), whole.runs()[k].glyphs.size());
    }
    EXPECT_EQ(row.width(), whole.width());

    EXPECT_TRUE(kept(shapes.shape(system, text, 14, runs), row));
    EXPECT_EQ(shapes.style_id(keyword), keyword_id); // equal styles share an id

    struct Case {
        const char* what;
        std::string text;
        float size;
        std::vector<StyledLength> runs;
    } others[] = {
        {"another colour", text, 14, {{2, plain_id}, {10, plain_id}}},
        {"another cut", text, 14, {{3, keyword_id}, {9, plain_id}}},
        {"another size", text, 15, runs},
        {"another text", "fn main() {;", 14, runs},
    };
    for (const Case& c : others)
        EXPECT_FALSE(kept(shapes.shape(system, c.text, c.size, c.runs), row)) << c.what;
}

TEST_F(Shapes, AddedFontsAndFullGenerationsShapeRowsAgain) {
    const std::vector<StyledLength> runs = {{4, plain_id}};
    gui::ShapedLine first = shapes.shape(system, "abcd", 14, runs);
    ASSERT_TRUE(system.add_fonts({}).has_value());
    gui::ShapedLine after_fonts = shapes.shape(system, "abcd", 14, runs);
    EXPECT_FALSE(kept(after_fonts, first));

    // Rows not asked for over two generations are dropped; the kept ones stay bounded.
    for (std::size_t i = 0; i < 2 * RowShapes::GENERATION + 1; ++i) {
        std::string t = std::to_string(100000 + i);
        shapes.shape(system, t, 14, std::vector<StyledLength>{{t.size(), plain_id}});
    }
    EXPECT_LE(shapes.size(), 2 * RowShapes::GENERATION);
    system.end_frame(); // the text system's own cache forgets it too
    system.end_frame();
    EXPECT_FALSE(kept(shapes.shape(system, "abcd", 14, runs), after_fonts));
}

} // namespace
