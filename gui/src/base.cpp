/*
 * Converts packed colours to and from the HSL form that Color holds, and works out which area
 * differs between two Scenes. damage_between skips the primitives that both scenes share at the
 * front and at the back, then unites the painted areas of what is left in between. Small helpers
 * for shared text, element ids and the texts of a scene sit alongside.
 */
#include "gui/base.h"
#include "gui/scene.h"

#include <algorithm>
#include <cmath>

namespace gui {

static float hue_to_rgb(float p, float q, float t) {
    // Hues wrap round. Color::to_rgb passes h shifted by at most a third, so a single correction
    // is enough for h in 0 to 1.
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (t < 1.f / 6)
        return p + (q - p) * 6 * t;
    if (t < 1.f / 2)
        return q;
    if (t < 2.f / 3)
        return p + (q - p) * (2.f / 3 - t) * 6;
    return p;
}

Color rgba(uint32_t v) {
    float r = ((v >> 24) & 0xff) / 255.f, g = ((v >> 16) & 0xff) / 255.f,
          b = ((v >> 8) & 0xff) / 255.f;
    float a = (v & 0xff) / 255.f;
    float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    float l = (mx + mn) / 2, h = 0, s = 0;
    // Greys keep h and s at 0, which also avoids dividing by a zero d; to_rgb tests s == 0 for
    // them.
    if (mx != mn) {
        float d = mx - mn;
        s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
        // A negative hue is lifted by a full turn of 6: for 0xff0080ff, g - b is about -0.5, so h
        // is about 5.5 / 6 = 0.92.
        if (mx == r)
            h = (g - b) / d + (g < b ? 6 : 0);
        else if (mx == g)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
        h /= 6;
    }
    return {h, s, l, a};
}

Color rgb(uint32_t v) {
    return rgba((v << 8) | 0xff);
}

uint32_t Color::to_rgb() const {
    float r, g, b;
    if (s == 0) {
        r = g = b = l;
    } else {
        float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
        float p = 2 * l - q;
        r = hue_to_rgb(p, q, h + 1.f / 3);
        g = hue_to_rgb(p, q, h);
        b = hue_to_rgb(p, q, h - 1.f / 3);
    }
    // Clamped before scaling so that no channel can spill into its neighbour. Alpha is not part of
    // the result.
    auto c = [](float x) { return uint32_t(std::lround(std::clamp(x, 0.f, 1.f) * 255)); };
    return (c(r) << 16) | (c(g) << 8) | c(b);
}

const std::shared_ptr<const std::string>& SharedText::empty_text() {
    static const auto e = std::make_shared<const std::string>();
    return e;
}

std::string ElementId::to_string() const {
    if (number && name.empty())
        return std::to_string(*number);
    if (number)
        return name + "#" + std::to_string(*number);
    return name;
}

// A quad's borders lie inside its bounds; shadows, lines and glyphs may reach past theirs.
Rect painted_area(const Primitive& p) {
    std::optional<Rect> bounds;
    if (auto q = p.as<Quad>())
        bounds = q->bounds;
    else if (auto m = p.as<MonoSprite>())
        bounds = m->bounds;
    else if (auto i = p.as<ImagePrim>())
        bounds = i->bounds;
    // Other kinds may draw outside their bounds, so their whole clip counts as painted.
    return bounds ? p.clip.intersect(*bounds) : p.clip;
}

std::optional<Rect> damage_between(const Scene& before, const Scene& after) {
    const auto& a = before.primitives();
    const auto& b = after.primitives();
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    std::size_t tail = 0;
    // Subtracting head keeps the two matches from overlapping: [A, A] against [A] gives head 1 and
    // tail 0, leaving the second A as changed.
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    float l = 0, t = 0, r = 0, btm = 0;
    bool any = false;
    auto add = [&](const Primitive& p) {
        Rect area = painted_area(p);
        if (!(area.size.width > 0 && area.size.height > 0))
            return;
        if (!any) {
            l = area.left(), t = area.top(), r = area.right(), btm = area.bottom();
            any = true;
            return;
        }
        l = std::min(l, area.left());
        t = std::min(t, area.top());
        r = std::max(r, area.right());
        btm = std::max(btm, area.bottom());
    };
    // Both lists count, as a primitive that vanished needs repainting just like one that appeared.
    for (std::size_t i = head; i < a.size() - tail; ++i)
        add(a[i]);
    for (std::size_t i = head; i < b.size() - tail; ++i)
        add(b[i]);
    if (!any)
        return std::nullopt;
    // A pixel of margin for antialiased edges at fractional positions.
    l = std::floor(l) - 1, t = std::floor(t) - 1;
    r = std::ceil(r) + 1, btm = std::ceil(btm) + 1;
    return Rect{{l, t}, {r - l, btm - t}};
}

std::vector<std::string> Scene::texts() const {
    std::vector<std::string> out;
    for (auto* g : all<GlyphRun>())
        out.push_back(g->text);
    return out;
}

} // namespace gui
