/*
 * Turns elements into layout nodes, hitboxes, listeners and drawing in three passes that must run
 * in order: request_layout, prepaint, paint. A pass leaves its results in the element for the next
 * one: text keeps shaped lines, Div keeps child nodes, child bounds and its hitbox. What must
 * outlive an element, such as scroll offsets, a pressed range or images read from files, lives in
 * shared state held by the window, the app or the caller. Event listeners are registered during
 * paint and capture copies or shared pointers rather than the element itself. A per-thread pool
 * recycles the memory behind Div.
 */
#include "gui/element.h"
#include "gui/detail/file_read.h"
#include "gui/window.h"

#include <array>
#include <cmath>
#include <filesystem>

namespace gui {

// ---- styles ----

std::vector<Shadow> shadow_preset(ShadowPreset p) {
    // The low byte of a colour is its alpha, as rgba reads it: 0x0d is 13/255, about 5%, and 0x1a
    // is 26/255, about 10%. Medium and Large stack two layers. A value outside the three cases
    // yields an empty list.
    switch (p) {
    case ShadowPreset::Small:
        return {{{0, 1}, 2, 0, rgba(0x0000000d)}};
    case ShadowPreset::Medium:
        return {{{0, 4}, 6, -1, rgba(0x0000001a)}, {{0, 2}, 4, -2, rgba(0x0000001a)}};
    case ShadowPreset::Large:
        return {{{0, 10}, 15, -3, rgba(0x0000001a)}, {{0, 4}, 6, -4, rgba(0x0000001a)}};
    }
    return {};
}

// Starts from a copy of the inherited style and overwrites only what s sets. Size is settled
// before line height, because both forms of line height are worked out from the new size.
ResolvedText ResolvedText::refined(const TextStyle& s, float rem_px) const {
    ResolvedText r = *this;
    if (s.family)
        r.font.family = *s.family;
    if (s.features)
        r.font.features = *s.features;
    if (s.fallbacks)
        r.font.fallbacks = *s.fallbacks;
    // Weights outside 100 to 900 are pulled to the nearer end, so 950 becomes 900.
    if (s.weight)
        r.font.weight = std::clamp<uint16_t>(*s.weight, 100, 900);
    if (s.italic)
        r.font.italic = *s.italic;
    if (s.size) {
        // The inherited size is kept for the ratio below: size 16 with line height 24 becoming
        // size 20 gives 24 / 16 * 20 = 30. A zero size has no ratio, so the line height then stays
        // as it was.
        float old = r.size;
        r.size = s.size->resolve(rem_px, r.size).value_or(r.size);
        if (!s.line_height && old > 0)
            r.line_height = r.line_height / old * r.size; // keep the inherited multiple
    }
    if (s.line_height) {
        // A length that cannot be resolved leaves the line height as it is. A multiple scales with
        // the size: 1.5 at size 20 gives 30.
        if (s.line_height->length)
            r.line_height = s.line_height->length->resolve(rem_px, r.size).value_or(r.line_height);
        else
            r.line_height = s.line_height->multiple * r.size;
    }
    if (s.color)
        r.color = *s.color;
    if (s.background)
        r.background = *s.background;
    if (s.underline)
        r.underline = *s.underline;
    if (s.strike)
        r.strike = *s.strike;
    if (s.nowrap)
        r.nowrap = *s.nowrap;
    if (s.ellipsis)
        r.ellipsis = *s.ellipsis;
    if (s.line_clamp)
        r.line_clamp = *s.line_clamp;
    if (s.align)
        r.align = *s.align;
    return r;
}

// Only what may vary within a line goes into a run. Size, line height, wrapping and alignment stay
// in the ResolvedText and apply to the whole text.
TextRun ResolvedText::run(size_t len) const {
    return TextRun{len, font, color, background, underline, strike};
}

// ---- scroll control ----

ScrollControl::ScrollControl() : state(std::make_shared<State>()) {}
// Only records the wish, since the child's position is known after layout.
// Div::Impl::update_scroll carries it out at the next prepaint of the scrolling div that tracks
// this control. ix counts that div's children from zero, and a second call before then replaces
// the first.
void ScrollControl::bring_into_view(size_t ix, ScrollAlign align, bool strict) {
    state->request = State::Request{ix, align, strict};
}
void ScrollControl::scroll_to_top() {
    // A pending request is dropped as well; otherwise the next prepaint would apply it and scroll
    // away from the top again.
    state->offset = {};
    state->request.reset();
}
Point ScrollControl::offset() const {
    return state->offset;
}
void ScrollControl::set_offset(Point p) {
    // Not limited here: update_scroll clamps it to the range 0 to max at the next prepaint, after
    // a pending request has had its say.
    state->offset = p;
}
Point ScrollControl::max_offset() const {
    // Like viewport, this is as of the last update_scroll, so it lags behind content that has
    // changed since.
    return state->max;
}
Rect ScrollControl::viewport() const {
    return state->viewport;
}

// ---- views ----

namespace {
// Renders the view at each layout request and then stands in for the element it got, passing node,
// bounds and paint straight through. A view that renders nothing gets an empty node, and the later
// passes skip the missing child.
class ViewElement : public Element {
public:
    explicit ViewElement(AnyView v) : view_(std::move(v)) {}
    LayoutNode request_layout(Window& w, App& app) override {
        child_ = view_.render(w, app);
        if (!child_)
            return w.request_layout(Style{}, {});
        return child_->request_layout(w, app);
    }
    void prepaint(Rect b, Window& w, App& app) override {
        if (child_)
            w.prepaint_element(*child_, b, app);
    }
    void paint(Rect b, Window& w, App& app) override {
        if (child_)
            child_->paint(b, w, app);
    }

private:
    AnyView view_;
    ElementPtr child_;
};
} // namespace

ElementPtr view(AnyView v) {
    return std::make_unique<ViewElement>(std::move(v));
}

// ---- text ----

namespace {
// Shared by TextElement and RichText. An empty width means no limit. With nowrap the text is
// shaped without a limit first, and width then serves only to shorten lines for the ellipsis.
std::vector<ShapedLine> shape_text(Window& w, const SharedText& t, std::span<const TextRun> runs,
                                   const ResolvedText& st, std::optional<float> width) {
    auto& ts = w.text_system();
    if (st.nowrap) {
        // Explicit newlines still break lines; nothing else does.
        auto lines = ts.shape_wrapped(t, st.size, runs, std::nullopt, st.line_clamp);
        // Lines that fit stay as shaped. The tolerance keeps rounding noise from shortening a line
        // that just fits: at width 100 a line of 100.005 is left whole, while one of 100.5 is
        // shaped again with truncation.
        if (st.ellipsis && width)
            for (auto& l : lines)
                if (l.width() > *width + 0.01f)
                    l = ts.shape_truncated(l.text(), st.size, std::vector<TextRun>{l.runs().empty() ? st.run(l.len()) : [&] {
                        // one run per line in the first run's style is enough for truncation
                        TextRun r = runs.empty() ? st.run(l.len()) : runs.front();
                        r.len = l.len();
                        return r;
                    }()}, *width);
        return lines;
    }
    return ts.shape_wrapped(t, st.size, runs, width, st.line_clamp);
}

// Draws one text in a single style. request_layout hands layout a callback that shapes the text
// for the width being tried; the answers stay in measured_, from which prepaint picks the lines
// that paint draws.
class TextElement : public Element {
public:
    explicit TextElement(SharedText t) : text_(std::move(t)) {}
    LayoutNode request_layout(Window& w, App&) override {
        // Kept as a copy, because the measuring callbacks and paint use it after this call, when
        // the window's current text style may be another one.
        style_ = w.text_style();
        runs_.assign(1, style_.run(text_.size()));
        Style s;
        return w.request_leaf_layout(
            s,
            [this, &w](KnownSize known, AvailableSize avail) {
                // A known width wins, then a definite available one. Under MinContent a width of 0
                // makes the text wrap wherever it can; nowrap without an ellipsis gets no limit,
                // as it cannot become narrower than its lines, while with an ellipsis 0 lets it
                // shrink away. Otherwise the width stays empty and the text takes its natural
                // width.
                std::optional<float> width = known.width;
                if (!width) {
                    if (avail.width.kind == Available::Kind::Definite)
                        width = avail.width.value;
                    else if (avail.width.kind == Available::Kind::MinContent)
                        width =
                            style_.ellipsis ? 0.f : (style_.nowrap ? std::optional<float>() : 0.f);
                }
                // Layout asks the same widths several times; remember the answers.
                for (auto& m : measured_)
                    if (m.width == width)
                        return Size{known.width.value_or(m.size.width), m.size.height};
                auto lines = shape_text(w, text_, runs_, style_, width);
                float mw = 0;
                for (auto& l : lines)
                    mw = std::max(mw, l.width());
                // Keeps the reported width within the limit even if a shortened line should still
                // come out wider.
                if (style_.ellipsis && width)
                    mw = std::min(mw, *width);
                // Rounded up so that the box is not a fraction narrower than its text: 41.3 gives
                // 42. Empty text still counts as one line and keeps that line's height.
                Size sz{std::ceil(mw),
                        float(std::max<size_t>(1, lines.size())) * style_.line_height};
                measured_.push_back({width, sz, std::move(lines)});
                return Size{known.width.value_or(sz.width), sz.height};
            },
            [this, &w](Size) -> std::optional<float> {
                // The baseline, measured from the top of the line: space not used by ascent and
                // descent is split evenly above and below. Line height 20, ascent 12 and descent 4
                // give (20 - 12 - 4) / 2 + 12 = 14.
                auto m = w.text_system().metrics(w.text_system().resolve(style_.font), style_.size);
                return (style_.line_height - m.ascent - m.descent) / 2 + m.ascent;
            },
            true);
    }
    void prepaint(Rect b, Window& w, App&) override {
        // Usually measured at this very width already: those lines are the ones to paint.
        for (auto& m : measured_)
            if (m.width == b.size.width) {
                // The match must be exact, and an entry measured without a width does not count. A
                // text of natural width 41.3 in a box of 42 is therefore shaped again below,
                // unless layout also tried 42.
                lines_ = m.lines;
                return;
            }
        lines_ = shape_text(w, text_, runs_, style_, b.size.width);
    }
    void paint(Rect b, Window& w, App&) override {
        w.with_text_box(b, style_.line_height, [&] {
            for (size_t i = 0; i < lines_.size(); ++i) {
                float x = b.left();
                // Lines are aligned one by one: in a box 100 wide, a line of 40 starts 30 in when
                // centred and 60 in when set to the right.
                if (style_.align == TextAlign::Center)
                    x += (b.size.width - lines_[i].width()) / 2;
                else if (style_.align == TextAlign::Right)
                    x += b.size.width - lines_[i].width();
                (void)lines_[i].paint({x, b.top() + float(i) * style_.line_height},
                                      style_.line_height, w);
            }
        });
    }

private:
    SharedText text_;
    ResolvedText style_;
    FrameVector<TextRun> runs_;
    std::vector<ShapedLine> lines_;
    // One answer to layout. width is the limit that was tried, not the width that resulted; a
    // known width replaces size.width only in the returned value.
    struct Measured {
        std::optional<float> width;
        Size size;
        std::vector<ShapedLine> lines;
    };
    FrameVector<Measured> measured_;
};
} // namespace

ElementPtr text(SharedText s) {
    return std::make_unique<TextElement>(std::move(s));
}

// ---- rich text ----

TextLayout::TextLayout() : data(std::make_shared<Data>()) {}
// A TextLayout is a handle on shared data that RichText::prepaint rewrites, so a copy held by a
// mouse listener reads the latest geometry.
Rect TextLayout::bounds() const {
    return data->bounds;
}
float TextLayout::line_height() const {
    return data->line_height;
}

// Maps a point to a byte index in the source text. Points outside snap to the nearest row and
// position, so a caller that wants only real hits must test the bounds itself. With the top at 100
// and line height 20, y = 145 gives 2.25, hence row 2.
size_t TextLayout::index_at_point(Point p) const {
    auto& d = *data;
    if (d.lines.empty())
        return 0;
    float rel = (p.y - d.bounds.top()) / std::max(1.f, d.line_height);
    // Negative values are caught before the cast, because converting a float of -1 or less to
    // size_t is undefined. Rows past the end become the last one.
    size_t row = rel < 0 ? 0 : std::min(d.lines.size() - 1, size_t(rel));
    float x = p.x - d.bounds.left() - d.xs[row];
    size_t i = d.lines[row].nearest_index(x);
    return d.starts[row] + std::min(i, d.lines[row].len());
}

// The reverse of index_at_point: the top of the row at the place where byte i starts. Without
// rows, or for an index past the end of the last row, the result is empty.
std::optional<Point> TextLayout::point_of_index(size_t i) const {
    auto& d = *data;
    for (size_t r = 0; r < d.lines.size(); ++r) {
        size_t start = d.starts[r], end = start + d.lines[r].len();
        bool last = r + 1 == d.lines.size();
        // An index among bytes dropped between two rows belongs to the end of the earlier row. For
        // "ab\ncd" with starts 0 and 3, index 2 is the newline and lands after the b, while 3
        // opens the second row. The last row also accepts its own end, so a caret can stand after
        // the text.
        if (i >= start && (i < end || (last && i == end) || (!last && i < d.starts[r + 1])))
            return Point{d.bounds.left() + d.xs[r] +
                             d.lines[r].x_of_index(std::min(i - start, d.lines[r].len())),
                         d.bounds.top() + float(r) * d.line_height};
    }
    return std::nullopt;
}

// explicit_runs_ looks at the member runs_, since the parameter has been moved from by then. This
// needs runs_ to be declared before explicit_runs_.
RichText::RichText(SharedText text, std::vector<TextRun> runs,
                   std::vector<std::pair<Range, HighlightStyle>> hl)
    : text_(std::move(text)), runs_(std::move(runs)), explicit_runs_(!runs_.empty()),
      highlights_(std::move(hl)) {}

namespace {
// Splits runs so that highlighted bytes get runs of their own. The lengths still add up to the
// same total, provided range.start does not exceed range.end. Highlights are applied in turn, so
// where two overlap the later one's fields win.
std::vector<TextRun> apply_highlights(std::vector<TextRun> runs,
                                      const std::vector<std::pair<Range, HighlightStyle>>& hl) {
    for (auto& [range, h] : hl) {
        std::vector<TextRun> out;
        size_t pos = 0;
        for (auto& r : runs) {
            size_t s = pos, e = pos + r.len;
            pos = e;
            // The run is cut into the parts before, inside and after the range. Bytes 0 to 10 with
            // range 3 to 7 give cuts 0, 3, 7, 10, hence runs of 3, 4 and 3. A range of 12 to 15
            // clamps to 0, 10, 10, 10, so the run survives whole and the empty parts are skipped.
            size_t cuts[4] = {s, std::clamp(range.start, s, e), std::clamp(range.end, s, e), e};
            for (int k = 0; k < 3; ++k) {
                if (cuts[k + 1] <= cuts[k])
                    continue;
                TextRun x = r;
                x.len = cuts[k + 1] - cuts[k];
                if (k == 1) {
                    if (h.color)
                        x.color = *h.color;
                    if (h.background)
                        x.background = h.background;
                    if (h.underline)
                        x.underline = h.underline;
                    if (h.strike)
                        x.strike = h.strike;
                    if (h.weight)
                        x.font.weight = *h.weight;
                }
                out.push_back(std::move(x));
            }
        }
        runs = std::move(out);
    }
    return runs;
}
} // namespace

// The result refers into shaped_, so use or copy it before a further call or a clear changes that
// list.
const std::vector<ShapedLine>& RichText::shape(Window& w, std::optional<float> width) {
    // Layout asks the same widths several times and prepaint once more; shape each once.
    for (auto& [wid, lines] : shaped_)
        if (wid == width)
            return lines;
    shaped_.emplace_back(width, shape_text(w, text_, runs_, style_, width));
    return shaped_.back().second;
}

LayoutNode RichText::request_layout(Window& w, App&) {
    style_ = w.text_style();
    // Runs given by the caller are kept. Otherwise a single run is built from the current style at
    // each request, so a change of inherited style shows.
    if (!explicit_runs_)
        runs_ = {style_.run(text_.size())};
    if (!highlights_.empty())
        runs_ = apply_highlights(std::move(runs_), highlights_);
    // These lines were shaped with earlier runs and an earlier style, and must go before layout
    // measures again.
    shaped_.clear();
    return w.request_leaf_layout(
        Style{},
        [this, &w](KnownSize known, AvailableSize avail) {
            // Chosen as in TextElement, except that nowrap leaves MinContent without a limit even
            // when an ellipsis is set.
            std::optional<float> width = known.width;
            if (!width) {
                if (avail.width.kind == Available::Kind::Definite)
                    width = avail.width.value;
                else if (avail.width.kind == Available::Kind::MinContent && !style_.nowrap)
                    width = 0.f;
            }
            const auto& lines = shape(w, width);
            float mw = 0;
            for (auto& l : lines)
                mw = std::max(mw, l.width());
            return Size{known.width.value_or(std::ceil(mw)),
                        float(std::max<size_t>(1, lines.size())) * style_.line_height};
        },
        {}, true);
}

// Publishes the geometry that paint and the TextLayout queries read. lines, starts and xs run in
// parallel, with one entry per row.
void RichText::prepaint(Rect b, Window& w, App&) {
    auto& d = *layout_.data;
    d.bounds = b;
    d.line_height = style_.line_height;
    d.lines = shape(w, b.size.width);
    d.starts.clear();
    d.xs.clear();
    // Recover each line's byte start by walking the source (rows may drop a newline or spaces).
    size_t pos = 0;
    std::string_view src = text_.view();
    for (auto& l : d.lines) {
        d.starts.push_back(pos);
        float x = 0;
        if (style_.align == TextAlign::Center)
            x = (b.size.width - l.width()) / 2;
        else if (style_.align == TextAlign::Right)
            x = b.size.width - l.width();
        d.xs.push_back(x);
        std::string_view row = l.text().view();
        size_t n = 0;
        while (n < row.size() && pos + n < src.size() && src[pos + n] == row[n])
            ++n;
        pos += n;
        // Only after the whole row has matched is a separator skipped, and raising n past
        // row.size() ends the loop after one byte. For "a\n\nb" the rows a, empty and b thus get
        // the starts 0, 2 and 3.
        while (pos < src.size() && (src[pos] == '\n' || src[pos] == ' ') && n == row.size())
            ++pos, n = row.size() + 1; // skip one separator run
    }
}

// Uses the bounds kept by prepaint rather than its argument, so the drawing agrees with what
// index_at_point reports.
void RichText::paint(Rect, Window& w, App&) {
    auto& d = *layout_.data;
    w.with_text_box(d.bounds, d.line_height, [&] {
        for (size_t i = 0; i < d.lines.size(); ++i)
            (void)d.lines[i].paint(
                {d.bounds.left() + d.xs[i], d.bounds.top() + float(i) * d.line_height},
                d.line_height, w);
    });
}

std::unique_ptr<RichText> rich_text(SharedText text, std::vector<TextRun> runs,
                                    std::vector<std::pair<Range, HighlightStyle>> highlights) {
    return std::make_unique<RichText>(std::move(text), std::move(runs), std::move(highlights));
}

namespace {
// Wraps a RichText and reports clicks on ranges of its bytes. The wrapped text does the layout and
// drawing; this class adds a hitbox, the hand cursor, and a press and release that must fall in
// the same range. f receives the index of that range.
class ClickableText : public Element {
public:
    ClickableText(ElementId id, std::unique_ptr<RichText> rich, std::vector<Range> ranges,
                  std::function<void(size_t, const MouseUp&, Window&, App&)> f)
        : id_(std::move(id)), rich_(std::move(rich)), ranges_(std::move(ranges)), f_(std::move(f)) {
    }
    LayoutNode request_layout(Window& w, App& app) override {
        return w.with_element_id(id_, [&] { return rich_->request_layout(w, app); });
    }
    void prepaint(Rect b, Window& w, App& app) override {
        w.with_element_id(id_, [&] {
            rich_->prepaint(b, w, app);
            key_ = w.next_element_key();
            hitbox_ = w.add_hitbox(b, key_);
            // The pointer over a range shows a hand.
            auto layout = rich_->text_layout();
            size_t i = layout.index_at_point(w.mouse_position());
            // index_at_point snaps to the nearest character, so the box test is what keeps points
            // outside the text from showing the hand.
            if (b.contains(w.mouse_position()) && range_of(i))
                w.set_cursor(CursorStyle::PointingHand, hitbox_);
        });
    }
    void paint(Rect b, Window& w, App& app) override {
        rich_->paint(b, w, app);
        auto layout = rich_->text_layout();
        auto pressed = std::make_shared<std::optional<size_t>>();
        w.with_element_id(id_, [&] {
            // Kept under the element's id, because a repaint between press and release registers
            // new listeners that must see the same pressed range. The first visit finds a null
            // pointer, and the fresh value made below is stored back.
            pressed = w.kept_state<std::shared_ptr<std::optional<size_t>>>(w.global_id());
        });
        if (!pressed)
            pressed = std::make_shared<std::optional<size_t>>();
        w.with_element_id(id_, [&] {
            w.kept_state<std::shared_ptr<std::optional<size_t>>>(w.global_id()) = pressed;
        });
        Hitbox hb = hitbox_;
        auto ranges = ranges_;
        w.add_mouse_listener<MouseDown>(
            [hb, layout, ranges, pressed](const MouseDown& e, Phase p, Window& win, App&) {
                if (p != Phase::Bubble || e.button != MouseButton::Left || !hb.is_hovered(win))
                    return;
                size_t i = layout.index_at_point(e.position);
                // Cleared first, so that a press on plain text leaves no earlier range for a
                // release to complete.
                pressed->reset();
                for (size_t k = 0; k < ranges.size(); ++k)
                    if (ranges[k].contains(i))
                        *pressed = k;
            });
        auto f = f_;
        w.add_mouse_listener<MouseUp>(
            [hb, layout, ranges, pressed, f](const MouseUp& e, Phase p, Window& win, App& a) {
                if (p != Phase::Bubble || e.button != MouseButton::Left)
                    return;
                // Taken and cleared before the hover test, so a left release outside the box also
                // ends the press.
                auto was = std::exchange(*pressed, std::nullopt);
                if (!was || !hb.is_hovered(win))
                    return;
                size_t i = layout.index_at_point(e.position);
                if (ranges[*was].contains(i))
                    f(*was, e, win, a);
            });
    }

private:
    std::optional<size_t> range_of(size_t i) const {
        for (size_t k = 0; k < ranges_.size(); ++k)
            if (ranges_[k].contains(i))
                return k;
        return std::nullopt;
    }
    ElementId id_;
    std::unique_ptr<RichText> rich_;
    std::vector<Range> ranges_;
    std::function<void(size_t, const MouseUp&, Window&, App&)> f_;
    uint64_t key_ = 0;
    Hitbox hitbox_;
};
} // namespace

ElementPtr clickable_text(ElementId id, std::unique_ptr<RichText> rich, std::vector<Range> ranges,
                          std::function<void(size_t, const MouseUp&, Window&, App&)> f) {
    return std::make_unique<ClickableText>(std::move(id), std::move(rich), std::move(ranges),
                                           std::move(f));
}

// ---- icons and images ----

Icon::Icon(std::string path) : path_(std::move(path)) {
    // The default size, which also keeps an icon from collapsing to nothing, as its node has no
    // children.
    style_.width = style_.height = px(14);
}
Icon::operator ElementPtr() && {
    return std::make_unique<Icon>(std::move(*this));
}
// This form moves as well, so a named Icon is moved-from after the conversion. ImageElement and
// Div behave the same way.
Icon::operator ElementPtr() & {
    return std::make_unique<Icon>(std::move(*this));
}
LayoutNode Icon::request_layout(Window& w, App&) {
    // An icon without a colour takes the text colour in force here. paint dereferences color_, so
    // it relies on this pass having run.
    if (!color_)
        color_ = w.text_style().color;
    return w.request_layout(style_, {});
}
void Icon::prepaint(Rect, Window&, App&) {}
void Icon::paint(Rect b, Window& w, App&) {
    if (!style_.visibility_hidden)
        (void)w.paint_icon(b, path_, *color_);
}
Icon icon(std::string asset_path) {
    return Icon(std::move(asset_path));
}

Result<ImagePtr> decode_image(App& app, std::span<const std::byte> bytes) {
    return app.platform().decode_image(bytes);
}

namespace {
// Decoded images by path and modification time; pending decodes refresh their windows when done.
struct ImageCache {
    struct Entry {
        std::filesystem::file_time_type mtime;
        std::optional<ImagePtr> image; // none while decoding; null pointer on failure
        std::shared_ptr<void> job;
    };
    // Held by shared pointer so that a decoding task can keep the map alive and write its result
    // without going through the app's global.
    std::shared_ptr<std::map<std::string, Entry>> entries =
        std::make_shared<std::map<std::string, Entry>>();
};
} // namespace

ImageElement::ImageElement(ImageSource src) : src_(std::move(src)) {}
ImageElement::operator ElementPtr() && {
    return std::make_unique<ImageElement>(std::move(*this));
}
ImageElement::operator ElementPtr() & {
    return std::make_unique<ImageElement>(std::move(*this));
}
ImageElement image(ImageSource src) {
    return ImageElement(std::move(src));
}

// Gives the image if it is ready, otherwise null. A ready image is returned as it is, encoded
// bytes are decoded on the spot at each request, and a path goes through the cache: its first
// request starts a background decode, and a later refresh brings layout back here for the result.
ImagePtr ImageElement::resolve(Window& w, App& app) {
    if (auto* p = std::get_if<ImagePtr>(&src_))
        return *p;
    if (auto* b = std::get_if<std::vector<std::byte>>(&src_)) {
        auto r = app.platform().decode_image(*b);
        return r ? *r : nullptr;
    }
    const std::string& path = std::get<std::string>(src_);
    if (!app.has_global<ImageCache>())
        app.set_global(ImageCache{});
    auto entries = app.global<ImageCache>().entries;
    std::error_code ec;
    // With an error code the call does not throw but returns the minimum time on failure. A
    // missing file is thus cached under that value and tried again once it has a real time.
    auto mtime = std::filesystem::last_write_time(path, ec);
    auto it = entries->find(path);
    // The same time means decoded, failed or still pending, and in none of these cases is another
    // decode started.
    if (it != entries->end() && it->second.mtime == mtime) {
        if (it->second.image)
            return *it->second.image;
        return nullptr;
    }
    // Storing the new time and clearing the image marks the path as pending, so further requests
    // stop at the test above while the job runs.
    auto& e = (*entries)[path];
    e.mtime = mtime;
    e.image.reset();
    Platform* platform = &app.platform();
    // Captures the path and a plain pointer to the platform, not the element; the platform must
    // outlive the job. A file that cannot be read or decoded comes back as null.
    auto job = app.background([path, platform]() -> ImagePtr {
        auto bytes = detail::read_file(path);
        if (!bytes)
            return nullptr;
        auto r = platform->decode_image(*bytes);
        return r ? *r : nullptr;
    });
    uint64_t wid = w.id();
    auto holder =
        std::make_shared<BackgroundTask<ImagePtr>>(std::move(job)); // shared by the waiting task
    auto task = app.spawn([holder, entries, path, mtime, wid](AppRef a) -> Task<void> {
        ImagePtr img = co_await *holder;
        // The result counts only if the entry still carries this job's time; if the file changed
        // meanwhile, a newer decode owns the entry. A null image is stored too, so a broken file
        // is not decoded again until its time changes.
        auto it = entries->find(path);
        if (it != entries->end() && it->second.mtime == mtime)
            it->second.image = img;
        (void)a.update([&](App& app) {
            // Makes layout run again, so that request_layout finds the stored image and sizes
            // itself to it.
            app.refresh_all_windows();
            (void)wid;
        });
    });
    std::move(task).detach();
    return nullptr;
}

LayoutNode ImageElement::request_layout(Window& w, App& app) {
    image_ = resolve(w, app);
    // Works on a copy, so style_ keeps its automatic sides and a later request can compute them
    // for an image that has arrived since.
    Style s = style_;
    float iw = image_ ? float(image_->width) : 0, ih = image_ ? float(image_->height) : 0;
    float rem_px = w.rem_px();
    auto maxw = s.max_width.resolve(rem_px, std::nullopt);
    // With neither side given, the image takes its natural size, shrunk in proportion to fit
    // max_width but not enlarged. 800 by 600 with a maximum of 400 has scale 0.5 and becomes 400
    // by 300. Without an image both sides are 0.
    if (s.width.is_auto() && s.height.is_auto()) {
        float scale = maxw && iw > *maxw ? *maxw / iw : 1;
        s.width = px(iw * scale);
        s.height = px(ih * scale);
    } else if (s.height.is_auto() && !s.width.is_auto() && iw > 0) {
        // The height follows the proportions: 800 by 600 at width 200 gives 150. A width that
        // cannot be resolved without the parent's size leaves the height automatic.
        if (auto width = s.width.resolve(rem_px, std::nullopt))
            s.height = px(ih * *width / iw);
    }
    return w.request_layout(s, {});
}
void ImageElement::prepaint(Rect, Window&, App&) {}
void ImageElement::paint(Rect b, Window& w, App&) {
    if (image_ && !style_.visibility_hidden)
        (void)w.paint_image(b, style_.radii, image_);
}

// ---- overlays ----

namespace {
// Absolute and without size, so that an overlay neither shifts nor stretches its siblings.
Style overlay_placeholder() {
    Style s;
    s.position = Position::Absolute;
    s.width = s.height = px(0);
    return s;
}
// Leaves a placeholder in the tree and gives the real child to the window during prepaint. The
// child is not laid out here; defer_draw receives it with a position, a priority and, for
// anchored, the corner.
class DeferredElement : public Element {
public:
    DeferredElement(ElementPtr child, int priority, std::optional<Point> at, Corner corner)
        : child_(std::move(child)), priority_(priority), at_(at), corner_(corner) {}
    LayoutNode request_layout(Window& w, App&) override {
        return w.request_layout(overlay_placeholder(), {});
    }
    void prepaint(Rect b, Window& w, App&) override {
        // The child is moved out, so it is handed over once and a repeated prepaint does nothing.
        // Without a point of its own it goes where the placeholder landed.
        if (child_)
            w.defer_draw(std::move(child_), at_.value_or(b.origin), priority_,
                         at_ ? std::optional<Corner>(corner_) : std::nullopt);
    }
    void paint(Rect, Window&, App&) override {}

private:
    ElementPtr child_;
    int priority_;
    std::optional<Point> at_;
    Corner corner_;
};
} // namespace

ElementPtr deferred(ElementPtr child, int priority) {
    return std::make_unique<DeferredElement>(std::move(child), priority, std::nullopt,
                                             Corner::TopLeft);
}
ElementPtr anchored(ElementPtr child, Point p, Corner corner, int priority) {
    return std::make_unique<DeferredElement>(std::move(child), priority, p, corner);
}

// ---- frame blocks ----

namespace {
// Sizes are grouped in steps of 64 bytes up to 4096, which makes 64 classes; larger blocks bypass
// the pool. The last constant caps a list: a full list of the largest class holds 4096 * 4096
// bytes, or 16 MiB, per thread.
constexpr size_t frame_block_step = 64;
constexpr size_t frame_block_max = 4096;
constexpr size_t frame_blocks_kept = 4096; // per size class

// Lists of free blocks, indexed by frame_class. There is one pool per thread, so no lock is
// needed; a block freed on another thread joins that thread's pool.
struct FramePool {
    std::array<std::vector<void*>, frame_block_max / frame_block_step> free;
    ~FramePool();
};
// Trivially destructible, so still readable after the pool of an exiting thread is gone.
thread_local bool frame_pool_gone = false;
thread_local FramePool frame_pool;

// Under the address sanitizer every block goes back to the allocator, so a use after the frame
// that freed it is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool frame_pool_used = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool frame_pool_used = false;
#else
constexpr bool frame_pool_used = true;
#endif
#else
constexpr bool frame_pool_used = true;
#endif

FramePool::~FramePool() {
    // Set before the lists go away, so that a later frame_free on this exiting thread goes to
    // operator delete and does not touch them.
    frame_pool_gone = true;
    for (auto& list : free)
        for (void* p : list)
            ::operator delete(p);
}

// Sizes 1 to 64 give class 0, 65 gives 1 and 4096 gives 63. Size 0 would wrap round to a huge
// index, so both callers rule it out first.
size_t frame_class(size_t size) {
    return (size + frame_block_step - 1) / frame_block_step - 1;
}
} // namespace

// Whichever branch runs, a block originally comes from the global operator new, so frame_free can
// either keep it or pass it to operator delete.
void* frame_alloc(size_t size) {
    if (!frame_pool_used || size == 0 || size > frame_block_max || frame_pool_gone)
        return ::operator new(size);
    auto& list = frame_pool.free[frame_class(size)];
    // Allocates the full class size, because the block may later serve a larger request of the
    // same class: 70 bytes gets 128.
    if (list.empty())
        return ::operator new((frame_class(size) + 1) * frame_block_step);
    void* p = list.back();
    list.pop_back();
    return p;
}

// size must be the one given to frame_alloc, or at least of the same class. Otherwise a block
// could land in a list for larger sizes and be overrun when it is used again.
void frame_free(void* p, size_t size) noexcept {
    if (!p)
        return;
    if (!frame_pool_used || size == 0 || size > frame_block_max || frame_pool_gone) {
        ::operator delete(p);
        return;
    }
    auto& list = frame_pool.free[frame_class(size)];
    if (list.size() >= frame_blocks_kept) {
        ::operator delete(p);
        return;
    }
    try {
        // Growing the list can throw, and an exception must not leave a noexcept function; the
        // block is then released instead of kept.
        list.push_back(p);
    } catch (...) {
        ::operator delete(p);
    }
}

// ---- div ----

// public data: Div's own state behind its pointer, declared in Div's private section: only Div's
// code in this file reaches it, and operator new and delete put it in the frame's arena
struct Div::Impl {
    static void* operator new(size_t size) { return frame_alloc(size); }
    static void operator delete(void* p, size_t size) noexcept { frame_free(p, size); }
    FrameVector<ElementPtr> children;
    std::optional<ElementId> id;
    std::optional<KeyContext> context;
    std::optional<FocusHandle> focus;
    std::optional<ScrollControl> scroll;
    std::function<void(Style&)> hover, active;
    std::string group;
    FrameVector<std::pair<std::string, std::function<void(Style&)>>> group_hover;
    std::function<AnyView(Window&, App&)> tooltip;
    bool opaque = false;
    struct Mouse {
        std::function<void(Window&, App&, const Hitbox&)> install;
    };
    FrameVector<std::pair<MouseButton, MouseFn<MouseDown>>> down;
    FrameVector<std::pair<MouseButton, MouseFn<MouseUp>>> up;
    FrameVector<MouseFn<MouseDown>> down_outside;
    FrameVector<MouseFn<MouseUp>> up_outside;
    FrameVector<MouseFn<MouseMove>> move;
    FrameVector<MouseFn<ScrollWheel>> wheel;
    FrameVector<ClickFn> click;
    FrameVector<std::function<void(const KeyDownEvent&, Phase, Window&, App&)>> key_down;
    FrameVector<std::function<void(const KeyUpEvent&, Phase, Window&, App&)>> key_up;
    struct ActionL {
        std::type_index type;
        bool capture;
        std::function<void(const Action&, Window&, App&)> f;
    };
    FrameVector<ActionL> actions;
    // The payload is untyped, and type says what it points to. Whoever reads it must compare types
    // first, as add_drag_listeners does.
    struct Drag {
        std::type_index type;
        std::shared_ptr<void> payload;
        std::function<std::optional<AnyView>(const void*, Point, Window&, App&)> f;
    };
    std::optional<Drag> drag;
    FrameVector<
        std::pair<std::type_index, std::function<void(const void*, Point, Rect, Window&, App&)>>>
        while_dragging;
    FrameVector<std::pair<std::type_index, std::function<void(Style&)>>> drop_styles;
    std::vector<std::pair<std::type_index, std::function<void(const void*, Window&, App&)>>> drops;
    std::function<void(std::span<const Rect>, Window&, App&)> on_children_placed;

    // per frame
    Style style;
    bool style_taken = false; // the builder's style was moved into `style`
    uint64_t key = 0;
    LayoutNode node;
    // Runs parallel to children, as does child_bounds. request_layout fills this list and prepaint
    // the other, and the later passes index them by child.
    FrameVector<LayoutNode> child_nodes;
    FrameVector<Rect> child_bounds;
    Hitbox hitbox;
    bool has_hitbox = false;
    // Shared with the tracked ScrollControl or with the window's kept state. It stays null if the
    // div does not scroll, or has neither a control nor an id.
    std::shared_ptr<ScrollControl::State> scroll_state;

    bool scrolls() const {
        return style.overflow_x == Overflow::Scroll || style.overflow_y == Overflow::Scroll;
    }
    // A hitbox is made only if something depends on where the pointer is. while_dragging is left
    // out because its listeners do not test the hitbox, and key and action listeners belong to the
    // dispatch node.
    bool needs_hitbox() const {
        return opaque || hover || active || !group.empty() || !group_hover.empty() || tooltip ||
               style.cursor || !down.empty() || !up.empty() || !down_outside.empty() ||
               !up_outside.empty() || !move.empty() || !wheel.empty() || !click.empty() || drag ||
               !drop_styles.empty() || !drops.empty() || scrolls();
    }

    // Prepaint steps.
    void add_hitbox(Rect b, Window& w);
    // Clamps the kept scroll offset to the content; the offset to place the children at.
    Point update_scroll(Rect b, Window& w);
    // Paint steps.
    void paint_box(Rect b, Window& w) const;
    void add_key_listeners(Window& w) const;
    void add_drag_listeners(Rect b, Window& w) const;
    void add_pointer_listeners(Window& w) const;
    void add_scroll_listener(Window& w) const;
};

namespace {
// The clip of a div's overflow: its bounds on the axes that do not overflow visibly.
std::optional<Rect> overflow_clip(const Style& style, Rect b) {
    if (style.overflow_x == Overflow::Visible && style.overflow_y == Overflow::Visible)
        return std::nullopt;
    Rect c = b;
    // The visible axis is opened to a span from -1e9 to 1e9, so that only the other axis clips.
    if (style.overflow_x == Overflow::Visible)
        c.origin.x = -1e9f, c.size.width = 2e9f;
    if (style.overflow_y == Overflow::Visible)
        c.origin.y = -1e9f, c.size.height = 2e9f;
    return c;
}
} // namespace

Div::Div() : impl_(std::make_unique<Impl>()) {}
// Defined where Impl is complete, as destroying it through a unique_ptr requires. A moved-from Div
// has no Impl, so its methods must not be called.
Div::~Div() = default;
Div::Div(Div&&) noexcept = default;
Div& Div::operator=(Div&&) noexcept = default;
Div::operator ElementPtr() && {
    return std::make_unique<Div>(std::move(*this));
}
Div::operator ElementPtr() & {
    return std::make_unique<Div>(std::move(*this));
}
Div div() {
    return Div();
}

Div& Div::add_child(ElementPtr e) {
    // Null elements are dropped here, because the passes dereference the children without a test.
    if (!e)
        return *this;
    // Most divs hold a few children: room for them at once rather than growing one by one.
    if (impl_->children.capacity() == 0)
        impl_->children.reserve(4);
    impl_->children.push_back(std::move(e));
    return *this;
}
Div& Div::children(std::vector<ElementPtr> v) {
    impl_->children.reserve(impl_->children.size() + v.size());
    for (auto& e : v)
        add_child(std::move(e));
    return *this;
}
Div& Div::id(ElementId id) {
    return set([&] { impl_->id = std::move(id); });
}
Div& Div::key_context(KeyContext c) {
    return set([&] { impl_->context = std::move(c); });
}
Div& Div::track_focus(const FocusHandle& h) {
    return set([&] { impl_->focus = h; });
}
// Takes precedence over the state kept under the div's id, and lets the caller read or set the
// offset between frames.
Div& Div::track_scroll(const ScrollControl& c) {
    return set([&] { impl_->scroll = c; });
}
// A second call replaces the first, as it does for active, group and tooltip. Mouse and key
// listeners accumulate instead.
Div& Div::hover(std::function<void(Style&)> f) {
    return set([&] { impl_->hover = std::move(f); });
}
Div& Div::active(std::function<void(Style&)> f) {
    return set([&] { impl_->active = std::move(f); });
}
Div& Div::group(std::string name) {
    return set([&] { impl_->group = std::move(name); });
}
Div& Div::hover_in_group(std::string name, std::function<void(Style&)> f) {
    return set([&] { impl_->group_hover.emplace_back(std::move(name), std::move(f)); });
}
// Takes effect only on a div that also has an id, which add_hitbox checks.
Div& Div::tooltip(std::function<AnyView(Window&, App&)> f) {
    return set([&] { impl_->tooltip = std::move(f); });
}
Div& Div::mouse_opaque() {
    return set([&] { impl_->opaque = true; });
}
Div& Div::on_mouse_down(MouseButton b, MouseFn<MouseDown> f) {
    return set([&] { impl_->down.emplace_back(b, std::move(f)); });
}
Div& Div::on_mouse_up(MouseButton b, MouseFn<MouseUp> f) {
    return set([&] { impl_->up.emplace_back(b, std::move(f)); });
}
Div& Div::on_mouse_down_outside(MouseFn<MouseDown> f) {
    return set([&] { impl_->down_outside.push_back(std::move(f)); });
}
Div& Div::on_mouse_up_outside(MouseFn<MouseUp> f) {
    return set([&] { impl_->up_outside.push_back(std::move(f)); });
}
Div& Div::on_mouse_move(MouseFn<MouseMove> f) {
    return set([&] { impl_->move.push_back(std::move(f)); });
}
Div& Div::on_scroll(MouseFn<ScrollWheel> f) {
    return set([&] { impl_->wheel.push_back(std::move(f)); });
}
Div& Div::on_click(ClickFn f) {
    return set([&] { impl_->click.push_back(std::move(f)); });
}
Div& Div::on_key_down(std::function<void(const KeyDownEvent&, Phase, Window&, App&)> f) {
    return set([&] { impl_->key_down.push_back(std::move(f)); });
}
Div& Div::on_key_up(std::function<void(const KeyUpEvent&, Phase, Window&, App&)> f) {
    return set([&] { impl_->key_up.push_back(std::move(f)); });
}
Div& Div::add_action(std::type_index t, bool capture,
                     std::function<void(const Action&, Window&, App&)> f) {
    return set([&] { impl_->actions.push_back({t, capture, std::move(f)}); });
}
// A div is the source of one drag at most: a second call replaces the first, whereas drop targets
// and drop styles add up.
Div& Div::add_drag(std::type_index t, std::shared_ptr<void> payload,
                   std::function<std::optional<AnyView>(const void*, Point, Window&, App&)> f) {
    return set([&] { impl_->drag = Impl::Drag{t, std::move(payload), std::move(f)}; });
}
Div& Div::add_while_dragging(std::type_index t,
                             std::function<void(const void*, Point, Rect, Window&, App&)> f) {
    return set([&] { impl_->while_dragging.emplace_back(t, std::move(f)); });
}
Div& Div::add_drop_style(std::type_index t, std::function<void(Style&)> f) {
    return set([&] { impl_->drop_styles.emplace_back(t, std::move(f)); });
}
Div& Div::add_drop(std::type_index t, std::function<void(const void*, Window&, App&)> f) {
    return set([&] { impl_->drops.emplace_back(t, std::move(f)); });
}
Div& Div::on_children_placed(std::function<void(std::span<const Rect>, Window&, App&)> f) {
    return set([&] { impl_->on_children_placed = std::move(f); });
}

// Settles this frame's style, lays out the children under its text style, and only then asks for
// the div's own node, which needs theirs.
LayoutNode Div::request_layout(Window& w, App& app) {
    auto& I = *impl_;
    return w.with_element_id(I.id, [&] {
        // Taken first, because the state queries below look up hover, press and drag by this key;
        // the frame's hitbox does not exist until prepaint.
        I.key = w.next_element_key();
        // Without styles that depend on state the frame's style is the built one: moved, not
        // copied (a second request finds it already in place).
        if (I.hover || I.active || !I.group_hover.empty() || !I.drop_styles.empty())
            I.style = style_;
        else if (!I.style_taken) {
            // The flag stops a second request from moving the emptied style_ over the good one.
            // The branch with state styles copies instead, so changes made for an earlier request
            // do not pile up.
            I.style = std::move(style_);
            I.style_taken = true;
        }
        // Changes are laid over one another in this order, so a later one wins where both touch
        // the same field: hover, active, group hover, then drop styles.
        if (I.hover && w.was_hovered(I.key))
            I.hover(I.style);
        if (I.active && w.was_active(I.key))
            I.active(I.style);
        for (auto& [g, f] : I.group_hover)
            if (w.group_hovered(g))
                f(I.style);
        for (auto& [t, f] : I.drop_styles)
            if (w.drag_over(I.key, t))
                f(I.style);
        I.child_nodes.clear();
        I.child_nodes.reserve(I.children.size());
        w.with_text_style(I.style.text, [&] {
            for (auto& c : I.children)
                I.child_nodes.push_back(c->request_layout(w, app));
        });
        I.node = w.request_layout(I.style, I.child_nodes);
        return I.node;
    });
}

// Registers the box under the div's key and hangs on it whatever needs a hitbox: cursor, tooltip,
// group, drag source and drop targets. paint later copies the same hitbox into the listeners.
void Div::Impl::add_hitbox(Rect b, Window& w) {
    hitbox = w.add_hitbox(b, key);
    if (style.cursor)
        w.set_cursor(*style.cursor, hitbox);
    if (tooltip && id)
        w.set_tooltip(hitbox, tooltip);
    if (!group.empty())
        w.set_hitbox_group(hitbox, group);
    if (drag)
        w.set_draggable(hitbox, drag->type, drag->payload, drag->f, b);
    for (auto& [t, f] : drops)
        w.add_drop_target(hitbox, t, f);
}

Point Div::Impl::update_scroll(Rect b, Window& w) {
    // A tracked control wins. Otherwise the state is kept under the id, so the offset survives
    // when the div is built anew. With neither there is nowhere to keep an offset, and the
    // children stay unscrolled.
    if (scroll)
        scroll_state = scroll->state;
    else if (id) {
        auto& st = w.kept_state<std::shared_ptr<ScrollControl::State>>(w.global_id());
        if (!st)
            st = std::make_shared<ScrollControl::State>();
        scroll_state = st;
    }
    if (!scroll_state)
        return {};
    auto& st = *scroll_state;
    Size extent = w.layout_extent(node);
    float vw = b.size.width - style.border.left - style.border.right;
    float vh = b.size.height - style.border.top - style.border.bottom;
    // The furthest useful offset: content 300 high in 100 of visible height gives 200. Content
    // that fits, or an axis that does not scroll, gives 0.
    st.max = {style.overflow_x == Overflow::Scroll ? std::max(0.f, extent.width - vw) : 0,
              style.overflow_y == Overflow::Scroll ? std::max(0.f, extent.height - vh) : 0};
    // A child to bring into view: the least scroll that shows it whole (or its start, when it
    // is larger than the viewport); a non-strict request leaves a child in view alone.
    if (st.request && st.request->ix < child_nodes.size()) {
        const Rect c = w.layout_bounds(child_nodes[st.request->ix]);
        // Handles one axis. With offset 0, a view of 100 and a child from 120 to 150, Top gives
        // 120, Center gives 120 - (100 - 30) / 2 = 85, and otherwise the end is lined up at 150 -
        // 100 = 50. A child that starts before the offset goes to its start whatever the
        // alignment.
        auto reveal = [&](float& offset, float start, float length, float view) {
            const float end = start + length;
            if (!st.request->strict && start >= offset && end <= offset + view)
                return;
            if (st.request->align == ScrollAlign::Top || length >= view || start < offset)
                offset = start;
            else if (st.request->align == ScrollAlign::Center)
                offset = start - (view - length) / 2;
            else
                offset = end - view;
        };
        // An axis with nothing to scroll is left alone. Child positions count from the div's outer
        // edge and offsets from inside its border, hence the subtraction.
        if (st.max.x > 0)
            reveal(st.offset.x, c.origin.x - style.border.left, c.size.width, vw);
        if (st.max.y > 0)
            reveal(st.offset.y, c.origin.y - style.border.top, c.size.height, vh);
    }
    // Dropped even when the index had no child, so a request is tried once and does not fight
    // later scrolling by the user.
    st.request.reset();
    // Needed after a reveal and also when the content has shrunk: an offset of 200 under a new
    // maximum of 150 becomes 150.
    st.offset.x = std::clamp(st.offset.x, 0.f, st.max.x);
    st.offset.y = std::clamp(st.offset.y, 0.f, st.max.y);
    st.viewport = b;
    return st.offset;
}

// Registers the hitbox, settles the scroll offset, then places the children. The order matters, as
// the children are placed under that hitbox and shifted by that offset.
void Div::prepaint(Rect b, Window& w, App& app) {
    auto& I = *impl_;
    // Under the opacity it paints with, so what the children place sees what they paint in.
    w.with_element_id(I.id, [&] {
        w.with_opacity(I.style.opacity, [&] {
            if (I.id)
                w.record_bounds(w.global_id(), b);
            // Kept for paint, which adds pointer listeners only when this is set, because they
            // copy the hitbox made here.
            I.has_hitbox = !I.style.visibility_hidden && I.needs_hitbox();
            if (I.has_hitbox)
                I.add_hitbox(b, w);
            Point offset;
            if (I.scrolls())
                offset = I.update_scroll(b, w);
            std::optional<Rect> clip_rect = overflow_clip(I.style, b);
            I.child_bounds.clear();
            I.child_bounds.reserve(I.children.size());
            auto place = [&] {
                w.with_text_style(I.style.text, [&] {
                    w.with_clip(
                        clip_rect,
                        [&] {
                            for (size_t k = 0; k < I.children.size(); ++k) {
                                // Layout positions are relative to this div, so its origin is
                                // added and the scroll offset taken off: origin 100, child at 40
                                // and offset 30 give 110.
                                Rect cb =
                                    w.layout_bounds(I.child_nodes[k]).offset(b.origin - offset);
                                I.child_bounds.push_back(cb);
                                w.prepaint_element(*I.children[k], cb, app);
                            }
                        },
                        I.scrolls());
                });
            };
            if (I.has_hitbox)
                w.with_hitbox_parent(I.hitbox, place);
            else
                place();
            // Called once the children are placed, with one rectangle per child in their order,
            // scrolling included.
            if (I.on_children_placed)
                I.on_children_placed(I.child_bounds, w, app);
        });
    });
}

void Div::Impl::paint_box(Rect b, Window& w) const {
    if (!style.shadows.empty())
        w.paint_shadow(b, style.radii, style.shadows);
    Sides<float> bd = style.border;
    bool has_border = bd.top > 0 || bd.right > 0 || bd.bottom > 0 || bd.left > 0;
    // Nothing is drawn when background and border are both invisible. A border counts only if some
    // side has width, and a missing background is replaced by a default Color so that the border
    // can still be painted.
    if ((style.background && !style.background->transparent()) ||
        (has_border && !style.border_color.transparent()))
        w.paint_box(BoxPaint{b, style.radii, style.background.value_or(Color{}),
                             has_border ? bd : Sides<float>{}, style.border_color});
}

// paint calls this after opening the dispatch node, which it does whenever one of these lists has
// an entry.
void Div::Impl::add_key_listeners(Window& w) const {
    for (auto& f : key_down)
        w.on_key_down(f);
    for (auto& f : key_up)
        w.on_key_up(f);
    for (auto& a : actions)
        w.on_action(a.type, a.capture, a.f);
}

void Div::Impl::add_drag_listeners(Rect b, Window& w) const {
    // The type test protects f, which reads the payload through an untyped pointer. There is no
    // hover test, so f can follow a drag beyond the div, and it gets the bounds to judge the
    // position itself.
    for (auto& [t, f] : while_dragging) {
        Rect bounds = b;
        w.add_mouse_listener<MouseMove>(
            [t, f, bounds](const MouseMove& e, Phase p, Window& win, App& a) {
                if (p == Phase::Capture && a.is_dragging() && a.drag_->type == t)
                    f(a.drag_->payload.get(), e.position, bounds, win, a);
            });
    }
}

// The listeners copy the hitbox, key and callbacks instead of pointing to the Impl, so they do not
// depend on the div staying alive. Handlers for events inside run in the bubble phase; the outside
// ones run in the capture phase and react to any button.
void Div::Impl::add_pointer_listeners(Window& w) const {
    Hitbox hb = hitbox;
    for (auto& [btn, f] : down)
        w.add_mouse_listener<MouseDown>(
            [hb, btn, f](const MouseDown& e, Phase p, Window& win, App& a) {
                if (p == Phase::Bubble && e.button == btn && hb.is_hovered(win))
                    f(e, win, a);
            });
    for (auto& [btn, f] : up)
        w.add_mouse_listener<MouseUp>([hb, btn, f](const MouseUp& e, Phase p, Window& win, App& a) {
            if (p == Phase::Bubble && e.button == btn && hb.is_hovered(win))
                f(e, win, a);
        });
    for (auto& f : down_outside)
        w.add_mouse_listener<MouseDown>([hb, f](const MouseDown& e, Phase p, Window& win, App& a) {
            if (p == Phase::Capture && !hb.is_hovered(win))
                f(e, win, a);
        });
    for (auto& f : up_outside)
        w.add_mouse_listener<MouseUp>([hb, f](const MouseUp& e, Phase p, Window& win, App& a) {
            if (p == Phase::Capture && !hb.is_hovered(win))
                f(e, win, a);
        });
    for (auto& f : move)
        w.add_mouse_listener<MouseMove>([hb, f](const MouseMove& e, Phase p, Window& win, App& a) {
            if (p == Phase::Bubble && hb.is_hovered(win))
                f(e, win, a);
        });
    for (auto& f : wheel)
        w.add_mouse_listener<ScrollWheel>(
            [hb, f](const ScrollWheel& e, Phase p, Window& win, App& a) {
                if (p == Phase::Bubble && hb.is_hovered(win))
                    f(e, win, a);
            });
    // A click is a release over the div after a press with the same button on the same key. The
    // key links the two, since a new hitbox is made at each prepaint.
    uint64_t k = key;
    for (auto& f : click)
        w.add_mouse_listener<MouseUp>([hb, k, f](const MouseUp& e, Phase p, Window& win, App& a) {
            if (p == Phase::Bubble && hb.is_hovered(win) && win.pressed_on(k, e.button))
                f(e, win, a);
        });
}

// The shared state keeps the offset alive beyond this div. Its max was set by update_scroll during
// prepaint, which therefore has to come first.
void Div::Impl::add_scroll_listener(Window& w) const {
    Hitbox hb = hitbox;
    auto st = scroll_state;
    bool sx = style.overflow_x == Overflow::Scroll, sy = style.overflow_y == Overflow::Scroll;
    w.add_mouse_listener<ScrollWheel>(
        [hb, st, sx, sy](const ScrollWheel& e, Phase p, Window& win, App& a) {
            if (p != Phase::Bubble || !hb.is_hovered(win))
                return;
            Point d = scroll_pixels(e.delta);
            // A box that scrolls only sideways (code, a wide diagram) takes Shift and a plain
            // wheel as sideways: a wheel without a tilt has no other way there.
            if (sx && !sy && e.mods.shift && d.x == 0)
                d = {d.y, 0};
            Point before = st->offset;
            // A positive delta moves back towards the start: offset 100 with a delta of 30 becomes
            // 70. Clamping here keeps the offset valid before the next prepaint.
            if (sx)
                st->offset.x = std::clamp(st->offset.x - d.x, 0.f, st->max.x);
            if (sy)
                st->offset.y = std::clamp(st->offset.y - d.y, 0.f, st->max.y);
            // The event is consumed only if something moved. At either end it goes on, so an outer
            // scrolling box can take over.
            if (!(before == st->offset)) {
                win.refresh();
                a.stop_propagation();
            }
        });
}

// Uses the style, hitbox and child bounds left by the earlier passes. A hidden div returns at
// once, so its children are not painted and no listeners are added.
void Div::paint(Rect b, Window& w, App& app) {
    auto& I = *impl_;
    if (I.style.visibility_hidden)
        return;
    w.with_element_id(I.id, [&] {
        w.with_opacity(I.style.opacity, [&] {
            I.paint_box(b, w);
            // A div with no key context, focus or key listeners adds nothing to the dispatch
            // path, so it takes no node of its own (the root element always does: without a
            // focus the path is the root's node).
            const bool node = (I.context && !I.context->empty()) || (I.focus && *I.focus) ||
                              !I.key_down.empty() || !I.key_up.empty() || !I.actions.empty() ||
                              w.at_dispatch_root();
            // Opened before the listeners are added and closed after the children have painted, so
            // that their nodes nest inside this one. The same flag guards both calls to keep them
            // paired.
            if (node)
                w.begin_dispatch_node(I.context ? &*I.context : nullptr,
                                      I.focus ? &*I.focus : nullptr);
            I.add_key_listeners(w);
            I.add_drag_listeners(b, w);
            if (I.has_hitbox) {
                I.add_pointer_listeners(w);
                if (I.scroll_state)
                    I.add_scroll_listener(w);
            }
            w.with_text_style(I.style.text, [&] {
                w.with_clip(
                    overflow_clip(I.style, b),
                    [&] {
                        // Bounds are matched by index, so the list of children must not change
                        // between prepaint and paint.
                        for (size_t k = 0; k < I.children.size(); ++k)
                            I.children[k]->paint(I.child_bounds[k], w, app);
                    },
                    I.scrolls());
            });
            if (node)
                w.end_dispatch_node();
        });
    });
}

} // namespace gui
