// Go to line: reading the entry, following it with the caret, clamping, and putting the caret
// back when the confirmed entry cannot be read.
#include "palette_fixture.h"

#include "workspace/pickers/go_to_line.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
using kiv::editor::Editor;
using kiv::test::PaletteFixture;

TEST(ParseLineCol, ReadsALineAndAnOptionalColumn) {
    const std::pair<const char*, std::optional<LineCol>> cases[] = {
        {"42", LineCol{42, std::nullopt}},
        {"  42 : 7  ", LineCol{42, 7}},
        {"42:", LineCol{42, std::nullopt}},
        {"42:x", LineCol{42, std::nullopt}},
        {"42:7:9", LineCol{42, 7}},
        {"42:+7", LineCol{42, 7}},
        {"+5", LineCol{5, std::nullopt}},
        {"0", LineCol{0, std::nullopt}},
        {"\xE2\x80\x83"
         "9\xC2\xA0",
         LineCol{9, std::nullopt}}, // Unicode blanks around it
        {"18446744073709551615", LineCol{18446744073709551615ull, std::nullopt}},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {":7", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"abc", std::nullopt},
        {"4 2", std::nullopt},
        {"\xD9\xA3", std::nullopt}, // an Arabic-Indic digit is not 0 to 9
    };
    // The quotes in the message make entries that are empty or blank visible when a case fails.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_line_col(text), expected) << '"' << text << '"';
}

// A document of 100 lines; line 12 is indented by four blanks.
std::string hundred_lines() {
    std::string text;
    for (int i = 1; i <= 100; ++i)
        text += (i == 12 ? "    line " : "line ") + std::to_string(i) + (i < 100 ? "\n" : "");
    return text;
}

struct GoToFixture : PaletteFixture {
    gui::Entity<Editor> editor = open("a.txt", hundred_lines());
    kiv::text::Point caret() {
        const Editor& e = read(editor);
        return e.buffer().offset_to_point(e.selections.primary().head);
    }
    void open_prompt() {
        keys("ctrl-g");
        // A failed assertion leaves just this helper; the calling test carries on.
        ASSERT_TRUE(picker());
    }
};

TEST(GoToLine, TheCaretFollowsTheEntryClampedAndCentred) {
    GoToFixture f;
    f.open_prompt();
    // The literal is split because a hex escape takes in every hex digit after it: written
    // together, the digits of 100 would become part of the escape.
    EXPECT_EQ(f.shown().query_editor().read(f.app()).document().placeholder(), "Go to line (1\xE2\x80\x93"
                                                                  "100) or line:column");
    EXPECT_EQ(f.shown().title(), "Line 1, column 1");
    const std::size_t half = f.read(f.editor).visible_rows() / 2;
    ASSERT_GT(half, 2u);
    // The typed characters add up in the entry, which reads "1", then "12", then "120", and the
    // caret follows after each one.
    f.type("1");
    EXPECT_EQ(f.caret().line, 0u);
    f.type("2");
    EXPECT_EQ(f.caret(), (kiv::text::Point{11, 4})) << "the end of the indentation";
    f.type("0");
    EXPECT_EQ(f.caret().line, 99u) << "clamped to the last line";
    f.keys("backspace backspace backspace");
    f.type("60");
    EXPECT_EQ(f.read(f.editor).scroll_line, 59 - half) << "scrolled to the middle of the view";
    f.keys("backspace backspace");
    f.type("12:5");
    // Column 5 is the same place as the end of the indentation, so column 7 is tried next to show
    // that the typed column is what counts.
    EXPECT_EQ(f.caret(), (kiv::text::Point{11, 4}));
    f.keys("backspace");
    f.type("7");
    EXPECT_EQ(f.caret(), (kiv::text::Point{11, 6}));
    f.keys("enter");
    EXPECT_FALSE(f.ws().modal());
    EXPECT_EQ(f.caret(), (kiv::text::Point{11, 6}));
    EXPECT_TRUE(f.read(f.editor).focus_handle.is_focused(f.t.window(f.w)));
}

TEST(GoToLine, ConfirmingAnUnreadableEntryPutsTheCaretAndScrollBack) {
    GoToFixture f;
    // Several selections, the primary one's head on line 8: only that one comes back.
    f.edit(f.editor, [&](Editor& e, gui::Context<Editor>&) {
        std::size_t a = e.buffer().line_start(2), b = e.buffer().line_start(7) + 2;
        e.selections.set({kiv::text::Selection{a, a + 1, std::nullopt},
                          kiv::text::Selection{b, b + 2, std::nullopt}},
                         1);
    });
    // A copy, not a reference, since following the entry replaces the selections.
    const auto before = f.read(f.editor).selections.primary();
    const std::size_t scroll = f.read(f.editor).scroll_line;
    f.open_prompt();
    EXPECT_EQ(f.shown().title(), "Line 8, column 5");
    f.type("50");
    EXPECT_EQ(f.caret().line, 49u);
    // The entry is now "50abc", which cannot be read as a line at all, so the caret stays where
    // "50" put it until enter.
    f.type("abc");
    EXPECT_EQ(f.caret().line, 49u) << "an unreadable entry moves nothing";
    f.keys("enter");
    EXPECT_FALSE(f.ws().modal());
    const Editor& e = f.read(f.editor);
    ASSERT_EQ(e.selections.size(), 1u);
    EXPECT_EQ(e.selections.primary(), before);
    EXPECT_EQ(e.scroll_line, scroll);
}

TEST(GoToLine, EscapeLeavesTheCaretWhereTheEntryPutIt) {
    GoToFixture f;
    f.open_prompt();
    f.type("50");
    f.keys("escape");
    EXPECT_FALSE(f.ws().modal());
    EXPECT_EQ(f.caret().line, 49u);
}

TEST(GoToLine, TheStatusBarPositionOpensItAndItsKeyClosesIt) {
    GoToFixture f;
    // The text is looked up in the drawn window, so the click lands where the status bar shows the
    // position.
    auto hits = f.t.find_text(f.w, "Ln 1, Col 1");
    ASSERT_FALSE(hits.empty());
    f.t.click(f.w, hits[0].bounds.center());
    f.t.run_until_parked();
    ASSERT_TRUE(f.picker());
    EXPECT_EQ(f.shown().title(), "Line 1, column 1");
    f.keys("ctrl-g");
    EXPECT_FALSE(f.ws().modal());
}

TEST(GoToLine, DoesNothingWithoutAnEditor) {
    // The plain fixture opens no file, so there is no editor for the prompt to act on.
    PaletteFixture f;
    f.dispatch<kiv::actions::editor::GoToLine>();
    EXPECT_FALSE(f.ws().modal());
}

} // namespace
