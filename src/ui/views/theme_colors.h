// Theme colours as the UI framework's colours.
#pragma once

#include "config/theme.h"

#include <gui/base.h>

namespace kiv::ui {

// The same HSLA colour for drawing.
inline gui::Color to_color(const theme::Hsla& c) {
    return gui::hsla(c.h, c.s, c.l, c.a);
}

} // namespace kiv::ui
