// What the tool tabs (worktrees, locations, file history) share: the theme and fonts they draw
// with, and their root element.
#pragma once

#include "config/theme.h"

#include <gui/app.h>
#include <gui/element.h>

#include <memory>
#include <string>
#include <string_view>

namespace kiv::workspace {

// The theme and the interface and editor fonts of the settings (defaults where none are
// installed, as in tests of a view on its own).
struct ToolStyle {
    std::shared_ptr<const theme::Theme> theme;
    float ui_size = 13;
    std::string ui_family;
    float editor_size = 13;
    float editor_line = 18;
    std::string editor_family;
};
ToolStyle tool_style(gui::App& app);

// A column filling the tab in the editor background, with the key context and the focus of
// the view and the interface font.
gui::Div tool_root(std::string_view key_context, const gui::FocusHandle& focus,
                   const ToolStyle& style);

} // namespace kiv::workspace
