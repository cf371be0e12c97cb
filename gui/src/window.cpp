#include "gui/window.h"
#include "base/hash.h"
#include "gui/text.h"

#include <cmath>
#include <unordered_map>

namespace gui {

Rect place_window(Size frame, Rect available) {
    Size size{std::min(frame.width, available.size.width),
              std::min(frame.height, available.size.height)};
    return {{available.origin.x + std::floor((available.size.width - size.width) / 2),
             available.origin.y + std::floor((available.size.height - size.height) / 2)},
            size};
}

struct Window::Frame {
    struct DispatchNode {
        uint32_t parent = UINT32_MAX;
        std::optional<KeyContext> context;
        uint64_t focus_id = 0;
        std::vector<std::function<void(const KeyDownEvent&, Phase, Window&, App&)>> key_down;
        std::vector<std::function<void(const KeyUpEvent&, Phase, Window&, App&)>> key_up;
        struct ActionListener {
            std::type_index type;
            bool capture;
            std::function<void(const Action&, Window&, App&)> f;
        };
        std::vector<ActionListener> actions;
    };
    struct HitboxRec {
        Rect bounds;
        uint32_t parent = UINT32_MAX;
        uint32_t owner = 0; // the element that added it, per frame
        uint64_t key = 0;
        std::optional<CursorStyle> cursor;
        std::function<AnyView(Window&, App&)> tooltip;
        std::optional<PendingDrag> drag;
        std::vector<std::pair<std::type_index, std::function<void(const void*, Window&, App&)>>>
            drops;
        std::string group;
        uint64_t origin = 0; // the frame and index it was first added as (replays keep it)
    };
    uint64_t number = 0;
    std::vector<DispatchNode> nodes;
    std::map<uint64_t, uint32_t> focus_nodes;
    std::vector<HitboxRec> hitboxes;
    struct Input {
        uint64_t focus_id;
        Rect element;
        std::shared_ptr<TextInputClient> client;
    };
    // Keyed by focus handle: each focusable input keeps its own client, whatever paints last.
    std::unordered_map<uint64_t, Input> inputs;
    std::vector<uint32_t> hit_path; // computed after prepaint
    // Replayed hitboxes: the origin their listeners' handles name, and their index now (sorted).
    std::vector<std::pair<uint64_t, uint32_t>> aliases;

    // Empties the frame for reuse: its contents die now, its lists keep their storage.
    void clear() {
        number = 0;
        nodes.clear();
        focus_nodes.clear();
        hitboxes.clear();
        inputs.clear();
        hit_path.clear();
        aliases.clear();
    }
};

static uint64_t hitbox_origin(uint64_t frame, uint32_t index) {
    return (frame << 32) | index;
}

static bool focused_is(const std::optional<FocusHandle>& f, uint64_t id) {
    return f && f->id() == id;
}

struct PaintRecord {
    uint8_t phases = 0; // the phases recorded, a bit each
    bool usable = true;
    Rect bounds, clip;
    float opacity = 1;
    float scale = 1;
    Size content;
    Appearance appearance = Appearance::Light;
    bool active = false;
    // What it read of the window, with the answers it got.
    std::vector<std::pair<uint64_t, bool>> hovered, pressed;
    std::vector<std::pair<std::string, bool>> groups;
    struct DragRead {
        uint64_t key;
        std::type_index type;
        bool over;
    };
    std::vector<DragRead> drags;
    struct PressRead {
        uint64_t key;
        MouseButton button;
        bool on;
    };
    std::vector<PressRead> presses;
    struct FocusRead {
        uint64_t id; // the handle asked about; for Which, the focused one (0: none)
        enum Kind { Is, Within, Which } kind;
        bool answer;
    };
    std::vector<FocusRead> focus;
    std::vector<uint64_t> touched;
    // Element keys taken under each id: keys repeat while the counters start where they did.
    struct Counter {
        uint64_t base;
        uint32_t first, count;
    };
    std::vector<Counter> counters;
    // What it left, as ranges of the frame it was drawn in (`frame`): a record is only replayed
    // in the frame after, when that frame's lists are the window's last ones, and is copied
    // from them only then, so a record never replayed costs no copies. A replay moves the ranges
    // to where it left its copies. Parents outside a range stand for the enclosing entry; owners
    // count from `owner_base`.
    uint64_t frame = 0;
    size_t hitbox_begin = 0, hitbox_end = 0;
    uint32_t owners = 0, owner_base = 0;
    std::vector<std::pair<std::vector<ElementId>, Rect>> recorded_bounds;
    size_t primitive_begin = 0, primitive_end = 0;
    size_t listener_begin = 0, listener_end = 0;
    size_t node_begin = 0, node_end = 0;

    void take_counter(uint64_t base, uint32_t n, uint32_t count) {
        for (auto& c : counters)
            if (c.base == base) {
                if (c.first + c.count == n)
                    c.count += count;
                else
                    usable = false;
                return;
            }
        counters.push_back({base, n, count});
    }
    void take_touched(uint64_t id) {
        if (std::find(touched.begin(), touched.end(), id) == touched.end())
            touched.push_back(id);
    }
    // Takes in the reads of a record replayed inside this one.
    void take_reads(const PaintRecord& r) {
        usable = usable && r.usable;
        hovered.insert(hovered.end(), r.hovered.begin(), r.hovered.end());
        pressed.insert(pressed.end(), r.pressed.begin(), r.pressed.end());
        groups.insert(groups.end(), r.groups.begin(), r.groups.end());
        drags.insert(drags.end(), r.drags.begin(), r.drags.end());
        presses.insert(presses.end(), r.presses.begin(), r.presses.end());
        focus.insert(focus.end(), r.focus.begin(), r.focus.end());
        for (uint64_t t : r.touched)
            take_touched(t);
        for (auto& c : r.counters)
            take_counter(c.base, c.first, c.count);
    }
};

struct Window::Recording {
    PaintRecord* record;
    RecordPhase phase;
    size_t id_depth;
    size_t hitboxes, nodes, listeners, primitives, deferred;
    uint32_t owners;
    uint32_t outer_hitbox, outer_node;
};

// ---- focus handles and hitboxes ----

uint64_t FocusHandle::id() const {
    return state_ ? state_->id : 0;
}
void FocusHandle::focus(Window& w) const {
    w.focus(*this);
}
bool FocusHandle::is_focused(const Window& w) const {
    return state_ && w.is_focused(state_->id);
}
bool FocusHandle::focus_within(const Window& w) const {
    return state_ && w.focus_within(state_->id);
}

bool Hitbox::is_hovered(const Window& w) const {
    return w.hitbox_hovered(*this);
}

// ---- window ----

Window::Window(App& app, uint64_t id, const WindowOptions& options)
    : app_(&app), id_(id), options_(options), title_(options.title),
      frame_state_(std::make_unique<Frame>()) {}

Window::~Window() {
    pending_timer_ = {};
    tooltip_timer_ = {};
}

void Window::set_platform_window(std::unique_ptr<PlatformWindow> w) {
    platform_ = std::move(w);
    if (platform_ && options_.menu_bar)
        platform_->set_menus(app_->menus());
}

Rect Window::bounds() const {
    return platform_ ? platform_->bounds() : Rect{{}, options_.size};
}
Size Window::content_size() const {
    return platform_ ? platform_->content_size() : options_.size;
}
float Window::scale_factor() const {
    return platform_ ? platform_->scale_factor() : 1;
}
Appearance Window::appearance() const {
    return platform_ ? platform_->appearance() : Appearance::Light;
}
bool Window::is_active() const {
    return platform_ && platform_->is_active();
}
TextSystem& Window::text_system() const {
    return app_->text_system();
}

void Window::set_rem_px(float px) {
    rem_px_ = px;
    refresh();
}

void Window::activate() {
    if (platform_)
        platform_->activate();
}

void Window::close() {
    if (closing_)
        return;
    closing_ = true;
    uint64_t id = id_;
    app_->defer([id](App& a) { a.close_window_now(id); });
}

bool Window::should_close() {
    if (!should_close_)
        return true;
    auto f = should_close_; // the handler may replace itself
    return app_->update([&](App& app) { return f(*this, app); });
}

void Window::refresh() {
    read_unchecked(); // an element asking for a frame changes by itself
    if (dirty_)
        return;
    dirty_ = true;
    if (platform_ && !app_->in_update())
        platform_->request_frame();
}

void Window::request_next_frame() {
    read_unchecked();
    dirty_ = true;
    if (platform_)
        platform_->request_frame();
}

void Window::resize_content(Size s) {
    if (platform_)
        platform_->resize(s);
    refresh();
}

void Window::set_title(std::string_view t) {
    title_ = t;
    if (platform_)
        platform_->set_title(t);
}

void Window::perform_title_bar_double_click() {
    if (platform_)
        platform_->toggle_maximized();
}

void Window::minimize() {
    if (platform_)
        platform_->minimize();
}

void Window::entity_notified(EntityId id) {
    if (touched_.count(id.key()) || touched_next_.count(id.key())) {
        notified_.insert(id.key());
        refresh();
    }
}

void Window::note_access(EntityId id) {
    touched_next_.insert(id.key());
    for (auto& r : recordings_)
        r.record->take_touched(id.key());
}

void Window::read_unchecked() const {
    for (auto& r : recordings_)
        r.record->usable = false;
}

bool Window::was_hovered(uint64_t key) const {
    bool a = hovered_keys_.count(key) > 0;
    for (auto& r : recordings_)
        r.record->hovered.emplace_back(key, a);
    return a;
}

bool Window::was_active(uint64_t key) const {
    bool a = active_keys_.count(key) > 0;
    for (auto& r : recordings_)
        r.record->pressed.emplace_back(key, a);
    return a;
}

bool Window::group_hovered(const std::string& name) const {
    bool a = hovered_groups_.count(name) > 0;
    for (auto& r : recordings_)
        r.record->groups.emplace_back(name, a);
    return a;
}

void Window::platform_resized(Size, float) {
    refresh();
}

void Window::platform_active(bool a) {
    (void)a;
    uint64_t wid = id_;
    app_->defer([wid](App& app) {
        Window* w = app.window(wid);
        if (!w)
            return;
        if (!w->is_active() && app.drag_ &&
            app.drag_->window == wid) { // deactivation cancels a drag
            app.drag_.reset();
            w->drag_view_.reset();
            w->pending_drag_.reset();
        }
        app.fire_subs(w->activation_subs, nullptr);
    });
    refresh();
}

void Window::platform_appearance(Appearance) {
    uint64_t wid = id_;
    app_->defer([wid](App& app) {
        if (Window* w = app.window(wid))
            app.fire_subs(w->appearance_subs, nullptr);
    });
    refresh();
}

// ---- layout and ids ----

LayoutNode Window::request_layout(const Style& style, std::span<const LayoutNode> children) {
    return layout_.add(style, children);
}

LayoutNode Window::request_leaf_layout(const Style& style, MeasureFn measure, BaselineFn baseline,
                                       bool height_blind) {
    return layout_.add_leaf(style, std::move(measure), std::move(baseline), height_blind);
}

// FNV-1a over the ids of a global id, one id at a time.
static constexpr uint64_t id_hash_seed = kiv::FNV1A_OFFSET;
static uint64_t hash_id_step(uint64_t h, const ElementId& e) {
    h = kiv::fnv1a_mix(kiv::fnv1a(e.name, h), e.number ? *e.number + 1 : 0);
    return kiv::fnv1a_mix(h, 0xff);
}

void Window::push_element_id(const ElementId& id) {
    if (id_hashes_.empty())
        id_hashes_.push_back(id_hash_seed);
    id_hashes_.push_back(hash_id_step(id_hashes_.back(), id));
    id_stack_.push_back(id);
    id_nodes_.push_back(element_bounds_next_.child(id_nodes_.back(), id));
}

void Window::pop_element_id() {
    id_stack_.pop_back();
    id_hashes_.pop_back();
    id_nodes_.pop_back();
}

uint64_t Window::next_element_key() {
    uint64_t base = id_hashes_.empty() ? id_hash_seed : id_hashes_.back();
    uint32_t n = key_counters_[base]++;
    for (auto& r : recordings_)
        r.record->take_counter(base, n, 1);
    return (base ^ (uint64_t(n) * 0x9e3779b97f4a7c15ull)) | 1;
}

size_t Window::IdTree::KeyHash::operator()(const Key& k) const {
    size_t h = std::hash<std::string>()(k.id.name);
    h ^= std::hash<uint64_t>()(k.id.number ? *k.id.number + 1 : 0) + 0x9e3779b97f4a7c15ull +
         (h << 6) + (h >> 2);
    return h ^ (size_t(k.parent) * 0x9e3779b97f4a7c15ull);
}

uint32_t Window::IdTree::child(uint32_t parent, const ElementId& id) {
    auto [it, fresh] = children.try_emplace(Key{parent, id}, uint32_t(bounds.size()));
    if (fresh)
        bounds.emplace_back();
    return it->second;
}

std::optional<uint32_t> Window::IdTree::find(const GlobalId& id) const {
    uint32_t n = 0;
    for (auto& e : id) {
        auto it = children.find(Key{n, e});
        if (it == children.end())
            return std::nullopt;
        n = it->second;
    }
    return n;
}

void Window::IdTree::clear() {
    bounds.assign(1, std::nullopt);
    children.clear();
}

void Window::record_bounds(const GlobalId& id, Rect r) {
    for (auto& rc : recordings_) {
        if (&id != &id_stack_ || id_stack_.size() < rc.id_depth) {
            rc.record->usable = false;
            continue;
        }
        rc.record->recorded_bounds.emplace_back(
            std::vector<ElementId>(id_stack_.begin() + long(rc.id_depth), id_stack_.end()), r);
    }
    uint32_t n = 0;
    if (&id == &id_stack_) {
        n = id_nodes_.back();
    } else {
        for (auto& e : id)
            n = element_bounds_next_.child(n, e);
    }
    element_bounds_next_.bounds[n] = r;
}

std::optional<Rect> Window::element_bounds(const GlobalId& id) const {
    auto n = element_bounds_.find(id);
    return n ? element_bounds_.bounds[*n] : std::nullopt;
}

// ---- painting ----

static Corners<float> clamp_radii(Corners<float> r, Size s) {
    float m = std::max(0.f, std::min(s.width, s.height) / 2);
    return {std::min(r.top_left, m), std::min(r.top_right, m), std::min(r.bottom_right, m),
            std::min(r.bottom_left, m)};
}

void Window::paint_box(const BoxPaint& b) {
    Quad q{b.bounds, clamp_radii(b.radii, b.bounds.size), b.background, b.borders, b.border_color};
    push_primitive({q, current_clip(), current_opacity()});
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

void Window::push_clip(std::optional<Rect> r, bool scrolls) {
    clips_.push_back(r ? clips_.back().intersect(*r) : clips_.back());
    fixed_clips_.push_back(scrolls ? UNBOUNDED_CLIP
                                   : (r ? fixed_clips_.back().intersect(*r) : fixed_clips_.back()));
    scrolling_clips_ += scrolls ? 1 : 0;
}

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
    if (text_box_) {
        run.element_box = text_box_->box;
        run.line_height = text_box_->line_height;
    }
    push_primitive({std::move(run), current_clip(), current_opacity()});
}

void Window::paint_mesh(std::span<const Point> v, std::span<const uint16_t> idx, Color c) {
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
    deferred_.push_back({std::move(e), origin, priority, anchor, deferred_.size()});
}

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
    id_hashes_ = {id_hash_seed};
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
    if (platform_) {
        if (whole)
            platform_->present(presented_);
        else if (damage)
            platform_->present_region(presented_, *damage);
    }
    app.text_system().end_frame();
}

// ---- recording and replay ----

std::shared_ptr<PaintRecord> Window::new_paint_record() const {
    return std::make_shared<PaintRecord>();
}

void Window::begin_recording(PaintRecord& r, RecordPhase phase, Rect bounds) {
    Recording rc{&r,
                 phase,
                 id_stack_.size(),
                 next_frame_->hitboxes.size(),
                 next_frame_->nodes.size(),
                 mouse_listeners_next_.size(),
                 scene_.primitives().size(),
                 deferred_.size(),
                 hitbox_owners_,
                 hitbox_parents_.empty() ? UINT32_MAX : hitbox_parents_.back(),
                 dispatch_stack_.back()};
    if (phase == RecordPhase::Prepaint) {
        r.bounds = bounds;
        r.clip = current_clip();
        r.opacity = current_opacity();
        r.scale = scale_factor();
        r.content = content_size();
        r.appearance = appearance();
        r.active = is_active();
    } else if (phase == RecordPhase::Paint) {
        // Painted where it was placed, or the record would not match a later placement.
        if (!(bounds == r.bounds) || !(current_clip() == r.clip) || current_opacity() != r.opacity)
            r.usable = false;
    }
    recordings_.push_back(rc);
}

// A parent index as a record keeps it: within the record's own entries (from `first` on), or
// UINT32_MAX for the entry enclosing the record, which is all a replay can stand for.
static uint32_t record_parent(uint32_t parent, size_t first, uint32_t outer, PaintRecord& r) {
    if (parent != UINT32_MAX && parent >= first)
        return parent - uint32_t(first);
    if (parent != outer)
        r.usable = false;
    return UINT32_MAX;
}

void Window::end_recording() {
    Recording rc = recordings_.back();
    recordings_.pop_back();
    PaintRecord& r = *rc.record;
    Frame& f = *next_frame_;
    const bool left_hitboxes = f.hitboxes.size() != rc.hitboxes;
    const bool left_paint = f.nodes.size() != rc.nodes ||
                            mouse_listeners_next_.size() != rc.listeners ||
                            scene_.primitives().size() != rc.primitives;
    // What it left is copied at replay, from the lists as the frame ended: a subtree that left a
    // dispatch node or hitbox parent open would have let later elements add to its entries.
    const uint32_t hitbox_parent = hitbox_parents_.empty() ? UINT32_MAX : hitbox_parents_.back();
    if (deferred_.size() != rc.deferred || id_stack_.size() != rc.id_depth ||
        dispatch_stack_.back() != rc.outer_node || hitbox_parent != rc.outer_hitbox)
        r.usable = false;
    switch (rc.phase) {
    case RecordPhase::Build:
        if (left_hitboxes || left_paint)
            r.usable = false;
        break;
    case RecordPhase::Prepaint:
        if (left_paint)
            r.usable = false;
        r.frame = frame_;
        r.owners = hitbox_owners_ - rc.owners;
        r.owner_base = rc.owners;
        r.hitbox_begin = rc.hitboxes;
        r.hitbox_end = f.hitboxes.size();
        for (size_t i = rc.hitboxes; i < f.hitboxes.size(); ++i) {
            const Frame::HitboxRec& h = f.hitboxes[i];
            (void)record_parent(h.parent, rc.hitboxes, rc.outer_hitbox, r);
            if (h.owner <= rc.owners || h.owner > hitbox_owners_)
                r.usable = false;
        }
        break;
    case RecordPhase::Paint:
        if (left_hitboxes || r.frame != frame_)
            r.usable = false;
        r.primitive_begin = rc.primitives;
        r.primitive_end = scene_.primitives().size();
        r.listener_begin = rc.listeners;
        r.listener_end = mouse_listeners_next_.size();
        r.node_begin = rc.nodes;
        r.node_end = f.nodes.size();
        for (size_t i = rc.nodes; i < f.nodes.size(); ++i)
            (void)record_parent(f.nodes[i].parent, rc.nodes, rc.outer_node, r);
        break;
    }
    r.phases |= uint8_t(1u << unsigned(rc.phase));
}

bool Window::can_replay(const PaintRecord& r, Rect bounds) const {
    // What it left is taken from the last frame's lists: it must have been drawn in that frame.
    if (!frame_state_ || frame_state_->number != r.frame ||
        r.primitive_end > presented_.primitives().size() ||
        r.hitbox_end > frame_state_->hitboxes.size() || r.node_end > frame_state_->nodes.size() ||
        r.listener_end > mouse_listeners_.size())
        return false;
    if (!replay_enabled_ || !r.usable || r.phases != 7 || !(bounds == r.bounds) ||
        !(current_clip() == r.clip) || current_opacity() != r.opacity ||
        scale_factor() != r.scale || !(content_size() == r.content) ||
        appearance() != r.appearance || is_active() != r.active)
        return false;
    for (auto& [key, a] : r.hovered)
        if ((hovered_keys_.count(key) > 0) != a)
            return false;
    for (auto& [key, a] : r.pressed)
        if ((active_keys_.count(key) > 0) != a)
            return false;
    for (auto& [name, a] : r.groups)
        if ((hovered_groups_.count(name) > 0) != a)
            return false;
    for (auto& d : r.drags)
        if ((app_->drag_ && app_->drag_->type == d.type && hovered_keys_.count(d.key) > 0) !=
            d.over)
            return false;
    for (auto& p : r.presses)
        if ((down_ && down_->button == p.button &&
             std::find(down_->keys.begin(), down_->keys.end(), p.key) != down_->keys.end()) != p.on)
            return false;
    if (!r.focus.empty()) {
        auto f = focus_state();
        std::vector<uint64_t> path;
        if (f)
            path = focus_ids_on_path();
        for (auto& q : r.focus) {
            if (q.kind == PaintRecord::FocusRead::Which) {
                if ((f ? f->id() : 0) != q.id)
                    return false;
                continue;
            }
            bool a =
                focused_is(f, q.id) || (q.kind == PaintRecord::FocusRead::Within &&
                                        std::find(path.begin(), path.end(), q.id) != path.end());
            if (a != q.answer)
                return false;
        }
    }
    for (uint64_t t : r.touched)
        if (notified_.count(t))
            return false;
    for (auto& c : r.counters) {
        auto it = key_counters_.find(c.base);
        if ((it == key_counters_.end() ? 0u : it->second) != c.first)
            return false;
    }
    return true;
}

void Window::replay_prepaint(PaintRecord& r) {
    ++replays_;
    Frame& f = *next_frame_;
    const Frame& last = *frame_state_;
    const uint32_t base = uint32_t(f.hitboxes.size());
    const uint32_t owners = hitbox_owners_;
    const uint32_t outer = hitbox_parents_.empty() ? UINT32_MAX : hitbox_parents_.back();
    hitbox_owners_ += r.owners;
    for (size_t i = r.hitbox_begin; i < r.hitbox_end; ++i) {
        const Frame::HitboxRec& rec = last.hitboxes[i];
        Frame::HitboxRec h = rec;
        h.parent = rec.parent != UINT32_MAX && rec.parent >= r.hitbox_begin
                       ? base + uint32_t(rec.parent - r.hitbox_begin)
                       : outer;
        h.owner = owners + (rec.owner - r.owner_base);
        f.aliases.emplace_back(h.origin, uint32_t(f.hitboxes.size()));
        f.hitboxes.push_back(std::move(h));
    }
    r.hitbox_end = base + (r.hitbox_end - r.hitbox_begin);
    r.hitbox_begin = base;
    r.owner_base = owners;
    for (const auto& [path, rect] : r.recorded_bounds) {
        uint32_t n = id_nodes_.back();
        for (const auto& e : path)
            n = element_bounds_next_.child(n, e);
        element_bounds_next_.bounds[n] = rect;
    }
    for (const auto& c : r.counters)
        key_counters_[c.base] += c.count;
    for (uint64_t t : r.touched)
        touched_next_.insert(t);
    for (auto& rc : recordings_)
        rc.record->take_reads(r);
}

void Window::replay_paint(PaintRecord& r) {
    const size_t primitives = scene_.primitives().size();
    for (size_t i = r.primitive_begin; i < r.primitive_end; ++i)
        scene_.push(presented_.primitives()[i]);
    const size_t listeners = mouse_listeners_next_.size();
    mouse_listeners_next_.insert(mouse_listeners_next_.end(),
                                 mouse_listeners_.begin() + long(r.listener_begin),
                                 mouse_listeners_.begin() + long(r.listener_end));
    Frame& f = *next_frame_;
    const Frame& last = *frame_state_;
    const uint32_t base = uint32_t(f.nodes.size());
    const uint32_t outer = dispatch_stack_.back();
    for (size_t i = r.node_begin; i < r.node_end; ++i) {
        const Frame::DispatchNode& rec = last.nodes[i];
        Frame::DispatchNode n = rec;
        n.parent = rec.parent != UINT32_MAX && rec.parent >= r.node_begin
                       ? base + uint32_t(rec.parent - r.node_begin)
                       : outer;
        if (n.focus_id)
            f.focus_nodes[n.focus_id] = uint32_t(f.nodes.size());
        f.nodes.push_back(std::move(n));
    }
    r.primitive_end = primitives + (r.primitive_end - r.primitive_begin);
    r.primitive_begin = primitives;
    r.listener_end = listeners + (r.listener_end - r.listener_begin);
    r.listener_begin = listeners;
    r.node_end = base + (r.node_end - r.node_begin);
    r.node_begin = base;
    r.frame = frame_;
}

// ---- hit testing ----

Hitbox Window::add_hitbox(Rect r, uint64_t key) {
    Frame::HitboxRec h;
    h.bounds = r.intersect(current_clip());
    h.parent = hitbox_parents_.empty() ? UINT32_MAX : hitbox_parents_.back();
    h.key = key;
    h.owner = hitbox_owner_;
    h.origin = hitbox_origin(frame_, uint32_t(next_frame_->hitboxes.size()));
    next_frame_->hitboxes.push_back(std::move(h));
    return Hitbox{uint32_t(next_frame_->hitboxes.size() - 1), frame_};
}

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

std::vector<uint32_t> Window::compute_hit_path(const Frame& frame, Point p) const {
    std::vector<uint32_t> path;
    auto& hb = frame.hitboxes;
    size_t top = hb.size();
    while (top-- > 0 && !hb[top].bounds.contains(p)) {
    }
    if (top == SIZE_MAX)
        return path;
    // The topmost hitbox, its element's other hitboxes under the pointer (added earlier, so
    // beneath it), and the ancestors of all of them.
    std::vector<bool> on(top + 1, false);
    auto add_chain = [&](uint32_t k) {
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
        if (!cursor && h.cursor)
            cursor = h.cursor;
    }
    if (platform_)
        platform_->set_cursor(cursor.value_or(CursorStyle::Arrow));
    if (keys != hovered_keys_ || groups != hovered_groups_) {
        hovered_keys_ = std::move(keys);
        hovered_groups_ = std::move(groups);
        if (refresh_if_changed)
            refresh();
    }
}

// ---- dispatch tree ----

void Window::begin_dispatch_node(const KeyContext* context, const FocusHandle* focus) {
    Frame::DispatchNode n;
    n.parent = dispatch_stack_.back();
    if (context && !context->empty())
        n.context = *context;
    if (focus && *focus)
        n.focus_id = focus->id();
    next_frame_->nodes.push_back(std::move(n));
    uint32_t ix = uint32_t(next_frame_->nodes.size() - 1);
    if (focus && *focus)
        next_frame_->focus_nodes[focus->id()] = ix;
    dispatch_stack_.push_back(ix);
}

void Window::end_dispatch_node() {
    if (dispatch_stack_.size() > 1)
        dispatch_stack_.pop_back();
}

void Window::on_key_down(std::function<void(const KeyDownEvent&, Phase, Window&, App&)> f) {
    next_frame_->nodes[dispatch_stack_.back()].key_down.push_back(std::move(f));
}

void Window::on_key_up(std::function<void(const KeyUpEvent&, Phase, Window&, App&)> f) {
    next_frame_->nodes[dispatch_stack_.back()].key_up.push_back(std::move(f));
}

void Window::on_action(std::type_index t, bool capture,
                       std::function<void(const Action&, Window&, App&)> f) {
    next_frame_->nodes[dispatch_stack_.back()].actions.push_back({t, capture, std::move(f)});
}

void Window::set_text_input(const FocusHandle& h, Rect element,
                            std::shared_ptr<TextInputClient> client) {
    read_unchecked();
    if (h)
        next_frame_->inputs[h.id()] = Frame::Input{h.id(), element, std::move(client)};
}

// ---- focus ----

std::optional<FocusHandle> Window::focused() const {
    auto f = focus_state();
    for (auto& r : recordings_)
        r.record->focus.push_back({f ? f->id() : 0, PaintRecord::FocusRead::Which, false});
    return f;
}

std::optional<FocusHandle> Window::focus_state() const {
    if (!focus_)
        return std::nullopt;
    auto s = focus_->lock();
    if (!s)
        return std::nullopt;
    return FocusHandle(s);
}

bool Window::is_focused(uint64_t id) const {
    bool a = focused_is(focus_state(), id);
    for (auto& r : recordings_)
        r.record->focus.push_back({id, PaintRecord::FocusRead::Is, a});
    return a;
}

bool Window::focus_within(uint64_t id) const {
    auto f = focus_state();
    bool a = false;
    if (f) {
        auto ids = focus_ids_on_path();
        a = f->id() == id || std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    for (auto& r : recordings_)
        r.record->focus.push_back({id, PaintRecord::FocusRead::Within, a});
    return a;
}

std::vector<uint32_t> Window::focus_path() const {
    std::vector<uint32_t> path;
    auto& nodes = frame_state_->nodes;
    if (nodes.empty())
        return path;
    // Without a rendered focus the path is the root element alone.
    uint32_t n = nodes.size() > 1 && nodes[1].parent == 0 ? 1 : 0;
    if (auto f = focus_state()) {
        auto it = frame_state_->focus_nodes.find(f->id());
        if (it != frame_state_->focus_nodes.end())
            n = it->second;
    }
    for (uint32_t k = n; k != UINT32_MAX; k = nodes[k].parent)
        path.push_back(k);
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<uint64_t> Window::focus_ids_on_path() const {
    std::vector<uint64_t> ids;
    auto f = focus_state();
    if (!f)
        return ids;
    if (!frame_state_->focus_nodes.count(f->id()))
        return {f->id()};
    for (uint32_t n : focus_path())
        if (frame_state_->nodes[n].focus_id)
            ids.push_back(frame_state_->nodes[n].focus_id);
    return ids;
}

void Window::focus(const FocusHandle& h) {
    if (!h || is_focused(h.id()))
        return;
    auto old = focus_ids_on_path();
    focus_ = h.weak();
    focus_changed(std::move(old));
}

void Window::blur() {
    if (!focus_state())
        return;
    auto old = focus_ids_on_path();
    focus_.reset();
    focus_changed(std::move(old));
}

void Window::focus_changed(std::vector<uint64_t> old_path) {
    refresh();
    uint64_t wid = id_;
    app_->defer([wid, old_path = std::move(old_path)](App& app) {
        Window* w = app.window(wid);
        if (!w)
            return;
        // A handle focused in the update that created its element is not in the last frame:
        // lay the window out now so its ancestors are resolved against the tree being built.
        if (auto f = w->focused(); f && w->dirty() && !w->frame_state_->focus_nodes.count(f->id()))
            w->draw();
        detail::FocusChange c{old_path, w->focus_ids_on_path()};
        app.fire_subs(w->focus_subs, &c);
    });
}

std::vector<KeyContext> Window::context_stack() const {
    std::vector<KeyContext> out;
    for (uint32_t n : focus_path())
        if (frame_state_->nodes[n].context)
            out.push_back(*frame_state_->nodes[n].context);
    return out;
}

std::vector<const KeyBinding*> Window::bindings_for(const Action& action) const {
    auto stack = context_stack();
    return app_->keymap().bindings_holding(action, stack);
}

// ---- keyboard dispatch ----

void Window::deliver_keystroke(const Keystroke& k) {
    app_->update([&](App&) { dispatch_key_down(k); });
}

void Window::deliver_action(std::unique_ptr<Action> action) {
    uint64_t wid = id_;
    std::shared_ptr<Action> a(std::move(action));
    app_->defer([wid, a](App& app) {
        if (Window* w = app.window(wid))
            w->dispatch_action_on_path(*a, w->focus_path());
    });
}

bool Window::dispatch_action_on_path(const Action& a, const std::vector<uint32_t>& path) {
    App& app = *app_;
    app.reset_propagation();
    // The frame may be replaced by a handler's refresh; keep this frame alive meanwhile.
    auto& nodes = frame_state_->nodes;
    for (uint32_t n : path) {
        auto listeners = nodes[n].actions;
        for (auto& l : listeners)
            if (l.capture && l.type == a.type()) {
                l.f(a, *this, app);
                if (!app.propagating())
                    return true;
            }
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        auto listeners = nodes[*it].actions;
        for (auto& l : listeners)
            if (!l.capture && l.type == a.type()) {
                app.take_passed_on();
                l.f(a, *this, app);
                if (!app.take_passed_on() || !app.propagating())
                    return true;
            }
    }
    if (app.has_app_action(a))
        return app.dispatch_app_action(a);
    return false;
}

void Window::finish_keystroke(const Keystroke& k, std::optional<std::string> action) {
    uint64_t wid = id_;
    app_->defer([wid, k, action](App& app) {
        Window* w = app.window(wid);
        if (!w)
            return;
        detail::KeystrokeEvent e{k, action};
        app.fire_subs(w->keystroke_subs, &e);
    });
}

void Window::start_pending_timer() {
    uint64_t wid = id_;
    pending_timer_ = app_->spawn([wid](AppRef app) -> Task<void> {
        auto pause = timer(Duration(1000));
        co_await pause;
        (void)app.update([wid](App& a) {
            Window* w = a.window(wid);
            if (!w || w->pending_.empty())
                return;
            auto strokes = std::exchange(w->pending_, {});
            auto stack = w->context_stack();
            auto m = a.keymap().match(strokes, stack);
            auto path = w->focus_path();
            bool matched = false;
            for (auto* b : m.candidates) {
                if (b->action().type() == typeid(Unbound))
                    break;
                matched = true;
                if (w->dispatch_action_on_path(b->action(), path))
                    break;
            }
            if (!matched)
                w->replay_typed(std::move(strokes));
        });
    });
}

void Window::replay_typed(std::vector<Keystroke> strokes) {
    for (auto& k : strokes)
        if (k.typed_text && !k.typed_text->empty())
            if (auto* input = active_input())
                input->replace_text(std::nullopt, *k.typed_text);
}

TextInputClient* Window::active_input() {
    auto f = focus_state();
    if (!f)
        return nullptr;
    auto it = frame_state_->inputs.find(f->id());
    return it == frame_state_->inputs.end() ? nullptr : it->second.client.get();
}

void Window::dispatch_key_down(const Keystroke& k) {
    App& app = *app_;
    auto path = focus_path();
    auto& nodes = frame_state_->nodes;
    KeyDownEvent ev{k};
    app.reset_propagation();
    for (uint32_t n : path)
        for (auto& l : std::vector(nodes[n].key_down)) {
            l(ev, Phase::Capture, *this, app);
            if (!app.propagating() || app.default_prevented())
                return finish_keystroke(k, std::nullopt);
        }
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        for (auto& l : std::vector(nodes[*it].key_down)) {
            l(ev, Phase::Bubble, *this, app);
            if (!app.propagating() || app.default_prevented())
                return finish_keystroke(k, std::nullopt);
        }

    auto stack = context_stack();
    std::vector<Keystroke> strokes = pending_;
    strokes.push_back(k);
    auto m = app.keymap().match(strokes, stack);
    if (m.candidates.empty() && !m.pending && !pending_.empty()) {
        // The stroke does not continue the pending sequence: drop it and match the stroke alone.
        // What the dropped strokes typed still reaches the input, so no typing is lost.
        replay_typed(std::exchange(pending_, {}));
        strokes = {k};
        m = app.keymap().match(strokes, stack);
    }
    if (m.pending) {
        pending_ = strokes;
        start_pending_timer();
        return finish_keystroke(k, std::nullopt);
    }
    pending_.clear();
    pending_timer_ = {};
    if (!m.candidates.empty() && m.candidates.front()->action().type() != typeid(Unbound)) {
        std::string name(m.candidates.front()->action().name());
        for (auto* b : m.candidates) {
            if (b->action().type() == typeid(Unbound))
                break;
            if (dispatch_action_on_path(b->action(), path)) {
                name = std::string(b->action().name());
                break;
            }
        }
        return finish_keystroke(k, name);
    }
    if (k.typed_text && !k.typed_text->empty())
        if (auto* input = active_input())
            input->replace_text(std::nullopt, *k.typed_text);
    finish_keystroke(k, std::nullopt);
}

void Window::dispatch_key_up(const Keystroke& k) {
    App& app = *app_;
    auto path = focus_path();
    auto& nodes = frame_state_->nodes;
    KeyUpEvent ev{k};
    app.reset_propagation();
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        for (auto& l : std::vector(nodes[*it].key_up)) {
            l(ev, Phase::Bubble, *this, app);
            if (!app.propagating())
                return;
        }
}

// ---- input entry ----

void Window::handle_input(const PlatformInput& input) {
    if (auto* k = std::get_if<KeyDownEvent>(&input))
        return dispatch_key_down(k->keystroke);
    if (auto* k = std::get_if<KeyUpEvent>(&input))
        return dispatch_key_up(k->keystroke);
    handle_mouse(input);
}

template <class E>
static void run_mouse_listeners(Window& w, App& app, const E& e, auto& listeners) {
    app.reset_propagation();
    auto ls = listeners; // listeners may trigger a redraw that replaces the list
    for (auto& l : ls)
        if (l.type == typeid(E)) {
            l.f(&e, Phase::Capture, w, app);
            if (!app.propagating())
                return;
        }
    for (auto it = ls.rbegin(); it != ls.rend(); ++it)
        if (it->type == typeid(E)) {
            it->f(&e, Phase::Bubble, w, app);
            if (!app.propagating())
                return;
        }
}

void Window::handle_mouse(const PlatformInput& input) {
    if (auto* d = std::get_if<MouseDown>(&input))
        return handle_mouse_down(*d);
    if (auto* u = std::get_if<MouseUp>(&input))
        return handle_mouse_up(*u);
    if (auto* m = std::get_if<MouseMove>(&input))
        return handle_mouse_move(*m);
    if (auto* s = std::get_if<ScrollWheel>(&input))
        handle_scroll(*s);
}

void Window::handle_mouse_down(MouseDown e) {
    App& app = *app_;
    mouse_ = e.position;
    update_hover(true);
    Instant now = app.now();
    int count = 1;
    if (last_press_ && last_press_->button == e.button &&
        now - last_press_->time <= app.platform().double_click_interval() &&
        std::hypot(e.position.x - last_press_->position.x,
                   e.position.y - last_press_->position.y) <= 4)
        count = last_press_->count + 1;
    e.click_count = count;
    std::vector<uint64_t> keys;
    for (uint32_t i : hit_path_)
        keys.push_back(frame_state_->hitboxes[i].key);
    // Keys, not hitbox indices: a frame may be drawn between press and release.
    last_press_ = Press{e.button, e.position, now, count, std::move(keys)};
    down_ = last_press_;
    hide_tooltip();
    if (e.button == MouseButton::Left) {
        active_keys_.clear();
        for (uint32_t i : hit_path_)
            active_keys_.insert(frame_state_->hitboxes[i].key);
        refresh();
        pending_drag_.reset();
        for (uint32_t i : hit_path_)
            if (auto& dr = frame_state_->hitboxes[i].drag) {
                pending_drag_ = *dr;
                pending_drag_->start = e.position;
                break;
            }
    }
    run_mouse_listeners(*this, app, e, mouse_listeners_);
}

void Window::handle_mouse_up(MouseUp e) {
    App& app = *app_;
    mouse_ = e.position;
    update_hover(true);
    if (down_ && down_->button == e.button)
        e.click_count = down_->count;
    if (app.drag_ && app.drag_->window == id_ && e.button == MouseButton::Left)
        return drop_dragged();
    pending_drag_.reset();
    run_mouse_listeners(*this, app, e, mouse_listeners_);
    if (e.button == MouseButton::Left) {
        if (!active_keys_.empty())
            refresh();
        active_keys_.clear();
    }
    down_.reset();
}

void Window::drop_dragged() {
    App& app = *app_;
    auto drag = std::move(app.drag_);
    drag_view_.reset();
    pending_drag_.reset();
    down_.reset();
    active_keys_.clear();
    refresh();
    for (uint32_t i : hit_path_)
        for (auto& [t, f] : frame_state_->hitboxes[i].drops)
            if (t == drag->type) {
                f(drag->payload.get(), *this, app);
                return;
            }
}

void Window::handle_mouse_move(const MouseMove& m) {
    App& app = *app_;
    mouse_ = m.position;
    if (pending_drag_ && m.pressed == MouseButton::Left && !app.drag_) {
        Point d = m.position - pending_drag_->start;
        if (std::hypot(d.x, d.y) > 3) {
            auto pd = std::move(*pending_drag_);
            pending_drag_.reset();
            down_.reset(); // no click follows a drag
            app.drag_ = std::make_unique<App::DragState>(App::DragState{pd.type, pd.payload, id_});
            drag_grab_ = pd.start - pd.bounds.origin;
            drag_view_ = pd.builder(pd.payload.get(), drag_grab_, *this, app);
        }
    }
    if (app.drag_)
        refresh();
    update_hover(true);
    update_tooltip();
    run_mouse_listeners(*this, app, m, mouse_listeners_);
}

// Tooltips: the innermost element with a tooltip under the pointer.
void Window::update_tooltip() {
    std::optional<uint64_t> tip_key;
    std::function<AnyView(Window&, App&)> tip;
    for (uint32_t i : hit_path_)
        if (frame_state_->hitboxes[i].tooltip) {
            tip_key = frame_state_->hitboxes[i].key;
            tip = frame_state_->hitboxes[i].tooltip;
            break;
        }
    if (!tip_key) {
        hide_tooltip();
        tooltip_key_ = 0;
    } else if (*tip_key != tooltip_key_) {
        tooltip_key_ = *tip_key;
        tooltip_.reset();
        show_tooltip_after_rest(std::move(tip));
    } else if (!tooltip_) {
        // still resting: restart the wait from this move
        show_tooltip_after_rest(std::move(tip));
    }
}

void Window::show_tooltip_after_rest(std::function<AnyView(Window&, App&)> tip) {
    uint64_t wid = id_;
    tooltip_timer_ = app_->spawn([wid, tip = std::move(tip)](AppRef a) -> Task<void> {
        auto pause = timer(Duration(500));
        co_await pause;
        (void)a.update([&](App& app) {
            if (Window* w = app.window(wid)) {
                w->tooltip_ = std::make_pair(tip, w->mouse_);
                w->refresh();
            }
        });
    });
}

void Window::handle_scroll(const ScrollWheel& s) {
    mouse_ = s.position;
    update_hover(true);
    hide_tooltip();
    run_mouse_listeners(*this, *app_, s, mouse_listeners_);
}

void Window::hide_tooltip() {
    if (tooltip_)
        refresh();
    tooltip_.reset();
    tooltip_timer_ = {};
}

bool Window::pressed_on(uint64_t key, MouseButton b) const {
    bool a = down_ && down_->button == b &&
             std::find(down_->keys.begin(), down_->keys.end(), key) != down_->keys.end();
    for (auto& r : recordings_)
        r.record->presses.push_back({key, b, a});
    return a;
}

// ---- text input (IME) ----

std::optional<std::string> Window::text_for_range(Utf16Range range, Utf16Range& adjusted) {
    auto* c = active_input();
    if (!c)
        return std::nullopt;
    return app_->update([&](App&) { return c->text_for_range(range, adjusted); });
}

std::optional<std::pair<Utf16Range, bool>> Window::selected_range() {
    auto* c = active_input();
    if (!c)
        return std::nullopt;
    return app_->update([&](App&) { return c->selected_range(); });
}

std::optional<Utf16Range> Window::marked_range() {
    auto* c = active_input();
    if (!c)
        return std::nullopt;
    return app_->update([&](App&) { return c->marked_range(); });
}

void Window::unmark() {
    if (auto* c = active_input())
        app_->update([&](App&) { c->unmark(); });
}

void Window::replace_text(std::optional<Utf16Range> range, std::string_view text) {
    if (auto* c = active_input())
        app_->update([&](App&) { c->replace_text(range, text); });
}

void Window::replace_and_mark(std::optional<Utf16Range> range, std::string_view text,
                              std::optional<Utf16Range> selected) {
    if (auto* c = active_input())
        app_->update([&](App&) { c->replace_and_mark(range, text, selected); });
}

std::optional<Rect> Window::bounds_for_range(Utf16Range range) {
    auto* c = active_input();
    if (!c)
        return std::nullopt;
    Rect el = frame_state_->inputs.at(focus_state()->id()).element;
    return app_->update([&](App&) { return c->bounds_for_range(range, el); });
}

std::optional<size_t> Window::index_for_point(Point p) {
    auto* c = active_input();
    if (!c)
        return std::nullopt;
    return app_->update([&](App&) { return c->index_for_point(p); });
}

} // namespace gui
