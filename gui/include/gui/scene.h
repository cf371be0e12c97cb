// The scene: the primitives a frame paints, in paint order, each with its clip and opacity.
#pragma once

#include "gui/base.h"

namespace gui {

// Identifies a resolved font face within a text system.
using FontId = uint32_t;

// A drop shadow: offset, blur radius, spread and colour.
struct Shadow {
    Point offset;
    float blur = 0;
    float spread = 0;
    Color color;
    bool operator==(const Shadow&) const = default;
};
// The line style of an underline.
struct UnderlineStyle {
    float thickness = 1;
    std::optional<Color> color; // the text colour when none
    bool wavy = false;
    bool operator==(const UnderlineStyle&) const = default;
};
// The line style of a strikethrough.
struct StrikeStyle {
    float thickness = 1;
    std::optional<Color> color; // the text colour when none
    bool operator==(const StrikeStyle&) const = default;
};

// Decoded RGBA pixels (premultiplied: no; 8 bits per channel).
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
// A shared decoded image.
using ImagePtr = std::shared_ptr<const Image>;

// A filled, bordered, rounded rectangle; borders lie inside the bounds.
struct Quad {
    Rect bounds;
    Corners<float> radii;
    Color background;
    Sides<float> borders;
    Color border_color;
    bool operator==(const Quad&) const = default;
};
// A box shadow.
struct ShadowPrim {
    Rect bounds;
    Corners<float> radii;
    Shadow shadow;
    bool operator==(const ShadowPrim&) const = default;
};
// A straight or wavy line under (or through) text.
struct Underline {
    Point origin;
    float width = 0;
    float thickness = 1;
    Color color;
    bool wavy = false;
    bool operator==(const Underline&) const = default;
};
// One glyph of a run: its id, x relative to the run origin, source byte index and its offset
// from the baseline (y grows downward: a mark stacked above its base has a negative y).
struct Glyph {
    uint32_t id = 0;
    float x = 0;
    size_t index = 0;
    float y = 0;
    bool operator==(const Glyph&) const = default;
};
// Shaped glyphs of one font and colour, positioned from a baseline origin.
struct GlyphRun {
    Point origin; // baseline start
    FontId font = 0;
    float size = 0;
    Color color;
    std::vector<Glyph> glyphs;
    std::string text; // the source text the glyphs cover
    // The laid-out box and line height of the text element that painted the run (none for text
    // that a custom element paints itself): what a layout check measures the text against.
    std::optional<Rect> element_box;
    float line_height = 0;
    bool operator==(const GlyphRun&) const = default;
};
// A tinted coverage mask (an SVG icon); backends rasterise `svg` and cache it by path, size and
// scale.
struct MonoSprite {
    Rect bounds;
    std::string path;
    Color color;
    std::shared_ptr<const std::vector<std::byte>> svg;
    bool operator==(const MonoSprite&) const = default;
};
// A bitmap image.
struct ImagePrim {
    Rect bounds;
    Corners<float> radii;
    ImagePtr image;
    bool operator==(const ImagePrim&) const = default;
};
// Triangles: vertices and 16-bit indices, three per triangle.
struct Mesh {
    std::vector<Point> vertices;
    std::vector<uint16_t> indices;
    Color color;
    bool operator==(const Mesh&) const = default;
};

// One painted primitive with its content mask and opacity.
struct Primitive {
    std::variant<Quad, ShadowPrim, Underline, GlyphRun, MonoSprite, ImagePrim, Mesh> kind;
    Rect clip;             // the content mask in window coordinates
    float opacity = 1;     // applied at presentation
    bool scrolled = false; // inside a scrolling container, whose clip may cut it on purpose
    // The part of `clip` set by parents inside the innermost scrolling container: what cuts the
    // content besides scrolling (all of `clip` outside any scrolling container).
    Rect fixed_clip;
    bool operator==(const Primitive&) const = default;
    template <class P> const P* as() const { return std::get_if<P>(&kind); }
};

// The primitives of one frame in paint order.
class Scene {
public:
    // Appends a primitive.
    void push(Primitive p) { primitives_.push_back(std::move(p)); }
    // Every primitive in paint order.
    const std::vector<Primitive>& primitives() const { return primitives_; }
    // Removes everything.
    void clear() { primitives_.clear(); }
    // Sets the opacity one primitive is presented with.
    void set_opacity(std::size_t index, float opacity) { primitives_[index].opacity = opacity; }
    // The primitives of one kind in paint order.
    template <class P> std::vector<const P*> all() const {
        std::vector<const P*> out;
        for (auto& p : primitives_)
            if (auto q = p.as<P>())
                out.push_back(q);
        return out;
    }
    // The glyph runs' texts joined per run (handy in tests).
    std::vector<std::string> texts() const;

private:
    std::vector<Primitive> primitives_;
};

// Where `after` paints differently from `before`, in window coordinates and rounded out to whole
// pixels: none when they paint the same. Past their common first and last primitives, the area
// of every primitive of either scene counts: what a primitive can paint is bounded by its clip,
// and by its bounds where it has them.
std::optional<Rect> damage_between(const Scene& before, const Scene& after);

// The area a primitive can paint: its clip, cut to its bounds where it has them.
Rect painted_area(const Primitive& p);

} // namespace gui
