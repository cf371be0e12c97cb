// The window's pane tree: the layout of its panes (splits, fixed layouts), the active pane and
// the one active before it, the zoomed pane, and the subscription to each pane's events.
// Views and services reach panes only through this interface.
#pragma once

#include "workspace/panes/pane.h"
#include "workspace/panes/split.h"

#include <gui/window.h>

#include <optional>
#include <utility>
#include <vector>

namespace kiv::workspace {

class PaneTree {
public:
    // The tree of one pane, active.
    explicit PaneTree(gui::Entity<Pane> first);

    const split::Member& root() const { return root_; }
    // Every pane in tree order (depth first, members in order).
    std::vector<gui::Entity<Pane>> panes() const { return root_.panes(); }
    bool contains(const gui::Entity<Pane>& pane) const { return root_.contains(pane); }
    const gui::Entity<Pane>& active() const { return active_; }
    // The pane active before the current one (it may have left the tree since).
    const std::optional<gui::Entity<Pane>>& previous() const { return previous_; }
    const std::optional<gui::Entity<Pane>>& zoomed() const { return zoomed_; }
    // How many panes the window listens to, in the tree or not yet placed.
    std::size_t subscribed() const { return subscriptions_.size(); }

    // Listens to `pane` through `events` for as long as it belongs to the window; a second
    // subscription for the same pane joins the first.
    void adopt(gui::Entity<Pane> pane, gui::Subscription events);
    // Makes `pane` active, remembering the one before; false when it already was.
    bool activate(const gui::Entity<Pane>& pane);
    // Places `pane` (adopted already) beside `target`; when the target is absent the pane is
    // let go and false returned.
    bool split(const gui::Entity<Pane>& target, const gui::Entity<Pane>& pane, SplitDirection d);
    // Stops listening to a pane that leaves the window.
    void let_go(const gui::Entity<Pane>& pane);
    // Replaces the layout with `root`, holding `fallback`, the active pane when the old one is
    // not in it; ends the zoom.
    void relayout(split::Member root, const gui::Entity<Pane>& fallback);
    // Takes `pane` out of the tree; the active and zoomed panes move off it. False when the
    // pane is the last one or not in the tree.
    bool remove(const gui::Entity<Pane>& pane);
    // Moves divider `index` of axis `axis_id` to the pointer; true when the axis exists.
    bool resize(std::uint64_t axis_id, std::size_t index, gui::Point pointer) {
        return root_.resize(axis_id, index, pointer);
    }
    // Zooms the active pane, or ends the zoom.
    void toggle_zoom();
    // A zoom stays on while its view moves to `pane`.
    void zoom_follows(const gui::Entity<Pane>& pane);

private:
    split::Member root_;
    gui::Entity<Pane> active_;
    std::optional<gui::Entity<Pane>> previous_;
    std::optional<gui::Entity<Pane>> zoomed_;
    std::vector<std::pair<gui::Entity<Pane>, std::vector<gui::Subscription>>> subscriptions_;
};

} // namespace kiv::workspace
