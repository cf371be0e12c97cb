// The application-wide settings: the loaded configuration, the resolved theme, the zoom and
// a revision that every change affecting drawing bumps. Installed as a global of the UI
// framework at start-up and read by every view.
#pragma once

#include "config/config.h"
#include "config/theme.h"
#include "requests/records/forge.h"

#include <gui/text.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace gui {
class App;
}

namespace kiv::settings {

// The toast a settings reload shows, and whether it reports an error.
struct ReloadToast {
    std::string text;
    bool error = false;
    friend bool operator==(const ReloadToast&, const ReloadToast&) = default;
};

// Settings is the one settings object of the application; main-thread only.
class Settings {
public:
    // The zoom range of the window zoom actions.
    static constexpr std::int32_t min_zoom = -6;
    static constexpr std::int32_t max_zoom = 12;

    // The configuration of the last load, defaults filled in.
    Config config;
    // The error of the last load (or the joined key-binding problems), kept for display.
    std::optional<std::string> load_error;
    // Why the configured theme could not be used, when it could not; the fallback is in force.
    std::optional<std::string> theme_error;
    // The theme in force; holders keep their handle valid across changes.
    std::shared_ptr<const theme::Theme> theme;
    // Grows at every set_config, theme replacement and zoom change; caches of fonts, sizes or
    // colours compare it with the value they were built for.
    std::uint64_t revision = 1;
    // The window zoom, within min_zoom..max_zoom; kept by set_config.
    std::int32_t zoom_steps = 0;

    // Takes the configuration and its load error; resolves the theme for the appearance.
    Settings(Config config, std::optional<std::string> load_error, bool dark);

    // Replaces configuration, error text and theme after a reload; zoom_steps stays.
    void set_config(Config config, std::optional<std::string> load_error, bool dark);

    // The configured theme for the appearance, or the built-in one-dark palette (with a
    // warning logged) when it cannot be loaded. Never fails.
    static theme::Theme resolve_theme(const Config& config, bool dark);

    // The theme resolution with the reason a configured theme failed, if it did.
    static theme::ThemeResolution resolve(const Config& config, bool dark);

    // Puts another theme in force (theme toggle, theme picker); the configuration stays.
    void replace_theme(std::shared_ptr<const theme::Theme> replacement);

    // Zooms by `delta` steps, clamped to the zoom range; the revision grows even at a bound.
    void zoom_by(std::int32_t delta);
    // Back to zoom 0.
    void reset_zoom();

    // What a reload should report: the load error and the theme failure, or none when all
    // went well.
    std::optional<std::string> error_text() const;
    // "Config reloaded" after a clean reload, else the error toast "Config error: " + error_text.
    ReloadToast reload_toast() const;

    // The editor font: the configured family, then DejaVu Sans Mono (installed with the program
    // on Debian), monospace.
    gui::Font editor_font() const;
    // The interface font: the configured family, then Helvetica, sans-serif.
    gui::Font ui_font() const;
    // The forge tools as configured.
    requests::forge::Clis forge() const;

    // Editor text size in pixels: max(font-size, 6) x 1.1^zoom, rounded.
    float editor_text_size() const;
    // Editor line height in pixels: max(line-height, 1) x editor text size, rounded.
    float editor_line_height() const;
    // Interface text size in pixels: max(ui-font-size, 6) x 1.04^zoom, rounded.
    float ui_text_size() const;

    // The global (installed at start-up, before any window).
    static const Settings& get(const gui::App& app);
    // A new handle to the theme in force.
    static std::shared_ptr<const theme::Theme> current_theme(const gui::App& app);
    // The theme in force, or the built-in dark one where no settings are installed (views shown
    // in tests on their own).
    static std::shared_ptr<const theme::Theme> theme_or_default(gui::App& app);
};

// The sizes derived from the configured numbers and the zoom steps, in 32-bit floats.
float editor_text_size(float font_size, std::int32_t zoom_steps);
float editor_line_height(float line_height, float editor_text_size);
float ui_text_size(float ui_font_size, std::int32_t zoom_steps);

} // namespace kiv::settings
