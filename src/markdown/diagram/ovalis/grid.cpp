#include "markdown/diagram/ovalis/grid.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace kiv::markdown::diagram::ovalis {

namespace {

constexpr std::uint32_t NO_STATE = std::numeric_limits<std::uint32_t>::max();

// Coordinates as unsigned keys whose order is the IEEE total order of the floats.
std::uint32_t key_of(float f) {
    return static_cast<std::uint32_t>(total_order_key(f)) ^ 0x80000000u;
}
float value_of(std::uint32_t key) {
    auto k = static_cast<std::int32_t>(key ^ 0x80000000u);
    return std::bit_cast<float>(k < 0 ? k ^ 0x7fffffff : k);
}

// The candidate coordinates one rectangle gives an axis: 12 px either side of each border of a
// soft rectangle, the two sides of an obstacle.
std::array<float, 4> soft_values(const Rect& r, bool x) {
    return x ? std::array{r.x - 12, r.x + r.w - 12, r.x + 12, r.x + r.w + 12}
             : std::array{r.y - 12, r.y + r.h - 12, r.y + 12, r.y + r.h + 12};
}
std::array<float, 2> obstacle_values(const Rect& o, bool x) {
    return x ? std::array{o.x, o.x + o.w} : std::array{o.y, o.y + o.h};
}

bool close(float a, float b) {
    return std::abs(a - b) < 0.001f;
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

// Sorts by the total order: a radix sort of the order keys.
void sort_total(std::vector<float>& values, std::vector<std::uint32_t>& keys,
                std::vector<std::uint32_t>& spare) {
    const std::size_t n = values.size();
    keys.resize(n);
    spare.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = key_of(values[i]);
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
        values[i] = value_of(keys[i]);
}

void drop_close_values(std::vector<float>& values) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (kept == 0 || !close(values[i], values[kept - 1]))
            values[kept++] = values[i];
    values.resize(kept);
    if (!values.empty()) {
        float first = values.front() - 20, last = values.back() + 20;
        values.insert(values.begin(), first);
        values.push_back(last);
    }
}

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

std::optional<std::size_t> cell_of(const std::vector<float>& values, float v) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (close(values[i], v))
            return i;
    return std::nullopt;
}

// An open-addressing map from 64-bit keys, emptied by a generation stamp: a search touches a few
// cells of a grid of a million, so its cells live here rather than in arrays of the whole grid.
template <class Value> class StampedMap {
public:
    void begin() {
        if (slots_.empty())
            slots_.resize(256);
        if (++generation_ == 0) {
            for (Slot& s : slots_)
                s.stamp = 0;
            generation_ = 1;
        }
        used_ = 0;
    }
    Value* find(std::uint64_t key) {
        for (std::size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& s = slots_[i];
            if (s.stamp != generation_)
                return nullptr;
            if (s.key == key)
                return &s.value;
        }
    }
    // The value of `key`, made by `make` when the key is new. The reference lasts until the next
    // insertion.
    template <class Make> Value& get(std::uint64_t key, Make make) {
        if (Value* v = find(key))
            return *v;
        if ((used_ + 1) * 2 > slots_.size())
            grow();
        ++used_;
        Slot& s = slots_[free_slot(key)];
        s.stamp = generation_;
        s.key = key;
        s.value = make();
        return s.value;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t stamp = 0;
        Value value{};
    };
    std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> 40) & (slots_.size() - 1);
    }
    std::size_t free_slot(std::uint64_t key) const {
        std::size_t i = home(key);
        while (slots_[i].stamp == generation_)
            i = (i + 1) & (slots_.size() - 1);
        return i;
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::uint32_t live = generation_;
        generation_ = 1;
        for (Slot& s : old)
            if (s.stamp == live) {
                Slot& t = slots_[free_slot(s.key)];
                t = s;
                t.stamp = generation_;
            }
    }

    std::vector<Slot> slots_;
    std::uint32_t generation_ = 0;
    std::size_t used_ = 0;
};

// The multiset of one axis's candidate values as order keys: a reference set sorted once, and
// the few values a call adds to it or takes from it.
struct AxisSet {
    std::vector<std::uint32_t> keys; // distinct, ascending
    std::vector<std::int32_t> count;
    std::vector<std::pair<std::uint32_t, std::int32_t>> delta; // ascending, none zero

    void build(std::vector<std::uint32_t>& values) {
        std::sort(values.begin(), values.end());
        keys.clear();
        count.clear();
        for (std::uint32_t v : values)
            if (!keys.empty() && keys.back() == v)
                ++count.back();
            else
                keys.push_back(v), count.push_back(1);
    }
    // Sorts the pending changes and drops those that cancel out.
    void settle() {
        std::sort(delta.begin(), delta.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < delta.size(); ++i) {
            if (kept > 0 && delta[kept - 1].first == delta[i].first)
                delta[kept - 1].second += delta[i].second;
            else
                delta[kept++] = delta[i];
            if (delta[kept - 1].second == 0)
                --kept;
        }
        delta.resize(kept);
    }
    std::int32_t change(std::uint32_t k) const {
        auto it = std::lower_bound(delta.begin(), delta.end(), k,
                                   [](const auto& d, std::uint32_t v) { return d.first < v; });
        return it != delta.end() && it->first == k ? it->second : 0;
    }
    bool present(std::size_t i) const { return count[i] + change(keys[i]) > 0; }

    // The smallest present key above `k` (or at it, when `inclusive`).
    std::optional<std::uint32_t> next(std::uint32_t k, bool inclusive = false) const {
        auto i =
            static_cast<std::size_t>((inclusive ? std::lower_bound(keys.begin(), keys.end(), k)
                                                : std::upper_bound(keys.begin(), keys.end(), k)) -
                                     keys.begin());
        while (i < keys.size() && !present(i))
            ++i;
        std::optional<std::uint32_t> best;
        if (i < keys.size())
            best = keys[i];
        auto j = static_cast<std::size_t>(
            std::lower_bound(delta.begin(), delta.end(), k,
                             [](const auto& d, std::uint32_t v) { return d.first < v; }) -
            delta.begin());
        if (!inclusive && j < delta.size() && delta[j].first == k)
            ++j;
        while (j < delta.size() && delta[j].second < 0)
            ++j;
        if (j < delta.size() && (!best || delta[j].first < *best))
            best = delta[j].first;
        return best;
    }
    // The largest present key below `k` (or at it, when `inclusive`).
    std::optional<std::uint32_t> prev(std::uint32_t k, bool inclusive = false) const {
        auto i =
            static_cast<std::size_t>((inclusive ? std::upper_bound(keys.begin(), keys.end(), k)
                                                : std::lower_bound(keys.begin(), keys.end(), k)) -
                                     keys.begin());
        while (i > 0 && !present(i - 1))
            --i;
        std::optional<std::uint32_t> best;
        if (i > 0)
            best = keys[i - 1];
        auto j = static_cast<std::size_t>(
            std::lower_bound(delta.begin(), delta.end(), k,
                             [](const auto& d, std::uint32_t v) { return d.first < v; }) -
            delta.begin());
        if (inclusive && j < delta.size() && delta[j].first == k)
            ++j;
        while (j > 0 && delta[j - 1].second < 0)
            --j;
        if (j > 0 && (!best || delta[j - 1].first > *best))
            best = delta[j - 1].first;
        return best;
    }
};

// One axis of a call's grid, read off its value set without listing it: the values sorted, each
// dropped when within 0.001 of the last one kept, and one line 20 px beyond each end. A grid
// line is named by its value's key, so the order of keys is the order of line indices.
class AxisLines {
public:
    explicit AxisLines(const AxisSet& set) : set_(set) {
        first_ = *set_.next(0, true);
        last_ = kept_upto(*set_.prev(std::numeric_limits<std::uint32_t>::max(), true));
        low_ = key_of(value_of(first_) - 20);
        high_ = key_of(value_of(last_) + 20);
    }
    std::optional<std::uint32_t> after(std::uint32_t line) const {
        if (line == high_)
            return std::nullopt;
        if (line == low_)
            return first_;
        // Everything close to a kept value is dropped; the first value past them is kept.
        auto w = set_.next(line);
        while (w && close(value_of(*w), value_of(line)))
            w = set_.next(*w);
        return w ? *w : high_;
    }
    std::optional<std::uint32_t> before(std::uint32_t line) const {
        if (line == low_)
            return std::nullopt;
        if (line == high_)
            return last_;
        if (line == first_)
            return low_;
        return kept_upto(*set_.prev(line));
    }
    // The first line within 0.001 of the present value `k`.
    std::optional<std::uint32_t> line_of(std::uint32_t k) const {
        const float v = value_of(k);
        if (close(value_of(low_), v))
            return low_;
        std::uint32_t kept = cluster_start(k);
        if (close(value_of(kept), v))
            return kept;
        for (auto w = set_.next(kept); w && *w <= k; w = set_.next(*w))
            if (!close(value_of(*w), value_of(kept))) {
                kept = *w;
                if (close(value_of(kept), v))
                    return kept;
            }
        return std::nullopt;
    }

private:
    // The first value of the run of close neighbours that holds `k`: it is always kept, since a
    // value farther than 0.001 from the one before it is farther from every earlier one too.
    std::uint32_t cluster_start(std::uint32_t k) const {
        for (auto p = set_.prev(k); p && close(value_of(k), value_of(*p)); p = set_.prev(k))
            k = *p;
        return k;
    }
    // The last kept value at or before the present value `k`.
    std::uint32_t kept_upto(std::uint32_t k) const {
        std::uint32_t kept = cluster_start(k);
        for (auto w = set_.next(kept); w && *w <= k; w = set_.next(*w))
            if (!close(value_of(*w), value_of(kept)))
                kept = *w;
        return kept;
    }

    const AxisSet& set_;
    std::uint32_t first_ = 0, last_ = 0, low_ = 0, high_ = 0;
};

// A coordinate the value sets take: finite and far from float's limits.
bool bounded(float v) {
    return std::abs(v) <= 1e6f; // false for NaN too
}

// The stretch of one axis an obstacle's interior covers: a line at v crosses it when lo < v < hi.
std::pair<float, float> interior(const Rect& o, bool x) {
    return x ? std::pair{o.x + 0.01f, o.x + o.w - 0.01f}
             : std::pair{o.y + 0.01f, o.y + o.h - 0.01f};
}

// The obstacles of a list by 64 px stretches of one axis, so a grid line is tested only against
// those that reach its stretch.
class Buckets {
public:
    void build(std::span<const Rect> obstacles, bool x) {
        start_.clear();
        items_.clear();
        float low = std::numeric_limits<float>::infinity(), high = -low;
        for (const Rect& o : obstacles)
            if (auto [lo, hi] = interior(o, x); lo <= hi)
                low = std::min(low, lo), high = std::max(high, hi);
        // Only plain coordinates are bucketed; a list with others is searched the listed way.
        if (!(low <= high) || !bounded(low) || !bounded(high))
            return;
        origin_ = low;
        const std::size_t count = bucket(high) + 1;
        start_.assign(count + 1, 0);
        for (const Rect& o : obstacles)
            if (auto [lo, hi] = interior(o, x); lo <= hi)
                for (std::size_t b = bucket(lo); b <= bucket(hi); ++b)
                    ++start_[b + 1];
        for (std::size_t b = 0; b < count; ++b)
            start_[b + 1] += start_[b];
        items_.resize(start_[count]);
        std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
        for (std::size_t i = 0; i < obstacles.size(); ++i)
            if (auto [lo, hi] = interior(obstacles[i], x); lo <= hi)
                for (std::size_t b = bucket(lo); b <= bucket(hi); ++b)
                    items_[fill[b]++] = static_cast<std::uint32_t>(i);
    }
    // The obstacles whose stretch may hold v; those outside every stretch hold none.
    std::span<const std::uint32_t> near(float v) const {
        if (start_.empty())
            return {};
        const float f = std::floor((v - origin_) / WIDTH);
        if (!(f >= 0) || f >= static_cast<float>(start_.size() - 1))
            return {};
        const auto b = static_cast<std::size_t>(f);
        return {items_.data() + start_[b], items_.data() + start_[b + 1]};
    }

private:
    static constexpr float WIDTH = 64;
    // Monotonic in v, so an obstacle listed from the bucket of lo to that of hi is listed in the
    // bucket of every v between.
    std::size_t bucket(float v) const {
        return static_cast<std::size_t>(std::floor((v - origin_) / WIDTH));
    }
    float origin_ = 0;
    std::vector<std::uint32_t> start_, items_;
};

// A reference obstacle list and its value sets: calls of one diagram differ from one of a few
// such lists in a handful of rectangles (their own end nodes, the groups they leave out).
struct Reference {
    std::vector<Rect> obstacles, soft;
    AxisSet x, y;
    Buckets columns, rows; // by x and by y
    // For this call: the index in its list of every reference obstacle it keeps (or NONE), and
    // the indices of the obstacles it adds.
    static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> to_call, added;
    bool bounded = false; // every value finite and far from float's limits
    std::uint64_t used = 0;
    bool empty = true;
};

bool same(const Rect& a, const Rect& b) {
    static_assert(sizeof(Rect) == 16);
    std::uint64_t u[2], v[2];
    std::memcpy(u, &a, sizeof u);
    std::memcpy(v, &b, sizeof v);
    return ((u[0] ^ v[0]) | (u[1] ^ v[1])) == 0;
}

struct FastCell {
    float cost[2] = {std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::infinity()};
    std::uint64_t from[2] = {0, 0};
    std::uint8_t from_axis[2] = {0, 0}; // 0: none, else axis + 1
};

struct FastLine {
    std::uint32_t hard_first = 0, hard_last = 0, soft_first = 0, soft_last = 0;
};

struct FastEntry {
    std::uint64_t cell; // (y key << 32) | x key: ordered as the state numbers are
    float f;
    float g;
    std::uint8_t axis;
};

struct FastLater {
    bool operator()(const FastEntry& a, const FastEntry& b) const {
        std::int32_t ka = total_order_key(a.f), kb = total_order_key(b.f);
        if (ka != kb)
            return ka > kb;
        return a.cell != b.cell ? a.cell > b.cell : a.axis > b.axis;
    }
};

} // namespace

struct RouteScratch::Arrays {
    std::vector<float> cost;
    std::vector<std::uint32_t> pred;
    std::vector<std::uint32_t> stamp;
    std::uint32_t generation = 0;
    std::vector<Entry> heap;
    std::vector<float> xs, ys;
    std::vector<std::uint32_t> keys, spare;
    // Per grid row and column: the obstacles whose interior the line crosses, and the soft
    // rectangles with a border within 8 px of it.
    Lines row_hard, col_hard, row_soft, col_soft;

    // The search by line values, with the value sets kept between calls.
    std::array<Reference, 4> references;
    std::uint64_t calls = 0;
    StampedMap<FastCell> cells;
    StampedMap<FastLine> lines;
    std::vector<std::uint32_t> line_items;
    std::vector<FastEntry> fast_heap;
    std::vector<std::uint32_t> values;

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

    // The grid lines: the end points, the borders of the obstacles and 12 px either side of each
    // soft border.
    void set_axes(std::span<const Rect> obstacles, std::span<const Rect> soft, Point start,
                  Point goal) {
        xs.clear();
        ys.clear();
        xs.push_back(start.x);
        xs.push_back(goal.x);
        ys.push_back(start.y);
        ys.push_back(goal.y);
        for (const Rect& o : obstacles) {
            for (float v : obstacle_values(o, true))
                xs.push_back(v);
            for (float v : obstacle_values(o, false))
                ys.push_back(v);
        }
        for (const Rect& r : soft) {
            for (float v : soft_values(r, true))
                xs.push_back(v);
            for (float v : soft_values(r, false))
                ys.push_back(v);
        }
        sort_total(xs, keys, spare);
        sort_total(ys, keys, spare);
        drop_close_values(xs);
        drop_close_values(ys);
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

    // The reference nearest to this call's lists with the differences recorded in its value
    // sets, or none when a value is not a plain coordinate.
    Reference* reference_for(std::span<const Rect> obstacles, std::span<const Rect> soft,
                             Point start, Point goal) {
        for (float v : {start.x, start.y, goal.x, goal.y})
            if (!bounded(v))
                return nullptr;
        ++calls;
        // A few sampled rectangles tell the lists apart cheaply; the full diff follows.
        auto score = [&](const Reference& r) {
            if (r.empty)
                return std::numeric_limits<std::size_t>::max();
            std::size_t misses = obstacles.size() > r.obstacles.size()
                                     ? obstacles.size() - r.obstacles.size()
                                     : r.obstacles.size() - obstacles.size();
            const std::size_t common = std::min(obstacles.size(), r.obstacles.size());
            for (std::size_t k = 0; k < 16 && common > 0; ++k) {
                std::size_t i = k * common / 16;
                misses += same(obstacles[i], r.obstacles[i]) ? 0 : 1;
            }
            return misses;
        };
        Reference* chosen = &references[0];
        for (Reference& r : references)
            if (score(r) < score(*chosen) || (score(r) == score(*chosen) && r.used > chosen->used))
                chosen = &r;
        if (chosen->empty || !diff(*chosen, obstacles, soft)) {
            chosen = &*std::min_element(
                references.begin(), references.end(),
                [](const Reference& a, const Reference& b) { return a.used < b.used; });
            rebuild(*chosen, obstacles, soft);
        }
        chosen->used = calls;
        if (!chosen->bounded)
            return nullptr;
        for (float v : {start.x, goal.x})
            chosen->x.delta.emplace_back(key_of(v), 1);
        for (float v : {start.y, goal.y})
            chosen->y.delta.emplace_back(key_of(v), 1);
        chosen->x.settle();
        chosen->y.settle();
        return chosen;
    }

    void rebuild(Reference& r, std::span<const Rect> obstacles, std::span<const Rect> soft) {
        r.obstacles.assign(obstacles.begin(), obstacles.end());
        r.soft.assign(soft.begin(), soft.end());
        r.empty = false;
        r.bounded = true;
        r.to_call.resize(obstacles.size());
        for (std::size_t i = 0; i < obstacles.size(); ++i)
            r.to_call[i] = static_cast<std::uint32_t>(i);
        r.added.clear();
        for (bool x : {true, false}) {
            values.clear();
            auto add = [&](float v) {
                r.bounded = r.bounded && bounded(v);
                values.push_back(key_of(v));
            };
            for (const Rect& o : obstacles)
                for (float v : obstacle_values(o, x))
                    add(v);
            for (const Rect& s : soft)
                for (float v : soft_values(s, x))
                    add(v);
            AxisSet& set = x ? r.x : r.y;
            set.build(values);
            set.delta.clear();
            (x ? r.columns : r.rows).build(obstacles, x);
        }
    }

    // Records in the reference's value sets what the lists change, matching rectangles in order
    // and skipping a few on either side where one list has rectangles the other lacks; false when
    // the change is too large to be worth it.
    bool diff(Reference& r, std::span<const Rect> obstacles, std::span<const Rect> soft) {
        constexpr std::size_t MOST = 48, LOOK = 4;
        r.x.delta.clear();
        r.y.delta.clear();
        r.to_call.assign(r.obstacles.size(), Reference::NONE);
        r.added.clear();
        std::size_t changed = 0;
        bool ok = true;
        auto change = [&](const Rect& rect, bool is_soft, std::int32_t by) {
            ++changed;
            for (bool x : {true, false}) {
                AxisSet& set = x ? r.x : r.y;
                auto add = [&](float v) {
                    ok = ok && bounded(v);
                    set.delta.emplace_back(key_of(v), by);
                };
                if (is_soft)
                    for (float v : soft_values(rect, x))
                        add(v);
                else
                    for (float v : obstacle_values(rect, x))
                        add(v);
            }
        };
        auto align = [&](std::span<const Rect> old, std::span<const Rect> now, bool is_soft) {
            std::size_t i = 0, j = 0;
            auto gone = [&] { change(old[i++], is_soft, -1); };
            auto come = [&] {
                if (!is_soft)
                    r.added.push_back(static_cast<std::uint32_t>(j));
                change(now[j++], is_soft, 1);
            };
            while ((i < old.size() || j < now.size()) && changed <= MOST) {
                if (i < old.size() && j < now.size() && same(old[i], now[j])) {
                    if (!is_soft)
                        r.to_call[i] = static_cast<std::uint32_t>(j);
                    ++i, ++j;
                    continue;
                }
                std::size_t skip_old = 0, skip_now = 0;
                for (std::size_t k = 1; k <= LOOK && !skip_old && !skip_now; ++k) {
                    if (j < now.size() && i + k < old.size() && same(old[i + k], now[j]))
                        skip_old = k;
                    else if (i < old.size() && j + k < now.size() && same(old[i], now[j + k]))
                        skip_now = k;
                }
                if (skip_old || skip_now) {
                    for (; skip_old > 0; --skip_old)
                        gone();
                    for (; skip_now > 0; --skip_now)
                        come();
                    continue;
                }
                if (i < old.size())
                    gone();
                if (j < now.size())
                    come();
            }
        };
        align(r.obstacles, obstacles, false);
        align(r.soft, soft, true);
        return ok && changed <= MOST;
    }
};

RouteScratch::RouteScratch() : arrays_(new Arrays) {}
RouteScratch::~RouteScratch() {
    delete arrays_;
}

namespace {

using LineList = std::span<const std::uint32_t>;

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

// The search over a grid listed in full, every line's obstacles listed up front: the plain form,
// which the faster one below must equal.
std::optional<std::vector<Point>> route_listed(RouteScratch::Arrays& a,
                                               std::span<const Rect> obstacles,
                                               std::span<const Rect> soft, std::uint64_t& budget,
                                               Point start, Point goal) {
    a.set_axes(obstacles, soft, start, goal);
    const std::size_t nx = a.xs.size(), ny = a.ys.size();
    auto sx = cell_of(a.xs, start.x), sy = cell_of(a.ys, start.y);
    auto gx = cell_of(a.xs, goal.x), gy = cell_of(a.ys, goal.y);
    if (!sx || !sy || !gx || !gy)
        return std::nullopt; // not a number

    a.begin(2 * nx * ny);
    const std::vector<float>& xs = a.xs;
    const std::vector<float>& ys = a.ys;
    a.index_lines(obstacles, soft);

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
        if (xi == *gx && yi == *gy)
            return path_to(a, e.state);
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
            std::optional<float> factor =
                m.axis == 1 ? move_factor(obstacles, soft, a.col_hard.at(xi), a.col_soft.at(xi),
                                          std::min(cy, nyv), std::max(cy, nyv), true)
                            : move_factor(obstacles, soft, a.row_hard.at(yi), a.row_soft.at(yi),
                                          std::min(cx, nxv), std::max(cx, nxv), false);
            if (!factor)
                continue;
            float g = e.g + (std::abs(nxv - cx) + std::abs(nyv - cy)) * *factor +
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

// The same search over the same grid, named by line values instead of indices: the axes are read
// off value sets kept between calls, and only the cells and lines the search reaches are stored.
// Cells compare as their state numbers would, so the search takes the same steps.
std::optional<std::vector<Point>> route_by_values(RouteScratch::Arrays& a, Reference& r,
                                                  std::span<const Rect> obstacles,
                                                  std::span<const Rect> soft, std::uint64_t& budget,
                                                  Point start, Point goal) {
    const AxisLines xl(r.x), yl(r.y);
    auto sx = xl.line_of(key_of(start.x)), sy = yl.line_of(key_of(start.y));
    auto gx = xl.line_of(key_of(goal.x)), gy = yl.line_of(key_of(goal.y));
    if (!sx || !sy || !gx || !gy)
        return std::nullopt;
    auto cell_of_keys = [](std::uint32_t x, std::uint32_t y) {
        return (std::uint64_t{y} << 32) | x;
    };
    auto x_of = [](std::uint64_t cell) { return value_of(static_cast<std::uint32_t>(cell)); };
    auto y_of = [](std::uint64_t cell) { return value_of(static_cast<std::uint32_t>(cell >> 32)); };
    a.cells.begin();
    a.lines.begin();
    a.line_items.clear();
    a.fast_heap.clear();

    // A line's obstacles and soft borders, listed when the search first reaches it.
    auto line = [&](std::uint32_t key, bool vertical) -> std::pair<LineList, LineList> {
        const std::uint64_t id = (std::uint64_t{vertical} << 32) | key;
        const FastLine l = a.lines.get(id, [&] {
            const float v = value_of(key);
            FastLine made;
            // Room for every rectangle first, then a branch-free pass that keeps the ones met.
            std::size_t used = a.line_items.size();
            a.line_items.resize(used + obstacles.size() + 2 * soft.size());
            std::uint32_t* out = a.line_items.data();
            made.hard_first = static_cast<std::uint32_t>(used);
            auto test = [&](std::uint32_t i) {
                auto [lo, hi] = interior(obstacles[i], vertical);
                out[used] = i;
                used += static_cast<std::size_t>((lo <= hi) & (lo < v) & (v < hi));
            };
            // In no particular order: any obstacle in the way blocks a move.
            for (std::uint32_t k : (vertical ? r.columns : r.rows).near(v))
                if (r.to_call[k] != Reference::NONE)
                    test(r.to_call[k]);
            for (std::uint32_t i : r.added)
                test(i);
            made.hard_last = made.soft_first = static_cast<std::uint32_t>(used);
            for (std::size_t i = 0; i < soft.size(); ++i) {
                const Rect& r = soft[i];
                for (float edge :
                     vertical ? std::array{r.x, r.x + r.w} : std::array{r.y, r.y + r.h}) {
                    out[used] = static_cast<std::uint32_t>(i);
                    used += static_cast<std::size_t>(std::abs(v - edge) < 8);
                }
            }
            a.line_items.resize(used);
            made.soft_last = static_cast<std::uint32_t>(a.line_items.size());
            return made;
        });
        const std::uint32_t* items = a.line_items.data();
        return {{items + l.hard_first, items + l.hard_last},
                {items + l.soft_first, items + l.soft_last}};
    };

    const std::uint64_t start_cell = cell_of_keys(*sx, *sy), goal_cell = cell_of_keys(*gx, *gy);
    for (std::uint8_t axis = 0; axis < 2; ++axis) {
        FastCell& c = a.cells.get(start_cell, [] { return FastCell{}; });
        c.cost[axis] = 0;
        c.from_axis[axis] = 0;
        a.fast_heap.push_back({start_cell, 0, 0, axis});
        std::push_heap(a.fast_heap.begin(), a.fast_heap.end(), FastLater{});
    }
    auto best = [&](std::uint64_t cell, std::uint8_t axis) {
        const FastCell* c = a.cells.find(cell);
        return c ? c->cost[axis] : std::numeric_limits<float>::infinity();
    };

    while (!a.fast_heap.empty()) {
        std::pop_heap(a.fast_heap.begin(), a.fast_heap.end(), FastLater{});
        FastEntry e = a.fast_heap.back();
        a.fast_heap.pop_back();
        if (e.g > best(e.cell, e.axis))
            continue;
        if (budget == 0)
            return std::nullopt;
        --budget;
        if (e.cell == goal_cell) {
            std::vector<Point> path;
            std::uint64_t cell = e.cell;
            std::uint8_t axis = e.axis;
            for (;;) {
                path.push_back({x_of(cell), y_of(cell)});
                const FastCell& c = *a.cells.find(cell);
                if (c.from_axis[axis] == 0)
                    break;
                std::uint8_t from_axis = static_cast<std::uint8_t>(c.from_axis[axis] - 1);
                cell = c.from[axis];
                axis = from_axis;
            }
            std::reverse(path.begin(), path.end());
            simplify(path);
            return path;
        }
        const auto xk = static_cast<std::uint32_t>(e.cell),
                   yk = static_cast<std::uint32_t>(e.cell >> 32);
        const float cx = value_of(xk), cy = value_of(yk);
        struct Move {
            std::optional<std::uint32_t> to;
            std::uint8_t axis;
        };
        const Move moves[4] = {
            {xl.before(xk), 0}, {xl.after(xk), 0}, {yl.before(yk), 1}, {yl.after(yk), 1}};
        for (const Move& m : moves) {
            if (!m.to)
                continue;
            const std::uint64_t next =
                m.axis == 0 ? cell_of_keys(*m.to, yk) : cell_of_keys(xk, *m.to);
            const float nxv = x_of(next), nyv = y_of(next);
            std::optional<float> factor;
            if (m.axis == 1) {
                auto [hard, near] = line(xk, true);
                factor = move_factor(obstacles, soft, hard, near, std::min(cy, nyv),
                                     std::max(cy, nyv), true);
            } else {
                auto [hard, near] = line(yk, false);
                factor = move_factor(obstacles, soft, hard, near, std::min(cx, nxv),
                                     std::max(cx, nxv), false);
            }
            if (!factor)
                continue;
            float g = e.g + (std::abs(nxv - cx) + std::abs(nyv - cy)) * *factor +
                      (m.axis != e.axis ? 12.0f : 0.0f);
            if (g < best(next, m.axis)) {
                FastCell& c = a.cells.get(next, [] { return FastCell{}; });
                c.cost[m.axis] = g;
                c.from[m.axis] = e.cell;
                c.from_axis[m.axis] = static_cast<std::uint8_t>(e.axis + 1);
                float f = g + std::abs(nxv - goal.x) + std::abs(nyv - goal.y);
                a.fast_heap.push_back({next, f, g, m.axis});
                std::push_heap(a.fast_heap.begin(), a.fast_heap.end(), FastLater{});
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<Point>> route(std::span<const Rect> obstacles, std::span<const Rect> soft,
                                        std::uint64_t& budget, Point start, Point goal,
                                        RouteScratch* scratch) {
    Reference* r =
        scratch ? scratch->arrays().reference_for(obstacles, soft, start, goal) : nullptr;
    auto blocked = [&](Point p) {
        if (!r)
            return std::any_of(obstacles.begin(), obstacles.end(),
                               [&](const Rect& o) { return strictly_inside(o, p); });
        // Only the obstacles whose stretch of x holds the point can hold it.
        for (std::uint32_t k : r->columns.near(p.x))
            if (r->to_call[k] != Reference::NONE && strictly_inside(obstacles[r->to_call[k]], p))
                return true;
        return std::any_of(r->added.begin(), r->added.end(),
                           [&](std::uint32_t i) { return strictly_inside(obstacles[i], p); });
    };
    if (blocked(start) || blocked(goal))
        return std::nullopt;
    // With nothing left to spend the first expansion would fail: skip building the grid.
    if (budget == 0)
        return std::nullopt;
    if (!scratch) {
        RouteScratch local;
        return route_listed(local.arrays(), obstacles, soft, budget, start, goal);
    }
    RouteScratch::Arrays& a = scratch->arrays();
    if (r)
        return route_by_values(a, *r, obstacles, soft, budget, start, goal);
    return route_listed(a, obstacles, soft, budget, start, goal);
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
