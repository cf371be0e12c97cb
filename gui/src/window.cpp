/*
 * Keeps the window's state between and around frames: platform calls with fallbacks for when no
 * platform window is attached, redraw requests, and the element ids that carry identity from one
 * frame to the next. Several queries note their answer in each open recording, and others mark
 * those recordings unusable. Closing and the activation and appearance notices are deferred to the
 * app with the window's id instead of a pointer. Ids and bounds gather in a tree for the frame
 * being built, while lookups read the tree of the last presented frame.
 */
#include "gui/window.h"
#include "base/hash.h"
#include "gui/text.h"

#include <cmath>
#include <unordered_map>

#include "window_frame.h"

namespace gui {

// Cuts the frame to the available area, then centres it: a width of 800 in 1000 leaves 200, so x
// moves by 100. The floor keeps that offset whole when the space left is odd.
Rect place_window(Size frame, Rect available) {
    Size size{std::min(frame.width, available.size.width),
              std::min(frame.height, available.size.height)};
    return {{available.origin.x + std::floor((available.size.width - size.width) / 2),
             available.origin.y + std::floor((available.size.height - size.height) / 2)},
            size};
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

// Only schedules the removal, so the code calling this can finish with the window still alive.
// Once closing_ is set, further calls return at once and draw does nothing.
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

// The flag stays set until start_frame clears it, so repeated calls ask the platform for one
// frame. Inside an app update only the flag is set.
void Window::refresh() {
    read_unchecked(); // an element asking for a frame changes by itself
    if (dirty_)
        return;
    dirty_ = true;
    if (platform_ && !app_->in_update())
        platform_->request_frame();
}

// Unlike refresh, this asks the platform for a frame even if the window is already dirty or an app
// update is running.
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

// An entity matters only if the last presented frame or the one being built read it; others cause
// no redraw. Ids collect in notified_ until present_frame clears it.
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

// For reads that store no answer to compare later: each open record is marked unusable instead.
void Window::read_unchecked() const {
    for (auto& r : recordings_)
        r.record->usable = false;
}

// The answer comes from the last update_hover, not from the frame being built. Noting it beside
// the key lets a record tell what its painting depended on.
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

// The deferred step looks the window up again by id because it may have closed by then. It asks
// is_active at that point, so the state that counts is the one current when the step runs.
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
// Adding one to the number keeps a missing number (0) apart from number 0 (1). The closing 0xff
// marks where one id ends and the next begins.
static uint64_t hash_id_step(uint64_t h, const ElementId& e) {
    h = kiv::fnv1a_mix(kiv::fnv1a(e.name, h), e.number ? *e.number + 1 : 0);
    return kiv::fnv1a_mix(h, 0xff);
}

// Three stacks move together here and in pop_element_id, so each push needs its pop. The hashes
// and nodes hold a root entry beneath the ids and are one longer than id_stack_; start_frame puts
// the root node in place.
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

// A key depends on the enclosing id path and on how many keys were taken under it, so it repeats
// across frames as long as elements ask in the same order. The first call under a path has n = 0
// and gives base | 1; the set low bit means a key is never 0.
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

// A node's number is also its index in bounds, so both must grow together. After clear, entry 0 is
// the root and the first new child gets 1; the same id under the same parent gets its existing
// node back.
uint32_t Window::IdTree::child(uint32_t parent, const ElementId& id) {
    auto [it, fresh] = children.try_emplace(Key{parent, id}, uint32_t(bounds.size()));
    if (fresh)
        bounds.emplace_back();
    return it->second;
}

// Walks down from root 0 without adding nodes; an empty path yields the root itself.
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

uint64_t root_id_hash() {
    return id_hash_seed;
}

void Window::record_bounds(const GlobalId& id, Rect r) {
    for (auto& rc : recordings_) {
        // Compares addresses, not contents: only the live id stack can be cut relative to where
        // the recording began. With three ids on the stack and an id_depth of 1, the last two are
        // stored.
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
    // If the same id path is recorded twice in a frame, the later bounds replace the earlier ones.
    element_bounds_next_.bounds[n] = r;
}

// Gives nothing for an unknown id, and also for one that was pushed but had no bounds recorded.
std::optional<Rect> Window::element_bounds(const GlobalId& id) const {
    auto n = element_bounds_.find(id);
    return n ? element_bounds_.bounds[*n] : std::nullopt;
}

} // namespace gui
