#include "markdown/diagram/ovalis/grid.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace kiv::markdown::diagram::ovalis {

namespace {

constexpr std::uint32_t NO_STATE = std::numeric_limits<std::uint32_t>::max();

float from_order_key(std::int32_t key) {
    return std::bit_cast<float>(key < 0 ? key ^ 0x7fffffff : key);
}

struct Entry {
    std::uint64_t state;
    float f;
    float g;
};

// Heap order: the smallest f (total order) leaves first, then the smaller state number.
struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
        std::int32_t ka = total_order_key(a.f), kb = total_order_key(b.f);
        return ka != kb ? ka > kb : a.state > b.state;
    }
};

// Sorts by the total order: a radix sort of the order keys, since every route call sorts about a
// thousand coordinates per axis.
void sort_total(std::vector<float>& values, std::vector<std::uint32_t>& keys,
                std::vector<std::uint32_t>& spare) {
    const std::size_t n = values.size();
    keys.resize(n);
    spare.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = static_cast<std::uint32_t>(total_order_key(values[i])) ^ 0x80000000u;
    for (int shift = 0; shift < 32; shift += 11) {
        std::size_t count[2049] = {};
        for (std::uint32_t k : keys)
            ++count[((k >> shift) & 2047) + 1];
        for (std::size_t b = 1; b < 2049; ++b)
            count[b] += count[b - 1];
        for (std::uint32_t k : keys)
            spare[count[(k >> shift) & 2047]++] = k;
        keys.swap(spare);
    }
    for (std::size_t i = 0; i < n; ++i)
        values[i] = from_order_key(static_cast<std::int32_t>(keys[i] ^ 0x80000000u));
}

void drop_close_values(std::vector<float>& values) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (kept == 0 || !(std::abs(values[i] - values[kept - 1]) < 0.001f))
            values[kept++] = values[i];
    values.resize(kept);
    if (!values.empty()) {
        float first = values.front() - 20, last = values.back() + 20;
        values.insert(values.begin(), first);
        values.push_back(last);
    }
}

std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// The candidate coordinates of one axis in the total order. Consecutive calls of one diagram
// differ in a few obstacles only (their own end nodes, the groups they leave out), so the
// previous call's sorted list is patched when that is cheaper than sorting afresh.
struct Axis {
    std::vector<float> raw, previous, sorted, removed, added, merged;
    std::vector<std::uint32_t> keys, spare;

    void sort_into(std::vector<float>& out) {
        bool patch = false;
        if (!previous.empty()) {
            removed.clear();
            added.clear();
            const std::size_t common = std::min(raw.size(), previous.size());
            for (std::size_t i = 0; i < common; ++i)
                if (bits(raw[i]) != bits(previous[i])) {
                    removed.push_back(previous[i]);
                    added.push_back(raw[i]);
                }
            removed.insert(removed.end(), previous.begin() + static_cast<std::ptrdiff_t>(common),
                           previous.end());
            added.insert(added.end(), raw.begin() + static_cast<std::ptrdiff_t>(common), raw.end());
            patch = (removed.size() + added.size()) * 8 <= raw.size();
        }
        if (patch) {
            std::sort(removed.begin(), removed.end(), total_less);
            std::sort(added.begin(), added.end(), total_less);
            merged.clear();
            std::size_t r = 0, a = 0;
            for (float v : sorted) {
                if (r < removed.size() && bits(removed[r]) == bits(v)) {
                    ++r;
                    continue;
                }
                while (a < added.size() && total_less(added[a], v))
                    merged.push_back(added[a++]);
                merged.push_back(v);
            }
            merged.insert(merged.end(), added.begin() + static_cast<std::ptrdiff_t>(a),
                          added.end());
            sorted.swap(merged);
        } else {
            sorted = raw;
            sort_total(sorted, keys, spare);
        }
        previous.swap(raw);
        out = sorted;
        drop_close_values(out);
    }
};

// The index range of the sorted `values` where `holds` is true, for a test that holds on one
// interval lying within [a, b] (give or take rounding).
template <class Test>
std::pair<std::size_t, std::size_t> interval(const std::vector<float>& values, float a, float b,
                                             Test holds) {
    if (!(a <= b))
        return {0, 0};
    auto lo = static_cast<std::size_t>(
        std::lower_bound(values.begin(), values.end(), a - 0.02f - std::abs(a) * 1e-6f) -
        values.begin());
    auto hi = static_cast<std::size_t>(
        std::upper_bound(values.begin(), values.end(), b + 0.02f + std::abs(b) * 1e-6f) -
        values.begin());
    while (lo < hi && !holds(values[lo]))
        ++lo;
    while (hi > lo && !holds(values[hi - 1]))
        --hi;
    return {lo, hi};
}

// For every grid line, the rectangles whose test holds there, as one flat list.
struct Lines {
    std::vector<std::uint32_t> start; // line i owns items[start[i], start[i + 1])
    std::vector<std::uint32_t> items;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<std::uint32_t> owners;
    std::vector<std::uint32_t> fill;

    void clear() {
        ranges.clear();
        owners.clear();
    }
    void add(std::uint32_t owner, std::pair<std::size_t, std::size_t> range) {
        if (range.first < range.second) {
            ranges.push_back(range);
            owners.push_back(owner);
        }
    }
    void build(std::size_t lines) {
        start.assign(lines + 1, 0);
        for (auto [lo, hi] : ranges)
            for (std::size_t i = lo; i < hi; ++i)
                ++start[i + 1];
        for (std::size_t i = 0; i < lines; ++i)
            start[i + 1] += start[i];
        items.resize(start[lines]);
        fill.assign(start.begin(), start.end() - 1);
        for (std::size_t r = 0; r < ranges.size(); ++r)
            for (std::size_t i = ranges[r].first; i < ranges[r].second; ++i)
                items[fill[i]++] = owners[r];
    }
    std::span<const std::uint32_t> at(std::size_t line) const {
        return {items.data() + start[line], items.data() + start[line + 1]};
    }
};

// The same lists as Lines, each made when the search first asks for it: a search reaches a small
// part of the grid, so most lines are never listed.
struct LazyLines {
    std::vector<std::uint32_t> first, last, stamp;
    std::vector<std::uint32_t> items;
    std::uint32_t generation = 0;

    void begin(std::size_t lines) {
        if (stamp.size() < lines) {
            first.resize(lines);
            last.resize(lines);
            stamp.assign(lines, 0);
        }
        if (++generation == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            generation = 1;
        }
        items.clear();
    }
    // `list(items)` appends the line's members.
    template <class List> std::span<const std::uint32_t> at(std::size_t line, List list) {
        if (stamp[line] != generation) {
            stamp[line] = generation;
            first[line] = static_cast<std::uint32_t>(items.size());
            list(items);
            last[line] = static_cast<std::uint32_t>(items.size());
        }
        return {items.data() + first[line], items.data() + last[line]};
    }
};

std::optional<std::size_t> cell_of(const std::vector<float>& values, float v) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::abs(values[i] - v) < 0.001f)
            return i;
    return std::nullopt;
}

} // namespace

struct RouteScratch::Arrays {
    std::vector<float> cost;
    std::vector<std::uint32_t> pred;
    std::vector<std::uint32_t> stamp;
    std::uint32_t generation = 0;
    std::vector<Entry> heap;
    std::vector<float> xs, ys;
    Axis x_axis, y_axis;
    // Per grid row and column: the obstacles whose interior the line crosses, and the soft
    // rectangles with a border within 8 px of it.
    Lines row_hard, col_hard, row_soft, col_soft;
    LazyLines lazy_row_hard, lazy_col_hard, lazy_row_soft, lazy_col_soft;

    void begin(std::size_t states) {
        if (cost.size() < states) {
            cost.resize(states);
            pred.resize(states);
            stamp.assign(states, 0);
        }
        if (++generation == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            generation = 1;
        }
        heap.clear();
    }
    float best(std::size_t s) const {
        return stamp[s] == generation ? cost[s] : std::numeric_limits<float>::infinity();
    }
    void set(std::size_t s, float g, std::uint32_t from) {
        stamp[s] = generation;
        cost[s] = g;
        pred[s] = from;
    }
    std::uint32_t predecessor(std::size_t s) const {
        return stamp[s] == generation ? pred[s] : NO_STATE;
    }

    // The grid lines: the borders of the obstacles, 12 px either side of each soft border, and
    // the end points, which come last so the obstacles keep their places from call to call.
    void set_axes(std::span<const Rect> obstacles, std::span<const Rect> soft, Point start,
                  Point goal) {
        std::vector<float>& rx = x_axis.raw;
        std::vector<float>& ry = y_axis.raw;
        rx.clear();
        ry.clear();
        for (const Rect& r : soft) {
            for (float v : {r.x - 12, r.x + r.w - 12, r.x + 12, r.x + r.w + 12})
                rx.push_back(v);
            for (float v : {r.y - 12, r.y + r.h - 12, r.y + 12, r.y + r.h + 12})
                ry.push_back(v);
        }
        for (const Rect& o : obstacles) {
            rx.push_back(o.x);
            rx.push_back(o.x + o.w);
            ry.push_back(o.y);
            ry.push_back(o.y + o.h);
        }
        rx.push_back(start.x);
        rx.push_back(goal.x);
        ry.push_back(start.y);
        ry.push_back(goal.y);
        x_axis.sort_into(xs);
        y_axis.sort_into(ys);
    }

    // Which obstacles and soft borders each grid row and column meets.
    void index_lines(std::span<const Rect> obstacles, std::span<const Rect> soft) {
        row_hard.clear();
        col_hard.clear();
        row_soft.clear();
        col_soft.clear();
        for (std::size_t i = 0; i < obstacles.size(); ++i) {
            const Rect& o = obstacles[i];
            const auto id = static_cast<std::uint32_t>(i);
            float y0 = o.y + 0.01f, y1 = o.y + o.h - 0.01f;
            row_hard.add(id, interval(ys, y0, y1, [&](float v) { return y0 < v && v < y1; }));
            float x0 = o.x + 0.01f, x1 = o.x + o.w - 0.01f;
            col_hard.add(id, interval(xs, x0, x1, [&](float v) { return x0 < v && v < x1; }));
        }
        for (std::size_t i = 0; i < soft.size(); ++i) {
            const Rect& r = soft[i];
            const auto id = static_cast<std::uint32_t>(i);
            for (float edge : {r.y, r.y + r.h})
                row_soft.add(id, interval(ys, edge - 8, edge + 8,
                                          [&](float v) { return std::abs(v - edge) < 8; }));
            for (float edge : {r.x, r.x + r.w})
                col_soft.add(id, interval(xs, edge - 8, edge + 8,
                                          [&](float v) { return std::abs(v - edge) < 8; }));
        }
        row_hard.build(ys.size());
        col_hard.build(xs.size());
        row_soft.build(ys.size());
        col_soft.build(xs.size());
    }
};

RouteScratch::RouteScratch() : arrays_(new Arrays) {}
RouteScratch::~RouteScratch() {
    delete arrays_;
}

namespace {

using LineList = std::span<const std::uint32_t>;

// The obstacles whose interior a grid line crosses and the soft rectangles with a border within
// 8 px of it: listed up front for every line without scratch arrays (the plain form, which tests
// compare with), else line by line as the search first reaches them.
class LineObstacles {
public:
    LineObstacles(RouteScratch::Arrays& a, std::span<const Rect> obstacles,
                  std::span<const Rect> soft, bool lazy)
        : a_(a), obstacles_(obstacles), soft_(soft), lazy_(lazy) {
        if (lazy_) {
            a_.lazy_row_hard.begin(a_.ys.size());
            a_.lazy_col_hard.begin(a_.xs.size());
            a_.lazy_row_soft.begin(a_.ys.size());
            a_.lazy_col_soft.begin(a_.xs.size());
        } else {
            a_.index_lines(obstacles_, soft_);
        }
    }

    std::pair<LineList, LineList> column(std::size_t xi) {
        if (!lazy_)
            return {a_.col_hard.at(xi), a_.col_soft.at(xi)};
        return {hard_at(a_.lazy_col_hard, a_.xs[xi], true, xi),
                soft_at(a_.lazy_col_soft, a_.xs[xi], true, xi)};
    }
    std::pair<LineList, LineList> row(std::size_t yi) {
        if (!lazy_)
            return {a_.row_hard.at(yi), a_.row_soft.at(yi)};
        return {hard_at(a_.lazy_row_hard, a_.ys[yi], false, yi),
                soft_at(a_.lazy_row_soft, a_.ys[yi], false, yi)};
    }

private:
    LineList hard_at(LazyLines& lines, float v, bool vertical, std::size_t line) {
        return lines.at(line, [&](std::vector<std::uint32_t>& out) {
            for (std::size_t i = 0; i < obstacles_.size(); ++i) {
                const Rect& o = obstacles_[i];
                float lo = (vertical ? o.x : o.y) + 0.01f;
                float hi = (vertical ? o.x + o.w : o.y + o.h) - 0.01f;
                if (lo <= hi && lo < v && v < hi)
                    out.push_back(static_cast<std::uint32_t>(i));
            }
        });
    }
    LineList soft_at(LazyLines& lines, float v, bool vertical, std::size_t line) {
        return lines.at(line, [&](std::vector<std::uint32_t>& out) {
            for (std::size_t i = 0; i < soft_.size(); ++i) {
                const Rect& r = soft_[i];
                for (float edge :
                     vertical ? std::array{r.x, r.x + r.w} : std::array{r.y, r.y + r.h})
                    if (std::abs(v - edge) < 8)
                        out.push_back(static_cast<std::uint32_t>(i));
            }
        });
    }

    RouteScratch::Arrays& a_;
    std::span<const Rect> obstacles_, soft_;
    bool lazy_;
};

// The cost factor of a move from lo to hi along a grid line: none when an obstacle whose
// interior the line crosses is in the way, 4 beside a soft border, else 1.
std::optional<float> move_factor(std::span<const Rect> obstacles, std::span<const Rect> soft,
                                 LineList hard, LineList near, float lo, float hi, bool vertical) {
    auto from = [&](const Rect& r) { return vertical ? r.y : r.x; };
    auto length = [&](const Rect& r) { return vertical ? r.h : r.w; };
    for (std::uint32_t i : hard)
        if (hi > from(obstacles[i]) + 0.01f &&
            lo < from(obstacles[i]) + length(obstacles[i]) - 0.01f)
            return std::nullopt;
    for (std::uint32_t i : near)
        if (hi > from(soft[i]) && lo < from(soft[i]) + length(soft[i]))
            return 4.0f;
    return 1.0f;
}

// The path the search took to `state`, from the start, with its straight runs merged.
std::vector<Point> path_to(const RouteScratch::Arrays& a, std::size_t state) {
    const std::size_t nx = a.xs.size();
    std::vector<Point> path;
    for (std::size_t s = state; s != NO_STATE; s = a.predecessor(s)) {
        std::size_t c = s / 2;
        path.push_back({a.xs[c % nx], a.ys[c / nx]});
    }
    std::reverse(path.begin(), path.end());
    simplify(path);
    return path;
}

} // namespace

std::optional<std::vector<Point>> route(std::span<const Rect> obstacles, std::span<const Rect> soft,
                                        std::uint64_t& budget, Point start, Point goal,
                                        RouteScratch* scratch) {
    for (const Rect& o : obstacles)
        if (strictly_inside(o, start) || strictly_inside(o, goal))
            return std::nullopt;
    // With nothing left to spend the first expansion would fail: skip building the grid.
    if (budget == 0)
        return std::nullopt;

    RouteScratch local;
    RouteScratch::Arrays& a = (scratch ? *scratch : local).arrays();
    a.set_axes(obstacles, soft, start, goal);
    const std::size_t nx = a.xs.size(), ny = a.ys.size();
    auto sx = cell_of(a.xs, start.x), sy = cell_of(a.ys, start.y);
    auto gx = cell_of(a.xs, goal.x), gy = cell_of(a.ys, goal.y);
    if (!sx || !sy || !gx || !gy)
        return std::nullopt; // not a number

    a.begin(2 * nx * ny);
    const std::vector<float>& xs = a.xs;
    const std::vector<float>& ys = a.ys;

    LineObstacles lines(a, obstacles, soft, scratch != nullptr);
    auto state_of = [&](std::size_t xi, std::size_t yi, int axis) {
        return 2 * (yi * nx + xi) + static_cast<std::size_t>(axis);
    };
    for (int axis = 0; axis < 2; ++axis) {
        std::size_t s = state_of(*sx, *sy, axis);
        a.set(s, 0, NO_STATE);
        a.heap.push_back({s, 0, 0});
        std::push_heap(a.heap.begin(), a.heap.end(), Later{});
    }

    while (!a.heap.empty()) {
        std::pop_heap(a.heap.begin(), a.heap.end(), Later{});
        Entry e = a.heap.back();
        a.heap.pop_back();
        if (e.g > a.best(e.state))
            continue;
        if (budget == 0)
            return std::nullopt;
        --budget;
        std::size_t cell = e.state / 2;
        int axis = static_cast<int>(e.state % 2);
        std::size_t xi = cell % nx, yi = cell / nx;
        if (xi == *gx && yi == *gy) {
            return path_to(a, e.state);
        }
        const float cx = xs[xi], cy = ys[yi];
        struct Move {
            bool ok;
            std::size_t xi, yi;
            int axis;
        };
        const Move moves[4] = {{xi > 0, xi - 1, yi, 0},
                               {xi + 1 < nx, xi + 1, yi, 0},
                               {yi > 0, xi, yi - 1, 1},
                               {yi + 1 < ny, xi, yi + 1, 1}};
        for (const Move& m : moves) {
            if (!m.ok)
                continue;
            const float nxv = xs[m.xi], nyv = ys[m.yi];
            std::optional<float> factor;
            if (m.axis == 1) {
                auto [hard, near] = lines.column(xi);
                factor = move_factor(obstacles, soft, hard, near, std::min(cy, nyv),
                                     std::max(cy, nyv), true);
            } else {
                auto [hard, near] = lines.row(yi);
                factor = move_factor(obstacles, soft, hard, near, std::min(cx, nxv),
                                     std::max(cx, nxv), false);
            }
            if (!factor)
                continue;
            const float penalty = *factor;
            float g = e.g + (std::abs(nxv - cx) + std::abs(nyv - cy)) * penalty +
                      (m.axis != axis ? 12.0f : 0.0f);
            std::size_t ns = state_of(m.xi, m.yi, m.axis);
            if (g < a.best(ns)) {
                a.set(ns, g, static_cast<std::uint32_t>(e.state));
                float f = g + std::abs(nxv - goal.x) + std::abs(nyv - goal.y);
                a.heap.push_back({ns, f, g});
                std::push_heap(a.heap.begin(), a.heap.end(), Later{});
            }
        }
    }
    return std::nullopt;
}

void simplify(std::vector<Point>& points) {
    if (points.size() < 2)
        return;
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::size_t k = 1;
    while (k + 1 < points.size()) {
        const Point a = points[k - 1], b = points[k], c = points[k + 1];
        bool vertical = std::abs(a.x - b.x) < 0.01f && std::abs(b.x - c.x) < 0.01f &&
                        std::min(a.y, c.y) <= b.y && b.y <= std::max(a.y, c.y);
        bool horizontal = std::abs(a.y - b.y) < 0.01f && std::abs(b.y - c.y) < 0.01f &&
                          std::min(a.x, c.x) <= b.x && b.x <= std::max(a.x, c.x);
        if (vertical || horizontal)
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(k));
        else
            ++k;
    }
}

} // namespace kiv::markdown::diagram::ovalis
