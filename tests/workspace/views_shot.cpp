// Opens a workspace window over a small project on the Qt platform and shows one view by its
// keys, as a user would: the file finder or the command palette with a typed query, or the
// project search with results and one file folded. Writes the frame as PNG and a JSON report
// with the view's region, then quits.
#include "project_search/search_driver.h"
#include "shot_support.h"

#include "config/keymap.h"
#include "ui/views/icons.h"
#include "workspace/pickers/picker.h"
#include "workspace/project_search/view.h"
#include "workspace/trace_view/trace_view.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

using namespace gui;
using namespace kiv::workspace;
using kiv::workspace::project_search::ProjectSearch;
using kiv::workspace::project_search::ProjectSearchDriver;
using kiv::workspace::shots::write;
namespace fs = std::filesystem;
namespace qtt = gui::qt::testing;

namespace {

// Rebuilds the project from nothing, so a file left by an earlier run can't change the shot. It
// writes exactly seven files, and the index wait in main looks for that number: adding or removing
// a file here means changing it there too, or the wait runs out and the run fails.
void make_fixture(const fs::path& root) {
    fs::remove_all(root);
    // For the query "split", ignoring case, this file holds 1 match, main.rs 2, pane.rs 2,
    // strings.rs 1 and guide.md 2. Those are the "8 matches in 5 files" that the screenshot test
    // looks for, so edits to these texts change that count.
    write(root / "README.md", "# Demo\n\nSplit the window to compare two files.\n");
    write(root / "Cargo.toml", "[package]\nname = \"demo\"\n");
    write(root / "src" / "main.rs", "fn main() {\n    let pane = split_right();\n    "
                                    "pane.split_down();\n}\n");
    write(root / "src" / "pane.rs",
          "pub fn split_right() -> Pane {\n    Pane::split(Direction::Right)\n}\n");
    write(root / "src" / "util" / "mod.rs", "pub mod strings;\n");
    write(root / "src" / "util" / "strings.rs", "pub fn split_words(s: &str) {}\n");
    write(root / "docs" / "guide.md", "# Guide\n\nPress the split button to split a pane.\n");
}

// The keys that show the view and the query typed into it.
struct Scenario {
    // The name is matched against the third command-line argument and also selects the branches in
    // view_region, settled and main.
    std::string_view name, keys, query;
};
// The trace query holds three references, separated by spaces: two to lines that exist and one to
// a file that does not. settled waits for exactly three locations.
constexpr Scenario SCENARIOS[] = {
    {"finder", "ctrl-p", "srs"},
    {"palette", "ctrl-shift-p", "split"},
    {"project-search", "ctrl-shift-f", "split"},
    {"trace", "ctrl-shift-j", "src/pane.rs:2 src/main.rs:3:5 missing.rs:1"},
};

// The fold the project search shot shows.
constexpr std::string_view FOLDED = "src/main.rs";

// The region a reference image keeps: the modal panel, or the search tab's content below the
// tab strip; what lies around them belongs to other views.
std::optional<Rect> view_region(const Scenario& s, Window& win, App& app,
                                const WindowRef<Workspace>& ref) {
    // A picker is found by how it was drawn: the first quad of the last scene with the picker's
    // width and a top border of 1. If the panel is drawn differently, no region is found and the
    // run ends with status 1.
    if (s.name != "project-search" && s.name != "trace") {
        for (const auto* q : win.last_scene().all<Quad>())
            if (q->bounds.size.width == PICKER_WIDTH && q->borders.top == 1)
                return q->bounds;
        return std::nullopt;
    }
    std::optional<Rect> region;
    (void)ref.update(app, [&](Workspace& ws, Window&, Context<Workspace>& cx) {
        const Pane& pane = ws.active_pane().read(cx.app());
        // Both come from a finished layout. The check also keeps front() below from being called
        // on an empty list.
        if (!pane.bounds() || pane.tab_bounds().empty())
            return;
        Rect b = *pane.bounds();
        Rect tab = pane.tab_bounds().front();
        // The added 1 steps over the strip's bottom border. A tab at y 35 with height 31 gives a
        // top of 67.
        const float top = tab.origin.y + tab.size.height + 1;
        region = Rect{{b.origin.x, top}, {b.size.width, b.origin.y + b.size.height - top}};
    });
    return region;
}

// Empty both when the pane has no active tab and when that tab is some other kind of view.
std::optional<Entity<ProjectSearch>> search_view(Workspace& ws, App& app) {
    const ItemView* tab = ws.active_pane().read(app).active_item();
    if (!tab)
        return std::nullopt;
    return tab->item.as<ProjectSearch>();
}

// Whether the view shows the typed query's result.
bool settled(const Scenario& s, App& app, const WindowRef<Workspace>& ref) {
    // Stays false if the update can't reach the window, so run_until simply polls again.
    bool done = false;
    (void)ref.update(app, [&](Workspace& ws, Window&, Context<Workspace>& cx) {
        if (s.name == "trace") {
            const ItemView* tab = ws.active_pane().read(cx.app()).active_item();
            auto trace = tab ? tab->item.as<trace_view::TraceView>() : std::nullopt;
            // The count is checked besides the resolving flag, so a view that is idle but doesn't
            // yet hold the three references is not taken as finished.
            done = trace && !trace->read(cx.app()).resolving() &&
                   trace->read(cx.app()).locations().size() == 3;
            return;
        }
        if (s.name != "project-search") {
            done = ws.modal() && ws.modal()->query && ws.modal()->query(cx.app()) == s.query;
            return;
        }
        auto view = search_view(ws, cx.app());
        if (!view)
            return;
        const ProjectSearch& v = view->read(cx.app());
        // All three are needed: an idle search may still belong to another query, or have found
        // nothing yet.
        done = v.query() == s.query && !v.searching() && !v.results()->matches.empty();
    });
    return done;
}

// Does nothing when the active tab is not a project search.
void fold(App& app, const WindowRef<Workspace>& ref) {
    (void)ref.update(app, [&](Workspace& ws, Window&, Context<Workspace>& cx) {
        if (auto view = search_view(ws, cx.app()))
            view->update(cx.app(), [](ProjectSearch& v, Context<ProjectSearch>& c) {
                ProjectSearchDriver::fold(v, std::string(FOLDED), c);
            });
    });
}

} // namespace

int main(int argc, char** argv) {
    const Scenario* scenario = nullptr;
    // argc is tested before argv[3] is read. A short command line therefore leaves the scenario
    // null and ends in the usage message, which also covers argv[1] and argv[2] below.
    for (const Scenario& s : SCENARIOS)
        if (argc >= 4 && argv[3] == s.name)
            scenario = &s;
    if (!scenario) {
        std::fprintf(stderr,
                     "usage: views_shot OUT.png OUT.json finder|palette|project-search|trace\n");
        return 2;
    }
    std::string png = argv[1], report = argv[2];
    const fs::path root = shots::fixture_root_beside(png);
    make_fixture(root);
    // Counts as failed until the capture says otherwise, so a window that doesn't open exits with
    // 1.
    int status = 1;
    gui::qt::run(kiv::ui::asset_source(), [&](App& app) {
        // Ends a hung run after 30 seconds with status 3. _Exit skips destructors and exit
        // handlers, which could hang as well.
        qtt::after(30000, [] { std::_Exit(3); });
        shots::install_shot_settings(app);
        (void)kiv::keymap::install(kiv::keymap::UserKeys{}, app);
        auto w = shots::open_workspace(app, root, {900, 560});
        if (!w) {
            app.quit();
            return;
        }
        auto ref = *w;
        // The callback runs after the enclosing lambda has returned, so the window reference and
        // the strings are copied. The status lives in main and can be held by reference.
        qtt::after(50, [&app, ref, png, report, scenario, &status] {
            const Scenario& s = *scenario;
            auto indexed = [&app, ref] {
                bool ready = false;
                (void)ref.update(app, [&](Workspace& ws, Window&, Context<Workspace>&) {
                    ready = ws.project_index().files && ws.project_index().files->size() == 7;
                });
                return ready;
            };
            bool ready = qtt::run_until(indexed, 20000);
            Window* win = ref.get(app);
            if (!win)
                return;
            // Keys go out only once the index is complete, since the finder would otherwise list
            // part of the project.
            ready = ready && qtt::send_keystroke(*win, s.keys).has_value();
            // Gives the view time to open and take the focus before the query is typed into it.
            qtt::process_events(100);
            qtt::type_text(*win, s.query);
            ready = ready && qtt::run_until([&] { return settled(s, app, ref); }, 20000);
            // Folding has to follow settled, because the file's group must be among the results
            // first.
            if (s.name == "project-search")
                fold(app, ref);
            qtt::process_events(200);
            // view_region reads the last scene, so the frame is repainted before the region is
            // taken.
            qtt::repaint_now(*win);
            nlohmann::json j;
            j["ready"] = ready;
            auto region = view_region(s, *win, app, ref);
            if (region)
                j["region"] = shots::rect(*region);
            // The capture comes first in the condition and so runs even when the view was not
            // ready, leaving an image and a report to look at. Status 0 needs the capture,
            // readiness and a region together.
            status = shots::capture(*win, png, j, report) && ready && region ? 0 : 1;
            app.update([](App& a) { a.quit(); });
        });
    });
    return status;
}
