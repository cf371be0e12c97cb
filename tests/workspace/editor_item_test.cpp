// The editor held in a tab: what the status bar shows of it and how it follows edits.
#include "fake_items.h"

#include "workspace/panes/editor_item.h"

#include <gtest/gtest.h>

using namespace kiv;
using namespace kiv::workspace;
using namespace kiv::workspace::testing;
using namespace gui;

namespace {

// The path is only assigned to the buffer and no file is read, so it need not exist. The language
// is the one passed in and is not derived from the path.
Entity<editor::Editor> make_editor(App& app, std::string text, std::optional<std::string> path,
                                   syntax::LanguageId lang = syntax::LanguageId::Rust) {
    text::Buffer b(text);
    if (path)
        b.path = *path;
    return editor::Editor::create(app, std::move(b), lang, editor::EditorMode::full());
}

// Unwraps the optional status without a check, so it is meant for editor items only.
EditorStatus status_of(App& app, const Entity<editor::Editor>& e) {
    return *Item::of(e).editor_status(app);
}

// The column and selection counts as a copy of the line and of the selection gives them.
EditorStatus plain_status(const editor::Editor& e) {
    auto chars = [](std::string_view s) {
        std::size_t n = 0;
        // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Counting the
        // others gives one for each character: "é" is C3 A9 and counts as 1.
        for (unsigned char c : s)
            n += (c & 0xC0) != 0x80;
        return n;
    };
    EditorStatus s;
    auto primary = e.selections.primary();
    auto point = e.buffer().offset_to_point(primary.head);
    s.line = point.line + 1;
    std::string line = e.buffer().line_text(point.line);
    // The point's column is in bytes, so the prefix is cut by bytes and then counted in
    // characters. With the caret after "café" that is 5 bytes, 4 characters and column 5.
    s.column = chars(std::string_view(line).substr(0, std::min(point.column, line.size()))) + 1;
    s.cursors = e.selections.size();
    // With several cursors, or a bare caret, the selected count keeps its default.
    if (s.cursors == 1 && !primary.is_caret())
        s.selected = chars(e.buffer().text_in(primary.start(), primary.end()));
    return s;
}

} // namespace

TEST(EditorItem, PositionCountsMatchAPlainCountAcrossMovesAndEdits) {
    TestApp t;
    // Multi-byte characters of every length, a pasted CR LF pair and a long last line.
    std::string long_line = "ab" + std::string(5000, 'x') + "\xF0\x9F\x98\x80" + "z";
    auto e = make_editor(t.app(), "caf\xC3\xA9 \xE2\x82\xAC\n\nfin\n" + long_line, "/p/a.rs");
    e.update(t.app(), [](editor::Editor& ed, Context<editor::Editor>& cx) {
        ed.selections.set_single(text::Selection::caret(ed.buffer().line_start(1)));
        ed.edit_selections("x\r\ny", cx); // the pasted pair stays CR LF in the text
    });
    ASSERT_EQ(e.read(t.app()).buffer().text_in(10, 14), "x\r\ny");
    struct Case {
        const char* name;
        std::vector<text::Selection> selections; // offsets; the first is the primary
        bool edit_before = false;
    };
    std::size_t len = e.read(t.app()).buffer().len();
    std::size_t last =
        e.read(t.app()).buffer().line_start(e.read(t.app()).buffer().line_count() - 1);
    // The order matters: all cases run on one editor, so a count may start from what the case
    // before left behind. The steps go forward, back, one character on, past the end and through
    // an edit, and offsets are worked out before that edit.
    std::vector<Case> cases = {
        {"start", {text::Selection::caret(0)}},
        {"after the two-byte character", {text::Selection::caret(5)}},
        {"after the three-byte character", {text::Selection::caret(9)}},
        {"select back over both", {{9, 3, std::nullopt}}},
        {"extend the selection forward", {{3, 13, std::nullopt}}},
        {"between CR and LF", {text::Selection::caret(12)}},
        {"after the CR LF pair", {text::Selection::caret(13)}},
        {"select into the next line", {{2, 15, std::nullopt}}},
        {"far into the long line", {text::Selection::caret(last + 4000)}},
        {"one character further", {text::Selection::caret(last + 4001)}},
        {"back near the start of the long line", {text::Selection::caret(last + 3)}},
        {"after the emoji", {text::Selection::caret(len - 1)}},
        {"past the end", {text::Selection::caret(len + 7)}},
        {"the whole text", {{0, len, std::nullopt}}},
        {"shrink from both ends", {{5, len - 5, std::nullopt}}},
        {"the same after an edit", {{5, len - 5, std::nullopt}}, true},
        {"several cursors", {text::Selection::caret(1), {20, 30, std::nullopt}}},
        {"a single caret again", {text::Selection::caret(1)}},
    };
    for (const auto& c : cases) {
        e.update(t.app(), [&](editor::Editor& ed, Context<editor::Editor>& cx) {
            // Two bytes but one character go in at the start, so the same offsets as in the case
            // before now cover other text. A count kept across the edit would show up as wrong.
            if (c.edit_before) {
                ed.selections.set_single(text::Selection::caret(0));
                ed.edit_selections("\xC3\xA9", cx);
            }
            ed.selections.set(c.selections, 0);
        });
        auto fast = status_of(t.app(), e);
        // Counted anew from the text each time, so it cannot carry an error over from an earlier
        // case.
        auto plain = plain_status(e.read(t.app()));
        EXPECT_EQ(fast.line, plain.line) << c.name;
        EXPECT_EQ(fast.column, plain.column) << c.name;
        EXPECT_EQ(fast.cursors, plain.cursors) << c.name;
        EXPECT_EQ(fast.selected, plain.selected) << c.name;
        // Asking again without a change gives the same answer from what was counted.
        EXPECT_EQ(status_bar::position_text(status_of(t.app(), e)), status_bar::position_text(fast))
            << c.name;
    }
}

TEST(EditorItem, PositionCountsCharactersAndSelections) {
    TestApp t;
    auto e = make_editor(t.app(), "one\ntwo\ncafé x\n", "/p/a.rs");
    EXPECT_EQ(status_bar::position_text(status_of(t.app(), e)), "Ln 1, Col 1");
    e.update(t.app(), [](editor::Editor& ed, Context<editor::Editor>& cx) {
        std::size_t start = ed.buffer().line_start(2);
        ed.select_and_reveal(start + 5, start + 5, cx); // after "café": 5 bytes, 4 characters
    });
    EXPECT_EQ(status_bar::position_text(status_of(t.app(), e)), "Ln 3, Col 5");
    e.update(t.app(), [](editor::Editor& ed, Context<editor::Editor>& cx) {
        std::size_t start = ed.buffer().line_start(2);
        ed.select_and_reveal(start, start + 5, cx);
    });
    // The column is that of the selection's end, and the selection counts as 4 characters although
    // it spans 5 bytes.
    EXPECT_EQ(status_bar::position_text(status_of(t.app(), e)), "Ln 3, Col 5 · 4 selected");
    auto s = status_of(t.app(), e);
    EXPECT_EQ(s.language, "Rust");
    EXPECT_TRUE(s.has_path);
    EXPECT_FALSE(s.crlf);
}

TEST(EditorItem, TabQueriesByPathAndLanguage) {
    TestApp t;
    auto untitled = make_editor(t.app(), "", std::nullopt, syntax::LanguageId::Go);
    auto md = make_editor(t.app(), "# x", "/p/notes.md", syntax::LanguageId::Markdown);
    Item a = Item::of(untitled), b = Item::of(md);
    EXPECT_EQ(a.title(t.app()), "untitled");
    // There is no path to look at, so the icon can only come from the language.
    EXPECT_EQ(a.icon(t.app()), "lang-go");
    EXPECT_FALSE(a.path(t.app()).has_value());
    // An empty buffer that was never given a path does not count as unsaved work.
    EXPECT_FALSE(a.is_dirty(t.app()));
    EXPECT_TRUE(b.markdown_source(t.app()));
    EXPECT_EQ(b.title(t.app()), "notes.md");
    EXPECT_EQ(b.kind(), ItemKind::Editor);
}

TEST(EditorItem, StatusBarAndTitleFollowTheActiveEditor) {
    WorkspaceFixture f;
    auto e = make_editor(f.app(), "fn main() {}\n", "/p/main.rs");
    f.add_item(Item::of(e));
    EXPECT_FALSE(f.t.find_text(f.w, "Ln 1, Col 1").empty());
    EXPECT_FALSE(f.t.find_text(f.w, "Rust").empty());
    e.update(f.app(), [](editor::Editor& ed, Context<editor::Editor>& cx) {
        // Three characters typed at the start move the caret from column 1 to 4.
        ed.edit_selections("// ", cx);
    });
    // The status bar and the title are searched as text in the window, so pending events and
    // drawing have to finish first.
    f.t.run_until_parked();
    EXPECT_FALSE(f.t.find_text(f.w, "Ln 1, Col 4").empty());
    EXPECT_FALSE(f.t.find_text(f.w, "main.rs •").empty()); // the window title marks unsaved work
    f.with_pane(f.active_pane(),
                [](Pane& p, Window& w, Context<Pane>& cx) { p.close_item(0, w, cx); });
    // The status bar must let go of the closed editor as well as stop showing its position.
    EXPECT_FALSE(f.ws().status_bar().read(f.app()).editor.has_value());
    EXPECT_TRUE(f.t.find_text(f.w, "Ln 1").empty());
}
