// A Markdown preview as the root view of a test window, over an editor of a given text.
#pragma once

#include "config/keymap.h"
#include "editor/editor.h"
#include "gui/test_app.h"
#include "markdown/preview/preview.h"
#include "preview_driver.h"

#include <optional>
#include <string>

namespace kiv::markdown::preview::test {

// Holds a test application, an editor with the given text and a window whose root view is a
// preview of that editor. Tests change the text through the editor, let the queued work and the
// clock run, then inspect the result through the view. The members are built in declared order,
// and the application must come first because the editor is created in it.
struct PreviewWindow {
    gui::TestApp t;
    gui::Entity<editor::Editor> editor;
    gui::WindowRef<MarkdownPreview> w;

    explicit PreviewWindow(std::string_view text,
                           std::optional<std::filesystem::path> path = std::nullopt,
                           std::optional<std::filesystem::path> project = std::nullopt,
                           TrustScope trust = {}, bool settled = true)
        : editor(make_editor(t, text, path)) {
        (void)keymap::install(keymap::UserKeys{}, t.app());
        w = t.open_window<MarkdownPreview>({900, 700}, [&](gui::Window& win, gui::App& app) {
            return app.make<MarkdownPreview>([&](gui::Context<MarkdownPreview>& cx) {
                return MarkdownPreview::create(editor, project, trust, win, cx);
            });
        });
        // Passing false leaves the clock alone, so a test can watch the preview before its first
        // parse is through.
        if (settled)
            settle();
    }
    static gui::Entity<editor::Editor>
    make_editor(gui::TestApp& t, std::string_view text,
                const std::optional<std::filesystem::path>& path) {
        text::Buffer buffer(text);
        buffer.path = path;
        // The language is set outright, so a buffer without a path is still Markdown.
        return editor::Editor::create(t.app(), std::move(buffer), syntax::LanguageId::Markdown,
                                      editor::EditorMode::full());
    }
    gui::App& app() { return t.app(); }
    const MarkdownPreview& view() { return w.root(app())->read(app()); }
    // Past the parse debounce, everything run.
    void settle() {
        // The first run lets pending work set its timers, the step of the clock makes them due,
        // and the second run finishes what they start.
        t.run_until_parked();
        t.advance_time(gui::Duration(50));
        t.run_until_parked();
    }
    // Runs queued work but does not advance the clock; call settle afterwards when the preview's
    // new parse is needed.
    template <class F> void edit(F&& f) {
        editor.update(app(), std::forward<F>(f));
        t.run_until_parked();
    }
    void set_text(std::string_view text) {
        edit([&](editor::Editor& e, gui::Context<editor::Editor>& cx) {
            e.apply_edits({text::Edit{{0, e.buffer().len()}, std::string(text)}},
                          text::EditKind::Other, cx);
        });
    }
    std::string editor_text() { return editor.read(app()).text(); }
    // The window point inside the `k`-th byte of a laid-out text element holding `needle`.
    gui::Point at_char(std::string_view needle, std::size_t k) {
        for (const auto& [key, entry] : *PreviewDriver::text_anchor_layouts(view())) {
            const auto at = entry.text.find(needle);
            if (at == std::string::npos)
                continue;
            // An index without a point in this layout moves the search on to the next element
            // holding the needle.
            auto p = entry.layout.point_of_index(at + k);
            if (!p)
                continue;
            // Two units right and half a line down keep the point off the character's edges.
            return {p->x + 2, p->y + entry.layout.line_height() / 2};
        }
        // A point outside the window stands for text that was not found.
        return {-1, -1};
    }
};

} // namespace kiv::markdown::preview::test
