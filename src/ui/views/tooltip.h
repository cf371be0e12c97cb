// The tooltip every hoverable control shows (a label and its action's key binding) and the
// placeholder of a pane without tabs.
#pragma once

#include "config/theme.h"

#include <gui/element.h>

#include <functional>
#include <optional>
#include <string>

namespace kiv::ui {

// Tooltip is the view shown while the pointer rests on a control.
struct Tooltip {
    gui::SharedText label;
    // The keystrokes of the control's action, when it has an action with a binding.
    std::optional<std::string> keys;

    gui::ElementPtr render(gui::Window& window, gui::Context<Tooltip>& cx);
};

// What the framework calls each time it shows a tooltip.
using TooltipBuilder = std::function<gui::AnyView(gui::Window&, gui::App&)>;

// A builder of tooltips showing `label` and, for an action name, the keys bound to it now:
// the binding is looked up at every showing, so a rebinding shows at once.
TooltipBuilder tooltip(gui::SharedText label, std::optional<std::string> action = std::nullopt);

// The content of a pane with no tabs: "No file open" and the keys that go on from there.
gui::ElementPtr empty_pane(const theme::Theme& theme);

} // namespace kiv::ui
