/*
 * Builds the dispatch tree of the frame being made and sends keystrokes and actions through the
 * tree of the current frame. Registration writes to next_frame_ while dispatch reads frame_state_,
 * so a listener added during drawing belongs to the new frame only. A key press goes first to the
 * raw key listeners along the focus path, then to the keymap together with the strokes held in
 * pending_, and last to the focused text input. Handlers run synchronously on that way, while
 * keystroke observers are told through a deferred call.
 */
#include "window_frame.h"

namespace gui {

// ---- dispatch tree ----

void Window::begin_dispatch_node(const KeyContext* context, const FocusHandle* focus) {
    // The parent is an index into next_frame_->nodes taken from the top of dispatch_stack_, so the
    // stack must already hold an entry before the first call.
    Frame::DispatchNode n;
    n.parent = dispatch_stack_.back();
    if (context && !context->empty())
        n.context = *context;
    if (focus && *focus)
        n.focus_id = focus->id();
    next_frame_->nodes.push_back(std::move(n));
    uint32_t ix = uint32_t(next_frame_->nodes.size() - 1);
    // Lets a focus id be resolved to its node; if two nodes in a frame carry the same id, the
    // later one wins.
    if (focus && *focus)
        next_frame_->focus_nodes[focus->id()] = ix;
    dispatch_stack_.push_back(ix);
}

void Window::end_dispatch_node() {
    // The bottom entry stays even after an extra call, because registration and
    // begin_dispatch_node read back() without checking for an empty stack.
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

// ---- keyboard dispatch ----

void Window::deliver_keystroke(const Keystroke& k) {
    app_->update([&](App&) { dispatch_key_down(k); });
}

// Defers the action and looks the window up by id when the callback runs, since it may have closed
// by then. The focus path is also read at that later moment, so a focus change in between decides
// where the action goes.
void Window::deliver_action(std::unique_ptr<Action> action) {
    uint64_t wid = id_;
    std::shared_ptr<Action> a(std::move(action));
    app_->defer([wid, a](App& app) {
        if (Window* w = app.window(wid))
            w->dispatch_action_on_path(*a, w->focus_path());
    });
}

// Runs capture listeners in path order, then the others in reverse, and returns true once one has
// taken the action. A capture listener ends the walk only by stopping propagation.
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
                // The result is dropped on purpose: a mark left by an earlier listener must not
                // count as this one passing the action on.
                app.take_passed_on();
                l.f(a, *this, app);
                // Having run is enough to take the action here. The walk goes on only if the
                // listener passed it on and propagation was not stopped.
                if (!app.take_passed_on() || !app.propagating())
                    return true;
            }
    }
    if (app.has_app_action(a))
        return app.dispatch_app_action(a);
    return false;
}

// Tells the keystroke subscribers which action, if any, the stroke stood for. They get a pointer
// to a local event, valid only during the call.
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

// Settles a sequence that no further key has completed. If both "g" and "g g" are bound, a lone
// "g" waits here and its own binding runs after the pause.
void Window::start_pending_timer() {
    uint64_t wid = id_;
    pending_timer_ = app_->spawn([wid](AppRef app) -> Task<void> {
        auto pause = timer(Duration(1000));
        co_await pause;
        (void)app.update([wid](App& a) {
            Window* w = a.window(wid);
            if (!w || w->pending_.empty())
                return;
            // Emptied before any handler runs, so a keystroke sent from a handler starts a new
            // sequence.
            auto strokes = std::exchange(w->pending_, {});
            auto stack = w->context_stack();
            auto m = a.keymap().match(strokes, stack);
            auto path = w->focus_path();
            bool matched = false;
            for (auto* b : m.candidates) {
                // An Unbound entry hides the candidates after it; when it comes first, matched
                // stays false and the strokes are typed as text.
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

void Window::dispatch_key_down(const Keystroke& k) {
    App& app = *app_;
    auto path = focus_path();
    auto& nodes = frame_state_->nodes;
    KeyDownEvent ev{k};
    app.reset_propagation();
    for (uint32_t n : path)
        for (auto& l : std::vector(nodes[n].key_down)) {
            l(ev, Phase::Capture, *this, app);
            // Ends the stroke before the keymap or the text input sees it; pending_ keeps its
            // earlier strokes.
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
    // For example, with "ctrl-k" pending and no binding for "ctrl-k x", pressing "x" ends the
    // sequence and "x" is looked up by itself.
    if (m.candidates.empty() && !m.pending && !pending_.empty()) {
        // The stroke does not continue the pending sequence: drop it and match the stroke alone.
        // What the dropped strokes typed still reaches the input, so no typing is lost.
        replay_typed(std::exchange(pending_, {}));
        strokes = {k};
        m = app.keymap().match(strokes, stack);
    }
    // A longer binding is still possible, so even candidates that match already have to wait for
    // the next key or the timer.
    if (m.pending) {
        pending_ = strokes;
        start_pending_timer();
        return finish_keystroke(k, std::nullopt);
    }
    // The sequence is decided; both are cleared before handlers run so the timer cannot settle the
    // same strokes again.
    pending_.clear();
    pending_timer_ = {};
    if (!m.candidates.empty() && m.candidates.front()->action().type() != typeid(Unbound)) {
        // The first candidate's name is reported even if no listener takes an action. In that case
        // the typed text is not inserted either, as the binding has claimed the stroke.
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

// Key releases only bubble from the end of the focus path, with no capture pass, keymap lookup or
// report to keystroke subscribers.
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

} // namespace gui
