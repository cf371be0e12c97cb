// A window on the test platform showing one editor, for benchmarks of drawn editors.
#pragma once

#include "editor/editor.h"
#include "editor/view.h"
#include "gui/test_app.h"

#include <string>

namespace kiv::bench {

// The root view: the editor filling the window.
// public data: a bench window's root view: the gui framework calls render as a member, and the test
// sets what it shows
struct EditorHost {
    gui::Entity<editor::Editor> editor;
    gui::ElementPtr render(gui::Window&, gui::Context<EditorHost>&) {
        gui::Div root = gui::div();
        root.size_full().child(editor::editor_view(editor));
        return root;
    }
};

// A window 60 rows high showing a full editor on `text` in `language`.
inline gui::WindowRef<EditorHost> open_editor_window(gui::TestApp& t, const std::string& text,
                                                     syntax::LanguageId language,
                                                     gui::Entity<editor::Editor>& editor) {
    return t.open_window<EditorHost>({1280, 60 * 21}, [&](gui::Window& win, gui::App& a) {
        editor = editor::Editor::create(a, text::Buffer(text), language, editor::EditorMode::full(),
                                        &win);
        return a.make<EditorHost>([&](gui::Context<EditorHost>&) { return EditorHost{editor}; });
    });
}

} // namespace kiv::bench
