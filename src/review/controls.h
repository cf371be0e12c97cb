// The small interactive pieces of the review diff view: labelled action buttons and the deferred
// dispatch they run through, the options menu, and the staging controls.
#pragma once

#include "config/theme.h"

#include <gui/app.h>
#include <gui/element.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::review::diff_view {

class DiffView;

namespace controls {

// A small labelled button that dispatches `action` like its key binding would.
gui::ElementPtr action_button(std::string id, std::string label, std::string action, bool enabled,
                              const theme::Theme& theme, gui::WeakEntity<DiffView> view);

// After the current event: closes the options menu, focuses the view, then dispatches the named
// action on the window's focus path. Nothing when the window has closed or the name is unknown.
void dispatch(gui::Window& window, gui::WeakEntity<DiffView> view, std::string action);

// One row of the options menu.
struct OptionRow {
    std::string_view label;
    std::string_view action;
    bool checked = false;
    friend bool operator==(const OptionRow&, const OptionRow&) = default;
};
// The option rows for the view's current state, in menu order.
std::vector<OptionRow> options(const DiffView& view);

// One key while the menu has focus; true when it was handled (and so consumed).
bool options_key(DiffView& view, std::string_view key, gui::Window& window,
                 gui::Context<DiffView>& cx);

// The options menu overlay.
gui::ElementPtr options_menu(const DiffView& view, const theme::Theme& theme,
                             gui::WeakEntity<DiffView> view_handle, gui::App& app);

// A staging control of the strip or the commit panel: a press runs `click` on the view when
// enabled, and never reaches the elements below.
gui::ElementPtr
control(std::string id, std::string label, bool enabled, bool selected, const theme::Theme& theme,
        gui::WeakEntity<DiffView> view,
        std::function<void(DiffView&, gui::Window&, gui::Context<DiffView>&)> click);

// The key caption of an action's first binding ("" without one).
std::string key_caption(gui::App& app, std::string_view action);

} // namespace controls

// The staging strip below the header (working tree, index and baseline sources).
gui::ElementPtr staging_strip(const DiffView& view, const theme::Theme& theme,
                              gui::WeakEntity<DiffView> handle);
// The review and commit panels at the bottom of the view.
gui::ElementPtr review_panel(const DiffView& view, const theme::Theme& theme,
                             gui::WeakEntity<DiffView> handle, gui::App& app);
gui::ElementPtr commit_panel(const DiffView& view, const theme::Theme& theme,
                             gui::WeakEntity<DiffView> handle, gui::App& app);
// The file list or symbols side panel.
gui::ElementPtr side_panel(const DiffView& view, std::shared_ptr<const theme::Theme> theme,
                           gui::WeakEntity<DiffView> handle);

// A web address that may be handed to the desktop: http or https, no control characters or
// blanks, not starting with "-".
bool openable_url(std::string_view url);

} // namespace kiv::review::diff_view
