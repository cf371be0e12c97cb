// The theme picker: the built-in, embedded and user themes, previewed as the selection moves,
// kept and recorded in config.toml on confirm, and the starting theme brought back otherwise.
#pragma once

#include "config/config.h"
#include "config/theme.h"
#include "workspace/pickers/picker.h"

#include <string_view>
#include <vector>

namespace kiv::workspace {

// One row per theme, in the list's order; the rows named like `current` get its accent colour.
std::vector<PickerItem> theme_rows(const std::vector<theme::ThemeEntry>& themes,
                                   const theme::Theme& current);

// Records a confirmed theme in the configuration record by the rule the file follows: with both
// light-theme and dark-theme set, the one of the theme's appearance; otherwise theme.
void record_theme(Config& config, std::string_view name, Appearance appearance);

} // namespace kiv::workspace
