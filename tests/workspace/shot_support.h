// What the offscreen screenshot programs share: fixture files, settings that draw text in the
// embedded face, a workspace window over a fixture folder, and the frame and report written out.
#pragma once

#include "assets/fonts.h"
#include "gui/qt/qt_platform.h"
#include "gui/qt/qt_testing.h"
#include "workspace/workspace.h"
#include "workspace/panes/settings_link.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kiv::workspace::shots {

inline void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline nlohmann::json rect(const gui::Rect& r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

// Keeps the shot's recovery store beside its output `png`, never the user's; the fixture folder
// to make goes there too.
inline std::filesystem::path fixture_root_beside(const std::string& png) {
    const std::filesystem::path out_dir = std::filesystem::path(png).parent_path();
    ::setenv("KIV_RECOVERY_DIR", (out_dir / "recovery").c_str(), 1);
    return out_dir / "demo";
}

// Pixels are compared with a reference: the interface and editor text use the embedded face, so
// that no installed font changes the frame, and a caret does not blink out at capture time.
inline void install_shot_settings(gui::App& app) {
    (void)kiv::fonts::register_diagram_fonts(app);
    kiv::Config config;
    config.ui_font_family = kiv::fonts::DIAGRAM_FAMILY;
    config.font_family = kiv::fonts::DIAGRAM_FAMILY;
    config.cursor_blink = false;
    // A picture in another theme, to look at by hand; references are drawn in the default.
    if (const char* theme = std::getenv("KIV_SHOT_THEME"))
        config.theme = theme;
    app.set_global(kiv::settings::Settings(config, std::nullopt, true));
}

// Opens a workspace window of `size` over `root`; none (and a message) when it fails.
inline std::optional<gui::WindowRef<Workspace>>
open_workspace(gui::App& app, const std::filesystem::path& root, gui::Size size) {
    gui::WindowOptions o;
    o.size = size;
    o.title = "Kiv";
    auto w = app.open_window<Workspace>(o, [&](gui::Window& win, gui::App& a) {
        return a.make<Workspace>(
            [&](gui::Context<Workspace>& cx) { return Workspace::create(root, win, cx); });
    });
    if (!w) {
        std::fprintf(stderr, "open_window: %s\n", w.error().message.c_str());
        return std::nullopt;
    }
    return *w;
}

// Draws the window now, writes its frame to `png` and `report` (with "capture", "scale" and the
// frame's "texts" added) to `report_path`; true when the frame was written.
inline bool capture(gui::Window& win, const std::string& png, nlohmann::json& report,
                    const std::string& report_path) {
    gui::qt::testing::repaint_now(win);
    auto r = gui::qt::capture_png(win, png);
    report["capture"] = r ? "ok" : r.error().message;
    report["scale"] = win.scale_factor();
    report["texts"] = win.last_scene().texts();
    std::ofstream(report_path) << report.dump(2);
    return bool(r);
}

} // namespace kiv::workspace::shots
