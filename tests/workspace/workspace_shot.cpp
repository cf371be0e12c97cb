// Opens a workspace window with two panes, several tabs and a toast on the Qt platform,
// writes its frame as PNG and a JSON report of the laid-out chrome, then quits.
#include "fake_views.h"

#include "gui/qt/qt_platform.h"
#include "gui/qt/qt_testing.h"
#include "ui/views/icons.h"
#include "workspace/panes/settings_link.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace gui;
using namespace kiv::workspace;
using namespace kiv::workspace::testing;
namespace qtt = gui::qt::testing;

namespace {

// Builds a tab around a fake document, so the shot needs no file on disk. The dirty flag gives the
// tab its unsaved state.
Item doc(App& app, std::string name, bool dirty) {
    return Item::of(app.make<Doc>([&](Context<Doc>& cx) {
        Doc d;
        d.name = name;
        d.path = "/project/" + name;
        d.dirty = dirty;
        d.focus = cx->new_focus_handle();
        return d;
    }));
}

// Written as an array in the order x, y, width, height.
nlohmann::json rect(const Rect& r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

} // namespace

// Exits with 0 when the PNG was written, 1 when the window or the capture failed, 2 on a wrong
// command line and 3 when the time limit is reached.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: workspace_shot OUT.png OUT.json\n");
        return 2;
    }
    std::string png = argv[1], report = argv[2];
    // The shot never touches the user's recovery store: it keeps one beside its output.
    const std::filesystem::path recovery = std::filesystem::path(png).parent_path() / "recovery";
    ::setenv("KIV_RECOVERY_DIR", recovery.c_str(), 1);
    // Holds the failure value until a capture has succeeded.
    int status = 1;
    gui::qt::run(kiv::ui::asset_source(), [&](App& app) {
        // The limit for a hung run. _Exit leaves at once, without running destructors.
        qtt::after(30000, [] { std::_Exit(3); });
        WindowOptions o;
        o.size = {1280, 820};
        o.title = "Kiv";
        auto w = app.open_window<Workspace>(o, [](Window& win, App& a) {
            return a.make<Workspace>(
                [&](Context<Workspace>& cx) { return Workspace::create("/project", win, cx); });
        });
        if (!w) {
            std::fprintf(stderr, "open_window: %s\n", w.error().message.c_str());
            app.quit();
            return;
        }
        auto ref = *w;
        (void)ref.update(app, [&](Workspace& ws, Window& win, Context<Workspace>& cx) {
            ws.clear_toasts(cx); // the made-up root cannot be watched; only the shot's toast shows
            // Items go into the active pane. These three fill the first one, the split makes the
            // new pane active, and the two documents after it land there.
            ws.add_item(doc(app, "main.rs", false), win, cx);
            ws.add_item(doc(app, "lib.rs", true), win, cx);
            ws.add_item(doc(app, "README.md", false), win, cx);
            ws.split(ws.active_pane(), SplitDirection::Right, win, cx);
            ws.add_item(doc(app, "notes.md", false), win, cx);
            ws.add_item(doc(app, "build.rs", false), win, cx);
            ws.toast("Saved main.rs", false, cx);
        });
        // The delay lets the window lay out and paint, since the bounds read below come from that.
        // The callback outlives the enclosing lambda, so it keeps copies of the reference and the
        // paths.
        qtt::after(200, [&app, ref, png, report, &status] {
            Window* win = ref.get(app);
            if (!win)
                return;
            // The result is kept rather than acted on at once: after a failed capture the report
            // is still written, with the error message under "capture".
            auto r = gui::qt::capture_png(*win, png);
            nlohmann::json j;
            j["capture"] = r ? "ok" : r.error().message;
            j["scale"] = win->scale_factor();
            // An element that was not laid out is left out of the report instead of appearing with
            // an empty rectangle.
            for (const char* name : {"title-bar", "status-bar", "sidebar"})
                if (auto b = win->element_bounds(GlobalId{ElementId(name)}))
                    j["bounds"][name] = rect(*b);
            // Index 0 is the first toast, which is the shot's own because the earlier ones were
            // cleared.
            if (auto b = win->element_bounds(GlobalId{ElementId("toast", 0)}))
                j["bounds"]["toast"] = rect(*b);
            (void)ref.update(app, [&](Workspace& ws, Window&, Context<Workspace>& cx) {
                for (auto& p : ws.root().panes()) {
                    const Pane& pane = p.read(cx.app());
                    nlohmann::json pj;
                    if (pane.bounds())
                        pj["bounds"] = rect(*pane.bounds());
                    // Set explicitly, so a pane without tabs reports an empty array and not null.
                    pj["tabs"] = nlohmann::json::array();
                    for (auto& t : pane.tab_bounds())
                        pj["tabs"].push_back(rect(t));
                    pj["active"] = pane.active;
                    // The first push_back turns the still null "panes" value into an array.
                    j["panes"].push_back(pj);
                }
                const auto& t = *settings(cx.app()).theme;
                // The first entry spells out its type and the others are built to match it.
                for (auto [k, c] : {std::pair{"title_bar", t.title_bar},
                                    {"tab_bar", t.tab_bar},
                                    {"tab_active", t.tab_active},
                                    {"tab_inactive", t.tab_inactive},
                                    {"status_bar", t.status_bar},
                                    {"elevated", t.elevated},
                                    {"surface", t.surface}})
                    j["colors"][k] = color(c).to_rgb();
            });
            j["texts"] = win->last_scene().texts();
            std::ofstream(report) << j.dump(2);
            // The capture alone decides the status; missing bounds show up only as absent keys.
            status = r ? 0 : 1;
            app.update([](App& a) { a.quit(); });
        });
    });
    return status;
}
