// How the workspace window reaches the application's settings global.
#pragma once

#include "settings/settings.h"

#include <gui/app.h>

#include <functional>

namespace kiv::workspace {

using kiv::settings::Settings;

// The settings global; a window opened before start-up installed one gets the defaults.
const Settings& settings(gui::App& app);
// Changes the settings global (installing the defaults first when missing).
void modify_settings(gui::App& app, const std::function<void(Settings&)>& f);
// A theme colour as a UI colour.
gui::Color color(const theme::Hsla& c);

} // namespace kiv::workspace
