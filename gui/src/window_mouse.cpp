/*
 * Receives platform input, hands keys to the keyboard dispatch and turns mouse events into clicks,
 * drags, drops and listener calls. The mouse handlers store the pointer position and update the
 * hover state before listeners run. A press fills down_ and may arm pending_drag_, a move can turn
 * that into the drag shared through App, and the release either drops it or ends the press.
 */
#include "window_frame.h"

#include <cmath>

namespace gui {

// ---- input entry ----

void Window::handle_input(const PlatformInput& input) {
    if (auto* k = std::get_if<KeyDownEvent>(&input))
        return dispatch_key_down(k->keystroke);
    if (auto* k = std::get_if<KeyUpEvent>(&input))
        return dispatch_key_up(k->keystroke);
    handle_mouse(input);
}

// Runs the listeners registered for E in list order as capture, then the same ones in reverse as
// bubble. The type check must stay, because the event is passed as a bare pointer that the
// listener has to interpret.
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
    // A press continues the click series if it has the same button, is soon enough and lies within
    // 4 units. From (10, 10) to (13, 12) is about 3.6 and counts as a double click; (13, 13) is
    // about 4.2 and starts again at 1.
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
    // down_ lasts until the release or the start of a drag, while last_press_ stays for counting
    // the next press.
    down_ = last_press_;
    hide_tooltip();
    if (e.button == MouseButton::Left) {
        active_keys_.clear();
        for (uint32_t i : hit_path_)
            active_keys_.insert(frame_state_->hitboxes[i].key);
        refresh();
        pending_drag_.reset();
        // Only arms the drag: the first hitbox on the path that offers one wins, and
        // handle_mouse_move starts it.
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
    // A release that ends this window's drag is used up by the drop, so mouse listeners do not see
    // it.
    if (app.drag_ && app.drag_->window == id_ && e.button == MouseButton::Left)
        return drop_dragged();
    pending_drag_.reset();
    run_mouse_listeners(*this, app, e, mouse_listeners_);
    if (e.button == MouseButton::Left) {
        if (!active_keys_.empty())
            refresh();
        active_keys_.clear();
    }
    // Cleared after the listeners, which can still ask pressed_on() to tell a click from a stray
    // release.
    down_.reset();
}

void Window::drop_dragged() {
    App& app = *app_;
    // Taken out of App first, so the drag is already over when the drop handler runs; the local
    // keeps the payload alive until then.
    auto drag = std::move(app.drag_);
    drag_view_.reset();
    pending_drag_.reset();
    down_.reset();
    active_keys_.clear();
    refresh();
    for (uint32_t i : hit_path_)
        for (auto& [t, f] : frame_state_->hitboxes[i].drops)
            if (t == drag->type) {
                // The first matching type along the hit path takes the payload; without a match it
                // is simply released.
                f(drag->payload.get(), *this, app);
                return;
            }
}

void Window::handle_mouse_move(const MouseMove& m) {
    App& app = *app_;
    mouse_ = m.position;
    if (pending_drag_ && m.pressed == MouseButton::Left && !app.drag_) {
        Point d = m.position - pending_drag_->start;
        // Small jitter stays a click: a move by (2, 2) is about 2.8 and does nothing, one by (3,
        // 1) is about 3.2 and starts the drag.
        if (std::hypot(d.x, d.y) > 3) {
            auto pd = std::move(*pending_drag_);
            pending_drag_.reset();
            down_.reset(); // no click follows a drag
            app.drag_ = std::make_unique<App::DragState>(App::DragState{pd.type, pd.payload, id_});
            // Where inside the element it was grabbed: a press at (110, 55) on a box at (100, 50)
            // gives (10, 5).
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

void Window::handle_scroll(const ScrollWheel& s) {
    mouse_ = s.position;
    update_hover(true);
    hide_tooltip();
    run_mouse_listeners(*this, *app_, s, mouse_listeners_);
}

bool Window::pressed_on(uint64_t key, MouseButton b) const {
    bool a = down_ && down_->button == b &&
             std::find(down_->keys.begin(), down_->keys.end(), key) != down_->keys.end();
    // Each open recording notes the question and its answer, so can_replay can later check that
    // the answer would be the same.
    for (auto& r : recordings_)
        r.record->presses.push_back({key, b, a});
    return a;
}

} // namespace gui
