// Styles: lengths, the flexbox subset, box paint and the inherited text style.
#pragma once

#include "gui/base.h"
#include "gui/platform.h"
#include "gui/scene.h"
#include "gui/text.h"

namespace gui {

// A length: auto, logical pixels, rems, or a fraction of the parent's content box.
struct Length {
    // The kind decides how `value` is read; for Auto it is not read at all, though the equality
    // below still compares it.
    enum class Kind { Auto, Px, Rem, Fraction };
    Kind kind = Kind::Auto;
    float value = 0;
    // Compares what is stored, not what it resolves to: rem(1) and px(16) differ even where a rem
    // is 16 pixels, and px(0) is not an automatic length.
    bool operator==(const Length&) const = default;
    bool is_auto() const { return kind == Kind::Auto; }
    // Pixels, given the rem size and the parent's size on this axis (none: unknown).
    std::optional<float> resolve(float rem_px, std::optional<float> parent) const {
        // No result means that the length gives no size by itself. That happens for Auto and for a
        // Fraction whose parent size is unknown, and the caller cannot tell the two apart from the
        // result.
        switch (kind) {
        case Kind::Px:
            return value;
        case Kind::Rem:
            return value * rem_px;
        case Kind::Fraction:
            // With a parent of 300, fraction(0.5f) gives 150. A parent of 0 is a known size and
            // gives 0, while an unknown parent gives none.
            return parent ? std::optional<float>(value * *parent) : std::nullopt;
        case Kind::Auto:
            break;
        }
        // Auto leaves the switch and ends here.
        return std::nullopt;
    }
};
// Logical pixels.
inline Length px(float v) {
    return {Length::Kind::Px, v};
}
// Multiples of the window's rem size.
inline Length rem(float v) {
    return {Length::Kind::Rem, v};
}
// A fraction of the parent's content box (0.5 = half).
inline Length fraction(float f) {
    return {Length::Kind::Fraction, f};
}
// An automatic length.
inline Length auto_length() {
    // Equals a default-built Length, so assigning it puts a width, margin or gap back to its
    // initial state.
    return {};
}

// The main axis of a flex container.
enum class FlexDirection { Row, Column };
// Cross-axis alignment.
enum class Align { Start, Center, End, Baseline, Stretch };
// Main-axis distribution.
enum class Justify { Start, Center, End, SpaceBetween };
// In flow or absolutely positioned.
enum class Position { Relative, Absolute };
// What happens to content beyond the box on one axis.
enum class Overflow { Visible, Hidden, Scroll };
// Horizontal alignment of text lines.
enum class TextAlign { Left, Center, Right };
// Shadow presets.
enum class ShadowPreset { Small, Medium, Large };
// The shadows of a preset.
std::vector<Shadow> shadow_preset(ShadowPreset p);

// Text size presets.
struct TextSize {
    // 12 pixels where a rem is 16, and it follows the rem size when that changes.
    static Length XSmall() { return rem(0.75f); }
    // 14 pixels where a rem is 16.
    static Length Small() { return rem(0.875f); }
};

// A line height: absolute or a multiple of the font size.
struct LineHeight {
    // None when the height is given by `multiple`. Styled::line_height fills this one and
    // Styled::line_height_multiple leaves it none.
    std::optional<Length> length;
    float multiple = 1.3f;
    bool operator==(const LineHeight&) const = default;
};

// Text properties inherited by descendants; unset fields inherit.
struct TextStyle {
    std::optional<std::string> family;
    // A list that is set but empty is not the same as none: it counts as set in empty().
    std::optional<std::vector<FontFeature>> features;
    std::optional<std::vector<std::string>> fallbacks;
    std::optional<Length> size;
    std::optional<uint16_t> weight;
    std::optional<bool> italic;
    std::optional<LineHeight> line_height;
    std::optional<Color> color;
    // Two levels: the outer none inherits, while a set outer with an inner none says that there is
    // no background, which overrides an inherited one. The underline and the strikethrough work
    // the same way.
    std::optional<std::optional<Color>> background;
    std::optional<std::optional<UnderlineStyle>> underline;
    std::optional<std::optional<StrikeStyle>> strike;
    std::optional<bool> nowrap;
    std::optional<bool> ellipsis;
    // Only one level here, so none can only mean inherit; a descendant has no value that says "no
    // clamp".
    std::optional<int> line_clamp;
    std::optional<TextAlign> align;
    // Whether no field is set (inherits everything).
    bool empty() const {
        // Each field has to be listed here. One added to the struct but left out would make a
        // style that sets only that field look empty. For the two-level fields only the outer
        // level is tested, so an explicit "no underline" counts as set.
        return !family && !features && !fallbacks && !size && !weight && !italic && !line_height &&
               !color && !background && !underline && !strike && !nowrap && !ellipsis &&
               !line_clamp && !align;
    }
};

// A fully resolved text style.
struct ResolvedText {
    Font font;
    float size = 16;
    // In pixels, unlike TextStyle's line height. The default matches the size above with
    // LineHeight's default multiple: 16 * 1.3 = 20.8.
    float line_height = 20.8f;
    Color color = rgb(0x000000);
    std::optional<Color> background;
    std::optional<UnderlineStyle> underline;
    std::optional<StrikeStyle> strike;
    bool nowrap = false;
    bool ellipsis = false;
    std::optional<int> line_clamp;
    TextAlign align = TextAlign::Left;
    // Applies the set fields of `s` (rem for rem sizes).
    ResolvedText refined(const TextStyle& s, float rem_px) const;
    // One run covering `len` bytes in this style.
    TextRun run(size_t len) const;
};

// The style of a box: layout, paint and inherited text.
struct Style {
    // flex container
    FlexDirection direction = FlexDirection::Column;
    bool wrap = false;
    std::optional<Align> align_items; // stretch when none
    Justify justify = Justify::Start;
    // These start as auto, not as px(0).
    Length row_gap, column_gap;
    // flex item
    float grow = 0, shrink = 1;
    Length basis;
    std::optional<Align> align_self;
    // size
    Length width, height, min_width, min_height, max_width, max_height;
    // box
    Sides<Length> padding, margin;
    // Plain pixels, not Length: a border cannot be given in rems or as a fraction. The same goes
    // for the corner radii.
    Sides<float> border;
    Color border_color;
    Corners<float> radii;
    // position
    Position position = Position::Relative;
    // None means that the side was not given, which differs from an inset of px(0).
    Sides<std::optional<Length>> inset;
    // overflow
    Overflow overflow_x = Overflow::Visible, overflow_y = Overflow::Visible;
    // paint
    std::optional<Color> background;
    float opacity = 1;
    std::vector<Shadow> shadows;
    bool visibility_hidden = false;
    std::optional<CursorStyle> cursor;
    // inherited
    TextStyle text;
};

// Fluent style setters shared by div and the other boxed elements.
template <class Self> class Styled {
public:
    // The style being built.
    Style& style() { return style_; }
    Self& direction(FlexDirection d) {
        return set([&] { style_.direction = d; });
    }
    Self& flex_row() { return direction(FlexDirection::Row); }
    Self& flex_col() { return direction(FlexDirection::Column); }
    Self& flex_wrap() {
        return set([&] { style_.wrap = true; });
    }
    // Called without an argument it turns growing on, since the field starts at 0. shrink()
    // without an argument only restores the default of 1, for instance after flex_none().
    Self& grow(float g = 1) {
        return set([&] { style_.grow = g; });
    }
    Self& shrink(float s = 1) {
        return set([&] { style_.shrink = s; });
    }
    Self& basis(Length l) {
        return set([&] { style_.basis = l; });
    }
    Self& flex_1() {
        // The zero basis makes siblings share the whole main axis by their grow factors, not just
        // the space left beside their content. In a 300 pixel row, items with contents of 50 and
        // 150 both get 150; with an auto basis they would split the spare 100 and end at 100 and
        // 200.
        return set([&] { style_.grow = 1, style_.shrink = 1, style_.basis = px(0); });
    }
    Self& flex_none() {
        // Leaves the basis alone, so after flex_1() the item still has a basis of px(0); call
        // basis() as well to get another size.
        return set([&] { style_.grow = 0, style_.shrink = 0; });
    }
    Self& align_self(Align a) {
        return set([&] { style_.align_self = a; });
    }
    Self& align_items(Align a) {
        return set([&] { style_.align_items = a; });
    }
    Self& items_center() { return align_items(Align::Center); }
    Self& items_start() { return align_items(Align::Start); }
    Self& items_end() { return align_items(Align::End); }
    Self& items_baseline() { return align_items(Align::Baseline); }
    Self& justify(Justify j) {
        return set([&] { style_.justify = j; });
    }
    Self& justify_center() { return justify(Justify::Center); }
    Self& justify_end() { return justify(Justify::End); }
    Self& justify_between() { return justify(Justify::SpaceBetween); }
    Self& gap(Length l) {
        // Writes both gaps, so a call to row_gap() or column_gap() has to come after it to have an
        // effect.
        return set([&] { style_.row_gap = style_.column_gap = l; });
    }
    Self& row_gap(Length l) {
        return set([&] { style_.row_gap = l; });
    }
    Self& column_gap(Length l) {
        return set([&] { style_.column_gap = l; });
    }
    Self& width(Length l) {
        return set([&] { style_.width = l; });
    }
    Self& height(Length l) {
        return set([&] { style_.height = l; });
    }
    Self& size(Length l) {
        // Sets the preferred size only; the minimum and maximum sizes stay as they were.
        return set([&] { style_.width = style_.height = l; });
    }
    // While the parent's size on an axis is unknown, the fraction resolves to none there, as an
    // automatic length does.
    Self& size_full() { return size(fraction(1)); }
    Self& w_full() { return width(fraction(1)); }
    Self& h_full() { return height(fraction(1)); }
    Self& min_width(Length l) {
        return set([&] { style_.min_width = l; });
    }
    Self& min_height(Length l) {
        return set([&] { style_.min_height = l; });
    }
    Self& max_width(Length l) {
        return set([&] { style_.max_width = l; });
    }
    Self& max_height(Length l) {
        return set([&] { style_.max_height = l; });
    }
    Self& padding(Length l) {
        // Replaces all four sides, so the last call wins: padding(px(8)).padding_left(px(20))
        // gives 20 on the left and 8 elsewhere, while the reverse order gives 8 everywhere. The
        // margin setters follow the same rule.
        return set([&] { style_.padding = Sides<Length>::all(l); });
    }
    Self& padding_x(Length l) {
        return set([&] { style_.padding.left = style_.padding.right = l; });
    }
    Self& padding_y(Length l) {
        return set([&] { style_.padding.top = style_.padding.bottom = l; });
    }
    Self& padding_top(Length l) {
        return set([&] { style_.padding.top = l; });
    }
    Self& padding_right(Length l) {
        return set([&] { style_.padding.right = l; });
    }
    Self& padding_bottom(Length l) {
        return set([&] { style_.padding.bottom = l; });
    }
    Self& padding_left(Length l) {
        return set([&] { style_.padding.left = l; });
    }
    Self& margin(Length l) {
        return set([&] { style_.margin = Sides<Length>::all(l); });
    }
    Self& margin_x(Length l) {
        return set([&] { style_.margin.left = style_.margin.right = l; });
    }
    Self& margin_y(Length l) {
        return set([&] { style_.margin.top = style_.margin.bottom = l; });
    }
    Self& margin_top(Length l) {
        return set([&] { style_.margin.top = l; });
    }
    Self& margin_right(Length l) {
        return set([&] { style_.margin.right = l; });
    }
    Self& margin_bottom(Length l) {
        return set([&] { style_.margin.bottom = l; });
    }
    Self& margin_left(Length l) {
        return set([&] { style_.margin.left = l; });
    }
    Self& border(float w) {
        // Sets the widths only; the colour comes from border_color(), in either order.
        return set([&] { style_.border = Sides<float>::all(w); });
    }
    Self& border_sides(Sides<float> s) {
        return set([&] { style_.border = s; });
    }
    Self& border_color(Color c) {
        return set([&] { style_.border_color = c; });
    }
    Self& rounded(float r) {
        return set([&] { style_.radii = Corners<float>::all(r); });
    }
    Self& corner_radii(Corners<float> c) {
        return set([&] { style_.radii = c; });
    }
    Self& absolute() {
        return set([&] { style_.position = Position::Absolute; });
    }
    Self& relative() {
        // Changes only the position mode; insets set earlier stay in the style.
        return set([&] { style_.position = Position::Relative; });
    }
    Self& top(Length l) {
        return set([&] { style_.inset.top = l; });
    }
    Self& right(Length l) {
        return set([&] { style_.inset.right = l; });
    }
    Self& bottom(Length l) {
        return set([&] { style_.inset.bottom = l; });
    }
    Self& left(Length l) {
        return set([&] { style_.inset.left = l; });
    }
    Self& inset(Length l) {
        // Marks all four sides as set, replacing earlier insets; a single side can still be
        // changed afterwards.
        return set([&] { style_.inset = {l, l, l, l}; });
    }
    Self& overflow_hidden() {
        // Writes both axes and so undoes an earlier overflow_y_scroll(). To scroll on one axis and
        // hide on the other, use the setters for a single axis.
        return set([&] { style_.overflow_x = style_.overflow_y = Overflow::Hidden; });
    }
    Self& overflow_x_hidden() {
        return set([&] { style_.overflow_x = Overflow::Hidden; });
    }
    Self& overflow_y_hidden() {
        return set([&] { style_.overflow_y = Overflow::Hidden; });
    }
    Self& overflow_scroll() {
        return set([&] { style_.overflow_x = style_.overflow_y = Overflow::Scroll; });
    }
    Self& overflow_x_scroll() {
        return set([&] { style_.overflow_x = Overflow::Scroll; });
    }
    Self& overflow_y_scroll() {
        return set([&] { style_.overflow_y = Overflow::Scroll; });
    }
    Self& bg(Color c) {
        return set([&] { style_.background = c; });
    }
    Self& opacity(float o) {
        return set([&] { style_.opacity = o; });
    }
    Self& shadow(std::vector<Shadow> s) {
        // Replaces the whole list instead of adding to it; this holds for a preset too, which goes
        // through this overload.
        return set([&] { style_.shadows = std::move(s); });
    }
    Self& shadow(ShadowPreset p) { return shadow(shadow_preset(p)); }
    Self& visibility_hidden() {
        return set([&] { style_.visibility_hidden = true; });
    }
    Self& cursor(CursorStyle c) {
        return set([&] { style_.cursor = c; });
    }
    Self& font_family(std::string f) {
        return set([&] { style_.text.family = std::move(f); });
    }
    Self& font_features(std::vector<FontFeature> f) {
        return set([&] { style_.text.features = std::move(f); });
    }
    Self& font_fallbacks(std::vector<std::string> f) {
        return set([&] { style_.text.fallbacks = std::move(f); });
    }
    Self& text_size(Length l) {
        return set([&] { style_.text.size = l; });
    }
    Self& font_weight(uint16_t w) {
        return set([&] { style_.text.weight = w; });
    }
    Self& italic(bool i = true) {
        return set([&] { style_.text.italic = i; });
    }
    Self& line_height(Length l) {
        // The length is what marks this line height as absolute; the 1 only fills the multiple,
        // which equality compares as well.
        return set([&] { style_.text.line_height = LineHeight{l, 1}; });
    }
    Self& line_height_multiple(float m) {
        // Clears the length, so a multiple set after line_height() replaces it.
        return set([&] { style_.text.line_height = LineHeight{std::nullopt, m}; });
    }
    Self& text_color(Color c) {
        return set([&] { style_.text.color = c; });
    }
    Self& text_background(std::optional<Color> c) {
        // The argument becomes the inner level, so the outer one is set even for std::nullopt:
        // text_background(std::nullopt) removes an inherited background instead of inheriting it.
        // underline() and strikethrough() do the same.
        return set([&] { style_.text.background = c; });
    }
    Self& underline(std::optional<UnderlineStyle> u) {
        return set([&] { style_.text.underline = u; });
    }
    Self& strikethrough(std::optional<StrikeStyle> s) {
        return set([&] { style_.text.strike = s; });
    }
    Self& whitespace_nowrap() {
        // Can only switch this on. A descendant that should wrap again has to store false through
        // style(), since leaving the field unset inherits. The same holds for text_ellipsis().
        return set([&] { style_.text.nowrap = true; });
    }
    Self& text_ellipsis() {
        return set([&] { style_.text.ellipsis = true; });
    }
    Self& line_clamp(int n) {
        return set([&] { style_.text.line_clamp = n; });
    }
    Self& text_align(TextAlign a) {
        return set([&] { style_.text.align = a; });
    }

protected:
    // Runs `f` at once, before returning, which is why the setters may capture their parameters by
    // reference and move out of them. The cast needs Self to derive from Styled<Self>; it gives
    // back the element's own type, so a chain can mix these setters with the element's own
    // methods. The result refers to the same object, so a chain begun on a temporary must not be
    // kept as a reference past the full expression.
    template <class F> Self& set(F&& f) {
        f();
        return static_cast<Self&>(*this);
    }
    Style style_;
};

} // namespace gui
