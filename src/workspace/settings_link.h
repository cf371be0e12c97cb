// The settings the workspace window reads and writes (configuration, theme, zoom, revision),
// kept as a global of the UI framework. One value serves every window.
#pragma once

#include "config.h"
#include "theme.h"

#include <gui/app.h>
#include <gui/text.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kiv::workspace {

// WindowSettings is the application-wide settings value the windows draw with.
struct WindowSettings {
    static constexpr std::int32_t min_zoom = -6;
    static constexpr std::int32_t max_zoom = 12;

    Config config;
    // The error of the last configuration load, if any.
    std::optional<std::string> load_error;
    // The theme in force; replaced whole, never changed in place.
    std::shared_ptr<const theme::Theme> theme;
    // Raised by every change that affects drawing.
    std::uint64_t revision = 1;
    // The zoom step shared by every window, min_zoom..max_zoom.
    std::int32_t zoom_level = 0;

    // Defaults: the built-in configuration and the dark built-in theme.
    WindowSettings();
};

// The settings global, installed with defaults on first use.
const WindowSettings& settings(gui::App& app);
// Changes the settings global (installing defaults first when missing).
void modify_settings(gui::App& app, const std::function<void(WindowSettings&)>& f);

// Interface text size: max(ui-font-size, 6) x 1.04^zoom, rounded half away from zero.
float ui_text_size(float ui_font_size, std::int32_t zoom);
// Editor text size: max(font-size, 6) x 1.1^zoom, rounded half away from zero, computed in
// 32-bit floats with the power taken by square-and-multiply.
float editor_text_size(float font_size, std::int32_t zoom);
// The interface font of the configuration.
gui::Font ui_font(const Config& config);
// A theme colour as a UI colour.
gui::Color color(const theme::Hsla& c);

} // namespace kiv::workspace
