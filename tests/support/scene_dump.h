// A scene as comparable lines: every primitive with its place, clip, opacity and colour, so a
// frame drawn one way can be compared with the same frame drawn another.
#pragma once

#include "gui/scene.h"

#include <sstream>
#include <string>
#include <vector>

namespace kiv::test {

inline std::vector<std::string> scene_dump(const gui::Scene& scene) {
    std::vector<std::string> lines;
    std::ostringstream out;
    auto rect = [&](gui::Rect r) {
        out << r.origin.x << ',' << r.origin.y << ' ' << r.size.width << 'x' << r.size.height;
    };
    auto color = [&](gui::Color c) {
        out << " #" << c.h << '/' << c.s << '/' << c.l << '/' << c.a;
    };
    for (const auto& p : scene.primitives()) {
        if (const auto* q = p.as<gui::Quad>()) {
            out << "box ";
            rect(q->bounds);
            color(q->background);
            out << " border " << q->borders.top << '/' << q->borders.right << '/'
                << q->borders.bottom << '/' << q->borders.left;
            color(q->border_color);
        } else if (const auto* g = p.as<gui::GlyphRun>()) {
            // Only the number of glyphs is written, so two runs that place the same glyphs
            // differently give the same line.
            out << "text " << g->origin.x << ',' << g->origin.y << " font " << g->font << ' '
                << g->size << ' ' << g->text << " glyphs " << g->glyphs.size();
            color(g->color);
        } else if (const auto* s = p.as<gui::MonoSprite>()) {
            out << "icon " << s->path << ' ';
            rect(s->bounds);
            color(s->color);
        } else if (const auto* u = p.as<gui::Underline>()) {
            out << "line " << u->origin.x << ',' << u->origin.y << ' ' << u->width;
            color(u->color);
        } else if (const auto* sh = p.as<gui::ShadowPrim>()) {
            out << "shadow ";
            rect(sh->bounds);
        } else if (const auto* im = p.as<gui::ImagePrim>()) {
            out << "image ";
            rect(im->bounds);
        } else {
            // Whatever matched no branch above ends here without geometry; two such primitives
            // differ only by clip and opacity.
            out << "mesh";
        }
        out << " clip ";
        rect(p.clip);
        out << " opacity " << p.opacity;
        // Taking the string out leaves the stream itself usable; the reset after it makes sure
        // that the next line does not begin with this one's text.
        lines.push_back(std::move(out).str());
        out.str("");
    }
    return lines;
}

} // namespace kiv::test
