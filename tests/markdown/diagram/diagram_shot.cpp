// Lays out one fixture diagram (the built-in pie chart or sequence diagram, or the diagram source
// in a file) with the embedded diagram font on the offscreen Qt platform, paints it in a small
// window, writes the frame as PNG and a JSON report (diagram bounds, scale, texts), then quits.
#include "assets/fonts.h"
#include "gui/qt/qt_platform.h"
#include "gui/qt/qt_testing.h"
#include "markdown/diagram/app_measure.h"
#include "markdown/diagram/diagram_layout.h"
#include "markdown/diagram/paint.h"
#include "markdown/diagram/parse.h"
#include "markdown/diagram/sequence_layout.h"
#include "markdown/diagram/style.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

using namespace gui;
namespace diagram = kiv::markdown::diagram;
namespace qtt = gui::qt::testing;

namespace {

// The showData word puts the values behind the names, as in "Reading (42)". One value has a
// fraction to cover number formatting. A change here also changes the reference picture and the
// expected texts.
constexpr std::string_view PIE = "pie showData\n"
                                 "title Where the time goes\n"
                                 "\"Reading\" : 42\n"
                                 "\"Typing\" : 30\n"
                                 "\"Waiting\" : 18\n"
                                 "\"Meetings\" : 2.5\n";

// Covers many features in one picture: numbered messages, an actor beside participants, a note,
// several arrow styles, a message from a participant to itself, and frames. The plus on the first
// message activates the editor and the minus on the done message ends it, so the two must stay
// paired.
constexpr std::string_view SEQUENCE = "sequenceDiagram\n"
                                      "title Saving a file\n"
                                      "autonumber\n"
                                      "actor U as User\n"
                                      "participant E as Editor\n"
                                      "participant D as Disk\n"
                                      "U->>+E: save\n"
                                      "Note right of E: checks the buffer\n"
                                      "loop until written\n"
                                      "E-)D: write\n"
                                      "D--xE: failed\n"
                                      "end\n"
                                      "alt saved\n"
                                      "E-->>-U: done\n"
                                      "else error\n"
                                      "E-->>U: message\n"
                                      "end\n"
                                      "rect rgb(0, 0, 0)\n"
                                      "E->>E: mark clean\n"
                                      "end\n";

// Holds shares of the diagram and the theme, so both live as long as the view that paints them.
struct Shot {
    std::shared_ptr<const diagram::Diagram> diagram;
    std::shared_ptr<const kiv::theme::Theme> theme;
    // The padding of 8 is repeated in the numbers of the main function: the window is 16 larger
    // both ways and the reported diagram starts at 8, 8. Change them together.
    ElementPtr render(Window&, Context<Shot>&) {
        return div()
            .size_full()
            .bg(diagram::style::background(*theme))
            .padding(px(8))
            .child(diagram::diagram_canvas(diagram, theme));
    }
};

// Either stage can fail with a message. It goes to standard error and the caller receives an empty
// result.
std::optional<diagram::layout::DiagramLayout> lay_out(std::string_view source, App& app) {
    auto parsed = diagram::parse::parse(source);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().c_str());
        return std::nullopt;
    }
    // Text is measured with the app's own text system, so the diagram fonts have to be registered
    // before this runs, or the boxes would be sized for another font.
    diagram::AppMeasure measure(app.text_system());
    auto laid = diagram::layout::layout(*parsed, measure);
    if (!laid) {
        std::fprintf(stderr, "%s\n", laid.error().c_str());
        return std::nullopt;
    }
    return std::move(*laid);
}

} // namespace

int main(int argc, char** argv) {
    // With too few arguments the kind stays empty and fails the check below, so the arguments are
    // not read until they are known to exist.
    const std::string_view kind = argc >= 4 ? argv[3] : "";
    if ((kind != "pie" && kind != "sequence" && kind != "file") || (kind == "file" && argc < 5)) {
        std::fprintf(stderr, "usage: diagram_shot OUT.png OUT.json pie|sequence|file [SOURCE]\n");
        return 2;
    }
    std::string png = argv[1], report = argv[2];
    // For a file this first takes the sequence text, which the block below then replaces.
    std::string source(kind == "pie" ? PIE : SEQUENCE);
    if (kind == "file") {
        std::ifstream in(argv[4], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        source = text.str();
    }
    // Starts as a failure, so every early exit reports one. Only a captured frame sets it to 0.
    int status = 1;
    gui::qt::run(Assets{}, [&](App& app) {
        // A limit for a run that never quits: after 30 seconds the process ends with its own code,
        // 3, skipping destructors and exit handlers.
        qtt::after(30000, [] { std::_Exit(3); });
        (void)kiv::fonts::register_diagram_fonts(app);
        auto layout = lay_out(source, app);
        if (!layout) {
            std::fprintf(stderr, "the fixture did not lay out\n");
            app.quit();
            return;
        }
        auto diagram = diagram::Diagram::create(std::move(*layout));
        auto theme = std::make_shared<const kiv::theme::Theme>(kiv::theme::one_light());
        const float w = diagram->layout().width, h = diagram->layout().height;
        WindowOptions o;
        // The 16 is the padding on both sides, and the 4 is extra height counted as part of the
        // diagram area. A layout of 300 by 200 gives a window of 316 by 220 and a reported
        // rectangle of 300 by 204 at 8, 8.
        o.size = {w + 16, h + 4 + 16};
        o.title = "Diagram";
        auto win = app.open_window<Shot>(o, [&](Window&, App& a) {
            return a.make<Shot>([&](Context<Shot>&) { return Shot{diagram, theme}; });
        });
        if (!win) {
            std::fprintf(stderr, "open_window: %s\n", win.error().message.c_str());
            app.quit();
            return;
        }
        auto ref = *win;
        // This runs after the surrounding function has returned, so its locals are captured by
        // value. The app and the status are captured by reference because both outlive the event
        // loop that runs the callback.
        qtt::after(50, [&app, ref, png, report, w, h, &status] {
            Window* window = ref.get(app);
            if (!window)
                return;
            // Painting now makes sure that the texts and meshes read below come from a finished
            // scene.
            qtt::repaint_now(*window);
            nlohmann::json j;
            auto r = gui::qt::capture_png(*window, png);
            // A failed capture still writes a report, with the error in place of "ok", so the
            // caller can show the reason.
            j["capture"] = r ? "ok" : r.error().message;
            j["scale"] = window->scale_factor();
            j["texts"] = window->last_scene().texts();
            j["diagram"] = {8, 8, w, h + 4};
            j["meshes"] = window->last_scene().all<Mesh>().size();
            // The unnamed stream is closed at the end of this statement, so the report is complete
            // before the app is told to quit.
            std::ofstream(report) << j.dump(2);
            status = r ? 0 : 1;
            app.update([](App& a) { a.quit(); });
        });
    });
    return status;
}
