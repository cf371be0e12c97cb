// The in-window menu bar: which menu is open and the focus it keeps while one is.
#pragma once

#include <gui/element.h>
#include <gui/platform.h>

#include <optional>

namespace kiv::workspace {

// MenuBar holds the open state of the in-window menus.
struct MenuBar {
    // The application's menus, as installed when the window opened.
    std::vector<gui::Menu> menus;
    gui::FocusHandle focus_handle;
    // The open menu, by index into the application's menus.
    std::optional<std::size_t> open_menu;
    // The focus kept while a menu is open.
    std::optional<gui::FocusHandle> kept_focus;

    // Closes the open menu; false when none was open.
    bool close() {
        if (!open_menu)
            return false;
        open_menu.reset();
        kept_focus.reset();
        return true;
    }
};

} // namespace kiv::workspace
