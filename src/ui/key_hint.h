// Key hints: a keystroke sequence drawn as a row of small key boxes with modifier icons.
#pragma once

#include "config/theme.h"

#include <gui/element.h>

#include <string_view>

namespace kiv::ui {

// One box per keystroke of `keystrokes`: the modifiers of the keys really pressed on this
// platform (shift, ctrl, alt and cmd as icons), then the key's caption.
gui::ElementPtr key_hint(const theme::Theme& theme, std::string_view keystrokes);

} // namespace kiv::ui
