// A small program on the Qt backend: shows the sample view, types into it through native Qt
// events, writes the frame as PNG and a JSON report of where things are, then quits.
#include "gui/qt/qt_testing.h"
#include "sample_view.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

using namespace gui;
namespace qtt = gui::qt::testing;

// Control runs through nested callbacks: the start-up callback opens the window, a 50 ms timer
// sends the input, and a second timer 100 ms later captures and reports. The callbacks share
// `status`, which begins as failure and turns to 0 only after a successful capture, so stopping
// early still reports an error. Exit codes are 0 for success, 1 for failure, 2 for missing
// arguments and 3 when the 30 second timer fires.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qt_sample_app OUT.png OUT.json\n");
        return 2;
    }
    std::string png = argv[1], report = argv[2];
    int status = 1;
    int rc = gui::qt::run(qt_test::sample_assets(), [&](App& app) {
        // Never hang a test run.
        qtt::after(30000, [] { std::_Exit(3); });
        WindowOptions o;
        o.size = {640, 480};
        o.title = "Sample";
        auto w = app.open_window<qt_test::SampleView>(o, [](Window&, App& a) {
            return a.make<qt_test::SampleView>([&](Context<qt_test::SampleView>& cx) {
                qt_test::SampleView v;
                v.focus = cx->new_focus_handle();
                return v;
            });
        });
        if (!w) {
            std::fprintf(stderr, "open_window: %s\n", w.error().message.c_str());
            app.quit();
            return;
        }
        uint64_t id = w->id();
        auto ref = *w;
        // The field takes focus in render and registers its input client while painting, so typing
        // has to wait for a first frame. The window is looked up again by id because it may have
        // closed by then.
        qtt::after(50, [&app, id, ref, png, report, &status] {
            Window* win = app.window(id);
            if (!win)
                return;
            qtt::type_text(*win, "Hi Qt");
            (void)qtt::send_keystroke(*win, "backspace");
            (void)qtt::send_keystroke(*win, "space");
            qtt::send_preedit(*win, "ni", 2);
            qtt::send_commit(*win, "你");
            (void)qtt::send_keystroke(*win, "ctrl-s");
            // The second delay lets the edits reach the screen before the capture.
            qtt::after(100, [&app, id, ref, png, report, &status] {
                Window* win = app.window(id);
                if (!win)
                    return;
                auto r = gui::qt::capture_png(*win, png);
                nlohmann::json j;
                j["capture"] = r ? "ok" : r.error().message;
                j["scale"] = win->scale_factor();
                // These names must match the ids set in the view; an element without bounds is
                // simply left out of the report.
                for (const char* name : {"box", "icon", "field", "list", "styled"}) {
                    auto b = win->element_bounds(GlobalId{ElementId(name)});
                    if (b)
                        j["bounds"][name] = {b->origin.x, b->origin.y, b->size.width,
                                             b->size.height};
                }
                (void)ref.update(app, [&](qt_test::SampleView& v, Window&, auto&) {
                    j["field_text"] = v.field->text;
                    j["field_keys"] = v.field->keys;
                    j["marked"] = bool(v.field->marked);
                });
                j["texts"] = win->last_scene().texts();
                j["family_ui"] = win->text_system().resolved_family(Font{});
                Font mono;
                mono.family = "Menlo";
                j["family_mono"] = win->text_system().resolved_family(mono);
                std::ofstream(report) << j.dump(2);
                // The report is written even when the capture failed, with the error text under
                // "capture".
                status = r ? 0 : 1;
                app.update([](App& a) { a.quit(); });
            });
        });
    });
    (void)rc;
    return status;
}
