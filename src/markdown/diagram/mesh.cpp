#include "markdown/diagram/mesh.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <numbers>

namespace kiv::markdown::diagram::mesh {

namespace {

using Tag = ColorRole::Tag;

constexpr float MITER_LIMIT = 4;
constexpr float DASH = 6, DASH_GAP = 5;

bool finite(Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

Bounds empty_bounds() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {inf, inf, -inf, -inf};
}

void include(Bounds& b, Point p) {
    b.min_x = std::min(b.min_x, p.x), b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x), b.max_y = std::max(b.max_y, p.y);
}

void include(Bounds& b, const Bounds& other) {
    include(b, Point{other.min_x, other.min_y});
    include(b, Point{other.max_x, other.max_y});
}

Bounds grown(Bounds b, float by) {
    return {b.min_x - by, b.min_y - by, b.max_x + by, b.max_y + by};
}

std::optional<Bounds> bounds_of(std::span<const Point> points) {
    if (points.empty())
        return std::nullopt;
    Bounds b = empty_bounds();
    for (Point p : points)
        include(b, p);
    return b;
}

// Collects triangles into meshes of at most MAX_MESH_VERTICES vertices each. Vertices are
// shared within a mesh through `remap`; a triangle that would not fit starts the next mesh.
class MeshSink {
public:
    explicit MeshSink(ColorRole role) : role_(role) {}

    // A triangle of vertices from a shared list, by index into it.
    void triangle(std::span<const Point> shared, std::uint32_t a, std::uint32_t b,
                  std::uint32_t c) {
        if (remap_.size() < shared.size())
            remap_.resize(shared.size(), NONE);
        if (current().vertices.size() + 3 > MAX_MESH_VERTICES)
            next();
        for (std::uint32_t i : {a, b, c}) {
            if (remap_[i] == NONE) {
                remap_[i] = static_cast<std::uint32_t>(current().vertices.size());
                current().vertices.push_back(shared[i]);
            }
            current().indices.push_back(static_cast<std::uint16_t>(remap_[i]));
        }
    }

    // A triangle of its own three points.
    void triangle(Point a, Point b, Point c) {
        if (current().vertices.size() + 3 > MAX_MESH_VERTICES)
            next();
        Mesh& m = current();
        auto base = static_cast<std::uint16_t>(m.vertices.size());
        m.vertices.insert(m.vertices.end(), {a, b, c});
        m.indices.insert(m.indices.end(), {base, static_cast<std::uint16_t>(base + 1),
                                           static_cast<std::uint16_t>(base + 2)});
    }

    // Two triangles over four corners in order, sharing the diagonal's vertices.
    void quad(Point a, Point b, Point c, Point d) {
        if (current().vertices.size() + 4 > MAX_MESH_VERTICES)
            next();
        Mesh& m = current();
        auto base = static_cast<std::uint16_t>(m.vertices.size());
        m.vertices.insert(m.vertices.end(), {a, b, c, d});
        for (int i : {0, 1, 2, 0, 2, 3})
            m.indices.push_back(static_cast<std::uint16_t>(base + i));
    }

    // Room in the current mesh for `vertices` more vertices and `indices` more indices.
    void reserve(std::size_t vertices, std::size_t indices) {
        Mesh& m = current();
        if (m.vertices.size() + vertices <= MAX_MESH_VERTICES) {
            m.vertices.reserve(m.vertices.size() + vertices);
            m.indices.reserve(m.indices.size() + indices);
        }
    }

    // The finished meshes, each with its vertex bounds grown to at least `extra`.
    std::vector<Mesh> finish(std::optional<Bounds> extra = std::nullopt) {
        std::vector<Mesh> out;
        for (Mesh& m : meshes_) {
            if (m.indices.empty())
                continue;
            Bounds b = empty_bounds();
            for (Point p : m.vertices)
                include(b, p);
            if (extra)
                include(b, *extra);
            m.bounds = b;
            out.push_back(std::move(m));
        }
        meshes_.clear();
        return out;
    }

private:
    static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    ColorRole role_;
    std::vector<Mesh> meshes_;
    std::vector<std::uint32_t> remap_;

    Mesh& current() {
        if (meshes_.empty())
            next();
        return meshes_.back();
    }
    void next() {
        // No room set aside: most meshes are an arrow head or a short line of a few dozen
        // vertices, and a diagram keeps thousands of them.
        Mesh m;
        m.role = role_;
        meshes_.push_back(std::move(m));
        std::fill(remap_.begin(), remap_.end(), NONE);
    }
};

// The state one tessellation run shares with the GLU callbacks.
struct Tess {
    struct Vertex {
        GLdouble xyz[3];
        std::uint32_t index;
    };
    std::deque<Vertex> store; // stable addresses for GLU
    std::vector<Point> points;
    std::vector<std::uint32_t> triangles;
    bool failed = false;
};

// Adds a point to the run; its vertex, whose address GLU keeps.
Tess::Vertex& add_vertex(Tess& tess, double x, double y) {
    tess.store.push_back({{x, y, 0}, static_cast<std::uint32_t>(tess.points.size())});
    tess.points.push_back({static_cast<float>(x), static_cast<float>(y)});
    return tess.store.back();
}

void GLAPIENTRY on_begin(GLenum, void*) {}
// Registering an edge-flag callback makes GLU emit plain triangles, never fans or strips.
void GLAPIENTRY on_edge_flag(GLboolean, void*) {}
void GLAPIENTRY on_vertex(void* vertex, void* data) {
    static_cast<Tess*>(data)->triangles.push_back(static_cast<Tess::Vertex*>(vertex)->index);
}
void GLAPIENTRY on_combine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* data) {
    *out = &add_vertex(*static_cast<Tess*>(data), coords[0], coords[1]);
}
void GLAPIENTRY on_error(GLenum, void* data) {
    static_cast<Tess*>(data)->failed = true;
}

struct TessDeleter {
    void operator()(GLUtesselator* t) const { gluDeleteTess(t); }
};

// One segment of a polyline without repeated points: its ends, unit direction and left normal.
struct Segment {
    Point a, b;
    Point dir, normal;
};

Point operator+(Point a, Point b) {
    return {a.x + b.x, a.y + b.y};
}
Point operator-(Point a, Point b) {
    return {a.x - b.x, a.y - b.y};
}
Point operator*(Point a, float k) {
    return {a.x * k, a.y * k};
}
float dot(Point a, Point b) {
    return a.x * b.x + a.y * b.y;
}
float cross(Point a, Point b) {
    return a.x * b.y - a.y * b.x;
}
float length(Point a) {
    return std::sqrt(dot(a, a));
}

std::vector<Point> without_repeats(std::span<const Point> points) {
    std::vector<Point> out;
    for (Point p : points)
        if (out.empty() || length(p - out.back()) > 1e-4f)
            out.push_back(p);
    return out;
}

// The outer side of the turn at `p` from segment `s0` into `s1`: a miter within the limit, else
// a bevel. Nothing for a straight continuation.
void join(MeshSink& sink, Point p, const Segment& s0, const Segment& s1, float h) {
    float turn = cross(s0.dir, s1.dir);
    if (std::abs(turn) < 1e-6f)
        return;
    float side = turn > 0 ? -1.f : 1.f;
    Point a = p + s0.normal * (side * h), b = p + s1.normal * (side * h);
    Point mid = s0.normal + s1.normal;
    float mid_len = length(mid);
    float cos_half = mid_len / 2; // cosine of half the angle between the normals
    if (mid_len > 1e-6f && 1 / cos_half <= MITER_LIMIT) {
        Point miter = p + mid * (side * h / (mid_len * cos_half));
        sink.triangle(p, a, miter);
        sink.triangle(p, miter, b);
    } else {
        sink.triangle(p, a, b);
    }
}

// Strokes one piece; `cyclic` joins the last point back to the first.
void stroke_piece(MeshSink& sink, std::vector<Point> points, float h, bool cyclic) {
    if (cyclic && points.size() >= 4 && length(points.front() - points.back()) <= 1e-4f)
        points.pop_back();
    else
        cyclic = false;
    std::size_t n = points.size();
    if (n < 2)
        return;
    std::vector<Segment> segments;
    std::size_t count = cyclic ? n : n - 1;
    segments.reserve(count);
    // A quad per segment and at most two triangles per join.
    sink.reserve(10 * count, 12 * count);
    for (std::size_t i = 0; i < count; ++i) {
        Point a = points[i], b = points[(i + 1) % n];
        Point d = b - a;
        float len = length(d);
        d = d * (1 / len);
        segments.push_back({a, b, d, Point{-d.y, d.x}});
    }
    for (const Segment& s : segments) {
        Point off = s.normal * h;
        Point p0 = s.a + off, p1 = s.a - off, p2 = s.b - off, p3 = s.b + off;
        sink.quad(p0, p1, p2, p3);
    }
    for (std::size_t i = 1; i < segments.size(); ++i)
        join(sink, segments[i].a, segments[i - 1], segments[i], h);
    if (cyclic)
        join(sink, segments.front().a, segments.back(), segments.front(), h);
}

// The point `d` px along a polyline, on segment `seg`; `at` holds the distance of every point.
Point point_at(const std::vector<Point>& points, const std::vector<float>& at, std::size_t seg,
               float d) {
    float len = at[seg + 1] - at[seg];
    float t = len > 0 ? (d - at[seg]) / len : 0;
    return points[seg] + (points[seg + 1] - points[seg]) * t;
}

// The part of a polyline between two distances along it, from segment `seg` on, without
// repeated points.
std::vector<Point> sub_path(const std::vector<Point>& points, const std::vector<float>& at,
                            std::size_t seg, float from, float to) {
    std::vector<Point> out{point_at(points, at, seg, from)};
    for (; seg + 1 < points.size() && at[seg] < to; ++seg) {
        Point end = point_at(points, at, seg, std::min(to, at[seg + 1]));
        if (length(end - out.back()) > 1e-4f)
            out.push_back(end);
    }
    return out;
}

// One straight dash: a quad without joins.
void straight(MeshSink& sink, Point a, Point b, float h) {
    Point d = b - a;
    float len = length(d);
    if (len <= 0)
        return;
    Point off = Point{-d.y, d.x} * (h / len);
    sink.quad(a + off, a - off, b - off, b + off);
}

std::vector<Point> ellipse_points(const layout::Ellipse& e) {
    float r = std::max(e.rx, e.ry);
    int n = std::isfinite(r) ? std::clamp(static_cast<int>(std::floor(0.9f * r)), 16, 96) : 16;
    std::vector<Point> points;
    for (int i = 0; i < n; ++i) {
        float theta = static_cast<float>(i) / static_cast<float>(n) * 2 * std::numbers::pi_v<float>;
        points.push_back({e.cx + e.rx * std::cos(theta), e.cy + e.ry * std::sin(theta)});
    }
    return points;
}

std::vector<Point> wedge_points(const layout::Wedge& w) {
    float sweep = w.end - w.start;
    if (!std::isfinite(sweep))
        return {};
    // A wedge never sweeps more than a turn, so more steps than this only come from bad input.
    int k = std::clamp(static_cast<int>(std::ceil(std::abs(sweep) / 0.08f)), 2, 1024);
    std::vector<Point> points{{w.cx, w.cy}};
    for (int j = 0; j <= k; ++j) {
        float a = w.start + static_cast<float>(j) * sweep / static_cast<float>(k);
        points.push_back({w.cx + w.r * std::cos(a), w.cy + w.r * std::sin(a)});
    }
    return points;
}

void append(std::vector<Mesh>& out, std::vector<Mesh> more) {
    for (Mesh& m : more)
        out.push_back(std::move(m));
}

} // namespace

std::vector<Point> closed(std::span<const Point> points) {
    std::vector<Point> out(points.begin(), points.end());
    if (!points.empty())
        out.push_back(points.front());
    return out;
}

namespace {

// The tessellator's triangles of small outlines by their shape: the points less the first one,
// as the doubles the tessellator works in. It decides by comparing coordinates and by the signs
// of expressions in their differences, so two outlines whose differences are all exact and equal
// are cut the same way; a diagram's thousand arrow heads come in a few such shapes. Exact means
// every coordinate is 0 or of a size between 2^-8 and 2^20, where the difference of two fits a
// double, and the outline must enclose some area, so no orientation hangs on rounding.
class ShapeCache {
public:
    static std::optional<std::vector<double>> shape_of(std::span<const Point> points) {
        constexpr std::size_t MOST_POINTS = 64;
        if (points.size() < 3 || points.size() > MOST_POINTS)
            return std::nullopt;
        auto exact = [](float c) {
            float a = std::abs(c);
            return a == 0 || (a >= 1.0f / 256 && a < 1048576.0f);
        };
        std::vector<double> shape;
        shape.reserve(2 * points.size());
        double area = 0;
        const double x0 = points.front().x, y0 = points.front().y;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point p = points[i], q = points[(i + 1) % points.size()];
            if (!exact(p.x) || !exact(p.y))
                return std::nullopt;
            shape.push_back(p.x - x0);
            shape.push_back(p.y - y0);
            area += (static_cast<double>(p.x) - x0) * (static_cast<double>(q.y) - y0) -
                    (static_cast<double>(q.x) - x0) * (static_cast<double>(p.y) - y0);
        }
        if (!(std::abs(area) >= 2))
            return std::nullopt;
        return shape;
    }
    const std::vector<std::uint32_t>* find(const std::vector<double>& shape) const {
        auto it = entries_.find(shape);
        return it == entries_.end() ? nullptr : &it->second;
    }
    void add(std::vector<double> shape, std::vector<std::uint32_t> triangles) {
        constexpr std::size_t MOST_SHAPES = 256; // zoom levels make new ones
        if (entries_.size() >= MOST_SHAPES)
            entries_.clear();
        entries_.emplace(std::move(shape), std::move(triangles));
    }

private:
    std::map<std::vector<double>, std::vector<std::uint32_t>> entries_;
};

std::vector<Mesh> meshes_of(std::span<const Point> points, std::span<const std::uint32_t> triangles,
                            ColorRole role) {
    MeshSink sink(role);
    sink.reserve(points.size(), triangles.size());
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3)
        sink.triangle(points, triangles[i], triangles[i + 1], triangles[i + 2]);
    return sink.finish();
}

// The tessellator's run over the contours: the points it cut (the contours' own, then any it
// made where edges cross) and the triangles by index into them; none when it failed.
std::optional<std::pair<std::vector<Point>, std::vector<std::uint32_t>>>
tessellate(std::span<const std::vector<Point>> contours);

} // namespace

std::vector<Mesh> fill_mesh(std::span<const Point> points, ColorRole role) {
    if (points.empty() || !std::all_of(points.begin(), points.end(), finite))
        return {};
    thread_local ShapeCache cache;
    std::optional<std::vector<double>> shape = ShapeCache::shape_of(points);
    if (shape)
        if (const std::vector<std::uint32_t>* triangles = cache.find(*shape))
            return meshes_of(points, *triangles, role);
    std::vector<std::vector<Point>> contours{{points.begin(), points.end()}};
    auto cut = tessellate(contours);
    if (!cut)
        return {};
    // Only cuts that made no points of their own serve another outline.
    if (shape && cut->first.size() == points.size())
        cache.add(std::move(*shape), cut->second);
    return meshes_of(cut->first, cut->second, role);
}

std::vector<Mesh> fill_contours(std::span<const std::vector<Point>> contours, ColorRole role) {
    for (const auto& contour : contours)
        if (!std::all_of(contour.begin(), contour.end(), finite))
            return {};
    auto cut = tessellate(contours);
    if (!cut)
        return {};
    return meshes_of(cut->first, cut->second, role);
}

namespace {

std::optional<std::pair<std::vector<Point>, std::vector<std::uint32_t>>>
tessellate(std::span<const std::vector<Point>> contours) {
    // One tessellator per thread serves every fill: making one costs more than filling an
    // arrow head. One that reported an error is not trusted again.
    thread_local std::unique_ptr<GLUtesselator, TessDeleter> tess;
    if (!tess) {
        tess.reset(gluNewTess());
        if (!tess)
            return {};
        using Callback = _GLUfuncptr;
        gluTessCallback(tess.get(), GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&on_begin));
        gluTessCallback(tess.get(), GLU_TESS_EDGE_FLAG_DATA,
                        reinterpret_cast<Callback>(&on_edge_flag));
        gluTessCallback(tess.get(), GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&on_vertex));
        gluTessCallback(tess.get(), GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&on_combine));
        gluTessCallback(tess.get(), GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(&on_error));
        gluTessProperty(tess.get(), GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
        gluTessNormal(tess.get(), 0, 0, 1);
    }

    Tess state;
    gluTessBeginPolygon(tess.get(), &state);
    for (const auto& contour : contours) {
        if (contour.empty())
            continue;
        gluTessBeginContour(tess.get());
        for (Point p : contour) {
            Tess::Vertex& v = add_vertex(state, p.x, p.y);
            gluTessVertex(tess.get(), v.xyz, &v);
        }
        gluTessEndContour(tess.get());
    }
    gluTessEndPolygon(tess.get());
    if (state.failed)
        tess.reset();
    if (state.failed || state.triangles.size() % 3 != 0)
        return std::nullopt;
    return std::pair{std::move(state.points), std::move(state.triangles)};
}

} // namespace

std::vector<std::pair<float, float>> dash_ranges(float length) {
    std::vector<std::pair<float, float>> out;
    if (!std::isfinite(length))
        return out;
    for (float start = 0; start < length; start += DASH + DASH_GAP)
        out.emplace_back(start, std::min(start + DASH, length));
    return out;
}

std::vector<Mesh> stroke_mesh(std::span<const Point> points, float width, bool dashed,
                              ColorRole role) {
    if (points.size() < 2 || !std::isfinite(width) || width <= 0 ||
        !std::all_of(points.begin(), points.end(), finite))
        return {};
    float h = width / 2;
    std::vector<Point> path = without_repeats(points);
    MeshSink sink(role);
    if (!dashed) {
        stroke_piece(sink, std::move(path), h, true);
    } else if (path.size() >= 2) {
        std::vector<float> at{0};
        for (std::size_t i = 1; i < path.size(); ++i)
            at.push_back(at.back() + length(path[i] - path[i - 1]));
        std::size_t seg = 0; // the segment where the current dash starts
        for (auto [from, to] : dash_ranges(at.back())) {
            while (seg + 2 < at.size() && at[seg + 1] <= from)
                ++seg;
            if (to <= at[seg + 1])
                straight(sink, point_at(path, at, seg, from), point_at(path, at, seg, to), h);
            else
                stroke_piece(sink, sub_path(path, at, seg, from, to), h, false);
        }
    }
    return sink.finish(grown(*bounds_of(points), h));
}

std::optional<Bounds> bounds(const layout::Prim& prim) {
    // Miters reach at most MITER_LIMIT half widths beyond a corner.
    auto stroked = [](std::span<const Point> points, float width) -> std::optional<Bounds> {
        auto b = bounds_of(points);
        if (!b)
            return std::nullopt;
        return grown(*b, width / 2 * MITER_LIMIT);
    };
    return std::visit(
        [&](const auto& p) -> std::optional<Bounds> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, layout::Quad>) {
                return grown(Bounds{p.x, p.y, p.x + p.w, p.y + p.h}, 0.5f);
            } else if constexpr (std::is_same_v<P, layout::Polygon>) {
                return stroked(p.points, 1.25f);
            } else if constexpr (std::is_same_v<P, layout::Ellipse>) {
                return grown(Bounds{p.cx - p.rx, p.cy - p.ry, p.cx + p.rx, p.cy + p.ry}, 1.25f);
            } else if constexpr (std::is_same_v<P, layout::Polyline>) {
                return stroked(p.points, p.width);
            } else if constexpr (std::is_same_v<P, layout::Arrow>) {
                // The head template spans six size units either way; circles and crosses are
                // about three pixels around the point.
                float r = std::max(p.size / 2, 3.f) + 2;
                return Bounds{p.x - r, p.y - r, p.x + r, p.y + r};
            } else if constexpr (std::is_same_v<P, layout::Wedge>) {
                return grown(Bounds{p.cx - p.r, p.cy - p.r, p.cx + p.r, p.cy + p.r}, 1.5f);
            } else {
                return std::nullopt;
            }
        },
        prim);
}

std::vector<Mesh> build(const layout::Prim& prim) {
    std::vector<Mesh> out;
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, layout::Quad>) {
                if (p.dashed_border) {
                    std::vector<Point> outline{
                        {p.x, p.y}, {p.x + p.w, p.y}, {p.x + p.w, p.y + p.h}, {p.x, p.y + p.h}};
                    append(out, stroke_mesh(closed(outline), 1.0f, true, p.border));
                }
            } else if constexpr (std::is_same_v<P, layout::Polygon>) {
                append(out, fill_mesh(p.points, p.fill));
                append(out, stroke_mesh(closed(p.points), 1.25f, false, p.stroke));
            } else if constexpr (std::is_same_v<P, layout::Ellipse>) {
                std::vector<Point> points = ellipse_points(p);
                if (p.fill.tag != Tag::None)
                    append(out, fill_mesh(points, p.fill));
                append(out, stroke_mesh(closed(points), 1.25f, false, p.stroke));
            } else if constexpr (std::is_same_v<P, layout::Polyline>) {
                append(out, stroke_mesh(p.points, p.width, p.dash == 1, p.stroke));
            } else if constexpr (std::is_same_v<P, layout::Arrow>) {
                for (const layout::ArrowPart& part : layout::arrow_parts(p)) {
                    if (const auto* fill = std::get_if<layout::ArrowFill>(&part)) {
                        append(out, fill_mesh(fill->points, fill->role));
                    } else {
                        const auto& s = std::get<layout::ArrowStroke>(part);
                        append(out, stroke_mesh(s.closed ? closed(s.points) : s.points, s.width,
                                                false, s.role));
                    }
                }
            } else if constexpr (std::is_same_v<P, layout::Wedge>) {
                std::vector<Point> points = wedge_points(p);
                if (points.empty())
                    return;
                append(out, fill_mesh(points, p.fill));
                append(out, stroke_mesh(std::span(points).first(2), 1.5f, false,
                                        ColorRole::of(Tag::Surface)));
            }
        },
        prim);
    return out;
}

} // namespace kiv::markdown::diagram::mesh
