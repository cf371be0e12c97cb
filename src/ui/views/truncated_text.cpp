/*
 * Shows a text on one line and shortens it to fit. The three element phases must run in order:
 * request_layout takes the inherited style and shapes the whole text, prepaint picks what fits
 * into the final bounds, and paint draws that choice. The shaped whole line is kept between the
 * phases, so that prepaint can measure any cut position from it before shaping a shortened
 * candidate.
 */
#include "ui/views/truncated_text.h"

#include "base/utf8.h"
#include "sys/log.h"
#include "text/graphemes.h"

#include <gui/window.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kiv::ui {

namespace {

constexpr std::string_view kEllipsis = "…";

gui::SharedText without_line_controls(gui::SharedText text) {
    const auto& s = text.str();
    // A text without these controls is handed back as it came, without building a new string.
    if (s.find_first_of("\t\n\r") == std::string::npos)
        return text;
    std::string flat = s;
    std::replace_if(
        flat.begin(), flat.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return gui::SharedText(std::move(flat));
}

// Calls `f(start)` for the start of each extended grapheme cluster of `text`, in order, until
// it answers false.
template <class F> void for_each_cluster_start(std::string_view text, F&& f) {
    // The iterator is the thread's own and is bound to this text for as long as bound lives, so f
    // must not start another segmentation on the same thread.
    text::graphemes::Bound bound(text::graphemes::thread_iterator(), text);
    UBreakIterator* clusters = bound.get();
    if (!clusters) {
        // Without segmentation every code point start is a boundary.
        for (size_t i = 0; i < text.size(); ++i)
            if (!text::utf8::is_continuation(static_cast<unsigned char>(text[i])) && !f(i))
                return;
        return;
    }
    // ICU also reports the end of the text as a boundary. It starts no cluster, so the walk stops
    // there: "ab" gives 0 and 1, but not 2.
    for (int32_t at = ubrk_first(clusters); at != UBRK_DONE; at = ubrk_next(clusters))
        if (size_t(at) >= text.size() || !f(size_t(at)))
            break;
}

} // namespace

TruncatedText::TruncatedText(gui::SharedText text)
    : text_(without_line_controls(std::move(text))) {}

gui::ShapedLine TruncatedText::shape(gui::Window& window, const gui::SharedText& text) const {
    // One run covers the text in full, its length counted in bytes.
    const gui::TextRun run = style_.run(text.size());
    return window.text_system().shape_line(text, style_.size, std::span(&run, 1));
}

gui::LayoutNode TruncatedText::request_layout(gui::Window& window, gui::App&) {
    // The resolved style has its size and line height in pixels already.
    style_ = window.text_style();
    whole_ = shape(window, text_);
    gui::Style style;
    style.width = gui::fraction(1);
    // The callback captures this and reads whole_ and style_ later, during layout, so the element
    // must stay in place until then.
    return window.request_leaf_layout(
        style, [this](gui::KnownSize known, gui::AvailableSize available) {
            // Rounding up keeps a fractional width from losing its last pixel part: 80.3 asks for
            // 81, and the text then fits uncut.
            const float natural = std::ceil(whole_.width());
            float width = natural;
            if (known.width)
                width = *known.width;
            else if (available.width.kind == gui::Available::Kind::Definite)
                width = std::min(available.width.value, natural);
            else if (available.width.kind == gui::Available::Kind::MinContent)
                width = 0;
            return gui::Size{width, style_.line_height};
        });
}

void TruncatedText::prepaint(gui::Rect bounds, gui::Window& window, gui::App&) {
    // A row scrolled partly out of its list is cut at the list's visible edge.
    const float visible = std::max(0.0f, window.current_clip().right() - bounds.left());
    const float room = std::min(bounds.size.width, visible);
    if (whole_.width() <= room) {
        chosen_ = whole_;
        return;
    }
    const gui::SharedText ellipsis_text{std::string(kEllipsis)};
    const gui::ShapedLine ellipsis = shape(window, ellipsis_text);
    // Not even the ellipsis fits, so nothing is drawn.
    if (room < ellipsis.width()) {
        chosen_.reset();
        return;
    }
    std::vector<size_t> candidates;
    for_each_cluster_start(text_.view(), [&](size_t start) {
        // The width is an estimate from the uncut line. With room 50 and an ellipsis of 10, starts
        // up to x 40 are candidates.
        if (whole_.x_of_index(start) + ellipsis.width() > room)
            return false;
        candidates.push_back(start);
        return true;
    });
    // The longest cut is tried first. Each is shaped anew because shaping the prefix together with
    // the ellipsis can give another width than the estimate.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        std::string cut = text_.str().substr(0, *it);
        cut += kEllipsis;
        gui::ShapedLine line = shape(window, gui::SharedText(std::move(cut)));
        if (line.width() <= room) {
            chosen_ = std::move(line);
            return;
        }
    }
    // No candidate fitted once shaped, but the ellipsis alone was found to fit above.
    chosen_ = ellipsis;
}

void TruncatedText::paint(gui::Rect bounds, gui::Window& window, gui::App&) {
    if (!chosen_)
        return;
    // A failed paint is only logged, so the rest of the window still draws.
    if (auto painted = chosen_->paint(bounds.origin, style_.line_height, window); !painted)
        sys::logger("kiv::ui::truncated_text")
            ->error("painting truncated text: {}", painted.error().message);
}

gui::ElementPtr truncated_text(gui::SharedText text) {
    return std::make_unique<TruncatedText>(std::move(text));
}

} // namespace kiv::ui
