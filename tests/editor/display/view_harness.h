// A window showing one editor through its view, for tests that read the painted scene.
#pragma once

#include "editor/element.h"
#include "editor/view.h"
#include "settings/settings.h"

#include "editor/editor_driver.h"
#include "editor/handlers.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace display_test {

using namespace kiv::editor;
namespace act = kiv::actions::editor;

// Root view that stretches the one editor over the whole window, so window coordinates are also
// the editor's own.
struct Host {
    gui::Entity<Editor> editor;
    gui::ElementPtr render(gui::Window&, gui::Context<Host>&) {
        gui::Div root = gui::div();
        root.size_full().child(editor_view(editor));
        return root;
    }
};

// Converts a theme colour with element::color, so that the result can be compared for equality
// with the backgrounds of painted quads.
inline gui::Color col(const kiv::theme::Hsla& c) {
    return element::color(c);
}
// Built on first use and kept for the whole run, so the returned reference stays valid between
// tests.
inline const kiv::theme::Theme& theme() {
    static const kiv::theme::Theme t = kiv::theme::one_dark();
    return t;
}

// Owns the test app, its window and the editor. Helpers that change something run the app until it
// is parked, so a test can read the scene right after them. The app is declared first and so
// destroyed last, after the window and editor handles.
struct Fixture {
    gui::TestApp t;
    gui::WindowRef<Host> w;
    gui::Entity<Editor> editor;

    explicit Fixture(std::string_view text, EditorMode mode = EditorMode::full(),
                     gui::Size size = {800, 600}, std::optional<kiv::Config> config = {}) {
        gui::App& app = t.app();
        // Settings go in before the window opens, so that the editor is created with them already
        // in place.
        if (config)
            app.set_global(kiv::settings::Settings(*config, std::nullopt, true));
        w = t.open_window<Host>(size, [&](gui::Window& win, gui::App& a) {
            editor = Editor::create(a, kiv::text::Buffer(text), kiv::syntax::LanguageId::PlainText,
                                    mode, &win);
            return a.make<Host>([&](gui::Context<Host>&) { return Host{editor}; });
        });
        focus();
    }
    gui::App& app() { return t.app(); }
    void focus() {
        (void)w.update(t.app(), [&](Host&, gui::Window& win, gui::Context<Host>&) {
            editor.read(t.app()).focus_handle.focus(win);
        });
        t.run_until_parked();
    }
    void blur() {
        (void)w.update(t.app(), [&](Host&, gui::Window& win, gui::Context<Host>&) { win.blur(); });
        t.run_until_parked();
    }
    const Editor& ed() { return editor.read(t.app()); }
    // Runs `f` inside an editor update, then notifies so that the view paints the change. Read the
    // scene after this returns, not within `f`.
    template <class F> void with(F&& f) {
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) {
            f(e, cx);
            cx.notify();
        });
        t.run_until_parked();
    }
    // Byte offsets; the caret is at `head`, so select(7, 3) makes a backward selection with its
    // caret at 3.
    void select(std::size_t anchor, std::size_t head) {
        with([&](Editor& e, gui::Context<Editor>&) {
            e.selections.set_single({anchor, head, std::nullopt});
        });
    }
    // Delivers the action through the window instead of calling the editor directly. `A` must be
    // default constructible.
    template <class A> void act() {
        (void)w.update(t.app(), [&](Host&, gui::Window& win, gui::Context<Host>&) {
            win.deliver_action(std::make_unique<A>());
        });
        t.run_until_parked();
    }
    const gui::Scene& scene() { return t.scene(w); }
    // Quads shown in `c`, in paint order (a caret in its blink's off phase is painted unseen).
    std::vector<gui::Rect> quads(gui::Color c) {
        std::vector<gui::Rect> out;
        for (const auto& p : scene().primitives())
            if (auto q = p.as<gui::Quad>(); q && q->background == c && p.opacity > 0)
                out.push_back(q->bounds);
        return out;
    }
    // Index in paint order of the first quad in `c` (-1 when none).
    int first_index(gui::Color c) {
        // Counts primitives of every kind, not just quads, so two results can be compared to see
        // which was painted first. Unlike quads(), it ignores opacity and also finds a caret in
        // its off phase.
        int i = 0;
        for (const auto& p : scene().primitives()) {
            if (auto q = p.as<gui::Quad>(); q && q->background == c)
                return i;
            ++i;
        }
        return -1;
    }
    std::vector<std::pair<std::size_t, std::size_t>> selections() {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (const auto& s : ed().selections.selections)
            out.push_back({s.anchor, s.head});
        return out;
    }
    // The window point of the middle of display row `row`, `column` cells into the text.
    gui::Point at(std::size_t row, double column) {
        // Adds no scroll offset, so row 0 is the one at the top of the window. With rows 20 high,
        // row 2 gives y = 2 * 20 + 10 = 50; column 1.5 is the middle of the second cell.
        element::Metrics m = metrics();
        return {static_cast<float>(m.text_x + column * m.cell_width),
                static_cast<float>(row) * m.row_height + m.row_height / 2};
    }
    element::Metrics metrics() {
        // Computed afresh on each call from the current window size, settings and zoom. Until the
        // editor has a measurer, a cell width of 8.4 stands in.
        auto& e = ed();
        const auto& s = settings_of(t.app());
        return element::compute_metrics(e, {{0, 0}, t.window(w).content_size()},
                                        e.measurer ? e.measurer->cell_width : 8.4f, s.config,
                                        s.zoom_steps);
    }
};

} // namespace display_test
