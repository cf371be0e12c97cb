/*
 * Shows one stretch of the rendered document and turns mouse input on it into calls on the preview
 * that owns the selection. Prepaint records the text layout for the scroll anchors and creates the
 * hitbox, and paint then registers listeners that need both. Pointer positions are offsets into
 * this text alone; adding `start_` makes them offsets into the whole selection text.
 */
#include "markdown/preview/selectable.h"

#include "markdown/preview/preview.h"

#include <gui/window.h>

#include <algorithm>

namespace kiv::markdown::preview {

using namespace gui;

// `text_` is declared before `rich_`, so its copy is taken before the text is moved into the rich
// text; swapping the two members would leave it with a moved-from string.
SelectableText::SelectableText(ElementId id, SharedText text, std::vector<TextRun> runs,
                               FocusHandle focus, AnchorKey key, std::size_t start, std::size_t end,
                               std::shared_ptr<const std::string> document_text,
                               WeakEntity<MarkdownPreview> owner,
                               std::shared_ptr<TextAnchorLayouts> registry)
    : id_(std::move(id)), text_(text), rich_(rich_text(std::move(text), std::move(runs))),
      focus_(std::move(focus)), key_(key), start_(start), end_(end),
      document_(std::move(document_text)), owner_(std::move(owner)),
      registry_(std::move(registry)) {}

SelectableText& SelectableText::on_click(std::vector<Range> ranges, ClickFn f) {
    click_ranges_ = std::move(ranges);
    click_ = std::move(f);
    return *this;
}

LayoutNode SelectableText::request_layout(Window& w, App& app) {
    return w.with_element_id(id_, [&] { return rich_->request_layout(w, app); });
}

void SelectableText::prepaint(Rect b, Window& w, App& app) {
    w.with_element_id(id_, [&] {
        rich_->prepaint(b, w, app);
        if (registry_)
            (*registry_)[key_] = TextAnchorLayout{text_.str(), rich_->text_layout()};
        hitbox_ = w.add_hitbox(b, w.next_element_key());
        if (b.contains(w.mouse_position())) {
            // Clamped to the text's length. Link ranges are half-open, so a link over [3, 7) gets
            // the hand at 6 but not at 7.
            std::size_t i =
                std::min(rich_->text_layout().index_at_point(w.mouse_position()), text_.size());
            bool link = std::any_of(click_ranges_.begin(), click_ranges_.end(),
                                    [&](const Range& r) { return r.start <= i && i < r.end; });
            w.set_cursor(link ? CursorStyle::PointingHand : CursorStyle::IBeam, hitbox_);
        }
    });
}

void SelectableText::paint(Rect b, Window& w, App& app) {
    rich_->paint(b, w, app);
    // The listeners run after paint has returned, so they capture copies of the layout, hitbox and
    // offsets instead of reading the element's members.
    TextLayout layout = rich_->text_layout();
    const Hitbox hb = hitbox_;
    const std::size_t len = text_.size(), start = start_, end = end_;
    auto local = [layout, len](Point p) { return std::min(layout.index_at_point(p), len); };
    w.add_mouse_listener<MouseDown>([=, focus = focus_, doc = document_, owner = owner_](
                                        const MouseDown& e, Phase p, Window& win, App& a) {
        if (p != Phase::Bubble || e.button != MouseButton::Left || !hb.is_hovered(win))
            return;
        focus.focus(win);
        // Passed on relative to this text, with `start` beside it, whereas a drag passes the sum:
        // at local offset 5 of a text starting at 120, a press sends 5 and a drag sends 125.
        const std::size_t index = local(e.position);
        (void)owner.update(a, [&](MarkdownPreview& v, Context<MarkdownPreview>& cx) {
            v.begin_selection(doc, start, end, index, e.click_count, e.mods.shift, cx);
        });
        a.stop_propagation();
    });
    w.add_mouse_listener<MouseMove>(
        [=, doc = document_, owner = owner_](const MouseMove& e, Phase p, Window& win, App& a) {
            if (p != Phase::Bubble || e.pressed != MouseButton::Left || !hb.is_hovered(win))
                return;
            const std::size_t head = std::min(start + local(e.position), doc->size());
            (void)owner.update(a, [&](MarkdownPreview& v, Context<MarkdownPreview>& cx) {
                v.drag_selection_to(head, cx);
            });
        });
    if (!click_)
        return;
    w.add_mouse_listener<MouseUp>([=, ranges = click_ranges_, f = click_,
                                   owner = owner_](const MouseUp& e, Phase p, Window& win, App& a) {
        if (p != Phase::Bubble || e.button != MouseButton::Left || !hb.is_hovered(win))
            return;
        // Double clicks and shift clicks only select; they never activate a link.
        if (e.click_count != 1 || e.mods.shift)
            return;
        const std::size_t at = local(e.position);
        bool plain_click = false;
        // The press has already gone to begin_selection, so a selection that is no longer empty,
        // or sits elsewhere, means a drag and the link stays closed. A preview that is gone counts
        // as no click.
        if (auto v = owner.lock())
            plain_click = v->read(a).clicked_caret_at(start + at);
        if (!plain_click)
            return;
        for (std::size_t i = 0; i < ranges.size(); ++i)
            if (ranges[i].start <= at && at < ranges[i].end) {
                f(i, a);
                return;
            }
    });
}

} // namespace kiv::markdown::preview
