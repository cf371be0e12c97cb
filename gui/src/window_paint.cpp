/*
 * Turns paint calls into primitives in scene_, each carrying the clip and opacity in force at the
 * call. The calls go through push_primitive, which adds what the clip stacks know about scrolling.
 * Blinking boxes are also noted by index, so show_blinking can switch them in the scene already
 * presented without drawing a new frame.
 */
#include "window_frame.h"

#include <cmath>

namespace gui {

// ---- painting ----

static Corners<float> clamp_radii(Corners<float> r, Size s) {
    // Limits a radius to half the shorter side, so neighbouring corners cannot overlap: a 40 by 10
    // box asked for 8 gets 5. A negative size gives 0.
    float m = std::max(0.f, std::min(s.width, s.height) / 2);
    return {std::min(r.top_left, m), std::min(r.top_right, m), std::min(r.bottom_right, m),
            std::min(r.bottom_left, m)};
}

void Window::paint_box(const BoxPaint& b) {
    Quad q{b.bounds, clamp_radii(b.radii, b.bounds.size), b.background, b.borders, b.border_color};
    push_primitive({q, current_clip(), current_opacity()});
}

void Window::paint_blinking_box(const BoxPaint& b, uint64_t owner, bool shown) {
    // Must come before paint_box: the current primitive count is the index the box is about to
    // get. The opacity is kept so that a hidden box can be shown again at its proper strength.
    blinking_next_.push_back({owner, scene_.primitives().size(), current_opacity()});
    paint_box(b);
    if (!shown)
        scene_.set_opacity(blinking_next_.back().primitive, 0);
    // A replay would bring the box back without its mark, which show_blinking needs.
    for (Recording& rc : recordings_)
        rc.record->usable = false;
}

// Shows or hides the owner's boxes in the presented scene. False means that scene was left alone,
// because a redraw is due, the window is closing or has no platform window, or the owner has no
// box in it.
bool Window::show_blinking(uint64_t owner, bool shown) {
    if (dirty_ || closing_ || !platform_)
        return false;
    bool found = false, any = false;
    float l = 0, t = 0, r = 0, btm = 0;
    for (const Blinking& b : blinking_) {
        if (b.owner != owner)
            continue;
        found = true;
        presented_.set_opacity(b.primitive, shown ? b.opacity : 0);
        const Rect area = painted_area(presented_.primitives()[b.primitive]);
        if (!(area.size.width > 0 && area.size.height > 0))
            continue;
        // The first non-empty area sets the edges and later ones widen them. Edges at 10.4 and
        // 12.2 end up as a region starting at 9 and 5 wide, thus up to 14.
        l = any ? std::min(l, area.left()) : area.left();
        t = any ? std::min(t, area.top()) : area.top();
        r = any ? std::max(r, area.right()) : area.right();
        btm = any ? std::max(btm, area.bottom()) : area.bottom();
        any = true;
    }
    if (!found)
        return false;
    // Whole pixels and one of margin for antialiased edges, as a frame's damage has.
    if (any)
        platform_->present_region(presented_, Rect{{std::floor(l) - 1, std::floor(t) - 1},
                                                   {std::ceil(r) - std::floor(l) + 2,
                                                    std::ceil(btm) - std::floor(t) + 2}});
    // Also true when the areas were all empty: the opacity has changed, but there was nothing to
    // present.
    return true;
}

void Window::paint_shadow(Rect r, Corners<float> radii, std::span<const Shadow> shadows) {
    for (auto& s : shadows)
        push_primitive(
            {ShadowPrim{r, clamp_radii(radii, r.size), s}, current_clip(), current_opacity()});
}

void Window::paint_underline(Point origin, float width, const UnderlineStyle& style,
                             Color fallback) {
    push_primitive(
        {Underline{origin, width, style.thickness, style.color.value_or(fallback), style.wavy},
         current_clip(), current_opacity()});
}

// Without a rectangle the top entry is repeated, so each push still matches one pop. A scrolling
// clip narrows clips_ as usual but starts fixed_clips_ afresh, which therefore holds only the
// clips set inside the innermost scrolling one.
void Window::push_clip(std::optional<Rect> r, bool scrolls) {
    clips_.push_back(r ? clips_.back().intersect(*r) : clips_.back());
    fixed_clips_.push_back(scrolls ? UNBOUNDED_CLIP
                                   : (r ? fixed_clips_.back().intersect(*r) : fixed_clips_.back()));
    scrolling_clips_ += scrolls ? 1 : 0;
}

// Needs the same scrolls value as the matching push, or scrolling_clips_ drifts and later
// primitives get the wrong scrolled mark.
void Window::pop_clip(bool scrolls) {
    clips_.pop_back();
    fixed_clips_.pop_back();
    scrolling_clips_ -= scrolls ? 1 : 0;
}

void Window::push_primitive(Primitive p) {
    p.scrolled = scrolling_clips_ > 0;
    p.fixed_clip = fixed_clips_.back();
    scene_.push(std::move(p));
}

void Window::paint_glyphs(GlyphRun run) {
    // While a text box is set, its box and line height replace those the run came with.
    if (text_box_) {
        run.element_box = text_box_->box;
        run.line_height = text_box_->line_height;
    }
    push_primitive({std::move(run), current_clip(), current_opacity()});
}

void Window::paint_mesh(std::span<const Point> v, std::span<const uint16_t> idx, Color c) {
    // Copies both spans, so the caller's arrays need not outlive the call.
    Mesh m{{v.begin(), v.end()}, {idx.begin(), idx.end()}, c};
    push_primitive({std::move(m), current_clip(), 1.f});
}

Result<void> Window::paint_icon(Rect r, const std::string& path, Color c) {
    auto it = app_->icon_cache_.find(path);
    if (it == app_->icon_cache_.end()) {
        std::shared_ptr<const std::vector<std::byte>> svg;
        if (app_->assets().load)
            if (auto bytes = app_->assets().load(path))
                svg = std::make_shared<const std::vector<std::byte>>(std::move(*bytes));
        // A failed load is cached too, as a null pointer, so a missing icon is looked up in the
        // assets once and later calls fail straight from the cache.
        it = app_->icon_cache_.emplace(path, std::move(svg)).first;
    }
    if (!it->second)
        return fail("icon not found: " + path);
    push_primitive({MonoSprite{r, path, c, it->second}, current_clip(), current_opacity()});
    return {};
}

Result<void> Window::paint_image(Rect r, Corners<float> radii, ImagePtr image) {
    if (!image)
        return fail("no image");
    push_primitive({ImagePrim{r, clamp_radii(radii, r.size), std::move(image)}, current_clip(),
                    current_opacity()});
    return {};
}

void Window::defer_draw(ElementPtr e, Point origin, int priority, std::optional<Corner> anchor) {
    read_unchecked();
    // The size before the push is the entry's own index. The longer list also makes end_recording
    // reject records that are open here.
    deferred_.push_back({std::move(e), origin, priority, anchor, deferred_.size()});
}

} // namespace gui
