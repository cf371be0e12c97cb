#include "base/hash.h"
#include "gui/element.h"
#include "gui/window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace gui {

namespace {
// Where a list places its rows: inside its padding (percentages of its own width).
Rect content_box(const Style& s, Rect b, float rem_px) {
    auto side = [&](const Length& l) {
        return std::max(0.f, l.resolve(rem_px, b.size.width).value_or(0));
    };
    float top = side(s.padding.top), right = side(s.padding.right);
    float bottom = side(s.padding.bottom), left = side(s.padding.left);
    return {
        {b.left() + left, b.top() + top},
        {std::max(0.f, b.size.width - left - right), std::max(0.f, b.size.height - top - bottom)}};
}
} // namespace

// ---- fixed-row list ----

FixedRowList::FixedRowList(ElementId id, size_t count, Render render)
    : id_(std::move(id)), count_(count), render_(std::move(render)) {
    style_.grow = 1;
    style_.min_height = px(0);
    style_.overflow_y = Overflow::Scroll;
}
FixedRowList::operator ElementPtr() && {
    return std::make_unique<FixedRowList>(std::move(*this));
}
FixedRowList fixed_row_list(ElementId id, size_t count, FixedRowList::Render render) {
    return FixedRowList(std::move(id), count, std::move(render));
}

LayoutNode FixedRowList::request_layout(Window& w, App&) {
    // Without a height of its own the list is as tall as its rows (a short list in a column).
    return w.with_element_id(id_, [&] {
        Style s = style_;
        return w.request_leaf_layout(
            s,
            [](KnownSize k, AvailableSize) {
                return Size{k.width.value_or(0), k.height.value_or(0)};
            },
            {}, true);
    });
}

void FixedRowList::prepaint(Rect outer, Window& w, App& app) {
    w.with_element_id(id_, [&] {
        w.record_bounds(w.global_id(), outer);
        const Rect b = content_box(style_, outer, w.rem_px());
        state_ = control_ ? control_->state : [&] {
            auto& st = w.kept_state<std::shared_ptr<ScrollControl::State>>(w.global_id());
            if (!st)
                st = std::make_shared<ScrollControl::State>();
            return st;
        }();
        auto& st = *state_;
        rows_.clear();
        row_bounds_.clear();
        hitbox_ = w.add_hitbox(outer, w.next_element_key());
        st.viewport = b;
        if (count_ == 0) {
            st.offset = {};
            st.max = {};
            return;
        }
        // Row height: item 0's, laid out alone at the list's width.
        auto first = render_(Range{0, 1}, w, app);
        if (first.empty())
            return;
        LayoutNode n = first[0]->request_layout(w, app);
        w.compute_layout(n, {b.size.width, INFINITY}, true, false);
        row_height_ = std::max(1.f, w.layout_bounds(n).size.height);
        float total = row_height_ * float(count_);
        st.max = {0, std::max(0.f, total - b.size.height)};
        if (st.request) {
            auto r = *st.request;
            st.request.reset();
            size_t ix = std::min(r.ix, count_ - 1);
            float top = float(ix) * row_height_, bottom = top + row_height_;
            bool visible = top >= st.offset.y && bottom <= st.offset.y + b.size.height;
            if (r.strict || !visible) {
                switch (r.align) {
                case ScrollAlign::Top:
                    st.offset.y = top;
                    break;
                case ScrollAlign::Bottom:
                    st.offset.y = bottom - b.size.height;
                    break;
                case ScrollAlign::Center:
                    st.offset.y = top - (b.size.height - row_height_) / 2;
                    break;
                }
            }
        }
        st.offset.y = std::clamp(st.offset.y, 0.f, st.max.y);
        st.offset.x = 0;
        size_t start = size_t(st.offset.y / row_height_);
        size_t end =
            std::min(count_, size_t(std::ceil((st.offset.y + b.size.height) / row_height_)));
        if (end <= start)
            end = std::min(count_, start + 1);
        visible_ = {start, end};
        rows_ = render_(visible_, w, app);
        w.with_scroll_clip(b, [&] {
            w.with_hitbox_parent(hitbox_, [&] {
                for (size_t k = 0; k < rows_.size(); ++k) {
                    LayoutNode rn = rows_[k]->request_layout(w, app);
                    w.compute_layout(rn, {b.size.width, row_height_});
                    Rect rb{{b.left(), b.top() + float(start + k) * row_height_ - st.offset.y},
                            {b.size.width, row_height_}};
                    row_bounds_.push_back(rb);
                    w.prepaint_element(*rows_[k], rb, app);
                }
            });
        });
    });
}

void FixedRowList::paint(Rect outer, Window& w, App& app) {
    w.with_element_id(id_, [&] {
        // Listened to before the rows so that a row scrolling sideways (code, a wide diagram)
        // hears the wheel first: listeners bubble from the last one added.
        auto st = state_;
        Hitbox hb = hitbox_;
        w.add_mouse_listener<ScrollWheel>(
            [st, hb](const ScrollWheel& e, Phase p, Window& win, App& a) {
                if (p != Phase::Bubble || !hb.is_hovered(win) || !st)
                    return;
                float before = st->offset.y;
                st->offset.y = std::clamp(st->offset.y - scroll_pixels(e.delta).y, 0.f, st->max.y);
                if (st->offset.y != before) {
                    win.refresh();
                    a.stop_propagation();
                }
            });
        w.with_scroll_clip(content_box(style_, outer, w.rem_px()), [&] {
            for (size_t k = 0; k < rows_.size(); ++k)
                rows_[k]->paint(row_bounds_[k], w, app);
        });
    });
}

// ---- variable list ----

struct VariableListState::Data {
    size_t count = 0;
    ListAlign align = ListAlign::Top;
    float overdraw = 0;
    std::vector<std::optional<float>> heights;
    std::optional<ListPosition> top;
    float pending_scroll = 0;
    std::optional<size_t> reveal;
    float width = -1;
    std::map<size_t, Rect> bounds;
    // Layouts of keyed items from the last frame, by item, and those of this frame.
    struct Kept {
        uint64_t key = 0;
        uint64_t setting = 0; // the width and inherited text style it was laid out in
        LayoutEngine::Saved layout;
        // What it left when drawn, replayed while nothing it was built from changed.
        std::shared_ptr<PaintRecord> record;
    };
    std::unordered_map<size_t, Kept> kept, kept_next;
};

VariableListState::VariableListState(size_t count, ListAlign align, float overdraw)
    : data(std::make_shared<Data>()) {
    data->count = count;
    data->align = align;
    data->overdraw = overdraw;
    data->heights.assign(count, std::nullopt);
}

void VariableListState::reset(size_t count) {
    data->count = count;
    data->heights.assign(count, std::nullopt);
    data->top.reset();
    data->pending_scroll = 0;
    data->bounds.clear();
    data->kept.clear();
}

void VariableListState::splice(Range old, size_t new_count) {
    auto& d = *data;
    old.end = std::min(old.end, d.count);
    old.start = std::min(old.start, old.end);
    d.heights.erase(d.heights.begin() + long(old.start), d.heights.begin() + long(old.end));
    d.heights.insert(d.heights.begin() + long(old.start), new_count, std::nullopt);
    d.count = d.count - old.size() + new_count;
    if (d.top) {
        if (d.top->item >= old.end)
            d.top->item =
                d.top->item - old.size() + new_count; // past the range: shift by the change
        else if (d.top->item >= old.start)
            d.top = ListPosition{old.start, 0}; // inside it: the range start
    }
    d.bounds.clear();
    d.kept.clear();
}

size_t VariableListState::count() const {
    return data->count;
}
std::optional<ListPosition> VariableListState::stored_top() const {
    return data->top;
}
ListPosition VariableListState::top() const {
    if (data->top)
        return *data->top;
    return data->align == ListAlign::Top ? ListPosition{0, 0} : ListPosition{data->count, 0};
}
void VariableListState::scroll_to(ListPosition p) {
    data->top = p;
    data->pending_scroll = 0;
}
void VariableListState::scroll_by(float dy) {
    data->pending_scroll += dy;
}
void VariableListState::reveal_item(size_t ix) {
    data->reveal = ix;
}
std::optional<Rect> VariableListState::item_bounds(size_t ix) const {
    auto it = data->bounds.find(ix);
    if (it == data->bounds.end())
        return std::nullopt;
    return it->second;
}

VariableList::VariableList(VariableListState state, Render render)
    : state_(std::move(state)), render_(std::move(render)) {
    style_.grow = 1;
    style_.min_height = px(0);
    style_.overflow_y = Overflow::Scroll;
}
VariableList::operator ElementPtr() && {
    return std::make_unique<VariableList>(std::move(*this));
}
VariableList variable_list(VariableListState state, VariableList::Render render) {
    return VariableList(std::move(state), std::move(render));
}

LayoutNode VariableList::request_layout(Window& w, App&) {
    return w.request_leaf_layout(
        style_,
        [](KnownSize k, AvailableSize) {
            return Size{k.width.value_or(0), k.height.value_or(0)};
        },
        {}, true);
}

namespace {
using ListData = VariableListState::Data;

// The width and inherited text style an item is laid out in.
uint64_t layout_setting(float width, float rem, const ResolvedText& t) {
    uint64_t h = kiv::FNV1A_OFFSET;
    auto add = [&](uint64_t v) { h = kiv::fnv1a_mix(h, v); };
    auto add_float = [&](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        add(bits);
    };
    add_float(width);
    add_float(rem);
    add(std::hash<std::string>()(t.font.family));
    add(t.font.weight);
    add(t.font.italic);
    for (const auto& f : t.font.fallbacks)
        add(std::hash<std::string>()(f));
    for (const auto& f : t.font.features)
        add(std::hash<std::string>()(f.tag) ^ uint64_t(uint32_t(f.value)));
    add_float(t.size);
    add_float(t.line_height);
    add(t.nowrap);
    add(t.ellipsis);
    add(t.line_clamp ? uint64_t(uint32_t(*t.line_clamp)) + 1 : 0);
    add(uint64_t(t.align));
    return h;
}

// The kept entry of item `ix` when what it left last frame may stand for it at (x, y) this
// frame: the same key and setting, and the window finds nothing it read changed. Taken out of
// `d.kept` then.
std::optional<ListData::Kept> take_replayable(ListData& d, const VariableList::ItemKey& keys,
                                              size_t ix, Rect at, uint64_t setting,
                                              const Window& w) {
    if (!keys)
        return std::nullopt;
    auto it = d.kept.find(ix);
    if (it == d.kept.end() || !it->second.record || it->second.setting != setting)
        return std::nullopt;
    std::optional<uint64_t> key = keys(ix);
    if (!key || *key != it->second.key || !w.can_replay(*it->second.record, at))
        return std::nullopt;
    ListData::Kept kept = std::move(it->second);
    d.kept.erase(it);
    return kept;
}

// The position that shows the end of the list at the bottom of a viewport `height` tall.
template <class Measure>
ListPosition end_position(const ListData& d, float height, Measure& measure) {
    float acc = 0;
    size_t ix = d.count;
    while (ix > 0 && acc < height) {
        --ix;
        acc += measure(ix);
    }
    return ListPosition{ix, std::max(0.f, acc - height)};
}

// Scrolls `top` to show item `r`: to its top when it starts above, else its bottom at the
// viewport's bottom when it ends below. An item taller than the viewport shows its top: its
// start is where reading it begins.
template <class Measure>
void reveal_item(ListPosition& top, size_t r, float height, Measure& measure) {
    if (r < top.item || (r == top.item && top.offset > 0)) {
        top = {r, 0};
        return;
    }
    float y = -top.offset;
    for (size_t ix = top.item; ix <= r; ++ix) {
        float h = measure(ix);
        if (ix == r && y + h > height)
            top.offset += std::min(y + h - height, y);
        y += h;
    }
}

// Moves `top` to the item its offset falls in: back while the offset is negative, forward while
// it passes the item's height.
template <class Measure> void settle(ListPosition& top, size_t count, Measure& measure) {
    while (top.offset < 0 && top.item > 0) {
        --top.item;
        top.offset += measure(top.item);
    }
    if (top.offset < 0)
        top.offset = 0;
    while (top.item < count && top.offset >= measure(top.item) && top.item + 1 < count) {
        top.offset -= measure(top.item);
        ++top.item;
    }
}

// Do not scroll past the end: the last item's bottom stays at the viewport's bottom.
template <class Measure>
void keep_end_in_view(ListPosition& top, size_t count, float height, Measure& measure) {
    float below = -top.offset;
    for (size_t ix = top.item; ix < count && below < height; ++ix)
        below += measure(ix);
    if (below < height) {
        float deficit = height - below;
        while (deficit > 0 && (top.offset > 0 || top.item > 0)) {
            if (top.offset >= deficit) {
                top.offset -= deficit;
                deficit = 0;
            } else {
                deficit -= top.offset;
                if (top.item == 0) {
                    top.offset = 0;
                    break;
                }
                --top.item;
                top.offset = measure(top.item);
            }
        }
    }
}

// The list's top for this frame: the stored or aligned one, moved by a reveal and the pending
// scroll, kept within the items.
template <class Measure>
ListPosition scroll_top(VariableListState& state, float height, Measure& measure) {
    ListData& d = *state.data;
    // Only explicit scrolling stores a position; otherwise the list keeps to its alignment.
    bool scrolled = d.pending_scroll != 0 || d.reveal.has_value();
    ListPosition top = state.top();
    if (top.item >= d.count)
        top = end_position(d, height, measure);
    if (d.reveal) {
        size_t r = std::min(*d.reveal, d.count - 1);
        d.reveal.reset();
        reveal_item(top, r, height, measure);
        d.pending_scroll = 0;
    }
    top.offset += d.pending_scroll;
    d.pending_scroll = 0;
    settle(top, d.count, measure);
    keep_end_in_view(top, d.count, height, measure);
    if (d.top || scrolled) {
        d.top = top;
        // Scrolled back to the end, a bottom-aligned list follows its end again.
        ListPosition end = end_position(d, height, measure);
        if (d.align == ListAlign::Bottom && top.item == end.item &&
            std::abs(top.offset - end.offset) < 0.5f)
            d.top.reset();
    }
    return top;
}
} // namespace

void VariableList::prepaint(Rect outer, Window& w, App& app) {
    auto& d = *state_.data;
    items_.clear();
    item_rects_.clear();
    item_records_.clear();
    d.bounds.clear();
    hitbox_ = w.add_hitbox(outer, w.next_element_key());
    const Rect b = content_box(style_, outer, w.rem_px());
    if (d.width != b.size.width) {
        d.width = b.size.width;
        std::fill(d.heights.begin(), d.heights.end(), std::nullopt);
    }
    if (d.count == 0)
        return;
    // Items measured this frame, kept laid out so the loop below reuses them as they are.
    struct Built {
        ElementPtr element;
        std::shared_ptr<PaintRecord> record;
    };
    std::map<size_t, Built> built;
    const uint64_t setting = layout_setting(b.size.width, w.rem_px(), w.text_style());
    d.kept_next.clear();
    // GCC 12 at -O2 reports the payload of `key` as maybe read uninitialised once this lambda is
    // inlined: a false positive of std::optional over a scalar, since `*key` is read only under
    // `if (key)`.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    auto lay_out = [&](size_t ix) {
        std::optional<uint64_t> key = keys_ ? keys_(ix) : std::nullopt;
        // A keyed item records what it reads and leaves, to be replayed next frame.
        std::shared_ptr<PaintRecord> record =
            key && replay_ && w.replay_enabled() ? w.new_paint_record() : nullptr;
        if (record)
            w.begin_recording(*record, RecordPhase::Build, {});
        ElementPtr e = render_(ix, w, app);
        const size_t begin = w.layout_mark();
        LayoutNode n = e->request_layout(w, app);
        const size_t end = w.layout_mark();
        if (record)
            w.end_recording();
        ListData::Kept* kept = nullptr;
        if (key)
            if (auto it = d.kept.find(ix);
                it != d.kept.end() && it->second.key == *key && it->second.setting == setting)
                kept = &it->second;
        if (!kept || !w.restore_layout(begin, end, kept->layout)) {
            w.compute_layout(n, {b.size.width, INFINITY}, true, false);
            kept = nullptr;
        }
        if (key)
            d.kept_next[ix] = {*key, setting,
                               kept ? std::move(kept->layout) : w.save_layout(begin, end), record};
        return std::tuple{std::move(e), n, std::move(record)};
    };
#pragma GCC diagnostic pop
    auto measure = [&](size_t ix) -> float {
        if (d.heights[ix])
            return *d.heights[ix];
        auto [e, n, record] = lay_out(ix);
        float h = w.layout_bounds(n).size.height;
        d.heights[ix] = h;
        built[ix] = {std::move(e), std::move(record)};
        return h;
    };
    ListPosition top = scroll_top(state_, b.size.height, measure);
    // Lay out the items within the viewport plus overdraw.
    float y = b.top() - top.offset;
    w.with_scroll_clip(b, [&] {
        w.with_hitbox_parent(hitbox_, [&] {
            for (size_t ix = top.item; ix < d.count && y < b.bottom() + d.overdraw; ++ix) {
                float h = measure(ix);
                // Each item is laid out once a frame: an item measured above keeps its layout.
                ElementPtr e;
                std::shared_ptr<PaintRecord> record;
                if (auto it = built.find(ix); it != built.end()) {
                    e = std::move(it->second.element);
                    record = std::move(it->second.record);
                } else if (auto kept = take_replayable(
                               d, keys_, ix, Rect{{b.left(), y}, {b.size.width, h}}, setting, w)) {
                    // Unchanged and in the same place: leave what it left last frame.
                    Rect r{{b.left(), y}, {b.size.width, h}};
                    w.replay_prepaint(*kept->record);
                    items_.emplace_back(ix, nullptr);
                    item_records_.push_back(kept->record);
                    d.kept_next[ix] = std::move(*kept);
                    d.bounds[ix] = r;
                    item_rects_.push_back(r);
                    y += h;
                    continue;
                } else {
                    auto [fresh, n, rec] = lay_out(ix);
                    e = std::move(fresh);
                    record = std::move(rec);
                    // An item that grew or shrank since it was measured takes its new height.
                    h = w.layout_bounds(n).size.height;
                    d.heights[ix] = h;
                }
                Rect r{{b.left(), y}, {b.size.width, h}};
                if (record)
                    w.begin_recording(*record, RecordPhase::Prepaint, r);
                w.prepaint_element(*e, r, app);
                if (record)
                    w.end_recording();
                d.bounds[ix] = r;
                items_.emplace_back(ix, std::move(e));
                item_records_.push_back(std::move(record));
                item_rects_.push_back(r);
                y += h;
            }
        });
    });
    // Only the layouts (and records) of this frame's items are kept for the next.
    std::swap(d.kept, d.kept_next);
    d.kept_next.clear();
}

void VariableList::paint(Rect outer, Window& w, App& app) {
    const Rect b = content_box(style_, outer, w.rem_px());
    // Before the items, so that an item scrolling sideways hears the wheel first; a wheel that
    // moves nothing up or down is left to whoever else listens.
    auto data = state_.data;
    Hitbox hb = hitbox_;
    w.add_mouse_listener<ScrollWheel>(
        [data, hb](const ScrollWheel& e, Phase p, Window& win, App& a) {
            if (p != Phase::Bubble || !hb.is_hovered(win))
                return;
            const float dy = scroll_pixels(e.delta).y;
            if (dy == 0)
                return;
            data->pending_scroll -= dy;
            win.refresh();
            a.stop_propagation();
        });
    w.with_scroll_clip(b, [&] {
        for (size_t k = 0; k < items_.size(); ++k) {
            if (!item_rects_[k].intersects(b))
                continue;
            PaintRecord* record = item_records_[k].get();
            if (!items_[k].second) {
                w.replay_paint(*record);
                continue;
            }
            if (record)
                w.begin_recording(*record, RecordPhase::Paint, item_rects_[k]);
            items_[k].second->paint(item_rects_[k], w, app);
            if (record)
                w.end_recording();
        }
    });
}

} // namespace gui
