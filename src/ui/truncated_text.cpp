/*
 * Draws a text on one line in the width it is given and, when it does not fit, cuts it at a
 * character boundary and ends it with "…". The text is flattened on construction; layout then
 * shapes the whole of it and reports its size, prepaint picks the line that fits the real bounds,
 * and paint draws that line. The steps depend on this order: prepaint reads `style_` and `whole_`
 * from layout, and paint reads `chosen_` from prepaint.
 */
#include "ui/truncated_text.h"

#include "sys/log.h"

#include <gui/window.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace kiv::ui {

namespace {

constexpr std::string_view kEllipsis = "…";

// Each control byte becomes one space, so the length and the byte offsets stay the same; "a\r\nb"
// gets two spaces. A text without any is handed back as it came.
gui::SharedText without_line_controls(gui::SharedText text) {
    const auto& s = text.str();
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
    // One iterator for the UI thread: making one costs far more than a cut.
    thread_local std::unique_ptr<icu::BreakIterator> clusters = [] {
        // A failed creation leaves a null pointer for the life of the thread, and its calls then
        // take the code point path below.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    // Over UTF-8 the iterator counts in bytes, so its boundaries serve directly as offsets into
    // `text`.
    UText* utext = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
    if (clusters && U_SUCCESS(status))
        clusters->setText(utext, status);
    if (!clusters || U_FAILURE(status)) {
        utext_close(utext);
        // Without segmentation every code point start is a boundary.
        for (size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && !f(i))
                return;
        return;
    }
    // The last boundary is the end of the text, where no cluster starts, so it is not passed on;
    // an empty text gives no call.
    for (int32_t at = clusters->first(); at != icu::BreakIterator::DONE; at = clusters->next())
        if (size_t(at) >= text.size() || !f(size_t(at)))
            break;
    // The iterator keeps no reference to text that is about to go.
    UText* empty = utext_openUTF8(nullptr, "", 0, &status);
    clusters->setText(empty, status);
    utext_close(empty);
    utext_close(utext);
}

} // namespace

TruncatedText::TruncatedText(gui::SharedText text)
    : text_(without_line_controls(std::move(text))) {}

gui::ShapedLine TruncatedText::shape(gui::Window& window, const gui::SharedText& text) const {
    const gui::TextRun run = style_.run(text.size());
    return window.text_system().shape_line(text, style_.size, std::span(&run, 1));
}

gui::LayoutNode TruncatedText::request_layout(gui::Window& window, gui::App&) {
    // The resolved style has its size and line height in pixels already.
    style_ = window.text_style();
    // `shape` reads `style_`, so the style has to be taken from the window first.
    whole_ = shape(window, text_);
    gui::Style style;
    style.width = gui::fraction(1);
    return window.request_leaf_layout(
        style, [this](gui::KnownSize known, gui::AvailableSize available) {
            // Rounded up so that the width asked for holds the line: 80.3 asks for 81, while in 80
            // prepaint would cut it.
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
    // With no room even for the ellipsis, the empty `chosen_` makes paint draw nothing.
    if (room < ellipsis.width()) {
        chosen_.reset();
        return;
    }
    // Positions in the whole line give a first estimate of the cuts that fit. With room 50 and an
    // ellipsis 8 wide, starts at 0, 14, 28 and 42 are kept (42 + 8 = 50) and one at 56 ends the
    // walk.
    std::vector<size_t> candidates;
    for_each_cluster_start(text_.view(), [&](size_t start) {
        if (whole_.x_of_index(start) + ellipsis.width() > room)
            return false;
        candidates.push_back(start);
        return true;
    });
    // Longest cut first. Each is shaped again with its ellipsis, because glyphs can change width
    // where the text now ends, and the estimate may be slightly short.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        std::string cut = text_.str().substr(0, *it);
        cut += kEllipsis;
        gui::ShapedLine line = shape(window, gui::SharedText(std::move(cut)));
        if (line.width() <= room) {
            chosen_ = std::move(line);
            return;
        }
    }
    // No cut fitted once shaped; the ellipsis alone was found to fit above.
    chosen_ = ellipsis;
}

void TruncatedText::paint(gui::Rect bounds, gui::Window& window, gui::App&) {
    if (!chosen_)
        return;
    if (auto painted = chosen_->paint(bounds.origin, style_.line_height, window); !painted)
        sys::logger("kiv::ui::truncated_text")
            ->error("painting truncated text: {}", painted.error().message);
}

gui::ElementPtr truncated_text(gui::SharedText text) {
    return std::make_unique<TruncatedText>(std::move(text));
}

} // namespace kiv::ui
