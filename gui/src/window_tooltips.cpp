/*
 * Shows a tooltip once the pointer has rested on an element and takes it away when the pointer
 * leaves. tooltip_key_ names the element concerned, with 0 for none, while tooltip_ is set only
 * when the wait is over.
 */
#include "window_frame.h"

namespace gui {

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
        // Another element was entered: its tooltip has to wait in full, even if the previous one
        // was showing.
        tooltip_.reset();
        show_tooltip_after_rest(std::move(tip));
    } else if (!tooltip_) {
        // still resting: restart the wait from this move
        show_tooltip_after_rest(std::move(tip));
    }
}

void Window::show_tooltip_after_rest(std::function<AnyView(Window&, App&)> tip) {
    uint64_t wid = id_;
    // Captures the window id, as the window may close during the wait. The position is read at the
    // end, where the pointer came to rest.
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

void Window::hide_tooltip() {
    if (tooltip_)
        refresh();
    // tooltip_key_ is kept, so the next move over the same element starts a new wait.
    tooltip_.reset();
    tooltip_timer_ = {};
}

} // namespace gui
