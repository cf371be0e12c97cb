#include "gui/layout.h"

#include <cmath>
#include <ranges>

namespace gui {

void LayoutEngine::clear() {
    nodes_.clear();
}

LayoutNode LayoutEngine::add(const Style& style, std::span<const LayoutNode> children) {
    Node n;
    n.style = style;
    for (auto c : children)
        if (c.valid())
            n.children.push_back(c.index);
    nodes_.push_back(std::move(n));
    return {uint32_t(nodes_.size() - 1)};
}

LayoutNode LayoutEngine::add_leaf(const Style& style, MeasureFn measure, BaselineFn baseline) {
    Node n;
    n.style = style;
    n.measure = std::move(measure);
    n.baseline_fn = std::move(baseline);
    nodes_.push_back(std::move(n));
    return {uint32_t(nodes_.size() - 1)};
}

Rect LayoutEngine::bounds(LayoutNode n) const {
    return n.valid() ? nodes_[n.index].rect : Rect{};
}
Size LayoutEngine::content_extent(LayoutNode n) const {
    return n.valid() ? nodes_[n.index].extent : Size{};
}
std::optional<float> LayoutEngine::baseline(LayoutNode n) const {
    return n.valid() ? nodes_[n.index].baseline : std::nullopt;
}

namespace {
bool same_opt(const std::optional<float>& a, const std::optional<float>& b) {
    return a.has_value() == b.has_value() && (!a || std::abs(*a - *b) < 0.001f);
}
bool same_avail(const Available& a, const Available& b) {
    return a.kind == b.kind &&
           (a.kind != Available::Kind::Definite || std::abs(a.value - b.value) < 0.001f);
}
float clampf(float v, std::optional<float> lo, std::optional<float> hi) {
    if (hi)
        v = std::min(v, *hi);
    if (lo)
        v = std::max(v, *lo);
    return v;
}
} // namespace

void LayoutEngine::compute(LayoutNode root, Size space, float rem_px, bool fill_width,
                           bool fill_height) {
    if (!root.valid())
        return;
    rem_ = rem_px;
    ++pass_; // caches of earlier passes are dropped lazily, node by node
    auto& st = nodes_[root.index].style;
    std::optional<float> pw =
        std::isfinite(space.width) ? std::optional(space.width) : std::nullopt;
    std::optional<float> ph =
        std::isfinite(space.height) ? std::optional(space.height) : std::nullopt;
    KnownSize known{st.width.resolve(rem_, pw), st.height.resolve(rem_, ph)};
    if (!known.width && fill_width && pw)
        known.width = pw;
    if (!known.height && fill_height && ph && !nodes_[root.index].measure)
        known.height = ph;
    if (known.width)
        known.width =
            clampf(*known.width, st.min_width.resolve(rem_, pw), st.max_width.resolve(rem_, pw));
    if (known.height)
        known.height =
            clampf(*known.height, st.min_height.resolve(rem_, ph), st.max_height.resolve(rem_, ph));
    AvailableSize avail{pw ? Available::definite(*pw) : Available::max_content(),
                        ph ? Available::definite(*ph) : Available::max_content()};
    Size s = layout_node(root.index, known, avail, false);
    s.width = clampf(s.width, st.min_width.resolve(rem_, pw), st.max_width.resolve(rem_, pw));
    s.height = clampf(s.height, st.min_height.resolve(rem_, ph), st.max_height.resolve(rem_, ph));
    s = layout_node(root.index, {s.width, s.height},
                    {Available::definite(s.width), Available::definite(s.height)}, true);
    nodes_[root.index].rect = {{0, 0}, s};
}

Size LayoutEngine::layout_node(uint32_t i, KnownSize known, AvailableSize avail, bool perform) {
    Node& n = nodes_[i];
    if (n.cache_pass != pass_) {
        n.cache.clear();
        n.cache_pass = pass_;
    }
    if (!perform)
        for (auto& c : n.cache)
            if (same_opt(c.known.width, known.width) && same_opt(c.known.height, known.height) &&
                same_avail(c.avail.width, avail.width) && same_avail(c.avail.height, avail.height))
                return c.result;
    Size result;
    if (n.measure) {
        const Style& st = n.style;
        float pw = st.padding.left.resolve(rem_, 0).value_or(0) +
                   st.padding.right.resolve(rem_, 0).value_or(0) + st.border.left + st.border.right;
        float ph = st.padding.top.resolve(rem_, 0).value_or(0) +
                   st.padding.bottom.resolve(rem_, 0).value_or(0) + st.border.top +
                   st.border.bottom;
        if (known.width && known.height) {
            result = {*known.width, *known.height};
        } else {
            KnownSize ck{
                known.width ? std::optional(std::max(0.f, *known.width - pw)) : std::nullopt,
                known.height ? std::optional(std::max(0.f, *known.height - ph)) : std::nullopt};
            AvailableSize ca = avail;
            if (ca.width.kind == Available::Kind::Definite)
                ca.width.value = std::max(0.f, ca.width.value - pw);
            if (ca.height.kind == Available::Kind::Definite)
                ca.height.value = std::max(0.f, ca.height.value - ph);
            Size m = nodes_[i].measure(ck, ca);
            result = {known.width.value_or(m.width + pw), known.height.value_or(m.height + ph)};
        }
        if (perform) {
            nodes_[i].extent = result;
            nodes_[i].baseline =
                nodes_[i].baseline_fn ? nodes_[i].baseline_fn(result) : std::nullopt;
        }
    } else {
        result = layout_flex(i, known, avail, perform);
    }
    if (!perform)
        nodes_[i].cache.push_back({known, avail, result});
    return result;
}

Size LayoutEngine::layout_flex(uint32_t i, KnownSize known, AvailableSize avail, bool perform) {
    const Style& st = nodes_[i].style; // nodes_ does not grow while computing
    const bool row = st.direction == FlexDirection::Row;
    auto R = [&](const Length& l, std::optional<float> parent) { return l.resolve(rem_, parent); };
    std::optional<float> pct_base = known.width ? known.width
                                                : (avail.width.kind == Available::Kind::Definite
                                                       ? std::optional(avail.width.value)
                                                       : std::nullopt);
    Sides<float> pad{
        R(st.padding.top, pct_base).value_or(0), R(st.padding.right, pct_base).value_or(0),
        R(st.padding.bottom, pct_base).value_or(0), R(st.padding.left, pct_base).value_or(0)};
    float pb_w = pad.left + pad.right + st.border.left + st.border.right;
    float pb_h = pad.top + pad.bottom + st.border.top + st.border.bottom;

    // Inner (content box) sizes known and available.
    KnownSize ik{known.width ? std::optional(std::max(0.f, *known.width - pb_w)) : std::nullopt,
                 known.height ? std::optional(std::max(0.f, *known.height - pb_h)) : std::nullopt};
    AvailableSize ia = avail;
    if (ik.width)
        ia.width = Available::definite(*ik.width);
    else if (ia.width.kind == Available::Kind::Definite)
        ia.width.value = std::max(0.f, ia.width.value - pb_w);
    if (ik.height)
        ia.height = Available::definite(*ik.height);
    else if (ia.height.kind == Available::Kind::Definite)
        ia.height.value = std::max(0.f, ia.height.value - pb_h);

    auto main_of = [&](auto& sz) -> auto& {
        return row ? sz.width : sz.height;
    };
    auto cross_of = [&](auto& sz) -> auto& {
        return row ? sz.height : sz.width;
    };
    std::optional<float> inner_main_known = row ? ik.width : ik.height;
    std::optional<float> inner_cross_known = row ? ik.height : ik.width;
    Available main_avail = row ? ia.width : ia.height;
    Available cross_avail = row ? ia.height : ia.width;
    std::optional<float> main_parent = row ? ik.width : ik.height;
    std::optional<float> cross_parent = row ? ik.height : ik.width;
    float main_gap = R(row ? st.column_gap : st.row_gap, main_parent).value_or(0);
    float cross_gap = R(row ? st.row_gap : st.column_gap, cross_parent).value_or(0);

    struct Item {
        uint32_t node;
        float margin_main_start, margin_main_end, margin_cross_start, margin_cross_end;
        std::optional<float> main_size, cross_size, min_main, max_main, min_cross, max_cross;
        float basis, hypo, size_main, size_cross;
        bool frozen;
        Align align;
        float baseline;
    };
    std::vector<Item> items;
    items.reserve(nodes_[i].children.size());
    std::vector<uint32_t> absolutes;
    for (uint32_t c : nodes_[i].children) {
        const Style& cs = nodes_[c].style;
        if (cs.position == Position::Absolute) {
            absolutes.push_back(c);
            continue;
        }
        Item it{};
        it.node = c;
        auto m = [&](const Length& l) { return R(l, ik.width).value_or(0); };
        it.margin_main_start = row ? m(cs.margin.left) : m(cs.margin.top);
        it.margin_main_end = row ? m(cs.margin.right) : m(cs.margin.bottom);
        it.margin_cross_start = row ? m(cs.margin.top) : m(cs.margin.left);
        it.margin_cross_end = row ? m(cs.margin.bottom) : m(cs.margin.right);
        it.main_size = R(row ? cs.width : cs.height, main_parent);
        it.cross_size = R(row ? cs.height : cs.width, cross_parent);
        it.min_main = R(row ? cs.min_width : cs.min_height, main_parent);
        it.max_main = R(row ? cs.max_width : cs.max_height, main_parent);
        it.min_cross = R(row ? cs.min_height : cs.min_width, cross_parent);
        it.max_cross = R(row ? cs.max_height : cs.max_width, cross_parent);
        it.align = cs.align_self.value_or(st.align_items.value_or(Align::Stretch));
        auto measure_main = [&](Available probe) {
            KnownSize k;
            cross_of(k) = it.cross_size;
            AvailableSize a;
            main_of(a) = probe;
            cross_of(a) = cross_avail;
            Size r = layout_node(c, k, a, false);
            return main_of(r);
        };
        if (auto b = R(cs.basis, main_parent))
            it.basis = *b;
        else if (it.main_size)
            it.basis = *it.main_size;
        else
            it.basis = measure_main(main_avail.kind == Available::Kind::MinContent
                                        ? Available::min_content()
                                        : Available::max_content());
        if (!it.min_main) {
            Overflow ov = row ? cs.overflow_x : cs.overflow_y;
            if (ov == Overflow::Visible) {
                float mc = measure_main(Available::min_content());
                it.min_main = it.main_size ? std::min(mc, *it.main_size) : mc;
            }
        }
        it.hypo = clampf(it.basis, it.min_main, it.max_main);
        items.push_back(it);
    }

    // The main size to fill, when there is one.
    std::optional<float> target = inner_main_known;
    if (!target && main_avail.kind == Available::Kind::Definite) {
        // An auto-sized container only grows to the space when it is the stretch axis of a column
        // (block behaviour: a column's width fills; a row's width fits unless wrapping).
        target = std::nullopt;
    }

    // Lines, as ranges of item indices.
    using Line = std::ranges::iota_view<size_t, size_t>;
    std::vector<Line> lines;
    {
        std::optional<float> limit = inner_main_known;
        if (!limit && main_avail.kind == Available::Kind::Definite)
            limit = main_avail.value;
        size_t start = 0;
        float used = 0;
        for (size_t k = 0; k < items.size(); ++k) {
            float w = items[k].hypo + items[k].margin_main_start + items[k].margin_main_end;
            if (st.wrap && limit && k > start && used + main_gap + w > *limit + 0.01f) {
                lines.emplace_back(start, k);
                start = k;
                used = 0;
            }
            used += (k == start ? 0 : main_gap) + w;
        }
        lines.emplace_back(start, items.size());
    }

    // Resolve flexible lengths per line.
    for (auto& line : lines) {
        float gaps = line.size() > 1 ? main_gap * float(line.size() - 1) : 0;
        if (!target) {
            for (size_t k : line)
                items[k].size_main =
                    main_avail.kind == Available::Kind::MinContent && !items[k].main_size
                        ? clampf(std::min(items[k].hypo, items[k].min_main.value_or(items[k].hypo)),
                                 items[k].min_main, items[k].max_main)
                        : items[k].hypo;
            continue;
        }
        float sum_hypo = gaps;
        for (size_t k : line)
            sum_hypo += items[k].hypo + items[k].margin_main_start + items[k].margin_main_end;
        bool growing = sum_hypo < *target;
        for (size_t k : line) {
            auto& it = items[k];
            const Style& cs = nodes_[it.node].style;
            float factor = growing ? cs.grow : cs.shrink;
            it.frozen =
                factor == 0 || (growing && it.basis > it.hypo) || (!growing && it.basis < it.hypo);
            it.size_main = it.hypo;
        }
        for (size_t round = 0; round <= line.size(); ++round) {
            float used = gaps, sum_factor = 0, sum_scaled = 0;
            bool any = false;
            for (size_t k : line) {
                auto& it = items[k];
                used += it.margin_main_start + it.margin_main_end +
                        (it.frozen ? it.size_main : it.basis);
                if (!it.frozen) {
                    any = true;
                    const Style& cs = nodes_[it.node].style;
                    sum_factor += growing ? cs.grow : cs.shrink;
                    sum_scaled += cs.shrink * it.basis;
                }
            }
            if (!any)
                break;
            float free = *target - used;
            if (growing && sum_factor < 1)
                free *= sum_factor;
            float violation = 0;
            for (size_t k : line) {
                auto& it = items[k];
                if (it.frozen)
                    continue;
                const Style& cs = nodes_[it.node].style;
                float want = it.basis;
                if (growing && sum_factor > 0)
                    want += free * cs.grow / sum_factor;
                else if (!growing && sum_scaled > 0)
                    want += free * cs.shrink * it.basis / sum_scaled;
                float lo = it.min_main.value_or(0);
                float got = clampf(want, lo, it.max_main);
                violation += got - want;
                it.size_main = got;
                it.baseline = want; // stash the unclamped size for freezing below
            }
            for (size_t k : line) {
                auto& it = items[k];
                if (it.frozen)
                    continue;
                float want = it.baseline;
                if (std::abs(violation) < 0.001f || (violation > 0 && it.size_main > want) ||
                    (violation < 0 && it.size_main < want))
                    it.frozen = true;
            }
            if (std::abs(violation) < 0.001f)
                break;
        }
    }

    // Cross sizes.
    for (auto& it : items) {
        if (it.cross_size) {
            it.size_cross = clampf(*it.cross_size, it.min_cross, it.max_cross);
            continue;
        }
        KnownSize k;
        main_of(k) = it.size_main;
        AvailableSize a;
        main_of(a) = Available::definite(it.size_main);
        cross_of(a) = cross_avail;
        if (cross_avail.kind == Available::Kind::Definite)
            cross_of(a) = Available::definite(
                std::max(0.f, cross_avail.value - it.margin_cross_start - it.margin_cross_end));
        Size r = layout_node(it.node, k, a, false);
        it.size_cross = clampf(cross_of(r), it.min_cross, it.max_cross);
    }
    std::vector<float> line_cross(lines.size(), 0);
    for (size_t l = 0; l < lines.size(); ++l)
        for (size_t k : lines[l])
            line_cross[l] =
                std::max(line_cross[l], items[k].size_cross + items[k].margin_cross_start +
                                            items[k].margin_cross_end);
    if (lines.size() == 1) {
        if (inner_cross_known)
            line_cross[0] = *inner_cross_known;
    }
    // Stretch.
    for (size_t l = 0; l < lines.size(); ++l)
        for (size_t k : lines[l]) {
            auto& it = items[k];
            if (it.align == Align::Stretch && !it.cross_size)
                it.size_cross = clampf(line_cross[l] - it.margin_cross_start - it.margin_cross_end,
                                       it.min_cross, it.max_cross);
        }

    // The container's own size.
    float content_main = 0;
    for (auto& line : lines) {
        float m = line.size() > 1 ? main_gap * float(line.size() - 1) : 0;
        for (size_t k : line)
            m += items[k].size_main + items[k].margin_main_start + items[k].margin_main_end;
        content_main = std::max(content_main, m);
    }
    float content_cross = 0;
    for (size_t l = 0; l < lines.size(); ++l)
        content_cross += line_cross[l] + (l ? cross_gap : 0);
    float inner_main = inner_main_known.value_or(content_main);
    float inner_cross = inner_cross_known.value_or(content_cross);
    Size size = row ? Size{inner_main + pb_w, inner_cross + pb_h}
                    : Size{inner_cross + pb_w, inner_main + pb_h};
    if (known.width)
        size.width = *known.width;
    if (known.height)
        size.height = *known.height;

    if (perform) {
        Node& self = nodes_[i];
        self.baseline.reset();
        float cross_pos = 0;
        Size extent{0, 0};
        float origin_main = row ? st.border.left + pad.left : st.border.top + pad.top;
        float origin_cross = row ? st.border.top + pad.top : st.border.left + pad.left;
        for (size_t l = 0; l < lines.size(); ++l) {
            auto& line = lines[l];
            float used = line.size() > 1 ? main_gap * float(line.size() - 1) : 0;
            for (size_t k : line)
                used += items[k].size_main + items[k].margin_main_start + items[k].margin_main_end;
            float free = inner_main - used;
            float pos = 0, between = main_gap;
            switch (st.justify) {
            case Justify::Start:
                break;
            case Justify::Center:
                pos = free / 2;
                break;
            case Justify::End:
                pos = free;
                break;
            case Justify::SpaceBetween:
                if (line.size() > 1 && free > 0)
                    between += free / float(line.size() - 1);
                break;
            }
            // Lay out the children of the line, then align them.
            float max_baseline = 0;
            for (size_t k : line) {
                auto& it = items[k];
                KnownSize kk;
                main_of(kk) = it.size_main;
                cross_of(kk) = it.size_cross;
                AvailableSize aa{Available::definite(row ? it.size_main : it.size_cross),
                                 Available::definite(row ? it.size_cross : it.size_main)};
                layout_node(it.node, kk, aa, true);
                auto b = nodes_[it.node].baseline;
                float h = row ? it.size_cross : it.size_main;
                it.baseline = b.value_or(h) + it.margin_cross_start;
                if (it.align == Align::Baseline && row)
                    max_baseline = std::max(max_baseline, it.baseline);
            }
            for (size_t n = 0; n < line.size(); ++n) {
                auto& it = items[line[n]];
                pos += it.margin_main_start;
                float free_cross =
                    line_cross[l] - it.size_cross - it.margin_cross_start - it.margin_cross_end;
                float c = it.margin_cross_start;
                switch (it.align) {
                case Align::Start:
                case Align::Stretch:
                    break;
                case Align::Center:
                    c += free_cross / 2;
                    break;
                case Align::End:
                    c += free_cross;
                    break;
                case Align::Baseline:
                    if (row)
                        c += max_baseline - it.baseline;
                    break;
                }
                Rect r = row ? Rect{{origin_main + pos, origin_cross + cross_pos + c},
                                    {it.size_main, it.size_cross}}
                             : Rect{{origin_cross + cross_pos + c, origin_main + pos},
                                    {it.size_cross, it.size_main}};
                nodes_[it.node].rect = r;
                extent.width = std::max(
                    extent.width, r.right() + (row ? it.margin_main_end : it.margin_cross_end));
                extent.height = std::max(
                    extent.height, r.bottom() + (row ? it.margin_cross_end : it.margin_main_end));
                if (!self.baseline) {
                    if (auto b = nodes_[it.node].baseline)
                        self.baseline = r.top() + *b;
                }
                pos += it.size_main + it.margin_main_end + (n + 1 < line.size() ? between : 0);
            }
            cross_pos += line_cross[l] + cross_gap;
        }
        for (uint32_t a : absolutes) {
            layout_absolute(i, a, size);
            Rect r = nodes_[a].rect;
            extent.width = std::max(extent.width, r.right());
            extent.height = std::max(extent.height, r.bottom());
        }
        // The scrollable extent counts from the padding box and includes the end padding.
        self.extent = {std::max(size.width - st.border.left - st.border.right,
                                extent.width + pad.right - st.border.left),
                       std::max(size.height - st.border.top - st.border.bottom,
                                extent.height + pad.bottom - st.border.top)};
        (void)self;
    }
    return size;
}

void LayoutEngine::layout_absolute(uint32_t parent, uint32_t child, Size parent_size) {
    const Style& ps = nodes_[parent].style;
    const Style& cs = nodes_[child].style;
    float pw = parent_size.width - ps.border.left - ps.border.right;
    float ph = parent_size.height - ps.border.top - ps.border.bottom;
    auto R = [&](const std::optional<Length>& l, float base) -> std::optional<float> {
        return l ? l->resolve(rem_, base) : std::nullopt;
    };
    auto l = R(cs.inset.left, pw), r = R(cs.inset.right, pw), t = R(cs.inset.top, ph),
         b = R(cs.inset.bottom, ph);
    auto m = [&](const Length& x) { return x.resolve(rem_, pw).value_or(0); };
    float ml = m(cs.margin.left), mr = m(cs.margin.right), mt = m(cs.margin.top),
          mb = m(cs.margin.bottom);
    std::optional<float> w = cs.width.resolve(rem_, pw), h = cs.height.resolve(rem_, ph);
    if (!w && l && r)
        w = std::max(0.f, pw - *l - *r - ml - mr);
    if (!h && t && b)
        h = std::max(0.f, ph - *t - *b - mt - mb);
    KnownSize k{w, h};
    Size s = layout_node(child, k,
                         {w ? Available::definite(*w) : Available::max_content(),
                          h ? Available::definite(*h) : Available::max_content()},
                         false);
    s.width =
        clampf(w.value_or(s.width), cs.min_width.resolve(rem_, pw), cs.max_width.resolve(rem_, pw));
    s.height = clampf(h.value_or(s.height), cs.min_height.resolve(rem_, ph),
                      cs.max_height.resolve(rem_, ph));
    layout_node(child, {s.width, s.height},
                {Available::definite(s.width), Available::definite(s.height)}, true);
    float pad_l = ps.padding.left.resolve(rem_, pw).value_or(0),
          pad_t = ps.padding.top.resolve(rem_, pw).value_or(0);
    float x = l   ? ps.border.left + *l + ml
              : r ? parent_size.width - ps.border.right - *r - mr - s.width
                  : ps.border.left + pad_l + ml;
    float y = t   ? ps.border.top + *t + mt
              : b ? parent_size.height - ps.border.bottom - *b - mb - s.height
                  : ps.border.top + pad_t + mt;
    nodes_[child].rect = {{x, y}, s};
}

} // namespace gui
