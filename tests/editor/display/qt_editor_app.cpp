// An editor in a real window on the Qt backend: selects a word, writes the frame as PNG and a
// JSON report of where the layout put the text, caret, selection and line numbers, then quits.
#include "editor/element.h"
#include "editor/view.h"

#include "gui/qt/qt_testing.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

using namespace kiv::editor;
namespace qtt = gui::qt::testing;

namespace {

// Root view of the window. It holds a handle to the editor, and its full-size div makes the editor
// fill the window.
struct Host {
    gui::Entity<Editor> editor;
    gui::ElementPtr render(gui::Window&, gui::Context<Host>&) {
        gui::Div root = gui::div();
        root.size_full().child(editor_view(editor));
        return root;
    }
};

// The order x, y, width, height is fixed: qt_editor_test reads the array by index.
nlohmann::json rect(gui::Rect r) {
    return {r.left(), r.top(), r.size.width, r.size.height};
}

} // namespace

// Exits with 0 once the frame is captured, 1 when the window can't open or the capture fails, 2 on
// missing arguments and 3 when the 30 second limit runs out.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qt_editor_app OUT.png OUT.json\n");
        return 2;
    }
    std::string png = argv[1], report = argv[2];
    int status = 1;
    gui::qt::run(gui::Assets{}, [&](gui::App& app) {
        qtt::after(30000, [] { std::_Exit(3); });
        gui::WindowOptions o;
        // qt_editor_test samples plain background at x = 600, so the window must stay wider than
        // that.
        o.size = {640, 400};
        o.title = "Editor";
        gui::Entity<Editor> editor;
        auto w = app.open_window<Host>(o, [&](gui::Window& win, gui::App& a) {
            editor = Editor::create(a, kiv::text::Buffer("fn main() {\n    let x = 1;\n}\n"),
                                    kiv::syntax::LanguageId::PlainText, EditorMode::full(), &win);
            return a.make<Host>([&](gui::Context<Host>&) { return Host{editor}; });
        });
        if (!w) {
            std::fprintf(stderr, "open_window: %s\n", w.error().message.c_str());
            app.quit();
            return;
        }
        auto ref = *w;
        (void)ref.update(app, [&](Host& h, gui::Window& win, gui::Context<Host>&) {
            h.editor.read(app).focus_handle.focus(win);
            h.editor.update(app, [](Editor& e, gui::Context<Editor>& cx) {
                // "fn " fills bytes 0 to 2, so anchor 3 and head 7 cover the word and the caret
                // belongs at byte 7.
                e.selections.set_single({3, 7, std::nullopt}); // "main"
                cx.notify();
            });
        });
        std::uint64_t id = w->id();
        // Runs after the enclosing callback has returned, so it takes the window's id by value and
        // looks the window up again. Only `status`, which lives in main, is written by reference.
        qtt::after(200, [&app, id, png, report, &status] {
            gui::Window* win = app.window(id);
            if (!win)
                return;
            auto r = gui::qt::capture_png(*win, png);
            const auto theme = kiv::editor::element::current_theme(app);
            nlohmann::json j;
            j["capture"] = r ? "ok" : r.error().message;
            j["scale"] = win->scale_factor();
            // Quads are recognised by exact background colour alone. A key with no matching quad
            // is left out of the report.
            for (auto* q : win->last_scene().all<gui::Quad>()) {
                if (q->background == element::color(theme->editor_selection))
                    j["selection"].push_back(rect(q->bounds));
                if (q->background == element::color(theme->editor_cursor))
                    j["caret"].push_back(rect(q->bounds));
            }
            for (auto* g : win->last_scene().all<gui::GlyphRun>())
                j["runs"].push_back({{"text", g->text}, {"x", g->origin.x}, {"y", g->origin.y}});
            auto c = [](kiv::theme::Hsla h) { return element::color(h).to_rgb(); };
            j["colors"] = {{"background", c(theme->editor_background)},
                           {"gutter", c(theme->editor_gutter)},
                           {"cursor", c(theme->editor_cursor)},
                           {"selection", c(theme->editor_selection)}};
            // The temporary stream is flushed and closed at the end of this statement, before the
            // quit below. A failed capture still gets a report, with its error message under
            // "capture".
            std::ofstream(report) << j.dump(2);
            status = r ? 0 : 1;
            app.update([](gui::App& a) { a.quit(); });
        });
    });
    return status;
}
