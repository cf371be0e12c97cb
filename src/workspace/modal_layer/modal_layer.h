// The window's modal layer and toasts: the one view shown over the window with the subscription
// that closes it once the view is done, the focus hand-back that follows, and the transient
// messages above the status bar.
#pragma once

#include <gui/window.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace {

// A transient message over the window.
struct Toast {
    std::string text;
    gui::Instant shown_at;
    bool error = false;
};

// What a modal view emits when it is done.
struct ModalDismissed {};

// The view shown in the modal layer.
struct Modal {
    gui::AnyView view;
    // Receives the focus when the modal is shown.
    gui::FocusHandle query_focus;
    // The query text, for the debug dump.
    std::function<std::string(const gui::App&)> query;
};

class ModalLayer {
public:
    const std::optional<Modal>& modal() const { return modal_; }
    // Whether the modal shown is the view `id`.
    bool shows(gui::EntityId id) const { return modal_ && modal_->view.entity.id() == id; }

    // Shows `modal` in place of any other; `until_done` lives as long as it shows.
    void show(Modal modal, gui::Subscription until_done);
    // The modal closes through `until_done` instead of the subscription it was shown with.
    void close_through(gui::Subscription until_done) { subscription_ = std::move(until_done); }
    // Closes the modal from its own subscription's callback: that subscription ends with
    // end_closed_subscription, once the callback is over. The focus goes back at the next
    // render.
    void close_from_view();
    // Ends the subscription of a modal that close_from_view closed, unless another opened since.
    void end_closed_subscription();
    // Closes the modal and its subscription at once.
    void dismiss();

    // Whether the next render gives the focus back to the editor; clears the request.
    bool take_refocus() { return std::exchange(refocus_pending_, false); }
    // A command run from the modal moved the focus where it belongs: no hand-back.
    void cancel_refocus() { refocus_pending_ = false; }

    const std::vector<Toast>& toasts() const { return toasts_; }
    void add_toast(Toast toast) { toasts_.push_back(std::move(toast)); }
    // Removes the toasts shown at least `age` before `now`.
    void expire_toasts(gui::Instant now, gui::Duration age);
    // Removes the toasts that read `text`.
    void remove_toasts(std::string_view text);
    void clear_toasts() { toasts_.clear(); }

private:
    std::optional<Modal> modal_;
    gui::Subscription subscription_;
    bool refocus_pending_ = false;
    std::vector<Toast> toasts_;
};

} // namespace kiv::workspace
