/*
 * Keeps one settings value for the whole application and derives text sizes, the interface font
 * and colours from it. Reading and changing both install the defaults first, so either may come
 * first.
 */
#include "workspace/settings_link.h"

#include <cmath>

namespace kiv::workspace {

WindowSettings::WindowSettings() : theme(std::make_shared<const theme::Theme>(theme::one_dark())) {}

const WindowSettings& settings(gui::App& app) {
    if (!app.has_global<WindowSettings>())
        app.set_global(WindowSettings{});
    return app.global<WindowSettings>();
}

void modify_settings(gui::App& app, const std::function<void(WindowSettings&)>& f) {
    if (!app.has_global<WindowSettings>())
        app.set_global(WindowSettings{});
    app.modify_global<WindowSettings>([&](WindowSettings& s, gui::App&) { f(s); });
}

namespace {
// Square-and-multiply: exponent 5 is binary 101, so the result collects b and b^4. Widening to 64
// bits lets the lowest 32-bit exponent be negated without overflow.
float power(float base, std::int32_t exponent) {
    std::uint32_t n = std::uint32_t(exponent < 0 ? -std::int64_t(exponent) : exponent);
    float result = 1, b = base;
    while (n) {
        if (n & 1)
            result *= b;
        b *= b;
        n >>= 1;
    }
    return exponent < 0 ? 1 / result : result;
}
} // namespace

float ui_text_size(float ui_font_size, std::int32_t zoom) {
    return std::round(std::max(ui_font_size, 6.0f) * power(1.04f, zoom));
}

// Size 13 at zoom 2 gives 13 x 1.21 = 15.73, drawn as 16.
float editor_text_size(float font_size, std::int32_t zoom) {
    return std::round(std::max(font_size, 6.0f) * power(1.1f, zoom));
}

gui::Font ui_font(const Config& config) {
    gui::Font f;
    f.family = config.ui_font_family;
    f.fallbacks = {"Helvetica", "sans-serif"};
    return f;
}

gui::Color color(const theme::Hsla& c) {
    return gui::hsla(c.h, c.s, c.l, c.a);
}

} // namespace kiv::workspace
