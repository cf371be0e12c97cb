/*
 * Draws the primitives of a Scene in order with QPainter, on a painter the caller supplies or into
 * a new image. The main loop sets clip and opacity, then hands each primitive to the drawing
 * method for its type; a method that narrows the clip restores it before returning. Shadows,
 * tinted icons and converted pictures are costly to make, so they are kept in maps that are
 * emptied or pruned once they pass a limit. These maps and the glyph scratch buffers are unguarded
 * shared state, so one ScenePainter must not be used from two threads at once.
 */
#include "qt_internal.h"

#include <QGlyphRun>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace gui::qt {

namespace {

QPainterPath rounded_path(QRectF r, const Corners<float>& c) {
    QPainterPath path;
    qreal x = r.x(), y = r.y(), w = r.width(), h = r.height();
    // Capping each radius at half the shorter side keeps neighbouring arcs from overlapping:
    // radius 8 on a 40 x 10 box becomes 5.
    qreal half = std::min(w, h) / 2;
    qreal tl = std::min<qreal>(c.top_left, half), tr = std::min<qreal>(c.top_right, half);
    qreal br = std::min<qreal>(c.bottom_right, half), bl = std::min<qreal>(c.bottom_left, half);
    path.moveTo(x + tl, y);
    path.lineTo(x + w - tr, y);
    // Qt measures arc angles counter-clockwise from three o'clock, so the negative sweeps keep the
    // outline running clockwise from the top edge.
    if (tr > 0)
        path.arcTo(QRectF(x + w - 2 * tr, y, 2 * tr, 2 * tr), 90, -90);
    path.lineTo(x + w, y + h - br);
    if (br > 0)
        path.arcTo(QRectF(x + w - 2 * br, y + h - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(x + bl, y + h);
    if (bl > 0)
        path.arcTo(QRectF(x, y + h - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(x, y + tl);
    if (tl > 0)
        path.arcTo(QRectF(x, y, 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

bool any_radius(const Corners<float>& c) {
    return c.top_left > 0 || c.top_right > 0 || c.bottom_right > 0 || c.bottom_left > 0;
}

// One pass of a box blur of `radius` over rows (or columns) of an 8-bit alpha image.
void box_blur(uchar* data, int w, int h, qsizetype stride, int radius, bool horizontal) {
    if (radius <= 0)
        return;
    // Swapping the step within a line and the step between lines lets the same loop blur rows or
    // columns.
    int n = horizontal ? w : h, lines = horizontal ? h : w;
    qsizetype step = horizontal ? 1 : stride, line_step = horizontal ? stride : 1;
    // The blur writes over its input, yet the running sum must later subtract the original values,
    // so each line is copied first.
    std::vector<uchar> src(static_cast<size_t>(n));
    int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        uchar* line = data + l * line_step;
        for (int i = 0; i < n; ++i)
            src[size_t(i)] = line[i * step];
        int sum = 0;
        // Pixels beyond the ends count as zero while the divisor stays the full window, so alpha
        // fades towards the image edge.
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < n) ? src[size_t(i)] : 0;
        for (int i = 0; i < n; ++i) {
            // Adding half the window rounds to nearest: with radius 1 a sum of 200 gives 201 / 3 =
            // 67.
            line[i * step] = uchar((sum + window / 2) / window);
            // The window slides by one pixel, dropping one value and adding one, so the cost per
            // pixel does not grow with the radius.
            int out = i - radius, in = i + radius + 1;
            if (out >= 0)
                sum -= src[size_t(out)];
            if (in < n)
                sum += src[size_t(in)];
        }
    }
}

QImage tinted(const QImage& mask, QColor color, float scale) {
    QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(color);
    {
        QPainter p(&out);
        // DestinationIn keeps the colour fill only in proportion to the mask's alpha.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
    }
    // Set after painting, since a ratio set earlier would scale the painter and the mask would no
    // longer map pixel to pixel.
    out.setDevicePixelRatio(scale);
    return out;
}

} // namespace

void ScenePainter::paint(QPainter& p, const Scene& scene, float scale, QRectF viewport) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    std::optional<Rect> clip;
    float opacity = 1;
    p.setClipping(false);
    p.setOpacity(1);
    for (auto& prim : scene.primitives()) {
        // The clip starts unset, so the first primitive sets it; later ones touch the painter only
        // when their clip differs.
        if (!clip || !(*clip == prim.clip)) {
            clip = prim.clip;
            QRectF c(prim.clip.origin.x, prim.clip.origin.y, prim.clip.size.width,
                     prim.clip.size.height);
            // A clip that covers the viewport cannot cut anything visible, so clipping is simply
            // turned off.
            if (c.contains(viewport))
                p.setClipping(false);
            else
                p.setClipRect(c);
        }
        if (prim.clip.size.width <= 0 || prim.clip.size.height <= 0)
            continue;
        // The unclamped value is remembered for the comparison; zero or less then skips the
        // primitive.
        if (prim.opacity != opacity) {
            opacity = prim.opacity;
            p.setOpacity(std::clamp(opacity, 0.f, 1.f));
        }
        if (opacity <= 0)
            continue;
        std::visit(
            [&](auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, Quad>)
                    quad(p, k, scale);
                else if constexpr (std::is_same_v<K, ShadowPrim>)
                    shadow(p, k, scale);
                else if constexpr (std::is_same_v<K, Underline>)
                    underline(p, k);
                else if constexpr (std::is_same_v<K, GlyphRun>)
                    glyphs(p, k);
                else if constexpr (std::is_same_v<K, MonoSprite>)
                    sprite(p, k, scale);
                else if constexpr (std::is_same_v<K, ImagePrim>)
                    image(p, k);
                else if constexpr (std::is_same_v<K, Mesh>)
                    mesh(p, k);
            },
            prim.kind);
    }
    p.setClipping(false);
    p.setOpacity(1);
}

QImage ScenePainter::render(const Scene& scene, Size size, float scale, QColor background) {
    // Rounding up keeps a partly covered last pixel: 100.5 points at scale 1.5 are 150.75, so 151
    // pixels. An empty size still gives one pixel.
    int w = std::max(1, int(std::ceil(size.width * scale)));
    int h = std::max(1, int(std::ceil(size.height * scale)));
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // The ratio must be set before the painter starts, so that paint can work in logical
    // coordinates.
    img.setDevicePixelRatio(scale);
    img.fill(background);
    QPainter p(&img);
    paint(p, scene, scale, QRectF(0, 0, size.width, size.height));
    p.end();
    return img;
}

void ScenePainter::quad(QPainter& p, const Quad& q, float scale) {
    // Boxes snap to device pixels so edges stay crisp.
    auto snap = [scale](float v) { return qreal(std::round(v * scale) / scale); };
    // Edges are snapped rather than the width, so boxes that share an edge still meet. At scale 2,
    // 10.3 becomes 21 / 2 = 10.5. A box whose opposite edges land together is not drawn.
    qreal l = snap(q.bounds.left()), t = snap(q.bounds.top());
    qreal r = snap(q.bounds.right()), b = snap(q.bounds.bottom());
    QRectF rect(l, t, r - l, b - t);
    if (rect.isEmpty())
        return;
    const Sides<float>& bw = q.borders;
    bool borders = (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0) &&
                   !q.border_color.transparent();
    QColor bg = to_qcolor(q.background), bc = to_qcolor(q.border_color);
    if (!any_radius(q.radii)) {
        if (!q.background.transparent())
            p.fillRect(rect, bg);
        if (borders) {
            // A border thinner than half a device pixel snaps to zero and disappears.
            qreal bt = snap(bw.top), bb = snap(bw.bottom), bl = snap(bw.left), br = snap(bw.right);
            if (bt > 0)
                p.fillRect(QRectF(l, t, rect.width(), bt), bc);
            if (bb > 0)
                p.fillRect(QRectF(l, b - bb, rect.width(), bb), bc);
            // The side borders fill only the height between top and bottom ones; overlapping
            // corners would show darker with a translucent colour.
            qreal inner = rect.height() - bt - bb;
            if (inner > 0 && bl > 0)
                p.fillRect(QRectF(l, t + bt, bl, inner), bc);
            if (inner > 0 && br > 0)
                p.fillRect(QRectF(r - br, t + bt, br, inner), bc);
        }
        return;
    }
    QPainterPath outer = rounded_path(rect, q.radii);
    if (!q.background.transparent())
        p.fillPath(outer, bg);
    if (borders) {
        QRectF in = rect.adjusted(bw.left, bw.top, -bw.right, -bw.bottom);
        QPainterPath ring = outer;
        // When the borders leave no room inside, the ring stays the full outline and the border
        // colour covers the whole box.
        if (in.width() > 0 && in.height() > 0) {
            // The inner radius is the outer one less the thicker adjoining border: radius 8 with
            // borders 1 and 3 gives 5.
            auto shrink = [](float rad, float a, float b) {
                return std::max(0.f, rad - std::max(a, b));
            };
            Corners<float> ir{shrink(q.radii.top_left, bw.top, bw.left),
                              shrink(q.radii.top_right, bw.top, bw.right),
                              shrink(q.radii.bottom_right, bw.bottom, bw.right),
                              shrink(q.radii.bottom_left, bw.bottom, bw.left)};
            // Subtracted, not filled even-odd: where a side has no border the two outlines
            // coincide, and antialiasing both would leave a sliver of border colour there.
            ring = outer.subtracted(rounded_path(in, ir));
        }
        p.fillPath(ring, bc);
    }
}

void ScenePainter::shadow(QPainter& p, const ShadowPrim& s, float scale) {
    const Shadow& sh = s.shadow;
    if (sh.color.transparent())
        return;
    QRectF box(s.bounds.origin.x + sh.offset.x - sh.spread,
               s.bounds.origin.y + sh.offset.y - sh.spread, s.bounds.size.width + 2 * sh.spread,
               s.bounds.size.height + 2 * sh.spread);
    if (box.width() <= 0 || box.height() <= 0)
        return;
    // Square corners stay square whatever the spread, while round ones follow it: radius 4 with
    // spread 2 becomes 6.
    auto grow = [&](float r) { return r > 0 ? std::max(0.f, r + sh.spread) : 0.f; };
    Corners<float> radii{grow(s.radii.top_left), grow(s.radii.top_right),
                         grow(s.radii.bottom_right), grow(s.radii.bottom_left)};
    QColor color = to_qcolor(sh.color);
    // The shadow shows outside the box only, as a drop shadow does.
    QRectF own(s.bounds.origin.x, s.bounds.origin.y, s.bounds.size.width, s.bounds.size.height);
    QPainterPath outside;
    // The outer rectangle must extend past the shadow or it would cut it off. With blur 4, a
    // vertical offset of 2 and no spread it reaches 16, while the shadow image ends 6 below the
    // box at scale 1.
    qreal reach = 3 * sh.blur + std::abs(sh.offset.x) + std::abs(sh.offset.y) + sh.spread + 2;
    outside.addRect(own.adjusted(-reach, -reach, reach, reach));
    outside.addPath(rounded_path(own, s.radii));
    outside.setFillRule(Qt::OddEvenFill);
    p.save();
    // The scene's clip must still hold, so an active one is intersected; the restore on both ways
    // out brings it back for the next primitive.
    p.setClipPath(outside, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    if (sh.blur <= 0) {
        p.fillPath(rounded_path(box, radii), color);
        p.restore();
        return;
    }
    // The padding gives the blur room on each side: a box 100 wide with blur 8 at scale 2 has pad
    // 16 and w = 200 + 32 = 232.
    int pad = int(std::ceil(sh.blur * scale));
    int w = int(std::ceil(box.width() * scale)) + 2 * pad;
    int h = int(std::ceil(box.height() * scale)) + 2 * pad;
    // Position is left out of the key, so equal shadows in different places share one image.
    std::vector<int> key{w,
                         h,
                         int(radii.top_left * scale),
                         int(radii.top_right * scale),
                         int(radii.bottom_right * scale),
                         int(radii.bottom_left * scale),
                         pad,
                         int(color.rgba()),
                         int(scale * 100)};
    auto it = shadows_.find(key);
    if (it == shadows_.end()) {
        if (shadows_.size() > 256)
            shadows_.clear();
        QImage mask(w, h, QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter mp(&mask);
            mp.setRenderHint(QPainter::Antialiasing);
            mp.scale(scale, scale);
            mp.fillPath(
                rounded_path(QRectF(pad / scale, pad / scale, box.width(), box.height()), radii),
                Qt::black);
        }
        // Three box passes approximate a gaussian of sigma = blur / 2.
        float sigma = sh.blur * scale / 2;
        // Blur 8 at scale 2 has sigma 8, and 7.52 rounds to a radius of 8. The minimum of 1 keeps
        // a tiny blur from doing nothing.
        int radius = std::max(1, int(std::lround(sigma * 0.94)));
        for (int pass = 0; pass < 3; ++pass) {
            box_blur(mask.bits(), w, h, mask.bytesPerLine(), radius, true);
            box_blur(mask.bits(), w, h, mask.bytesPerLine(), radius, false);
        }
        it = shadows_.emplace(key, tinted(mask, color, scale)).first;
    }
    // Starting the target one pad outside the box lines the unblurred shape up with it.
    p.drawImage(QRectF(box.x() - pad / scale, box.y() - pad / scale, w / scale, h / scale),
                it->second);
    p.restore();
}

void ScenePainter::underline(QPainter& p, const Underline& u) {
    QColor c = to_qcolor(u.color);
    if (!u.wavy) {
        p.fillRect(QRectF(u.origin.x, u.origin.y, u.width, u.thickness), c);
        return;
    }
    QPainterPath wave;
    // The control points below lie twice the amplitude from the middle line because a quadratic
    // curve reaches only half way to its control point. Thickness 1 gives amplitude 1.5 and period
    // 6, so the middle line sits 1.5 below the origin.
    float amp = std::max(1.f, u.thickness * 1.5f), period = std::max(4.f, u.thickness * 6);
    float y = u.origin.y + amp;
    wave.moveTo(u.origin.x, y);
    for (float x = 0; x < u.width; x += period / 2) {
        // Each step draws half a period, alternately above and below the middle line; the last one
        // is shortened to end exactly at the width.
        float nx = std::min(u.width, x + period / 2);
        float dir = (int(x / (period / 2)) % 2 == 0) ? -1.f : 1.f;
        wave.quadTo(u.origin.x + (x + nx) / 2, y + dir * amp * 2, u.origin.x + nx, y);
    }
    p.strokePath(wave, QPen(c, u.thickness));
}

const QPen& ScenePainter::pen(QColor c) {
    // A QPen made per run would allocate; colours repeat, so keep one per colour.
    auto it = pens_.find(c.rgba());
    if (it == pens_.end()) {
        if (pens_.size() > 4096)
            pens_.clear();
        it = pens_.emplace(c.rgba(), QPen(c)).first;
    }
    // The reference holds only until a later call empties the map, so use it at once.
    return it->second;
}

void ScenePainter::glyphs(QPainter& p, const GlyphRun& g) {
    if (g.glyphs.empty() || g.color.transparent())
        return;
    const QRawFont& raw = text_.raw_font(g.font, g.size);
    if (!raw.isValid())
        return;
    size_t n = g.glyphs.size();
    // Scratch buffers reused across runs and frames: no allocation once they are big enough.
    if (glyph_ids_.size() < n) {
        glyph_ids_.resize(n);
        glyph_pos_.resize(n);
    }
    for (size_t k = 0; k < n; ++k) {
        glyph_ids_[k] = g.glyphs[k].id;
        glyph_pos_[k] = QPointF(g.glyphs[k].x, g.glyphs[k].y);
    }
    run_.setRawFont(raw);
    // setRawData keeps pointers instead of copying, so the buffers must not be resized between
    // here and the draw. They may be longer than this run, hence the explicit count.
    run_.setRawData(glyph_ids_.data(), glyph_pos_.data(), int(n));
    p.setPen(pen(to_qcolor(g.color)));
    p.drawGlyphRun(QPointF(g.origin.x, g.origin.y), run_);
}

// Renders an icon's SVG to an alpha mask of w x h device pixels, kept by path and size. A failure
// is stored as a null image, so a missing or invalid icon is not loaded and parsed for every
// frame. The returned pointer refers into the map and holds until a later call clears it.
const QImage* ScenePainter::icon_mask(const MonoSprite& m, int w, int h) {
    auto key = std::make_tuple(m.path, w, h);
    auto it = masks_.find(key);
    if (it != masks_.end())
        return it->second.isNull() ? nullptr : &it->second;
    if (masks_.size() > 1024)
        masks_.clear();
    QImage mask;
    // The scene carries the SVG; older scenes name only the asset path.
    std::optional<std::vector<std::byte>> loaded;
    const std::vector<std::byte>* bytes = m.svg.get();
    if (!bytes && load_ && (loaded = load_(m.path)))
        bytes = &*loaded;
    {
        if (bytes) {
            QSvgRenderer r(
                QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
            if (r.isValid()) {
                QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
                img.fill(Qt::transparent);
                r.setAspectRatioMode(Qt::KeepAspectRatio);
                QPainter ip(&img);
                ip.setRenderHint(QPainter::Antialiasing);
                r.render(&ip, QRectF(0, 0, w, h));
                ip.end();
                // Only coverage is kept, so the SVG's own colours do not matter; the sprite's
                // colour is applied later by tinted.
                mask = img.convertToFormat(QImage::Format_Alpha8);
            }
        }
    }
    it = masks_.emplace(key, mask).first;
    return mask.isNull() ? nullptr : &it->second;
}

void ScenePainter::sprite(QPainter& p, const MonoSprite& m, float scale) {
    int w = std::max(1, int(std::lround(m.bounds.size.width * scale)));
    int h = std::max(1, int(std::lround(m.bounds.size.height * scale)));
    QColor c = to_qcolor(m.color);
    // The tinted image is kept per colour, on top of the colourless mask, so the same icon in a
    // new colour needs no new SVG rendering.
    auto key = std::make_tuple(m.path, w, h, c.rgba());
    auto it = sprites_.find(key);
    if (it == sprites_.end()) {
        const QImage* mask = icon_mask(m, w, h);
        if (!mask)
            return;
        if (sprites_.size() > 1024)
            sprites_.clear();
        it = sprites_.emplace(key, tinted(*mask, c, scale)).first;
    }
    p.drawImage(
        QRectF(m.bounds.origin.x, m.bounds.origin.y, m.bounds.size.width, m.bounds.size.height),
        it->second);
}

void ScenePainter::image(QPainter& p, const ImagePrim& m) {
    // QImage reads the raw memory without knowing its length, so a buffer shorter than four bytes
    // per pixel must be refused here.
    if (!m.image || m.image->width == 0 || m.image->height == 0 ||
        m.image->rgba.size() < size_t(m.image->width) * m.image->height * 4)
        return;
    const Image* key = m.image.get();
    auto it = images_.find(key);
    // The key is an address, which a new image can reuse after the old one is freed; the weak
    // pointer shows whether the entry still belongs to this image.
    if (it == images_.end() || it->second.first.lock() != m.image) {
        // Only entries whose image is gone are dropped, so the map can stay above 256 while more
        // images are alive.
        if (images_.size() > 256)
            std::erase_if(images_, [](auto& e) { return e.second.first.expired(); });
        QImage wrapped(m.image->rgba.data(), int(m.image->width), int(m.image->height),
                       qsizetype(m.image->width) * 4, QImage::Format_RGBA8888);
        // The wrapper borrows the caller's pixels; converting the format makes a copy that
        // outlives them.
        images_[key] = {m.image, wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied)};
        it = images_.find(key);
    }
    QRectF target(m.bounds.origin.x, m.bounds.origin.y, m.bounds.size.width, m.bounds.size.height);
    if (any_radius(m.radii)) {
        p.save();
        p.setClipPath(rounded_path(target, m.radii),
                      p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
        p.drawImage(target, it->second.second);
        p.restore();
    } else {
        p.drawImage(target, it->second.second);
    }
}

void ScenePainter::mesh(QPainter& p, const Mesh& m) {
    if (m.color.transparent())
        return;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    size_t nv = m.vertices.size();
    // Leftover indices that do not complete a triangle are ignored: seven indices give two
    // triangles.
    for (size_t k = 0; k + 2 < m.indices.size(); k += 3) {
        uint16_t a = m.indices[k], b = m.indices[k + 1], c = m.indices[k + 2];
        if (a >= nv || b >= nv || c >= nv)
            continue;
        Point pa = m.vertices[a], pb = m.vertices[b], pc = m.vertices[c];
        // One orientation for all triangles, so the winding fill leaves no seams or holes.
        float cross = (pb.x - pa.x) * (pc.y - pa.y) - (pb.y - pa.y) * (pc.x - pa.x);
        // Swapping two corners reverses the direction: (0,0), (0,1), (1,0) has cross -1 and is
        // turned round.
        if (cross < 0)
            std::swap(pb, pc);
        path.moveTo(pa.x, pa.y);
        path.lineTo(pb.x, pb.y);
        path.lineTo(pc.x, pc.y);
        path.closeSubpath();
    }
    // A single fill for all triangles blends a translucent colour once, even where they overlap.
    p.fillPath(path, to_qcolor(m.color));
}

} // namespace gui::qt
