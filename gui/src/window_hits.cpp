/*
 * Collects the hitboxes of the frame being built and works out which ones the pointer is over.
 * Boxes are added during prepaint, so a higher index lies on top, and setters then attach cursor,
 * tooltip, group, drag and drop data through the returned handle. compute_hit_path turns a frame
 * and a point into the boxes hit, innermost first. update_hover applies it to the presented frame
 * and stores the keys and groups found, which later hover and drag queries read.
 */
#include "window_frame.h"

namespace gui {

// ---- hitboxes ----

bool Hitbox::is_hovered(const Window& w) const {
    return w.hitbox_hovered(*this);
}

Hitbox Window::add_hitbox(Rect r, uint64_t key) {
    Frame::HitboxRec h;
    // Clipping here means the part of an element that is cut out of view can't be hit.
    h.bounds = r.intersect(current_clip());
    h.parent = hitbox_parents_.empty() ? UINT32_MAX : hitbox_parents_.back();
    h.key = key;
    h.owner = hitbox_owner_;
    h.origin = hitbox_origin(frame_, uint32_t(next_frame_->hitboxes.size()));
    next_frame_->hitboxes.push_back(std::move(h));
    return Hitbox{uint32_t(next_frame_->hitboxes.size() - 1), frame_};
}

// Each element gets a fresh owner number that its hitboxes carry. If the outer element is 1 and
// its child takes 2, the guard puts 1 back afterwards, even on an exception, so boxes the outer
// one adds later still count as its own.
void Window::prepaint_element(Element& e, Rect bounds, App& app) {
    uint32_t outer = hitbox_owner_;
    hitbox_owner_ = ++hitbox_owners_;
    struct Pop {
        Window& w;
        uint32_t outer;
        ~Pop() { w.hitbox_owner_ = outer; }
    } pop{*this, outer};
    e.prepaint(bounds, *this, app);
}

void Window::set_cursor(CursorStyle c, const Hitbox& h) {
    // A handle is valid only in the frame that made it, as its index could name another box in a
    // later one. Between frames next_frame_ is null and the call does nothing. The setters below
    // use the same test.
    if (next_frame_ && h.frame == frame_ && h.index < next_frame_->hitboxes.size())
        next_frame_->hitboxes[h.index].cursor = c;
}

void Window::set_tooltip(const Hitbox& h, std::function<AnyView(Window&, App&)> f) {
    if (next_frame_ && h.frame == frame_ && h.index < next_frame_->hitboxes.size())
        next_frame_->hitboxes[h.index].tooltip = std::move(f);
}

void Window::set_draggable(
    const Hitbox& h, std::type_index t, std::shared_ptr<void> payload,
    std::function<std::optional<AnyView>(const void*, Point, Window&, App&)> f, Rect b) {
    if (next_frame_ && h.frame == frame_ && h.index < next_frame_->hitboxes.size())
        next_frame_->hitboxes[h.index].drag =
            PendingDrag{t, std::move(payload), std::move(f), {}, b};
}

void Window::set_hitbox_group(const Hitbox& h, std::string name) {
    if (next_frame_ && h.frame == frame_ && h.index < next_frame_->hitboxes.size())
        next_frame_->hitboxes[h.index].group = std::move(name);
}

void Window::add_drop_target(const Hitbox& h, std::type_index t,
                             std::function<void(const void*, Window&, App&)> f) {
    if (next_frame_ && h.frame == frame_ && h.index < next_frame_->hitboxes.size())
        next_frame_->hitboxes[h.index].drops.emplace_back(t, std::move(f));
}

bool Window::drag_over(uint64_t key, std::type_index t) const {
    bool a = app_->drag_ && app_->drag_->type == t && hovered_keys_.count(key) > 0;
    for (auto& r : recordings_)
        r.record->drags.push_back({key, t, a});
    return a;
}

// Boxes covered by another element's box are left out unless they are its ancestors. If 1 and 2
// are children of 0 with different owners and the point is in all three, the result is {2, 0}.
std::vector<uint32_t> Window::compute_hit_path(const Frame& frame, Point p) const {
    std::vector<uint32_t> path;
    auto& hb = frame.hitboxes;
    size_t top = hb.size();
    // The decrement also happens when top is 0, so a search without a hit, or an empty list, wraps
    // top to SIZE_MAX, which the next check tests for.
    while (top-- > 0 && !hb[top].bounds.contains(p)) {
    }
    if (top == SIZE_MAX)
        return path;
    // The topmost hitbox, its element's other hitboxes under the pointer (added earlier, so
    // beneath it), and the ancestors of all of them.
    std::vector<bool> on(top + 1, false);
    auto add_chain = [&](uint32_t k) {
        // Stops at a marked box because its ancestors were marked along with it. Parents have
        // lower indices than their children, so top + 1 flags are enough.
        for (; k != UINT32_MAX && !on[k]; k = hb[k].parent)
            on[k] = true;
    };
    add_chain(uint32_t(top));
    for (size_t i = 0; i < top; ++i)
        if (hb[i].owner == hb[top].owner && hb[i].bounds.contains(p))
            add_chain(uint32_t(i));
    // A parent is added before its children: descending indices put the innermost first.
    for (size_t i = top + 1; i-- > 0;)
        if (on[i])
            path.push_back(uint32_t(i));
    return path;
}

bool Window::hitbox_hovered(const Hitbox& h) const {
    read_unchecked();
    const Frame* f = nullptr;
    uint32_t index = h.index;
    if (next_frame_ && next_frame_->number == h.frame)
        f = next_frame_.get();
    else if (frame_state_ && frame_state_->number == h.frame)
        f = frame_state_.get();
    else {
        // A handle held by a replayed listener names the hitbox as it was first added.
        const uint64_t origin = hitbox_origin(h.frame, h.index);
        for (const Frame* g : {next_frame_.get(), frame_state_.get()}) {
            if (!g)
                continue;
            // The binary search relies on draw having sorted the aliases. Pairing the origin with
            // 0, the lowest index, finds the first entry for that origin.
            auto it = std::lower_bound(g->aliases.begin(), g->aliases.end(),
                                       std::pair<uint64_t, uint32_t>{origin, 0});
            if (it != g->aliases.end() && it->first == origin) {
                f = g;
                index = it->second;
                break;
            }
        }
    }
    if (!f)
        return false;
    // The presented frame is judged by hit_path_, which update_hover recomputes. The frame being
    // built has its own path, which stays empty until draw fills it after prepaint, so asking
    // earlier gives false.
    auto& path = f == frame_state_.get() ? hit_path_ : f->hit_path;
    return std::find(path.begin(), path.end(), index) != path.end();
}

void Window::update_hover(bool refresh_if_changed) {
    hit_path_ = compute_hit_path(*frame_state_, mouse_);
    std::set<uint64_t> keys;
    std::set<std::string> groups;
    std::optional<CursorStyle> cursor;
    for (uint32_t i : hit_path_) {
        auto& h = frame_state_->hitboxes[i];
        keys.insert(h.key);
        if (!h.group.empty())
            groups.insert(h.group);
        // The path runs from the innermost box outwards, so the first cursor found wins over those
        // of its ancestors.
        if (!cursor && h.cursor)
            cursor = h.cursor;
    }
    if (platform_)
        platform_->set_cursor(cursor.value_or(CursorStyle::Arrow));
    // Compares keys and groups because hitbox indices may shift between frames. Asking for a
    // redraw only on a change lets draw call this after presenting without causing endless frames.
    if (keys != hovered_keys_ || groups != hovered_groups_) {
        hovered_keys_ = std::move(keys);
        hovered_groups_ = std::move(groups);
        if (refresh_if_changed)
            refresh();
    }
}

} // namespace gui
