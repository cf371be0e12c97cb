/*
 * Builds picker rows from the theme list and writes a chosen theme's name into the in-memory
 * configuration; nothing here saves the file or applies a theme.
 */
#include "workspace/pickers/theme_picker.h"

#include "assets/assets.h"
#include "ui/views/theme_colors.h"
#include "workspace/panes/settings_link.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kiv::workspace {

using namespace gui;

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
        // Rows are not grouped here, so the sections alternate if the list mixes appearances.
        row.section = dark ? "Dark" : "Light";
        // Compared by name, not id: entries sharing the name are all tinted.
        if (entry.name == current.name)
            row.icon_color = ui::to_color(current.text_accent);
        rows.push_back(std::move(row));
    }
    return rows;
}

void record_theme(Config& config, std::string_view name, Appearance appearance) {
    // With only light_theme set, a dark theme goes to theme and light_theme stays.
    if (config.light_theme && config.dark_theme)
        (appearance == Appearance::Dark ? config.dark_theme : config.light_theme) =
            std::string(name);
    else
        config.theme = std::string(name);
}

} // namespace kiv::workspace
