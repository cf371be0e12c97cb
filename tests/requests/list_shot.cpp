// Shows the request list panel with the recorded listing on the Qt platform, the second row
// selected and the panel focused, then writes the frame as PNG and a JSON report and quits.
#include "assets/fonts.h"
#include "gui/qt/qt_platform.h"
#include "gui/qt/qt_testing.h"
#include "requests/request_list.h"
#include "requests/request_list_driver.h"
#include "settings/settings.h"
#include "ui/views/icons.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace gui;
using kiv::requests::panel::Listing;
using kiv::requests::panel::PullRequestList;
using kiv::test::RequestListDriver;
namespace qtt = gui::qt::testing;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: list_shot OUT.png OUT.json LISTING.json\n");
        return 2;
    }
    std::string png = argv[1], report = argv[2];
    std::ifstream in(argv[3]);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = kiv::requests::gh::parse_json(text.str());
    auto rows =
        parsed ? kiv::requests::gh::read_pr_summaries(*parsed)
               : kiv::Result<std::vector<kiv::requests::gh::PrSummary>>(kiv::fail(parsed.error()));
    if (!rows) {
        std::fprintf(stderr, "listing: %s\n", rows.error().message().c_str());
        return 2;
    }
    int status = 1;
    gui::qt::run(kiv::ui::asset_source(), [&](App& app) {
        qtt::after(30000, [] { std::_Exit(3); });
        (void)kiv::fonts::register_diagram_fonts(app);
        kiv::Config config;
        config.ui_font_family = kiv::fonts::DIAGRAM_FAMILY;
        // A picture in another theme, to look at by hand; the reference is drawn in the default.
        if (const char* theme = std::getenv("KIV_SHOT_THEME"))
            config.theme = theme;
        app.set_global(kiv::settings::Settings(config, std::nullopt, true));
        WindowOptions o;
        o.size = {900, 300};
        o.title = "Kiv";
        std::optional<Entity<PullRequestList>> panel;
        // No repository: the panel runs nothing, and the recorded listing is applied to it.
        auto w = app.open_window<PullRequestList>(o, [&](Window&, App& a) {
            panel = PullRequestList::make(a, std::nullopt, false, true);
            return *panel;
        });
        if (!w) {
            app.quit();
            return;
        }
        panel->update(app, [&](PullRequestList& list, Context<PullRequestList>& cx) {
            Listing listing;
            listing.display_name = "owner/app";
            listing.rows = std::move(*rows);
            RequestListDriver::error(list).reset();
            list.apply(std::move(listing), RequestListDriver::generation(list), cx);
            list.select(1, cx);
        });
        auto ref = *w;
        qtt::after(50, [&app, ref, panel, png, report, &status] {
            Window* win = ref.get(app);
            if (!win)
                return;
            panel->read(app).focus_handle().focus(*win);
            qtt::process_events(200);
            qtt::repaint_now(*win);
            auto r = gui::qt::capture_png(*win, png);
            nlohmann::json j;
            j["capture"] = r ? "ok" : r.error().message;
            j["scale"] = win->scale_factor();
            j["texts"] = win->last_scene().texts();
            const Size size = win->content_size();
            j["region"] = {0, 0, size.width, size.height};
            std::ofstream(report) << j.dump(2);
            status = r ? 0 : 1;
            app.update([](App& a) { a.quit(); });
        });
    });
    return status;
}
