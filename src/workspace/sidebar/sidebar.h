// The window's sidebar: the file tree of the project folder, the sidebar's width and whether it
// shows, and the subscriptions that turn the tree's opens and file operations into window work.
// The tree's own rows and painting live in file_tree/.
#pragma once

#include "workspace/file_tree.h"

#include <gui/window.h>

namespace kiv::workspace {

class Sidebar {
public:
    const gui::Entity<file_tree::FileTree>& tree() const { return tree_; }
    // Installs the window's tree with the subscription to its opens.
    void set_tree(gui::Entity<file_tree::FileTree> tree, gui::Subscription opens);
    // Takes up the tree's file operation requests through `requests`.
    void listen_for_operations(gui::Subscription requests) { operations_ = std::move(requests); }

    float width() const { return width_; }
    void set_width(float width) { width_ = width; }
    // The width a divider drag to window x `x` leaves, within the bounds a drag may reach.
    void drag_to(float x);

    bool visible() const { return visible_; }
    void set_visible(bool visible) { visible_ = visible; }
    void toggle() { visible_ = !visible_; }

private:
    gui::Entity<file_tree::FileTree> tree_;
    gui::Subscription opens_;
    gui::Subscription operations_;
    float width_ = 240;
    bool visible_ = true;
};

} // namespace kiv::workspace
