#include "workspace/sidebar/sidebar.h"

#include <algorithm>

namespace kiv::workspace {

namespace {
// The narrowest and widest a drag makes the sidebar.
constexpr float MIN_DRAG_WIDTH = 140.0f;
constexpr float MAX_DRAG_WIDTH = 600.0f;
} // namespace

void Sidebar::set_tree(gui::Entity<file_tree::FileTree> tree, gui::Subscription opens) {
    tree_ = std::move(tree);
    opens_ = std::move(opens);
}

void Sidebar::drag_to(float x) {
    width_ = std::min(MAX_DRAG_WIDTH, std::max(MIN_DRAG_WIDTH, x));
}

} // namespace kiv::workspace
