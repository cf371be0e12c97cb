// A minimal single-line text field for view tests: typed and composed text go into `text`.
#pragma once

#include "gui/test_app.h"

namespace gui_test {

// The editing state of the field (UTF-8 text, selection and marked range in UTF-16 units).
struct FieldState {
    std::string text;
    gui::Utf16Range selection;
    std::optional<gui::Utf16Range> marked;
};

// Edits the shared state directly, so a test holding the same FieldState sees each change at once.
class FieldClient : public gui::TextInputClient {
public:
    explicit FieldClient(std::shared_ptr<FieldState> s) : s_(std::move(s)) {}
    // Clamps the range to the text and reports the clamped one in `adjusted`: for "héy" (3 units,
    // 4 bytes), {1, 9} becomes {1, 3}, bytes 1 to 4, "éy".
    std::string text_for_range(gui::Utf16Range r, gui::Utf16Range& adjusted) override {
        size_t n = gui::utf16_len(s_->text);
        adjusted = {std::min(r.start, n), std::min(r.end, n)};
        size_t a = gui::utf8_offset(s_->text, adjusted.start),
               b = gui::utf8_offset(s_->text, adjusted.end);
        return s_->text.substr(a, b - a);
    }
    std::pair<gui::Utf16Range, bool> selected_range() override { return {s_->selection, false}; }
    std::optional<gui::Utf16Range> marked_range() override { return s_->marked; }
    // Drops only the mark; the composed text and the selection stay.
    void unmark() override { s_->marked.reset(); }
    void replace_text(std::optional<gui::Utf16Range> r, std::string_view t) override {
        // Must come before the reset: without `r`, the marked range decides what is replaced.
        replace(r, t);
        s_->marked.reset();
    }
    void replace_and_mark(std::optional<gui::Utf16Range> r, std::string_view t,
                          std::optional<gui::Utf16Range> sel) override {
        size_t start = replace(r, t);
        s_->marked = gui::Utf16Range{start, start + gui::utf16_len(t)};
        // `sel` counts from the start of `t`, not of the field: with `t` put at 2, {1, 1} selects
        // {3, 3}.
        if (sel)
            s_->selection = {start + sel->start, start + sel->end};
    }
    std::optional<gui::Rect> bounds_for_range(gui::Utf16Range, gui::Rect element) override {
        return element;
    }
    std::optional<size_t> index_for_point(gui::Point) override { return 0; }

private:
    size_t replace(std::optional<gui::Utf16Range> r, std::string_view t) {
        // An explicit range wins, then the marked text, then the selection, so each composition
        // update replaces the previous one instead of adding to it.
        gui::Utf16Range range = r ? *r : (s_->marked ? *s_->marked : s_->selection);
        size_t a = gui::utf8_offset(s_->text, range.start),
               b = gui::utf8_offset(s_->text, range.end);
        s_->text.replace(a, b - a, t);
        // The caret lands after `t`, in UTF-16 units: "é" put at 1 gives 2, though it takes two
        // bytes.
        size_t caret = range.start + gui::utf16_len(t);
        s_->selection = {caret, caret};
        return range.start;
    }
    std::shared_ptr<FieldState> s_;
};

// An element that shows the field's text and offers its client while `focus` is focused.
inline gui::ElementPtr text_field(const gui::FocusHandle& focus,
                                  std::shared_ptr<FieldState> state) {
    // A new client for each call is fine, as the editing state lives in `state`.
    auto client = std::make_shared<FieldClient>(state);
    return gui::div()
        .track_focus(focus)
        .key_context("TextField")
        .child(gui::canvas([](gui::Rect, gui::Window&, gui::App&) { return 0; },
                           [focus, client, state](gui::Rect b, int&, gui::Window& w, gui::App&) {
                               // Registered while painting, when the bounds `b` are known.
                               w.set_text_input(focus, b, client);
                               auto& ts = w.text_system();
                               auto line = ts.shape_line(
                                   gui::SharedText(state->text), 16,
                                   std::vector{w.text_style().run(state->text.size())});
                               (void)line.paint(b.origin, 20, w);
                           })
                   .height(gui::px(20)));
}

} // namespace gui_test
