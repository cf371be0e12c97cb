#include "window_frame.h"

#include "gui/text.h"

#include <cmath>

namespace gui {

// ---- the frame ----

void Window::draw() {
    if (closing_ || !root_.entity)
        return;
    App& app = *app_;
    app.begin_update();
    Window* prev = app.drawing_window();
    app.set_drawing_window(this);
    Size content = content_size();
    start_frame(content);

    ElementPtr root = view(root_);
    LayoutNode node = root->request_layout(*this, app);
    layout_.compute(node, content, rem_px_);
    Rect bounds{{0, 0}, content};
    hitbox_owner_ = hitbox_owners_ = 0;
    prepaint_element(*root, bounds, app);

    // Overlays the window itself draws: the drag preview and the tooltip.
    if (drag_view_)
        defer_draw(view(*drag_view_), mouse_ - drag_grab_, 1'000'000);
    if (tooltip_) {
        AnyView tip = tooltip_->first(*this, app);
        if (tip.render)
            defer_draw(view(std::move(tip)), tooltip_->second + Point{0, 20}, 999'999,
                       Corner::TopLeft);
    }

    struct Placed {
        ElementPtr element;
        Rect bounds;
    };
    std::vector<Placed> placed;
    while (!deferred_.empty()) {
        auto it = std::min_element(
            deferred_.begin(), deferred_.end(), [](const Deferred& a, const Deferred& b) {
                return a.priority != b.priority ? a.priority < b.priority : a.seq < b.seq;
            });
        Deferred d = std::move(*it);
        deferred_.erase(it);
        if (!d.element)
            continue;
        Rect r = prepaint_deferred(*d.element, d.origin, d.anchor, content, app);
        placed.push_back({std::move(d.element), r});
    }
    std::sort(next_frame_->aliases.begin(), next_frame_->aliases.end());
    // The hit path of this frame, for hitbox queries while painting.
    next_frame_->hit_path = compute_hit_path(*next_frame_, mouse_);
    root->paint(bounds, *this, app);
    for (auto& p : placed) {
        dispatch_stack_ = {0};
        p.element->paint(p.bounds, *this, app);
    }
    root.reset();
    placed.clear();

    present_frame(app);
    app.set_drawing_window(prev);
    update_hover(true);
    if (platform_ && !frame_state_->inputs.empty())
        platform_->text_input_changed();
    app.end_update();
}

void Window::start_frame(Size content) {
    ++frame_;
    dirty_ = false;
    // The frame before last, emptied when it was replaced, lends its storage.
    next_frame_ = spare_frame_ ? std::move(spare_frame_) : std::make_unique<Frame>();
    // Sized as the last frame was, so a frame of the same make grows no list as it goes.
    if (frame_state_) {
        next_frame_->hitboxes.reserve(frame_state_->hitboxes.size());
        next_frame_->nodes.reserve(frame_state_->nodes.size());
    }
    mouse_listeners_next_.reserve(mouse_listeners_.size());
    next_frame_->number = frame_;
    next_frame_->nodes.push_back({});
    layout_.clear();
    scene_.clear();
    ResolvedText base;
    base.size = rem_px_;
    base.line_height = std::round(rem_px_ * 1.3f);
    text_styles_ = {base};
    id_stack_.clear();
    id_hashes_ = {root_id_hash()};
    id_nodes_ = {0};
    kept_next_.clear();
    element_bounds_next_.clear();
    key_counters_.clear();
    touched_next_.clear();
    clips_ = {Rect{{0, 0}, content}};
    fixed_clips_ = clips_;
    scrolling_clips_ = 0;
    text_box_.reset();
    opacities_ = {1};
    hitbox_parents_.clear();
    deferred_.clear();
    mouse_listeners_next_.clear();
    dispatch_stack_ = {0};
}

Rect Window::prepaint_deferred(Element& e, Point origin, std::optional<Corner> anchor, Size content,
                               App& app) {
    LayoutNode n = e.request_layout(*this, app);
    layout_.compute(n, content, rem_px_, false, false); // overlays take their content size
    Size s = layout_.bounds(n).size;
    Point o = origin;
    if (anchor) {
        if (*anchor == Corner::TopRight || *anchor == Corner::BottomRight)
            o.x -= s.width;
        if (*anchor == Corner::BottomLeft || *anchor == Corner::BottomRight)
            o.y -= s.height;
        o.x = std::max(0.f, std::min(o.x, content.width - s.width));
        o.y = std::max(0.f, std::min(o.y, content.height - s.height));
    }
    Rect r{o, s};
    prepaint_element(e, r, app);
    return r;
}

void Window::present_frame(App& app) {
    // The replaced frame and listeners die here as before; their lists are kept for reuse.
    std::swap(frame_state_, next_frame_);
    if (next_frame_) {
        next_frame_->clear();
        spare_frame_ = std::move(next_frame_);
    }
    std::swap(mouse_listeners_, mouse_listeners_next_);
    mouse_listeners_next_.clear();
    kept_ = std::move(kept_next_);
    element_bounds_ = std::move(element_bounds_next_);
    element_bounds_next_.clear(); // usable again if ids are pushed between frames
    touched_ = std::move(touched_next_);
    notified_.clear();
    // Only what changed since the last presented frame is painted again; a frame that paints
    // the same is not presented at all.
    std::optional<std::tuple<Size, float, Appearance>> painted_for;
    if (platform_)
        painted_for.emplace(platform_->content_size(), platform_->scale_factor(),
                            platform_->appearance());
    const bool whole = !painted_for || presented_for_ != painted_for;
    std::optional<Rect> damage;
    if (!whole)
        damage = damage_between(presented_, scene_);
    presented_for_ = painted_for;
    // The finished scene moves to the presented slot; the old one's storage is reused next frame.
    std::swap(presented_, scene_);
    scene_.clear();
    std::swap(blinking_, blinking_next_);
    blinking_next_.clear();
    if (platform_) {
        if (whole)
            platform_->present(presented_);
        else if (damage)
            platform_->present_region(presented_, *damage);
    }
    app.text_system().end_frame();
}

} // namespace gui
