/*
 * Lets the user try themes in a picker and keep one. Moving the selection puts a theme in force
 * without recording it; confirming also records it in the configuration and writes it to disk. The
 * theme in force at opening is copied first, and a flag shared by the callbacks decides whether
 * that copy returns when the picker reports an event. Rows and theme ids are built from the same
 * list, so a row's index finds its id.
 */
#include "workspace/theme_picker.h"

#include "assets/assets.h"
#include "ui/views/theme_colors.h"
#include "workspace/mod.h"
#include "workspace/settings_link.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kiv::workspace {

using namespace gui;

namespace {

// Without a configuration folder there is no themes folder either, and the callers pass that
// absence on to the theme loader. Whether the folder exists is not checked here.
std::optional<std::filesystem::path> themes_directory() {
    auto dir = Config::dir();
    if (!dir)
        return std::nullopt;
    return *dir / "themes";
}

// The configuration's word for a theme's appearance: dark unless the theme says light.
Appearance config_appearance(theme::Appearance a) {
    return a == theme::Appearance::Light ? Appearance::Light : Appearance::Dark;
}

// Used for previews and for restoring: it leaves the recorded theme choice alone. All windows are
// refreshed because they draw with the same settings global.
void put_theme_in_force(App& app, std::shared_ptr<const theme::Theme> theme) {
    modify_settings(app, [&](Settings& s) { s.replace_theme(std::move(theme)); });
    app.refresh_all_windows();
}

} // namespace

// Keeps the order of `themes`, one row per entry, which the picker's callbacks rely on. The
// current theme is recognised by name, not by id, and gets its own accent colour on the icon.
std::vector<PickerItem> theme_rows(const std::vector<theme::ThemeEntry>& themes,
                                   const theme::Theme& current) {
    std::vector<PickerItem> rows;
    rows.reserve(themes.size());
    for (const auto& entry : themes) {
        const bool dark = entry.appearance == theme::Appearance::Dark;
        PickerItem row;
        row.label = entry.name;
        row.detail = entry.id;
        row.icon = dark ? "moon" : "sun";
        row.section = dark ? "Dark" : "Light";
        if (entry.name == current.name)
            row.icon_color = ui::to_color(current.text_accent);
        rows.push_back(std::move(row));
    }
    return rows;
}

// With both a light and a dark theme configured, the choice replaces the one of its appearance:
// picking a dark theme leaves the light one as it was. If either is missing, the single `theme`
// entry is set instead.
void record_theme(Config& config, std::string_view name, Appearance appearance) {
    if (config.light_theme && config.dark_theme)
        (appearance == Appearance::Dark ? config.dark_theme : config.light_theme) =
            std::string(name);
    else
        config.theme = std::string(name);
}

void Workspace::toggle_theme_picker(Window& window, Context<Workspace>& cx) {
    // An open modal of any kind is dismissed, not replaced, so the same action closes the picker
    // again.
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    App& app = cx.app();
    const auto dir = themes_directory();
    const auto themes = theme::Theme::available(dir, Assets{});
    // Previews replace the theme in the settings, so the starting one is kept as a separate copy.
    const auto starting = std::make_shared<const theme::Theme>(*settings(app).theme);
    auto names = std::make_shared<std::vector<std::string>>();
    for (const auto& entry : themes)
        names->push_back(entry.id);
    auto confirmed = std::make_shared<bool>(false);

    WeakEntity<Workspace> me = cx.weak();
    auto picker = Picker::make(
        app, window, "Theme", theme_rows(themes, *starting),
        [names, dir, confirmed, me](std::size_t i, bool, const std::string&, Window&, App& a) {
            if (i >= names->size())
                return;
            auto loaded = theme::Theme::load((*names)[i], dir, Assets{});
            // Not applied nor saved: the starting theme comes back when the picker closes.
            if (!loaded)
                return;
            *confirmed = true;
            // The id is what gets recorded and saved; the display name appears in the toast.
            // Appearance and display name are taken now, before `loaded` is moved from below.
            const std::string& name = (*names)[i];
            const Appearance appearance = config_appearance(loaded->appearance);
            const std::string display = loaded->name;
            modify_settings(a, [&](Settings& s) {
                record_theme(s.config, name, appearance);
                s.replace_theme(std::make_shared<const theme::Theme>(std::move(*loaded)));
            });
            // Saving comes after the theme is in force, so a failed write changes the toast but
            // does not undo the choice for this session.
            Status saved = Config::write_theme(name, appearance);
            (void)me.update(a, [&](Workspace& ws, Context<Workspace>& c) {
                if (saved)
                    ws.toast(fmt::format("Theme: {}", display), false, c);
                else
                    ws.toast(fmt::format("Theme applied, but saving it failed: {}",
                                         saved.error().alternate()),
                             true, c);
            });
            a.refresh_all_windows();
        });
    picker.update(app, [&](Picker& p, Context<Picker>&) {
        p.with_select_change([names, dir](std::size_t i, App& a) {
            if (i >= names->size())
                return;
            // A theme that cannot be loaded leaves the last preview in force.
            if (auto loaded = theme::Theme::load((*names)[i], dir, Assets{}))
                put_theme_in_force(a, std::make_shared<const theme::Theme>(std::move(*loaded)));
        });
    });
    // Reacts to any event of the picker, so the confirming callback has to set the flag before the
    // event arrives; otherwise the starting theme would replace the one just chosen.
    auto restore = cx.template subscribe<PickerEvent>(
        picker, [starting, confirmed](Workspace&, const Entity<Picker>&, const PickerEvent&,
                                      Context<Workspace>& c) {
            if (!*confirmed)
                put_theme_in_force(c.app(), std::make_shared<const theme::Theme>(*starting));
        });
    // The restoring subscription lives as long as the picker.
    picker.update(app, [&](Picker& p, Context<Picker>&) { p.hold(std::move(restore)); });
    show_picker(picker, window, cx);
}

} // namespace kiv::workspace
