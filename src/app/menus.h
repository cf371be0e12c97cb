// The application menu bar as data: menus whose items name the program's actions. The UI
// turns it into the native menu bar, with key equivalents taken from the keymap.
#pragma once

#include "ui/key_caption.h"

#include <string>
#include <vector>

namespace kiv {

// One entry of a menu.
struct MenuItem {
    enum class Kind {
        Action,    // choosing it dispatches `action`, a unit action named "namespace::Name"
        Separator, // a dividing line
        Services,  // the desktop's Services menu, where the platform has one
    };

    Kind kind = Kind::Separator;
    std::string label;  // empty for a separator
    std::string action; // only for an action item

    static MenuItem action_item(std::string label, std::string action) {
        return {Kind::Action, std::move(label), std::move(action)};
    }
    static MenuItem separator() { return {}; }
    static MenuItem services() { return {Kind::Services, "Services", {}}; }

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A titled menu of the bar.
struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

// The menus of the bar, in order: Kiv (macOS only), File, Edit, View, Git, Help, with the items
// the desktop of `platform` has. Constant data, cheap to build whenever a fresh copy is needed.
std::vector<Menu> menus(ui::KeyPlatform platform = ui::native_key_platform);

} // namespace kiv
