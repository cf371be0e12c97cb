// Legibility of text on its background: the contrast ratio of two colours and the least change
// of a text colour that makes it readable.
#pragma once

#include <gui/base.h>

namespace kiv::ui {

// Body text needs this ratio to its background to be read without effort.
inline constexpr float BODY_TEXT_CONTRAST = 4.5f;

// `top` painted over the opaque `below` (alpha blended per channel); opaque.
gui::Color over(gui::Color top, gui::Color below);

// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white), by their
// relative luminance.
float contrast_ratio(gui::Color a, gui::Color b);

// `text` as it should be drawn on the opaque `background`: unchanged when it reaches
// `min_ratio`, else with its lightness moved away from the background's just far enough (hue,
// saturation and alpha kept), so a coloured text keeps its colour. When even black or white
// cannot reach the ratio, the extreme that comes closest.
gui::Color readable_on(gui::Color text, gui::Color background,
                       float min_ratio = BODY_TEXT_CONTRAST);

} // namespace kiv::ui
