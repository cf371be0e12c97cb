#include "gui/base.h"
#include "gui/scene.h"

#include <cmath>

namespace gui {

static float hue_to_rgb(float p, float q, float t) {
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
    if (mx != mn) {
        float d = mx - mn;
        s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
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

std::vector<std::string> Scene::texts() const {
    std::vector<std::string> out;
    for (auto* g : all<GlyphRun>())
        out.push_back(g->text);
    return out;
}

} // namespace gui
