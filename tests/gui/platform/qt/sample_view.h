// A small view exercising the Qt backend: list, text input, styled text, an icon, a rounded box.
#pragma once

#include "gui/gui.h"

#include <map>

namespace qt_test {

// Colours the pixel checks look for.
inline constexpr uint32_t box_fill = 0x2060d0, box_border = 0x20a040, icon_tint = 0xd02020,
                          text_ink = 0x101010, red_ink = 0xc00000;

// The field's editing state (UTF-8 text, selection and marked range in UTF-16 units).
struct FieldState {
    // Offsets into this string are bytes, while both ranges below count UTF-16 units, so each use
    // converts. For "a你" the end is byte 4 but unit 2.
    std::string text;
    gui::Utf16Range selection;
    std::optional<gui::Utf16Range> marked;
    std::vector<std::string> keys; // keystrokes seen by the field's key listener
};

// Edits a FieldState on behalf of the platform's text input. It owns no text itself: state and
// shaped line are shared with the element, so a client can be replaced on each paint without
// losing anything.
class FieldClient : public gui::TextInputClient {
public:
    FieldClient(std::shared_ptr<FieldState> s, std::shared_ptr<gui::ShapedLine> line,
                std::function<void()> changed)
        : s_(std::move(s)), line_(std::move(line)), changed_(std::move(changed)) {}
    std::string text_for_range(gui::Utf16Range r, gui::Utf16Range& adjusted) override {
        size_t n = gui::utf16_len(s_->text);
        // Clamping to the text length keeps substr within bounds, and `adjusted` tells the caller
        // which range was really returned. Asking for {1, 9} of "abc" gives "bc" and {1, 3}.
        adjusted = {std::min(r.start, n), std::min(r.end, n)};
        size_t a = gui::utf8_offset(s_->text, adjusted.start),
               b = gui::utf8_offset(s_->text, adjusted.end);
        return s_->text.substr(a, b - a);
    }
    std::pair<gui::Utf16Range, bool> selected_range() override { return {s_->selection, false}; }
    std::optional<gui::Utf16Range> marked_range() override { return s_->marked; }
    void unmark() override { s_->marked.reset(); }
    void replace_text(std::optional<gui::Utf16Range> r, std::string_view t) override {
        // The marked range must still be set here, because replace() uses it as the default
        // target; clearing it first would insert the committed text beside the composition.
        replace(r, t);
        s_->marked.reset();
    }
    void replace_and_mark(std::optional<gui::Utf16Range> r, std::string_view t,
                          std::optional<gui::Utf16Range> sel) override {
        // A repeated composition update without a range overwrites the previous one, since
        // replace() targets the old marked range. With "ab" and the caret at 2, marking "ni" gives
        // "abni" and marked {2, 4}; committing "你" then gives "ab你" with the caret at 3.
        size_t start = replace(r, t);
        s_->marked = gui::Utf16Range{start, start + gui::utf16_len(t)};
        if (sel)
            s_->selection = {start + sel->start, start + sel->end};
    }
    std::optional<gui::Rect> bounds_for_range(gui::Utf16Range r, gui::Rect element) override {
        // The position comes from the line as last shaped by the paint callback. Only the start of
        // the range counts; the result is a one-unit-wide caret box as tall as the element.
        float x = line_->x_of_index(gui::utf8_offset(s_->text, r.start));
        return gui::Rect{{element.origin.x + x, element.origin.y}, {1, element.size.height}};
    }
    std::optional<size_t> index_for_point(gui::Point) override { return 0; }

private:
    // Shared edit step: picks the target range, splices the text, collapses the selection behind
    // it and returns the UTF-16 start of the insertion. The marked range is left for the caller to
    // update.
    size_t replace(std::optional<gui::Utf16Range> r, std::string_view t) {
        // Precedence is explicit range, then active composition, then selection. With an empty
        // selection this is a plain insertion at the caret.
        gui::Utf16Range range = r ? *r : (s_->marked ? *s_->marked : s_->selection);
        size_t n = gui::utf16_len(s_->text);
        range = {std::min(range.start, n), std::min(range.end, n)};
        // The subtraction below is unsigned, so a range must have start <= end.
        size_t a = gui::utf8_offset(s_->text, range.start),
               b = gui::utf8_offset(s_->text, range.end);
        s_->text.replace(a, b - a, t);
        size_t caret = range.start + gui::utf16_len(t);
        s_->selection = {caret, caret};
        changed_();
        return range.start;
    }
    std::shared_ptr<FieldState> s_;
    std::shared_ptr<gui::ShapedLine> line_;
    std::function<void()> changed_;
};

inline gui::ElementPtr text_field(const gui::FocusHandle& focus,
                                  std::shared_ptr<FieldState> state) {
    // One line object is shared by the paint callback, which fills it, and the input client, which
    // measures with it.
    auto line = std::make_shared<gui::ShapedLine>();
    return gui::div()
        .id("field")
        .track_focus(focus)
        .key_context("TextField")
        .width(gui::px(300))
        .height(gui::px(30))
        .border(1)
        .border_color(gui::rgb(0x808080))
        .padding(gui::px(4))
        .on_key_down([state](const gui::KeyDownEvent& e, gui::Phase p, gui::Window& w, gui::App&) {
            // The handler is told the phase, so acting in just one keeps a press from being logged
            // and applied again in another.
            if (p != gui::Phase::Bubble)
                return;
            state->keys.push_back(e.keystroke.to_text() + (e.keystroke.is_repeat ? " repeat" : ""));
            if (e.keystroke.key == "backspace" && !state->text.empty()) {
                // Steps back over UTF-8 continuation bytes (10xxxxxx) to remove a whole character.
                // "Q你" has 4 bytes: i goes from 3 to 1, the lead byte, and erasing from there
                // leaves "Q". Deletion is at the end of the text, wherever the selection is.
                size_t i = state->text.size() - 1;
                while (i > 0 && (static_cast<unsigned char>(state->text[i]) & 0xc0) == 0x80)
                    --i;
                state->text.erase(i);
                size_t n = gui::utf16_len(state->text);
                state->selection = {n, n};
                w.refresh();
            }
        })
        .on_key_up([state](const gui::KeyUpEvent& e, gui::Phase p, gui::Window&, gui::App&) {
            if (p == gui::Phase::Bubble)
                state->keys.push_back("up " + e.keystroke.to_text());
        })
        .child(gui::canvas(
            [](gui::Rect, gui::Window&, gui::App&) { return 0; },
            [focus, state, line](gui::Rect b, int&, gui::Window& w, gui::App&) {
                // A fresh client per paint carries the current bounds and window; the editing
                // state survives in `state`.
                auto client = std::make_shared<FieldClient>(state, line, [&w] { w.refresh(); });
                w.set_text_input(focus, b, client);
                auto& ts = w.text_system();
                // The run length is in bytes and has to span the whole string.
                gui::TextRun run = w.text_style().run(state->text.size());
                run.color = gui::rgb(text_ink);
                *line = ts.shape_line(gui::SharedText(state->text), 16, std::vector{run});
                (void)line->paint(b.origin, 20, w);
                if (state->marked) {
                    // x_of_index takes byte offsets, so the UTF-16 marks are converted first. The
                    // underline at y + 19 sits at the bottom of the 20-high line.
                    size_t a = gui::utf8_offset(state->text, state->marked->start);
                    size_t e = gui::utf8_offset(state->text, state->marked->end);
                    float x0 = line->x_of_index(a), x1 = line->x_of_index(e);
                    w.paint_underline({b.origin.x + x0, b.origin.y + 19}, x1 - x0,
                                      gui::UnderlineStyle{}, gui::rgb(text_ink));
                }
            }));
}

// The root view of the sample window.
struct SampleView {
    gui::FocusHandle focus;
    // Held by shared pointer so that the event handlers, the input client and any copy of the view
    // all see the same state.
    std::shared_ptr<FieldState> field = std::make_shared<FieldState>();
    // Mouse events seen by the box.
    std::shared_ptr<std::vector<std::string>> mouse = std::make_shared<std::vector<std::string>>();
    // Limits focusing to the first render; otherwise each redraw would pull focus back to the
    // field.
    bool focused_once = false;

    gui::ElementPtr render(gui::Window& w, gui::Context<SampleView>& cx) {
        if (!focused_once) {
            focus.focus(w);
            focused_once = true;
        }
        auto self = cx.weak();
        std::string styled_a = "Bold red ", styled_b = "and italic";
        std::vector<gui::TextRun> runs(2);
        // Run lengths are byte counts that together cover the joined string: 9 for the first part
        // and 10 for the second, 19 in all.
        runs[0].len = styled_a.size();
        runs[0].font.weight = 700;
        runs[0].color = gui::rgb(red_ink);
        runs[1].len = styled_b.size();
        runs[1].font.italic = true;
        runs[1].color = gui::rgb(0x2040c0);
        return gui::div()
            .size_full()
            .bg(gui::rgb(0xffffff))
            .text_color(gui::rgb(text_ink))
            .padding(gui::px(16))
            .gap(gui::px(12))
            .child(gui::div()
                       .flex_row()
                       .items_center()
                       .gap(gui::px(8))
                       .child(gui::div()
                                  .id("icon")
                                  .size(gui::px(32))
                                  .child(gui::icon("icons/square.svg")
                                             .size(gui::px(32))
                                             .color(gui::rgb(icon_tint))))
                       .child(gui::div().id("styled").child(
                           gui::rich_text(styled_a + styled_b, std::move(runs)))))
            .child(
                gui::div()
                    .id("box")
                    .width(gui::px(200))
                    .height(gui::px(60))
                    .bg(gui::rgb(box_fill))
                    .border(3)
                    .border_color(gui::rgb(box_border))
                    .rounded(12)
                    .cursor(gui::CursorStyle::PointingHand)
                    .on_mouse_down(
                        gui::MouseButton::Left,
                        [mouse = mouse](const gui::MouseDown& e, gui::Window&, gui::App&) {
                            // The handlers copy the shared pointer instead of capturing `this`, so
                            // they don't depend on the view's address.
                            mouse->push_back("down " + std::to_string(e.click_count));
                        })
                    .on_scroll([mouse = mouse](const gui::ScrollWheel& e, gui::Window&, gui::App&) {
                        auto d = gui::scroll_pixels(e.delta);
                        // The unit is read from the original delta, as the converted value is in
                        // pixels either way. The int casts drop fractions toward zero, so -0.6 is
                        // logged as 0.
                        bool lines = std::holds_alternative<gui::LineDelta>(e.delta);
                        mouse->push_back((lines ? "lines " : "pixels ") + std::to_string(int(d.x)) +
                                         "," + std::to_string(int(d.y)));
                    }))
            .child(text_field(focus, field))
            .child(gui::div().id("list").width(gui::px(300)).height(gui::px(120)).child(list()));
    }

    static gui::ElementPtr list() {
        // Builds just the requested half-open range of the 50 rows. At 20 px each, six rows fill
        // the 120 px box around the list.
        auto l = gui::fixed_row_list("rows", 50, [](gui::Range r, gui::Window&, gui::App&) {
            std::vector<gui::ElementPtr> rows;
            for (size_t i = r.start; i < r.end; ++i)
                rows.push_back(gui::div().height(gui::px(20)).child("Item " + std::to_string(i)));
            return rows;
        });
        l.size_full();
        return gui::ElementPtr(std::move(l));
    }
};

// The assets of the sample: one filled square icon drawn in currentColor.
inline gui::Assets sample_assets() {
    // Static storage lets the load callback use the string without capturing it, and keeps it
    // valid after this function returns.
    static const std::string square =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
        R"(<rect x="0" y="0" width="24" height="24" fill="currentColor"/></svg>)";
    gui::Assets a;
    a.load = [](std::string_view path) -> std::optional<std::vector<std::byte>> {
        if (path != "icons/square.svg")
            return std::nullopt;
        // Copies the SVG bytes without a terminating null; any other path yields nullopt.
        auto* p = reinterpret_cast<const std::byte*>(square.data());
        return std::vector<std::byte>(p, p + square.size());
    };
    a.list = [](std::string_view) { return std::vector<std::string>{"icons/square.svg"}; };
    return a;
}

} // namespace qt_test
