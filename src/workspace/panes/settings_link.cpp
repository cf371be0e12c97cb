/*
 * Both accessors check that the settings global exists before touching it, so neither reads nor
 * modifies a missing one; settings hands out a const reference, so changes go through
 * modify_settings.
 */
#include "workspace/panes/settings_link.h"

#include "ui/views/theme_colors.h"

namespace kiv::workspace {

namespace {
void ensure(gui::App& app) {
    if (!app.has_global<Settings>())
        app.set_global(Settings(Config{}, std::nullopt, true));
}
} // namespace

const Settings& settings(gui::App& app) {
    ensure(app);
    return app.global<Settings>();
}

void modify_settings(gui::App& app, const std::function<void(Settings&)>& f) {
    ensure(app);
    app.modify_global<Settings>([&](Settings& s, gui::App&) { f(s); });
}

gui::Color color(const theme::Hsla& c) {
    return ui::to_color(c);
}

} // namespace kiv::workspace
