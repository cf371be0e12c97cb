// The language picker: its rows, and the chosen language applied to the editor's highlighting
// without an edit.
#include "palette_fixture.h"

#include "workspace/pickers/language_picker.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
using kiv::syntax::LanguageId;
using kiv::test::PaletteFixture;

// The rows are built in the order of the ids, so one index i reads both lists. That parallel order
// is what lets a chosen or filtered row be turned back into its LanguageId.
TEST(LanguageRows, TwentyThreeLanguagesWithTheCurrentOneMarked) {
    auto ids = picker_languages();
    const gui::Color accent{0.5f, 0.25f, 0.75f, 1};
    auto rows = language_rows(ids, LanguageId::Rust, accent);
    ASSERT_EQ(rows.size(), 23u);
    EXPECT_EQ(rows.front().label, "Plain Text");
    EXPECT_EQ(rows.front().icon, "lang-txt");
    EXPECT_EQ(rows.back().label, "Diff");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NE(ids[i], LanguageId::MarkdownInline);
        const bool current = ids[i] == LanguageId::Rust;
        // Comparing has_value() with the flag checks both directions: the Rust row must carry a
        // detail, and the other 22 rows must carry none.
        EXPECT_EQ(rows[i].detail.has_value(), current) << rows[i].label;
        if (current) {
            EXPECT_EQ(rows[i].detail, "current");
            EXPECT_EQ(rows[i].icon, "lang-rs");
            EXPECT_EQ(rows[i].icon_color, accent);
        }
    }
    // "current" is matched through the detail.
    auto found = filter_items(rows, "current");
    ASSERT_EQ(found.size(), 1u);
    // A filter hit holds the index of the row it came from, not a copy of the row, so it is used
    // here to look into ids.
    EXPECT_EQ(ids[found[0].item], LanguageId::Rust);
}

struct LanguageFixture : PaletteFixture {
    // An ASSERT in this helper leaves the helper alone and not the calling test, so callers check
    // the picker or the modal afterwards.
    void click_language(const char* shown) {
        auto hits = t.find_text(w, shown);
        ASSERT_FALSE(hits.empty()) << shown;
        // The status bar's item is the last of the texts.
        t.click(w, hits.back().bounds.center());
        t.run_until_parked();
    }
};

TEST(LanguagePicker, MarkdownChosenForPlainTextHighlightsAtOnceAndUndoKeepsIt) {
    LanguageFixture f;
    const std::string text = "# Title\n\nSome *text*\n";
    auto editor = f.open("notes.txt", text);
    // The typed x gives the later undo something to take back. Were the language part of the undo
    // history, that undo would restore Plain Text.
    f.edit(editor, [](kiv::editor::Editor& e, gui::Context<kiv::editor::Editor>& cx) {
        e.insert("x", cx);
    });
    ASSERT_EQ(f.read(editor).language(), LanguageId::PlainText);
    f.click_language("Plain Text");
    ASSERT_TRUE(f.picker());
    EXPECT_EQ(f.shown().query_editor().read(f.app()).document().placeholder(), "Select language");
    f.type("Markdown");
    ASSERT_EQ(f.rows().front(), "Markdown");
    f.keys("enter");
    EXPECT_FALSE(f.ws().modal());
    const auto& e = f.read(editor);
    EXPECT_EQ(e.language(), LanguageId::Markdown);
    // Highlights are asked for over the whole buffer with no edit since enter, so they must come
    // from the language change itself.
    EXPECT_FALSE(e.highlighter().highlights({0, e.buffer().len()}, e.buffer()).empty());
    EXPECT_FALSE(f.t.find_text(f.w, "Markdown").empty()) << "the status bar shows it";

    f.edit(editor,
           [](kiv::editor::Editor& ed, gui::Context<kiv::editor::Editor>& cx) { ed.undo(cx); });
    EXPECT_EQ(f.read(editor).text(), text);
    EXPECT_EQ(f.read(editor).language(), LanguageId::Markdown) << "the choice is no edit";
    EXPECT_EQ(kiv::test::read_file(f.scratch.path() / "notes.txt"), text);
}

TEST(LanguagePicker, TheLanguageItemClosesAnOpenModal) {
    LanguageFixture f;
    f.open("main.rs", "fn main() {}\n");
    f.click_language("Rust");
    ASSERT_TRUE(f.picker());
    // Rust sits at index 1, right after Plain Text.
    EXPECT_EQ(f.shown().items().at(1).detail, "current");
    f.keys("escape");
    // This opens a different modal. The next click must leave no modal at all, rather than put the
    // language picker in its place.
    f.keys("ctrl-shift-p");
    ASSERT_TRUE(f.picker());
    f.click_language("Rust");
    EXPECT_FALSE(f.ws().modal());
}

} // namespace
