// The editor held in a tab: what the status bar shows of it and how it follows edits.
#include "fake_items.h"

#include "workspace/editor_item.h"

#include <gtest/gtest.h>

using namespace kiv;
using namespace kiv::workspace;
using namespace kiv::workspace::testing;
using namespace gui;

namespace {

Entity<editor::Editor> make_editor(App& app, std::string text, std::optional<std::string> path,
                                   syntax::LanguageId lang = syntax::LanguageId::Rust) {
    text::Buffer b(text);
    if (path)
        b.path = *path;
    return editor::Editor::create(app, std::move(b), lang, editor::EditorMode::full());
}

EditorStatus status_of(App& app, const Entity<editor::Editor>& e) {
    return *Item::of(e).editor_status(app);
}

} // namespace

TEST(EditorItem, PositionCountsCharactersAndSelections) {
    TestApp t;
    auto e = make_editor(t.app(), "one\ntwo\ncafé x\n", "/p/a.rs");
    EXPECT_EQ(status_bar::position_text(status_of(t.app(), e)), "Ln 1, Col 1");
    e.update(t.app(), [](editor::Editor& ed, Context<editor::Editor>& cx) {
        std::size_t start = ed.buffer.line_start(2);
        ed.select_and_reveal(start + 5, start + 5, cx); // after "café": 5 bytes, 4 characters
    });
    EXPECT_EQ(status_bar::position_text(status_of(t.app(), e)), "Ln 3, Col 5");
    e.update(t.app(), [](editor::Editor& ed, Context<editor::Editor>& cx) {
        std::size_t start = ed.buffer.line_start(2);
        ed.select_and_reveal(start, start + 5, cx);
    });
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
    EXPECT_EQ(a.icon(t.app()), "lang-go");
    EXPECT_FALSE(a.path(t.app()).has_value());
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
        ed.edit_selections("// ", cx);
    });
    f.t.run_until_parked();
    EXPECT_FALSE(f.t.find_text(f.w, "Ln 1, Col 4").empty());
    EXPECT_FALSE(f.t.find_text(f.w, "main.rs •").empty()); // the window title marks unsaved work
    f.with_pane(f.active_pane(),
                [](Pane& p, Window& w, Context<Pane>& cx) { p.close_item(0, w, cx); });
    EXPECT_FALSE(f.ws().status_bar.read(f.app()).editor.has_value());
    EXPECT_TRUE(f.t.find_text(f.w, "Ln 1").empty());
}
