/*
 * Reads fonts, sizes and the theme from the app's global settings. The font and size accessors
 * share one lookup that falls back on built-in defaults when no settings are installed; the theme
 * goes through the settings' own fallback instead.
 */
#include "markdown/preview/style.h"

#include "settings/settings.h"

namespace kiv::markdown::preview {

using settings::Settings;

gui::Color tc(const theme::Hsla& c, float alpha) {
    return gui::hsla(c.h, c.s, c.l, c.a * alpha);
}

namespace {
Settings defaults() {
    return Settings(Config{}, std::nullopt, true);
}
const Settings& settings_of(gui::App& app) {
    if (const auto* s = app.find_global<Settings>())
        return *s;
    // Built once, on the first call without settings, and kept for good, so the returned reference
    // stays valid.
    static const Settings fallback = defaults();
    return fallback;
}
} // namespace

float preview_text_size(gui::App& app) {
    return settings_of(app).ui_text_size() + 2;
}

float other_text_size(gui::App& app) {
    return settings_of(app).ui_text_size() + 1;
}

float code_text_size(gui::App& app) {
    return settings_of(app).editor_text_size() - 1;
}

gui::Font ui_font(gui::App& app) {
    return settings_of(app).ui_font();
}

gui::Font editor_font(gui::App& app) {
    return settings_of(app).editor_font();
}

std::shared_ptr<const theme::Theme> current_theme(gui::App& app) {
    return Settings::theme_or_default(app);
}

} // namespace kiv::markdown::preview
