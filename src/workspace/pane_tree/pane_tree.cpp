/*
 * Keeps the pane layout together with the active, previous and zoomed panes and the event
 * subscriptions. A new pane is adopted first and then placed by split; leaving through remove also
 * ends its subscriptions. Changes to the layout move the active pane onto one that is still
 * present.
 */
#include "workspace/pane_tree/pane_tree.h"

#include <algorithm>

namespace kiv::workspace {

using gui::Entity;

// `first` is copied into the root before it is moved; this relies on root_ being declared before
// active_.
PaneTree::PaneTree(Entity<Pane> first) : root_(first), active_(std::move(first)) {}

void PaneTree::adopt(Entity<Pane> pane, gui::Subscription events) {
    for (auto& [held, subs] : subscriptions_)
        if (held.id() == pane.id()) {
            subs.push_back(std::move(events));
            return;
        }
    std::vector<gui::Subscription> subs;
    subs.push_back(std::move(events));
    subscriptions_.emplace_back(std::move(pane), std::move(subs));
}

bool PaneTree::activate(const Entity<Pane>& pane) {
    if (pane.id() == active_.id())
        return false;
    previous_ = active_;
    active_ = pane;
    return true;
}

bool PaneTree::split(const Entity<Pane>& target, const Entity<Pane>& pane, SplitDirection d) {
    if (!root_.split(target, pane, d)) {
        // A pane that found no place must not stay subscribed.
        let_go(pane);
        return false;
    }
    return true;
}

void PaneTree::relayout(split::Member root, const Entity<Pane>& fallback) {
    root_ = std::move(root);
    zoomed_.reset();
    // previous_ is left as it was, so callers check contains() before using it.
    if (!root_.contains(active_))
        active_ = fallback;
}

bool PaneTree::remove(const Entity<Pane>& pane) {
    if (!root_.remove(pane))
        return false;
    let_go(pane);
    // The first pane in tree order takes over; previous_ is not consulted.
    if (pane.id() == active_.id())
        active_ = root_.panes().front();
    if (zoomed_ && zoomed_->id() == pane.id())
        zoomed_.reset();
    return true;
}

void PaneTree::toggle_zoom() {
    if (zoomed_)
        zoomed_.reset();
    else
        zoomed_ = active_;
}

void PaneTree::zoom_follows(const Entity<Pane>& pane) {
    if (zoomed_)
        zoomed_ = pane;
}

void PaneTree::let_go(const Entity<Pane>& pane) {
    std::erase_if(subscriptions_, [&](const auto& e) { return e.first.id() == pane.id(); });
}

} // namespace kiv::workspace
