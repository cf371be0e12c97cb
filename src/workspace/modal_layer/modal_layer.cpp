/*
 * Keeps the one modal view, its subscription and the toasts. A modal closing from its own callback
 * takes two steps: close_from_view clears it and requests the focus, then end_closed_subscription
 * drops the subscription that was still running.
 */
#include "workspace/modal_layer/modal_layer.h"

#include <algorithm>

namespace kiv::workspace {

void ModalLayer::show(Modal modal, gui::Subscription until_done) {
    modal_ = std::move(modal);
    subscription_ = std::move(until_done);
}

void ModalLayer::close_from_view() {
    modal_.reset();
    refocus_pending_ = true;
}

void ModalLayer::end_closed_subscription() {
    // A modal opened in the meantime has its own subscription here, which must survive.
    if (!modal_)
        subscription_ = {};
}

void ModalLayer::dismiss() {
    modal_.reset();
    subscription_ = {};
}

void ModalLayer::expire_toasts(gui::Instant now, gui::Duration age) {
    // The limit is inclusive: with an age of 4 s, a toast shown at 10 s goes at 14 s.
    std::erase_if(toasts_, [&](const Toast& t) { return now - t.shown_at >= age; });
}

void ModalLayer::remove_toasts(std::string_view text) {
    std::erase_if(toasts_, [&](const Toast& t) { return t.text == text; });
}

} // namespace kiv::workspace
