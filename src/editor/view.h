// The editor view: the component through which every view shows an Editor. It makes the editor
// focusable in the key context "Editor", routes the editor actions to it, draws the find and
// replace bar of document editors and the editor element below it.
#pragma once

#include "editor/editor.h"

#include "gui/element.h"

namespace kiv::editor {

// Shows one editor; built per frame by the embedding view and rendered in its layout phase.
class EditorView : public gui::Element {
public:
    explicit EditorView(gui::Entity<Editor> editor) : editor_(std::move(editor)) {}
    gui::LayoutNode request_layout(gui::Window& window, gui::App& app) override;
    void prepaint(gui::Rect bounds, gui::Window& window, gui::App& app) override;
    void paint(gui::Rect bounds, gui::Window& window, gui::App& app) override;

private:
    gui::Entity<Editor> editor_;
    gui::ElementPtr tree_;
};

// The view of `editor` as an owned element.
gui::ElementPtr editor_view(const gui::Entity<Editor>& editor);

} // namespace kiv::editor

namespace kiv::editor::element {

// The element tree of an editor's view: reads the editor and the settings, changes nothing.
gui::ElementPtr render_editor(const gui::Entity<Editor>& editor, gui::Window& window,
                              gui::App& app);

} // namespace kiv::editor::element
