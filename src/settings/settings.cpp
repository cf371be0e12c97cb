/*
 * Turns a loaded configuration into what the interface draws with: a resolved theme, fonts and
 * whole-number text sizes. Construction and set_config resolve the theme through resolve, which
 * still yields a theme to use when the configured one fails, and keep the failure for error_text
 * and reload_toast. The zoom is held as a step count apart from the config, so a reload leaves it
 * alone, and sizes are computed from both on request. Changes made through the setters raise the
 * revision.
 */
#include "settings/settings.h"

#include "assets/assets.h"
#include "sys/log.h"

#include <gui/app.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace kiv::settings {

namespace {

// x^n in 32-bit floats, by squaring, so every size follows one rounding path.
float powi(float x, std::int32_t n) {
    // Widening before the negation matters for the lowest int32 value, whose positive counterpart
    // does not fit in 32 bits.
    const bool negative = n < 0;
    std::uint32_t e = negative ? std::uint32_t(-std::int64_t(n)) : std::uint32_t(n);
    float result = 1.0f;
    while (e) {
        // Each set bit of the exponent multiplies in the current square: for n = 5 (binary 101)
        // the result takes x, skips x^2, then takes x^4.
        if (e & 1u)
            result *= x;
        x *= x;
        e >>= 1;
    }
    return negative ? 1.0f / result : result;
}

// fmaxf treats NaN as missing, so a NaN setting counts as the lower bound.
float at_least(float value, float bound) {
    return std::fmax(value, bound);
}

std::optional<std::filesystem::path> themes_dir() {
    auto dir = Config::dir();
    if (!dir)
        return std::nullopt;
    return *dir / "themes";
}

// Returns a reference into `config`, so the config must outlive its use. With only dark-theme set,
// `theme` is used in both modes.
const std::string& configured_theme_name(const Config& config, bool dark) {
    // One of light-theme and dark-theme on its own has no effect.
    if (config.light_theme && config.dark_theme)
        return dark ? *config.dark_theme : *config.light_theme;
    return config.theme;
}

} // namespace

// Size 14 at two steps gives 14 * 1.21 = 16.94, so 17. Sizes below 6 are raised to 6 before
// zooming, so zooming out can still go under 6.
float editor_text_size(float font_size, std::int32_t zoom_steps) {
    return std::round(at_least(font_size, 6.0f) * powi(1.1f, zoom_steps));
}

// Takes the size after zoom and rounding: 1.5 * 17 = 25.5 becomes 26, as halves round away from
// zero.
float editor_line_height(float line_height, float editor_text_size) {
    return std::round(at_least(line_height, 1.0f) * editor_text_size);
}

float ui_text_size(float ui_font_size, std::int32_t zoom_steps) {
    return std::round(at_least(ui_font_size, 6.0f) * powi(1.04f, zoom_steps));
}

// A failed load arrives as an error alongside a fallback theme, so callers use the theme without
// checking the error first.
theme::ThemeResolution Settings::resolve(const Config& config, bool dark) {
    const std::string& name = configured_theme_name(config, dark);
    auto resolution = theme::load_or_fallback(name, themes_dir(), Assets{});
    if (resolution.error)
        sys::logger("kiv::settings")
            ->warn("{}; falling back to one-dark", resolution.error->alternate());
    return resolution;
}

theme::Theme Settings::resolve_theme(const Config& config, bool dark) {
    return *resolve(config, dark).theme;
}

namespace {

std::optional<std::string> theme_problem(const theme::ThemeResolution& resolution) {
    if (!resolution.error)
        return std::nullopt;
    return fmt::format("{}; falling back to one-dark", resolution.error->alternate());
}

} // namespace

Settings::Settings(Config config_, std::optional<std::string> load_error_, bool dark)
    : config(std::move(config_)), load_error(std::move(load_error_)) {
    // Reads the member, since the parameter `config_` has already been moved from.
    auto resolution = resolve(config, dark);
    theme = std::move(resolution.theme);
    theme_error = theme_problem(resolution);
}

void Settings::set_config(Config config_, std::optional<std::string> load_error_, bool dark) {
    // Must come before the move below, which empties `config_`.
    auto resolution = resolve(config_, dark);
    config = std::move(config_);
    load_error = std::move(load_error_);
    theme = std::move(resolution.theme);
    theme_error = theme_problem(resolution);
    ++revision;
}

void Settings::replace_theme(std::shared_ptr<const theme::Theme> replacement) {
    theme = std::move(replacement);
    // The configured theme is no longer the one in force, and neither is its failure.
    theme_error.reset();
    ++revision;
}

void Settings::zoom_by(std::int32_t delta) {
    // The sum is taken in 64 bits so that a large delta is clamped instead of overflowing. The
    // revision rises even when the zoom was already at its limit.
    const std::int64_t next = std::int64_t(zoom_steps) + delta;
    zoom_steps = std::int32_t(std::clamp<std::int64_t>(next, min_zoom, max_zoom));
    ++revision;
}

void Settings::reset_zoom() {
    zoom_steps = 0;
    ++revision;
}

std::optional<std::string> Settings::error_text() const {
    if (load_error && theme_error)
        return *load_error + "; " + *theme_error;
    if (load_error)
        return load_error;
    return theme_error;
}

ReloadToast Settings::reload_toast() const {
    if (auto error = error_text())
        return {"Config error: " + *error, true};
    return {"Config reloaded", false};
}

gui::Font Settings::editor_font() const {
    gui::Font font;
    font.family = config.font_family;
    font.fallbacks = {"DejaVu Sans Mono", "monospace"};
    font.weight = 400;
    return font;
}

gui::Font Settings::ui_font() const {
    gui::Font font;
    font.family = config.ui_font_family;
    font.fallbacks = {"Helvetica", "sans-serif"};
    font.weight = 400;
    return font;
}

requests::forge::Clis Settings::forge() const {
    requests::forge::Clis clis;
    clis.gh.path = config.gh_path;
    clis.glab.path = config.glab_path;
    // Without a configured host, `kind` keeps its default.
    if (config.code_host)
        clis.kind = requests::forge::Kind::from_setting(*config.code_host);
    return clis;
}

float Settings::editor_text_size() const {
    return settings::editor_text_size(config.font_size, zoom_steps);
}

float Settings::editor_line_height() const {
    return settings::editor_line_height(config.line_height, editor_text_size());
}

float Settings::ui_text_size() const {
    return settings::ui_text_size(config.ui_font_size, zoom_steps);
}

const Settings& Settings::get(const gui::App& app) {
    return app.global<Settings>();
}

std::shared_ptr<const theme::Theme> Settings::current_theme(const gui::App& app) {
    return get(app).theme;
}

std::shared_ptr<const theme::Theme> Settings::theme_or_default(gui::App& app) {
    // Covers both a missing Settings global and one without a theme; the static fallback is built
    // once and shared by later calls.
    if (const auto* s = app.find_global<Settings>(); s && s->theme)
        return s->theme;
    static const auto fallback = std::make_shared<const theme::Theme>(theme::one_dark());
    return fallback;
}

} // namespace kiv::settings
