/*
 * Tracks the focused handle through a weak reference and finds its ancestors by climbing the
 * dispatch nodes of the last presented frame. focus and blur save the old path, change the handle
 * and hand over to focus_changed, which defers the notice to subscribers. The same path supplies
 * the key contexts that bindings are matched against. focused, is_focused and focus_within note
 * their answers in the open recordings, while focus_state reads without a trace.
 */
#include "window_frame.h"

namespace gui {

// ---- focus handles ----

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

// ---- focus ----

std::optional<FocusHandle> Window::focused() const {
    auto f = focus_state();
    for (auto& r : recordings_)
        r.record->focus.push_back({f ? f->id() : 0, PaintRecord::FocusRead::Which, false});
    return f;
}

// A handle whose state has expired reads the same as no focus, so callers needn't tell the two
// apart.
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
    // An element that isn't in the last frame has no known ancestors there, so its own id is the
    // whole answer, not the ids of the fallback path.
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
    // Must come before focus_ changes, because the path is worked out from the current focus.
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
        // The old path was taken when the focus changed, but the new one is read here, after the
        // possible draw, so it can include ancestors from the fresh frame.
        detail::FocusChange c{old_path, w->focus_ids_on_path()};
        app.fire_subs(w->focus_subs, &c);
    });
}

// Contexts come out root first, with the one nearest the focus last.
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

} // namespace gui
