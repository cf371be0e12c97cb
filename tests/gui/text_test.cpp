// Shaping with fixed metrics, index <-> x, wrapping and ellipsis.
#include "gui/test_app.h"

#include <gtest/gtest.h>

using namespace gui;

namespace {

TEST(Text, ShapedLineMapsIndicesAndPositions) {
    TestApp t;
    auto& ts = t.app().text_system();
    TextRun run{7, Font{"Mono"}, rgb(0)};
    auto line = ts.shape_line("ab\xc3\xa9"
                              "cd",
                              10, std::span(&run, 1)); // "abécd": é is two bytes
    EXPECT_FLOAT_EQ(line.width(), 30);                 // 5 code points x 6 px
    EXPECT_FLOAT_EQ(line.ascent(), 8);
    EXPECT_FLOAT_EQ(line.x_of_index(0), 0);
    EXPECT_FLOAT_EQ(line.x_of_index(3), 18);  // inside é: the next glyph
    EXPECT_FLOAT_EQ(line.x_of_index(99), 30); // past the end: the width
    EXPECT_EQ(line.nearest_index(8), 1u);
    EXPECT_EQ(line.nearest_index(9), 1u);           // a tie goes to the earlier boundary
    EXPECT_EQ(line.nearest_index(100), line.len()); // past the end: len()
    EXPECT_EQ(line.index_at(13), std::optional<size_t>(2));
    EXPECT_EQ(line.index_at(31), std::nullopt);
    EXPECT_EQ(ts.resolved_family(Font{"Mono"}), "Mono");
    EXPECT_FLOAT_EQ(*ts.advance(ts.resolve(Font{}), 10, U'日'), 12);
}

TEST(Text, Utf16OffsetsCountEachInvalidByteAsOneUnit) {
    const struct {
        std::string_view text;
        size_t units;
    } cases[] = {
        {"a\xc3\xa9", 2},    {"\xf0\x9f\x98\x80", 2}, // a surrogate pair
        {"\xe2\x82x", 3},                             // a sequence cut short: two bad bytes
        {"\xc0\xaf", 2},     // an overlong '/' is two bad bytes, not a slash
        {"\xed\xa0\x80", 3}, // an encoded surrogate is three
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_len(c.text), c.units) << c.text;
        EXPECT_EQ(utf8_offset(c.text, c.units), c.text.size()) << c.text;
    }
    EXPECT_EQ(utf8_offset("\xe2\x82x", 1), 1u);
    EXPECT_EQ(utf16_offset("\xe2\x82x", 2), 2u);
}

TEST(Text, ShapedRunsFollowTheStyledRunsAndFaces) {
    TestApp t;
    auto& ts = t.app().text_system();
    const Color red = rgb(0xff0000), blue = rgb(0x0000ff);
    struct Case {
        const char* name;
        std::string text;
        std::vector<TextRun> runs;
        std::vector<std::pair<size_t, Color>> expected; // glyphs and colour of each shaped run
    };
    std::vector<Case> cases = {
        {"one run", "abcd", {{4, Font{"Mono"}, red}}, {{4, red}}},
        {"styled runs of one colour stay apart",
         "abcdef",
         {{2, Font{"Mono"}, red}, {2, Font{"Mono"}, red}, {2, Font{"Mono"}, blue}},
         {{2, red}, {2, red}, {2, blue}}},
        {"another face starts a run",
         "abcd",
         {{2, Font{"Mono"}, red}, {2, Font{"Sans"}, red}},
         {{2, red}, {2, red}}},
        {"text past the runs takes the last colour",
         "abcd",
         {{2, Font{"Mono"}, blue}},
         {{2, blue}, {2, blue}}},
    };
    for (const auto& c : cases) {
        auto line = ts.shape_line(SharedText(c.text), 10, c.runs);
        ASSERT_EQ(line.runs().size(), c.expected.size()) << c.name;
        size_t glyphs = 0;
        for (size_t k = 0; k < c.expected.size(); ++k) {
            const ShapedRun& r = line.runs()[k];
            EXPECT_EQ(r.glyphs.size(), c.expected[k].first) << c.name << " run " << k;
            EXPECT_EQ(r.color, c.expected[k].second) << c.name << " run " << k;
            ASSERT_FALSE(r.glyphs.empty()) << c.name;
            EXPECT_EQ(r.glyphs.front().index, glyphs) << c.name << " run " << k;
            glyphs += r.glyphs.size();
            EXPECT_FLOAT_EQ(r.end_x, float(glyphs) * 6) << c.name << " run " << k;
        }
    }
}

TEST(Text, WrapsAfterSpacesAroundWideCharactersAndSplitsLongWords) {
    TestApp t;
    auto& ts = t.app().text_system();
    Font f{"Mono"};
    struct Case {
        const char* text;
        float width;
        std::vector<size_t> rows;
    };
    // 10 px font: 6 px per code point, 12 px per wide one.
    const Case cases[] = {
        {"aaa bbb", 100, {}},
        {"aaa bbb", 30, {4}},   // the space hangs at the end of row one
        {"aaa   bbb", 24, {6}}, // trailing spaces hang, never start a row
        {"abcdefgh", 24, {4}},  // an over-wide word splits where it must
        {"a", 1, {}},           // at least one cluster per row
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 24, {6}}, // 日本語: breaks between wide characters
        {"ab\ncd", 100, {3}},                              // explicit newlines
        {"abe\xcc\x81"
         "fg",
         18,
         {5}}, // e + combining acute is one cluster: the split keeps them together
        {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"
         "ab",
         12,
         {8}}, // an emoji with its skin tone is one cluster (two wide code points)
    };
    for (auto& c : cases)
        EXPECT_EQ(ts.wrap(c.text, f, 10, c.width), c.rows) << c.text << " @" << c.width;
}

TEST(Text, EllipsisAndLineClampCutAtCharacterBoundaries) {
    TestApp t;
    auto& ts = t.app().text_system();
    TextRun run{11, Font{"Mono"}, rgb(0)};
    auto cut = ts.shape_truncated("hello world", 10, std::span(&run, 1), 40);
    EXPECT_EQ(cut.text().str(), "hello\xe2\x80\xa6"
                                ""); // 5 x 6 + 6 for "…" = 36 <= 40
    EXPECT_LE(cut.width(), 40);
    auto fits = ts.shape_truncated("hi", 10, std::span(&run, 1), 40);
    EXPECT_EQ(fits.text().str(), "hi");
    TextRun r2{17, Font{"Mono"}, rgb(0)};
    auto rows = ts.shape_wrapped("one two three four", 10, std::span(&r2, 1), 48.f, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text().str(), "one two ");
    EXPECT_EQ(rows[1].text().str(), "three\xe2\x80\xa6");
}

// Long texts are wrapped before anyone shapes them whole, and repeated rows of one style are
// shaped once; the lines must still be those of shaping the whole text when it fits, else each
// row of the wrap.
TEST(Text, LongTextsWrapToTheLinesOfTheirRows) {
    TestApp t;
    auto& ts = t.app().text_system();
    std::string cells, mixed;
    while (cells.size() < 9000)
        cells += "| cell | cell ";
    while (mixed.size() < 9000)
        mixed += "word \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81t\xc3\xa9   x ";
    const float whole_width = float(cells.size()) * 6;
    struct Case {
        const std::string* text;
        // The styles change every `every` bytes (0: one style; 100 and more: two).
        size_t every;
    };
    const Case cases[] = {{&cells, 0}, {&mixed, 0}, {&cells, 100}, {&mixed, 100}, {&cells, 37}};
    // Every character its own row; a few; many; two rows; one line that just fits.
    const float widths[] = {0, 5, 97.5f, 796, whole_width - 1, whole_width};
    for (const Case& c : cases) {
        const std::string& text = *c.text;
        std::vector<TextRun> runs{TextRun{text.size(), Font{"Sans"}, rgb(0)}};
        if (c.every == 100) {
            runs[0].len = 100;
            runs.push_back(TextRun{text.size() - 100, Font{"Sans", {}, {}, 700}, rgb(0x336699)});
        } else if (c.every) {
            runs.clear();
            for (size_t at = 0; at < text.size(); at += c.every)
                runs.push_back(TextRun{std::min(c.every, text.size() - at),
                                       Font{"Sans", {}, {}, uint16_t(runs.size() % 2 ? 700 : 400)},
                                       rgb(0)});
        }
        for (float width : widths) {
            std::vector<ShapedLine> expected;
            ShapedLine whole = ts.shape_line(text, 10, runs);
            if (whole.width() <= width + 0.01f) {
                expected.push_back(whole);
            } else {
                std::vector<size_t> starts{0};
                for (size_t r : ts.wrap(text, runs.front().font, 10, width))
                    starts.push_back(r);
                for (size_t r = 0; r < starts.size(); ++r) {
                    const size_t end = r + 1 < starts.size() ? starts[r + 1] : text.size();
                    const std::string row = text.substr(starts[r], end - starts[r]);
                    expected.push_back(
                        ts.shape_line(row, 10, slice_runs(runs, starts[r], row.size())));
                }
            }
            const auto got = ts.shape_wrapped(text, 10, runs, width, std::nullopt);
            ASSERT_EQ(got.size(), expected.size()) << width << " styles every " << c.every;
            for (size_t r = 0; r < got.size(); ++r) {
                ASSERT_EQ(got[r].text().str(), expected[r].text().str()) << width << " row " << r;
                EXPECT_EQ(got[r].width(), expected[r].width()) << width << " row " << r;
                ASSERT_EQ(got[r].runs().size(), expected[r].runs().size());
                for (size_t k = 0; k < got[r].runs().size(); ++k) {
                    EXPECT_EQ(got[r].runs()[k].font, expected[r].runs()[k].font);
                    EXPECT_EQ(got[r].runs()[k].color, expected[r].runs()[k].color);
                    EXPECT_EQ(got[r].runs()[k].glyphs.size(), expected[r].runs()[k].glyphs.size());
                }
            }
        }
    }
}

} // namespace
