// The Qt 6 platform: real windows, painting, text shaping, input, clipboard, menus, prompts.
#pragma once

#include "gui/gui.h"

namespace gui::qt {

// Settings of the Qt platform.
struct QtOptions {
    std::string app_id;   // the desktop file name (window class), "kiv" when empty
    std::string app_name; // the application name
};

// Starts the desktop's font configuration loading on a thread of its own, so that it runs
// while the program does its own start-up; the first platform waits for it before it needs
// fonts. Optional; call once, as early as possible.
void prepare();
// A Qt platform; the first one creates the process's QApplication.
std::unique_ptr<Platform> make_platform(QtOptions options = {});
// Gives the platform the app's assets (SVG sprites are loaded from them).
void set_assets(Platform& platform, Assets assets);
// Runs an app on a new Qt platform with `assets`; returns the exit code.
int run(Assets assets, std::function<void(App&)> on_launched, QtOptions options = {});
// Renders the window's last presented frame at its scale factor into a PNG file.
Result<void> capture_png(Window& window, const std::string& path);

} // namespace gui::qt
