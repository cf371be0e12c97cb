// Diagram colours and typeface for the current theme: roles become colours only when painting.
#pragma once

#include "config/theme.h"
#include "markdown/diagram/color_role.h"

#include <gui/base.h>
#include <gui/text.h>

namespace kiv::markdown::diagram::style {

// The canvas colour behind a diagram.
gui::Color background(const theme::Theme& theme);

// The diagram typeface: Figtree, semi-bold (600) when `bold`, else medium (500).
gui::Font font(bool bold);

// The colour of a role in the theme's appearance (Surface is the painter's and maps to none).
gui::Color color(const theme::Theme& theme, layout::ColorRole role);

} // namespace kiv::markdown::diagram::style
