#include "gui/layout.h"
#include "base/hash.h"

#include <cmath>
#include <cstring>
#include <ranges>

namespace gui {

void LayoutEngine::clear() {
    // Nodes stay allocated: the next frame refills them, reusing their storage.
    used_ = 0;
}

namespace {
struct Hasher {
    uint64_t h = kiv::FNV1A_OFFSET;
    void add(uint64_t v) { h = kiv::fnv1a_mix(h, v); }
    void add(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        add(uint64_t(bits));
    }
    void add(const Length& l) {
        add(uint64_t(l.kind));
        add(l.value);
    }
    template <class T> void add(const std::optional<T>& o) {
        add(uint64_t(o.has_value()));
        if (o)
            add(*o);
    }
    void add(Align a) { add(uint64_t(a)); }
    void add(TextAlign a) { add(uint64_t(a)); }
    void add(bool b) { add(uint64_t(b)); }
    void add(int i) { add(uint64_t(uint32_t(i))); }
    void add(uint16_t i) { add(uint64_t(i)); }
    // Most nodes inherit their font: an empty name needs no string hash.
    void add(const std::string& s) {
        add(s.empty() ? uint64_t(0) : uint64_t(std::hash<std::string>()(s)));
    }
    void add(const LineHeight& l) {
        add(l.length);
        add(l.multiple);
    }
    template <class T> void add(const Sides<T>& s) {
        add(s.top);
        add(s.right);
        add(s.bottom);
        add(s.left);
    }
};

// Everything of a style that can change a layout (colours, cursors and shadows cannot).
uint64_t layout_hash(const Style& s) {
    Hasher h;
    h.add(uint64_t(s.direction));
    h.add(s.wrap);
    h.add(s.align_items);
    h.add(uint64_t(s.justify));
    h.add(s.row_gap);
    h.add(s.column_gap);
    h.add(s.grow);
    h.add(s.shrink);
    h.add(s.basis);
    h.add(s.align_self);
    for (const Length* l :
         {&s.width, &s.height, &s.min_width, &s.min_height, &s.max_width, &s.max_height})
        h.add(*l);
    h.add(s.padding);
    h.add(s.margin);
    h.add(s.border);
    h.add(uint64_t(s.position));
    h.add(s.inset);
    h.add(uint64_t(s.overflow_x));
    h.add(uint64_t(s.overflow_y));
    h.add(s.visibility_hidden);
    const TextStyle& t = s.text;
    h.add(t.family);
    h.add(uint64_t(t.features.has_value()));
    if (t.features)
        for (const auto& f : *t.features) {
            h.add(f.tag);
            h.add(f.value);
        }
    h.add(uint64_t(t.fallbacks.has_value()));
    if (t.fallbacks)
        for (const auto& f : *t.fallbacks)
            h.add(f);
    h.add(t.size);
    h.add(t.weight);
    h.add(t.italic);
    h.add(t.line_height);
    h.add(t.nowrap);
    h.add(t.ellipsis);
    h.add(t.line_clamp);
    h.add(t.align);
    return h.h;
}
} // namespace

uint64_t LayoutEngine::fingerprint(size_t begin, size_t end) const {
    Hasher h;
    h.add(uint64_t(end - begin));
    for (size_t i = begin; i < end; ++i) {
        const Node& n = nodes_[i];
        h.add(layout_hash(n.style));
        h.add(bool(n.measure));
        h.add(uint64_t(n.children.size()));
        for (uint32_t c : n.children)
            h.add(uint64_t(c) - uint64_t(begin));
    }
    return h.h;
}

LayoutEngine::Saved LayoutEngine::save(size_t begin, size_t end) const {
    Saved s;
    end = std::min(end, used_);
    begin = std::min(begin, end);
    s.fingerprint = fingerprint(begin, end);
    s.rects.reserve(end - begin);
    s.extents.reserve(end - begin);
    s.baselines.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        s.rects.push_back(nodes_[i].rect);
        s.extents.push_back(nodes_[i].extent);
        s.baselines.push_back(nodes_[i].baseline);
    }
    return s;
}

bool LayoutEngine::restore(size_t begin, size_t end, const Saved& saved) {
    if (end > used_ || begin > end || saved.rects.size() != end - begin ||
        saved.fingerprint != fingerprint(begin, end))
        return false;
    for (size_t i = begin; i < end; ++i) {
        nodes_[i].rect = saved.rects[i - begin];
        nodes_[i].extent = saved.extents[i - begin];
        nodes_[i].baseline = saved.baselines[i - begin];
    }
    return true;
}

LayoutEngine::Node& LayoutEngine::next_node(const Style& style) {
    if (used_ == nodes_.size())
        nodes_.emplace_back();
    Node& n = nodes_[used_++];
    n.style = style;
    n.children.clear();
    n.measure = nullptr;
    n.baseline_fn = nullptr;
    n.rect = {};
    n.extent = {};
    n.baseline.reset();
    n.cache.clear();
    n.cache_pass = 0;
    n.height_blind = false;
    return n;
}

namespace {
// A length that resolves to nothing without a definite parent size (auto or a fraction).
bool needs_parent(const Length& l) {
    return l.kind == Length::Kind::Auto || l.kind == Length::Kind::Fraction;
}
} // namespace

// Whether a container's probe answers are the same for min- and max-content available height.
// Absolute children are never probed. A row passes the available height to its items as their
// cross space and reads it nowhere else, so it is blind when they are. A column's main axis is
// the height: its items' basis and minimum probes agree when the items are blind, and with no
// definite basis, height or minimum of their own (only those resolve while the column's height is
// unknown, which it is whenever the available height is a probe), sizing to min-content then
// gives every item the size that max-content does.
bool LayoutEngine::height_blind_container(const Style& style,
                                          std::span<const LayoutNode> children) const {
    const bool column = style.direction == FlexDirection::Column;
    for (auto c : children) {
        if (!c.valid())
            continue;
        const Node& child = nodes_[c.index];
        if (child.style.position == Position::Absolute)
            continue;
        if (!child.height_blind)
            return false;
        if (column && !(needs_parent(child.style.basis) && needs_parent(child.style.height) &&
                        needs_parent(child.style.min_height)))
            return false;
    }
    return true;
}

LayoutNode LayoutEngine::add(const Style& style, std::span<const LayoutNode> children) {
    const bool blind = height_blind_container(style, children);
    Node& n = next_node(style);
    n.height_blind = blind;
    for (auto c : children)
        if (c.valid())
            n.children.push_back(c.index);
    return {uint32_t(used_ - 1)};
}

LayoutNode LayoutEngine::add_leaf(const Style& style, MeasureFn measure, BaselineFn baseline,
                                  bool height_blind) {
    Node& n = next_node(style);
    n.measure = std::move(measure);
    n.baseline_fn = std::move(baseline);
    n.height_blind = height_blind;
    return {uint32_t(used_ - 1)};
}

Rect LayoutEngine::bounds(LayoutNode n) const {
    return n.valid() && n.index < used_ ? nodes_[n.index].rect : Rect{};
}
Size LayoutEngine::content_extent(LayoutNode n) const {
    return n.valid() && n.index < used_ ? nodes_[n.index].extent : Size{};
}
std::optional<float> LayoutEngine::baseline(LayoutNode n) const {
    return n.valid() && n.index < used_ ? nodes_[n.index].baseline : std::nullopt;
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
                    {Available::definite(s.width), Available::definite(s.height)}, true,
                    !known.height);
    nodes_[root.index].rect = {{0, 0}, s};
}

Size LayoutEngine::layout_node(uint32_t i, KnownSize known, AvailableSize avail, bool perform,
                               bool height_from_content) {
    Node& n = nodes_[i];
    if (n.cache_pass != pass_) {
        n.cache.clear();
        n.cache_pass = pass_;
    }
    // Both height probes give a blind node the same size: ask (and remember) one of them.
    if (n.height_blind && probe_sharing_ && avail.height.kind == Available::Kind::MinContent)
        avail.height = Available::max_content();
    if (!perform)
        for (auto& c : n.cache)
            if (same_opt(c.known.width, known.width) && same_opt(c.known.height, known.height) &&
                same_avail(c.avail.width, avail.width) &&
                same_avail(c.avail.height, avail.height) &&
                c.height_from_content == height_from_content)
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
    } else if (!perform && known.width && known.height) {
        // A container's size given on both axes is its size, whatever it holds.
        result = {*known.width, *known.height};
    } else {
        result = layout_flex(i, known, avail, perform, height_from_content);
    }
    if (!perform)
        nodes_[i].cache.push_back({known, avail, height_from_content, result});
    return result;
}

// One flex container laid out once: its box resolved up front, then the steps of the flex
// algorithm over its items, in the container's main and cross axes.
class LayoutEngine::FlexPass {
public:
    FlexPass(LayoutEngine& engine, uint32_t node, KnownSize known, AvailableSize avail,
             bool height_from_content);
    // The container's border-box size; with `perform`, also places its children and records its
    // extent and baseline.
    Size run(bool perform);

private:
    struct Item {
        uint32_t node;
        float margin_main_start, margin_main_end, margin_cross_start, margin_cross_end;
        std::optional<float> main_size, cross_size, min_main, max_main, min_cross, max_cross;
        float basis, hypo, size_main, size_cross;
        bool frozen;
        // The basis is the item's content size (nothing of its own fixed it).
        bool content_basis;
        Align align;
        float baseline;
    };
    // A line, as a range of item indices.
    using Line = std::ranges::iota_view<size_t, size_t>;
    // Where a line's first item starts and the space between its items.
    struct Spacing {
        float start, between;
    };

    template <class S> auto& main_of(S& size) const { return row_ ? size.width : size.height; }
    template <class S> auto& cross_of(S& size) const { return row_ ? size.height : size.width; }
    std::optional<float> resolve(const Length& l, std::optional<float> parent) const {
        return l.resolve(engine_.rem_, parent);
    }
    float gaps_of(Line line) const {
        return line.size() > 1 ? main_gap_ * float(line.size() - 1) : 0;
    }
    // The main size the line's items take, margins and gaps included.
    float used_main(Line line) const;

    // Whether the item's height, once sized, is just its content height.
    bool height_from_content(const Item& it) const;
    void collect_items();
    Item make_item(uint32_t child);
    void break_lines();
    void size_to_content(Line line);
    void resolve_flexible_lengths(Line line, float target);
    bool distribute_free_space(Line line, float target, float gaps, bool growing);
    void size_cross_axis();
    Size container_size(float inner_main) const;
    void place(float inner_main, Size size);
    Spacing justify(Line line, float inner_main) const;
    float layout_line_items(Line line);
    float cross_offset(const Item& it, float line_cross, float max_baseline) const;
    void place_line(size_t l, float cross_pos, float inner_main, Size& extent,
                    std::optional<float>& baseline);

    LayoutEngine& engine_;
    uint32_t node_;
    const Style& st_; // nodes_ does not grow while computing
    KnownSize known_;
    bool row_;
    Sides<float> pad_;
    float pb_w_, pb_h_;
    // Inner (content box) sizes known and available.
    KnownSize inner_known_;
    std::optional<float> main_known_, cross_known_;
    // The sizes that shares (fractions, flex growth) of the children resolve against: the known
    // inner sizes, less a height that is only this container's own content height.
    std::optional<float> share_main_, share_cross_;
    Available main_avail_, cross_avail_;
    float main_gap_, cross_gap_;
    // The content box's corner in the container's border box, on each axis.
    float origin_main_, origin_cross_;

    // Working lists borrowed from the engine for this pass's depth, so nested passes allocate
    // nothing once the first frames have sized them.
    struct Lists {
        std::vector<Item> items;
        std::vector<uint32_t> absolutes;
        std::vector<Line> lines;
        std::vector<float> line_cross;
    };
    struct Borrow {
        LayoutEngine& engine;
        Lists& lists;
        explicit Borrow(LayoutEngine& e) : engine(e), lists(take(e)) {}
        ~Borrow() { --engine.scratch_depth_; }
        static Lists& take(LayoutEngine& e) {
            if (e.scratch_depth_ == e.scratch_.size())
                e.scratch_.push_back(std::make_shared<Lists>());
            // A plain cast: no shared count to touch on every pass.
            Lists& l = *static_cast<Lists*>(e.scratch_[e.scratch_depth_++].get());
            l.items.clear();
            l.absolutes.clear();
            l.lines.clear();
            l.line_cross.clear();
            return l;
        }
    };
    Borrow borrow_;
    std::vector<Item>& items_ = borrow_.lists.items;
    std::vector<uint32_t>& absolutes_ = borrow_.lists.absolutes;
    std::vector<Line>& lines_ = borrow_.lists.lines;
    std::vector<float>& line_cross_ = borrow_.lists.line_cross;
};

LayoutEngine::FlexPass::FlexPass(LayoutEngine& engine, uint32_t node, KnownSize known,
                                 AvailableSize avail, bool height_from_content)
    : engine_(engine), node_(node), st_(engine.nodes_[node].style), known_(known),
      row_(st_.direction == FlexDirection::Row), borrow_(engine) {
    std::optional<float> pct_base = known.width ? known.width
                                                : (avail.width.kind == Available::Kind::Definite
                                                       ? std::optional(avail.width.value)
                                                       : std::nullopt);
    pad_ = {resolve(st_.padding.top, pct_base).value_or(0),
            resolve(st_.padding.right, pct_base).value_or(0),
            resolve(st_.padding.bottom, pct_base).value_or(0),
            resolve(st_.padding.left, pct_base).value_or(0)};
    pb_w_ = pad_.left + pad_.right + st_.border.left + st_.border.right;
    pb_h_ = pad_.top + pad_.bottom + st_.border.top + st_.border.bottom;

    inner_known_ = {known.width ? std::optional(std::max(0.f, *known.width - pb_w_)) : std::nullopt,
                    known.height ? std::optional(std::max(0.f, *known.height - pb_h_))
                                 : std::nullopt};
    AvailableSize ia = avail;
    if (inner_known_.width)
        ia.width = Available::definite(*inner_known_.width);
    else if (ia.width.kind == Available::Kind::Definite)
        ia.width.value = std::max(0.f, ia.width.value - pb_w_);
    if (inner_known_.height)
        ia.height = Available::definite(*inner_known_.height);
    else if (ia.height.kind == Available::Kind::Definite)
        ia.height.value = std::max(0.f, ia.height.value - pb_h_);

    main_known_ = main_of(inner_known_);
    cross_known_ = cross_of(inner_known_);
    share_main_ = row_ || !height_from_content ? main_known_ : std::nullopt;
    share_cross_ = !row_ || !height_from_content ? cross_known_ : std::nullopt;
    main_avail_ = main_of(ia);
    cross_avail_ = cross_of(ia);
    main_gap_ = resolve(row_ ? st_.column_gap : st_.row_gap, main_known_).value_or(0);
    cross_gap_ = resolve(row_ ? st_.row_gap : st_.column_gap, cross_known_).value_or(0);
    origin_main_ = row_ ? st_.border.left + pad_.left : st_.border.top + pad_.top;
    origin_cross_ = row_ ? st_.border.top + pad_.top : st_.border.left + pad_.left;
}

Size LayoutEngine::FlexPass::run(bool perform) {
    collect_items();
    break_lines();
    // The main size to fill, when there is one: an auto-sized container only grows to the space
    // when it is the stretch axis of a column (block behaviour: a column's width fills; a row's
    // width fits unless wrapping).
    const std::optional<float> target = main_known_;
    for (Line line : lines_) {
        if (target)
            resolve_flexible_lengths(line, *target);
        else
            size_to_content(line);
    }
    size_cross_axis();

    float content_main = 0;
    for (Line line : lines_)
        content_main = std::max(content_main, used_main(line));
    float inner_main = main_known_.value_or(content_main);
    Size size = container_size(inner_main);
    if (perform)
        place(inner_main, size);
    return size;
}

float LayoutEngine::FlexPass::used_main(Line line) const {
    float used = gaps_of(line);
    for (size_t k : line)
        used += items_[k].size_main + items_[k].margin_main_start + items_[k].margin_main_end;
    return used;
}

// In a column, an item that kept its content basis; in a row, an item neither sized nor stretched
// on the cross axis (a stretched item's height is the line's, given from outside it).
bool LayoutEngine::FlexPass::height_from_content(const Item& it) const {
    if (!row_)
        return it.content_basis && std::abs(it.size_main - it.basis) < 0.01f;
    return !it.cross_size && it.align != Align::Stretch;
}

void LayoutEngine::FlexPass::collect_items() {
    const std::vector<uint32_t>& children = engine_.nodes_[node_].children;
    items_.reserve(children.size());
    for (uint32_t c : children) {
        if (engine_.nodes_[c].style.position == Position::Absolute)
            absolutes_.push_back(c);
        else
            items_.push_back(make_item(c));
    }
}

// The item's margins, sizes and limits on the container's axes, its flex basis and its
// hypothetical main size.
LayoutEngine::FlexPass::Item LayoutEngine::FlexPass::make_item(uint32_t child) {
    const Style& cs = engine_.nodes_[child].style;
    Item it{};
    it.node = child;
    auto m = [&](const Length& l) { return resolve(l, inner_known_.width).value_or(0); };
    it.margin_main_start = row_ ? m(cs.margin.left) : m(cs.margin.top);
    it.margin_main_end = row_ ? m(cs.margin.right) : m(cs.margin.bottom);
    it.margin_cross_start = row_ ? m(cs.margin.top) : m(cs.margin.left);
    it.margin_cross_end = row_ ? m(cs.margin.bottom) : m(cs.margin.right);
    it.main_size = resolve(row_ ? cs.width : cs.height, share_main_);
    it.cross_size = resolve(row_ ? cs.height : cs.width, share_cross_);
    it.min_main = resolve(row_ ? cs.min_width : cs.min_height, share_main_);
    it.max_main = resolve(row_ ? cs.max_width : cs.max_height, share_main_);
    it.min_cross = resolve(row_ ? cs.min_height : cs.min_width, share_cross_);
    it.max_cross = resolve(row_ ? cs.max_height : cs.max_width, share_cross_);
    it.align = cs.align_self.value_or(st_.align_items.value_or(Align::Stretch));
    // A stretched item of a single-line container whose cross size is known will have that
    // size: its content is measured at it (a row of shares inside a column then knows its width).
    std::optional<float> measured_cross = it.cross_size;
    if (!measured_cross && it.align == Align::Stretch && !st_.wrap && share_cross_)
        measured_cross =
            clampf(std::max(0.f, *share_cross_ - it.margin_cross_start - it.margin_cross_end),
                   it.min_cross, it.max_cross);
    auto measure_main = [&](Available probe) {
        KnownSize k;
        cross_of(k) = measured_cross;
        AvailableSize a;
        main_of(a) = probe;
        cross_of(a) = cross_avail_;
        Size r = engine_.layout_node(child, k, a, false);
        return main_of(r);
    };
    auto content_main = [&] {
        return measure_main(main_avail_.kind == Available::Kind::MinContent
                                ? Available::min_content()
                                : Available::max_content());
    };
    it.content_basis = false;
    if (auto b = resolve(cs.basis, share_main_)) {
        it.basis = *b;
        // A share of a main size that is not there to share (the container takes its content's
        // size) is the item's content size: a growing item never shrinks below what it holds.
        if (!share_main_ && cs.grow > 0 && !it.main_size) {
            float content = content_main();
            if (content > it.basis) {
                it.basis = content;
                it.content_basis = true;
            }
        }
    } else if (it.main_size) {
        it.basis = *it.main_size;
    } else {
        it.basis = content_main();
        it.content_basis = true;
    }
    // A rigid item of a definite size keeps that size whatever it holds, so its min-content size
    // cannot change the layout: it is not probed.
    const bool rigid =
        it.main_size && cs.basis.is_auto() && cs.grow == 0 && cs.shrink == 0 && !it.max_main;
    if (!it.min_main && !rigid) {
        Overflow ov = row_ ? cs.overflow_x : cs.overflow_y;
        if (ov == Overflow::Visible) {
            float mc = measure_main(Available::min_content());
            it.min_main = it.main_size ? std::min(mc, *it.main_size) : mc;
            // The automatic minimum never passes the item's own maximum: a box limited to its
            // container's width gives way rather than spilling out of it.
            if (it.max_main)
                it.min_main = std::min(*it.min_main, *it.max_main);
        }
    }
    it.hypo = clampf(it.basis, it.min_main, it.max_main);
    return it;
}

void LayoutEngine::FlexPass::break_lines() {
    std::optional<float> limit = main_known_;
    if (!limit && main_avail_.kind == Available::Kind::Definite)
        limit = main_avail_.value;
    size_t start = 0;
    float used = 0;
    for (size_t k = 0; k < items_.size(); ++k) {
        float w = items_[k].hypo + items_[k].margin_main_start + items_[k].margin_main_end;
        if (st_.wrap && limit && k > start && used + main_gap_ + w > *limit + 0.01f) {
            lines_.emplace_back(start, k);
            start = k;
            used = 0;
        }
        used += (k == start ? 0 : main_gap_) + w;
    }
    lines_.emplace_back(start, items_.size());
}

// Without a main size to fill, items keep their hypothetical sizes (a min-content probe takes
// their minimum).
void LayoutEngine::FlexPass::size_to_content(Line line) {
    for (size_t k : line)
        items_[k].size_main =
            main_avail_.kind == Available::Kind::MinContent && !items_[k].main_size
                ? clampf(std::min(items_[k].hypo, items_[k].min_main.value_or(items_[k].hypo)),
                         items_[k].min_main, items_[k].max_main)
                : items_[k].hypo;
}

void LayoutEngine::FlexPass::resolve_flexible_lengths(Line line, float target) {
    float gaps = gaps_of(line);
    float sum_hypo = gaps;
    for (size_t k : line)
        sum_hypo += items_[k].hypo + items_[k].margin_main_start + items_[k].margin_main_end;
    bool growing = sum_hypo < target;
    for (size_t k : line) {
        auto& it = items_[k];
        const Style& cs = engine_.nodes_[it.node].style;
        float factor = growing ? cs.grow : cs.shrink;
        it.frozen =
            factor == 0 || (growing && it.basis > it.hypo) || (!growing && it.basis < it.hypo);
        it.size_main = it.hypo;
    }
    for (size_t round = 0; round <= line.size(); ++round)
        if (!distribute_free_space(line, target, gaps, growing))
            break;
}

// One round: shares the free space among the unfrozen items and freezes those that a limit
// clamped against the total violation; false once there is nothing left to share.
bool LayoutEngine::FlexPass::distribute_free_space(Line line, float target, float gaps,
                                                   bool growing) {
    float used = gaps, sum_factor = 0, sum_scaled = 0;
    bool any = false;
    for (size_t k : line) {
        auto& it = items_[k];
        used += it.margin_main_start + it.margin_main_end + (it.frozen ? it.size_main : it.basis);
        if (!it.frozen) {
            any = true;
            const Style& cs = engine_.nodes_[it.node].style;
            sum_factor += growing ? cs.grow : cs.shrink;
            sum_scaled += cs.shrink * it.basis;
        }
    }
    if (!any)
        return false;
    float free = target - used;
    if (growing && sum_factor < 1)
        free *= sum_factor;
    float violation = 0;
    for (size_t k : line) {
        auto& it = items_[k];
        if (it.frozen)
            continue;
        const Style& cs = engine_.nodes_[it.node].style;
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
    bool settled = std::abs(violation) < 0.001f;
    for (size_t k : line) {
        auto& it = items_[k];
        if (it.frozen)
            continue;
        float want = it.baseline;
        if (settled || (violation > 0 && it.size_main > want) ||
            (violation < 0 && it.size_main < want))
            it.frozen = true;
    }
    return !settled;
}

// Each item's cross size, each line's cross size, then stretched items fill their line.
void LayoutEngine::FlexPass::size_cross_axis() {
    for (auto& it : items_) {
        if (it.cross_size) {
            it.size_cross = clampf(*it.cross_size, it.min_cross, it.max_cross);
            continue;
        }
        KnownSize k;
        main_of(k) = it.size_main;
        AvailableSize a;
        main_of(a) = Available::definite(it.size_main);
        cross_of(a) = cross_avail_;
        if (cross_avail_.kind == Available::Kind::Definite)
            cross_of(a) = Available::definite(
                std::max(0.f, cross_avail_.value - it.margin_cross_start - it.margin_cross_end));
        Size r = engine_.layout_node(it.node, k, a, false, height_from_content(it));
        it.size_cross = clampf(cross_of(r), it.min_cross, it.max_cross);
    }
    line_cross_.assign(lines_.size(), 0);
    for (size_t l = 0; l < lines_.size(); ++l)
        for (size_t k : lines_[l])
            line_cross_[l] =
                std::max(line_cross_[l], items_[k].size_cross + items_[k].margin_cross_start +
                                             items_[k].margin_cross_end);
    if (lines_.size() == 1) {
        if (cross_known_)
            line_cross_[0] = *cross_known_;
    }
    for (size_t l = 0; l < lines_.size(); ++l)
        for (size_t k : lines_[l]) {
            auto& it = items_[k];
            if (it.align == Align::Stretch && !it.cross_size)
                it.size_cross = clampf(line_cross_[l] - it.margin_cross_start - it.margin_cross_end,
                                       it.min_cross, it.max_cross);
        }
}

Size LayoutEngine::FlexPass::container_size(float inner_main) const {
    float content_cross = 0;
    for (size_t l = 0; l < lines_.size(); ++l)
        content_cross += line_cross_[l] + (l ? cross_gap_ : 0);
    float inner_cross = cross_known_.value_or(content_cross);
    Size size = row_ ? Size{inner_main + pb_w_, inner_cross + pb_h_}
                     : Size{inner_cross + pb_w_, inner_main + pb_h_};
    if (known_.width)
        size.width = *known_.width;
    if (known_.height)
        size.height = *known_.height;
    return size;
}

void LayoutEngine::FlexPass::place(float inner_main, Size size) {
    Node& self = engine_.nodes_[node_];
    self.baseline.reset();
    float cross_pos = 0;
    Size extent{0, 0};
    for (size_t l = 0; l < lines_.size(); ++l) {
        place_line(l, cross_pos, inner_main, extent, self.baseline);
        cross_pos += line_cross_[l] + cross_gap_;
    }
    for (uint32_t a : absolutes_) {
        engine_.layout_absolute(node_, a, size);
        Rect r = engine_.nodes_[a].rect;
        extent.width = std::max(extent.width, r.right());
        extent.height = std::max(extent.height, r.bottom());
    }
    // The scrollable extent counts from the padding box and includes the end padding.
    self.extent = {std::max(size.width - st_.border.left - st_.border.right,
                            extent.width + pad_.right - st_.border.left),
                   std::max(size.height - st_.border.top - st_.border.bottom,
                            extent.height + pad_.bottom - st_.border.top)};
}

LayoutEngine::FlexPass::Spacing LayoutEngine::FlexPass::justify(Line line, float inner_main) const {
    float free = inner_main - used_main(line);
    Spacing s{0, main_gap_};
    switch (st_.justify) {
    case Justify::Start:
        break;
    case Justify::Center:
        s.start = free / 2;
        break;
    case Justify::End:
        s.start = free;
        break;
    case Justify::SpaceBetween:
        if (line.size() > 1 && free > 0)
            s.between += free / float(line.size() - 1);
        break;
    }
    return s;
}

// Lays out the line's children at their final sizes; answers the line's largest baseline of
// baseline-aligned items in a row.
float LayoutEngine::FlexPass::layout_line_items(Line line) {
    float max_baseline = 0;
    for (size_t k : line) {
        auto& it = items_[k];
        KnownSize kk;
        main_of(kk) = it.size_main;
        cross_of(kk) = it.size_cross;
        AvailableSize aa{Available::definite(row_ ? it.size_main : it.size_cross),
                         Available::definite(row_ ? it.size_cross : it.size_main)};
        engine_.layout_node(it.node, kk, aa, true, height_from_content(it));
        auto b = engine_.nodes_[it.node].baseline;
        float h = row_ ? it.size_cross : it.size_main;
        it.baseline = b.value_or(h) + it.margin_cross_start;
        if (it.align == Align::Baseline && row_)
            max_baseline = std::max(max_baseline, it.baseline);
    }
    return max_baseline;
}

// The item's offset from its line's cross start, by its alignment.
float LayoutEngine::FlexPass::cross_offset(const Item& it, float line_cross,
                                           float max_baseline) const {
    float free_cross = line_cross - it.size_cross - it.margin_cross_start - it.margin_cross_end;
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
        if (row_)
            c += max_baseline - it.baseline;
        break;
    }
    return c;
}

// Lays out the children of line `l`, then aligns them; grows `extent` to hold them and sets
// `baseline` from the first child that has one.
void LayoutEngine::FlexPass::place_line(size_t l, float cross_pos, float inner_main, Size& extent,
                                        std::optional<float>& baseline) {
    Line line = lines_[l];
    auto [pos, between] = justify(line, inner_main);
    float max_baseline = layout_line_items(line);
    for (size_t n = 0; n < line.size(); ++n) {
        auto& it = items_[line[n]];
        pos += it.margin_main_start;
        float c = cross_offset(it, line_cross_[l], max_baseline);
        Rect r = row_ ? Rect{{origin_main_ + pos, origin_cross_ + cross_pos + c},
                             {it.size_main, it.size_cross}}
                      : Rect{{origin_cross_ + cross_pos + c, origin_main_ + pos},
                             {it.size_cross, it.size_main}};
        engine_.nodes_[it.node].rect = r;
        extent.width =
            std::max(extent.width, r.right() + (row_ ? it.margin_main_end : it.margin_cross_end));
        extent.height =
            std::max(extent.height, r.bottom() + (row_ ? it.margin_cross_end : it.margin_main_end));
        if (!baseline) {
            if (auto b = engine_.nodes_[it.node].baseline)
                baseline = r.top() + *b;
        }
        pos += it.size_main + it.margin_main_end + (n + 1 < line.size() ? between : 0);
    }
}

Size LayoutEngine::layout_flex(uint32_t i, KnownSize known, AvailableSize avail, bool perform,
                               bool height_from_content) {
    return FlexPass(*this, i, known, avail, height_from_content).run(perform);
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
                {Available::definite(s.width), Available::definite(s.height)}, true, !h);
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
