// Key hints: a keystroke sequence drawn as a row of small key boxes with modifier icons.
#pragma once

#include "config/theme.h"

#include <gui/element.h>

#include <string_view>

namespace kiv::ui {

// One box per keystroke of `keystrokes`. On macOS the modifiers are icons (shift, ctrl, alt and
// cmd) followed by the key's caption; on Linux the box holds the keystroke's caption
// ("Ctrl+Shift+P").
gui::ElementPtr key_hint(const theme::Theme& theme, std::string_view keystrokes);

} // namespace kiv::ui
