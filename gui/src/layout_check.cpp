/*
 * Goes once through a scene's primitives in their stored order and collects a problem for text,
 * icons or images that are squeezed, cut or outside the window. Text passes a chain of tests on
 * its own box and clip before it reaches the placement test that icons and images go to directly.
 * The first test that fails decides the kind, so a primitive yields at most one problem. The scene
 * is only read, and each problem can then be turned into a line of text on its own.
 */
#include "gui/layout_check.h"

#include <sstream>

namespace gui {

namespace {

// Rounding to device pixels and a line's leading can cut a pixel: no fault below that.
constexpr float TOLERANCE = 1.f;

// False for empty text too. Bytes other than these four count as visible, so a UTF-8 no-break
// space does.
bool visible_text(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return true;
    return false;
}

// Each edge may stick out by up to 1: with an outer right edge of 100, an inner one of 101 passes
// and 101.5 fails.
bool inside(Rect inner, Rect outer) {
    return inner.left() >= outer.left() - TOLERANCE && inner.top() >= outer.top() - TOLERANCE &&
           inner.right() <= outer.right() + TOLERANCE &&
           inner.bottom() <= outer.bottom() + TOLERANCE;
}

// Whether what `clip` leaves of `box` is cut only where the box runs past the top or the bottom
// of the scrolling `viewport`.
bool cut_at_viewport_edge(Rect box, Rect clip, Rect viewport) {
    // The clip must reach the viewport's edge as well. With a viewport bottom of 300 and a box
    // bottom of 320, a clip ending at 300 counts, but one ending at 280 was cut by something else.
    const bool below = box.bottom() > viewport.bottom() + TOLERANCE &&
                       clip.bottom() >= viewport.bottom() - TOLERANCE;
    const bool above =
        box.top() < viewport.top() - TOLERANCE && clip.top() <= viewport.top() + TOLERANCE;
    return below || above;
}

void check_placement(const Primitive& p, Rect box, const std::string& content, Rect window,
                     std::vector<LayoutProblem>& out) {
    // A scrolling viewport cuts its content by design.
    if (box.size.width <= 0 || box.size.height <= 0 || p.scrolled)
        return;
    // The window is tested first, so a box outside both is reported as outside the window.
    if (!inside(box, window))
        out.push_back({LayoutProblem::Kind::OutsideWindow, content, box, p.clip});
    else if (!inside(box, p.clip))
        out.push_back({LayoutProblem::Kind::OutsideClip, content, box, p.clip});
}

} // namespace

std::vector<LayoutProblem> check_layout(const Scene& scene, Size window) {
    std::vector<LayoutProblem> out;
    const Rect whole{{0, 0}, window};
    for (const Primitive& p : scene.primitives()) {
        if (const auto* run = p.as<GlyphRun>()) {
            if (!visible_text(run->text))
                continue;
            // Without a positive line height, the font size stands in as the least height.
            const float line = run->line_height > 0 ? run->line_height : run->size;
            // For a line of 20, a box 19 tall passes and one 18.5 tall is reported, even in a
            // scrolling viewport.
            if (run->element_box && (run->element_box->size.height + TOLERANCE < line ||
                                     run->element_box->size.width <= 0))
                out.push_back(
                    {LayoutProblem::Kind::TextBoxTooSmall, run->text, *run->element_box, p.clip});
            // A row that a scrolling viewport shows only a sliver of is cut at the viewport's
            // edge, not squeezed.
            else if (p.scrolled && run->element_box &&
                     cut_at_viewport_edge(*run->element_box, p.clip, p.viewport))
                continue;
            else if (p.clip.size.width <= 0 || p.clip.size.height + TOLERANCE < run->size)
                out.push_back({LayoutProblem::Kind::TextClipTooSmall, run->text,
                               run->element_box.value_or(Rect{run->origin, {0, 0}}), p.clip});
            else if (run->element_box)
                check_placement(p, *run->element_box, run->text, whole, out);
        } else if (const auto* icon = p.as<MonoSprite>()) {
            check_placement(p, icon->bounds, icon->path, whole, out);
        } else if (const auto* image = p.as<ImagePrim>()) {
            check_placement(p, image->bounds, "image", whole, out);
        }
    }
    return out;
}

std::string describe(const LayoutProblem& problem) {
    std::ostringstream s;
    switch (problem.kind) {
    case LayoutProblem::Kind::TextBoxTooSmall:
        s << "text box shorter than a line or without width";
        break;
    case LayoutProblem::Kind::TextClipTooSmall:
        s << "text clipped to less than a line";
        break;
    case LayoutProblem::Kind::OutsideWindow:
        s << "content outside the window";
        break;
    case LayoutProblem::Kind::OutsideClip:
        s << "content cut by a parent that does not scroll";
        break;
    }
    auto rect = [&](Rect r) {
        s << r.origin.x << ',' << r.origin.y << ' ' << r.size.width << 'x' << r.size.height;
    };
    s << ": \"" << problem.content << "\" box ";
    rect(problem.box);
    s << " clip ";
    rect(problem.clip);
    return s.str();
}

} // namespace gui
