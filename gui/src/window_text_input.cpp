/*
 * Links the platform's text input (IME) to the client of the focused element. Elements register a
 * client with the frame being made, and the other methods find it through the focus id in the
 * current frame and call it inside an app update. Without a focused client the queries return
 * nullopt and the edits do nothing.
 */
#include "window_frame.h"

namespace gui {

// ---- text input (IME) ----

void Window::set_text_input(const FocusHandle& h, Rect element,
                            std::shared_ptr<TextInputClient> client) {
    read_unchecked();
    // An empty handle registers nothing, and a second call for the same id replaces the first.
    if (h)
        next_frame_->inputs[h.id()] = Frame::Input{h.id(), element, std::move(client)};
}

// The pointer is borrowed from the frame's input map, so fetch it anew for each use instead of
// storing it.
TextInputClient* Window::active_input() {
    auto f = focus_state();
    if (!f)
        return nullptr;
    auto it = frame_state_->inputs.find(f->id());
    return it == frame_state_->inputs.end() ? nullptr : it->second.client.get();
}

std::optional<std::string> Window::text_for_range(Utf16Range range, Utf16Range& adjusted) {
    auto* c = active_input();
    if (!c)
        return std::nullopt;
    // adjusted is filled in by the client only; the early return leaves it as the caller had it.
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

// The keyboard dispatch also types through here, with no range, so the client chooses the place.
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
    // at() finds its entry because active_input() has just succeeded with the same focus id.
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
