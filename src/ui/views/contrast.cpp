#include "ui/views/contrast.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kiv::ui {

namespace {

struct Rgb {
    float r, g, b;
};

Rgb channels(gui::Color c) {
    const std::uint32_t v = c.to_rgb();
    return {float((v >> 16) & 0xff) / 255.f, float((v >> 8) & 0xff) / 255.f,
            float(v & 0xff) / 255.f};
}

gui::Color from_channels(Rgb c) {
    auto q = [](float x) { return std::uint32_t(std::lround(std::clamp(x, 0.f, 1.f) * 255)); };
    return gui::rgb((q(c.r) << 16) | (q(c.g) << 8) | q(c.b));
}

float luminance(gui::Color c) {
    auto linear = [](float x) {
        return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    };
    Rgb v = channels(c);
    return 0.2126f * linear(v.r) + 0.7152f * linear(v.g) + 0.0722f * linear(v.b);
}

} // namespace

gui::Color over(gui::Color top, gui::Color below) {
    const float a = std::clamp(top.a, 0.f, 1.f);
    Rgb t = channels(top), b = channels(below);
    return from_channels(
        {t.r * a + b.r * (1 - a), t.g * a + b.g * (1 - a), t.b * a + b.b * (1 - a)});
}

float contrast_ratio(gui::Color a, gui::Color b) {
    float la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

gui::Color readable_on(gui::Color text, gui::Color background, float min_ratio) {
    // Judged as drawn: a translucent text blends into what it is drawn on.
    auto drawn = [&](gui::Color c) { return over(c, background); };
    if (contrast_ratio(drawn(text), background) >= min_ratio)
        return text;
    // Towards white on a dark background, towards black on a light one: whichever end offers
    // more contrast.
    gui::Color light = text, dark = text;
    light.l = 1;
    dark.l = 0;
    const bool up =
        contrast_ratio(drawn(light), background) >= contrast_ratio(drawn(dark), background);
    gui::Color end = up ? light : dark;
    if (contrast_ratio(drawn(end), background) < min_ratio)
        return end;
    // The ratio grows steadily with the distance moved: bisect for the nearest lightness.
    float near = text.l, far = end.l;
    for (int i = 0; i < 24; ++i) {
        gui::Color mid = text;
        mid.l = (near + far) / 2;
        if (contrast_ratio(drawn(mid), background) >= min_ratio)
            far = mid.l;
        else
            near = mid.l;
    }
    gui::Color out = text;
    out.l = far;
    return out;
}

} // namespace kiv::ui
