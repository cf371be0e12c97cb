// The keymap view: a read-only tab listing every key binding in force, defaults and the user's
// own, with the keys drawn as key caps, the context and the action.
#pragma once

#include "config/keymap.h"

#include <gui/app.h>
#include <gui/element.h>

#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace::keymap_view {

// The rows sorted by context, then action, byte by byte; rows that tie keep their order.
std::vector<keymap::ListingRow> sorted_rows(std::vector<keymap::ListingRow> rows);

// The header line: the row count and the configuration file the bindings are overridden in.
std::string header_text(std::size_t count, std::string_view config_file);

// The configuration file as the header names it: the real one, with the home folder as "~".
std::string config_file_caption();

class KeymapView {
public:
    std::vector<keymap::ListingRow> rows;
    gui::FocusHandle focus_handle;
    std::string config_file;

    // The bindings of the settings in force (defaults then the user's), sorted.
    static KeymapView create(gui::Context<KeymapView>& cx);

    gui::ElementPtr render(gui::Window& window, gui::Context<KeymapView>& cx);
};

} // namespace kiv::workspace::keymap_view
