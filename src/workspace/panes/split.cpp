/*
 * Keeps the tree of panes in shape as panes are split, removed and resized, and turns it into
 * elements. Changes recurse from a node down to the leaf or axis concerned and rewrite nodes in
 * place. Flexes are relative weights matched to members by index, so both lists must change
 * together. The layout callback set up in render records the members' rectangles in the shared
 * bounds, and resize reads them to turn a pointer position into new flexes; until a frame has been
 * laid out, resize changes nothing.
 */
#include "workspace/panes/split.h"

#include "workspace/panes/settings_link.h"

namespace kiv::workspace::split {

using namespace gui;

std::atomic<std::uint64_t> NEXT_AXIS_ID{1};

Axis axis_for(SplitDirection d) {
    // Left and Right are 0 and 1, Up and Down 2 and 3, so the values below 2 are the horizontal
    // ones.
    return std::uint8_t(d) < 2 ? Axis::Horizontal : Axis::Vertical;
}

// The flexes take their count from members, not from the moved-from m; this relies on members
// being declared first in the struct.
PaneAxis::PaneAxis(Axis a, std::vector<Member> m)
    : members(std::move(m)), flexes(std::make_shared<std::vector<float>>(members.size(), 1.0f)),
      bounds(std::make_shared<std::vector<Rect>>()), id(NEXT_AXIS_ID.fetch_add(1)), axis(a) {}

Member::Member(Entity<Pane> pane) : node_(std::move(pane)) {}
Member::Member(PaneAxis axis) : node_(std::make_unique<PaneAxis>(std::move(axis))) {}
// Defaulted here rather than in the header because the variant owns a PaneAxis through unique_ptr,
// and PaneAxis is still incomplete where Member is declared.
Member::Member(Member&&) noexcept = default;
Member& Member::operator=(Member&&) noexcept = default;
Member::~Member() = default;

PaneAxis* Member::axis() {
    auto* p = std::get_if<std::unique_ptr<PaneAxis>>(&node_);
    return p ? p->get() : nullptr;
}
const PaneAxis* Member::axis() const {
    auto* p = std::get_if<std::unique_ptr<PaneAxis>>(&node_);
    return p ? p->get() : nullptr;
}

Member Member::axis_of(Axis axis, const std::vector<Entity<Pane>>& panes) {
    if (panes.size() == 1)
        return Member(panes[0]);
    std::vector<Member> members;
    for (auto& p : panes)
        members.emplace_back(p);
    return Member(PaneAxis(axis, std::move(members)));
}

void Member::panes(std::vector<Entity<Pane>>& out) const {
    if (auto* p = pane())
        out.push_back(*p);
    else
        for (auto& m : axis()->members)
            m.panes(out);
}

std::vector<Entity<Pane>> Member::panes() const {
    std::vector<Entity<Pane>> out;
    panes(out);
    return out;
}

bool Member::contains(const Entity<Pane>& p) const {
    if (auto* leaf = pane())
        return leaf->id() == p.id();
    for (auto& m : axis()->members)
        if (m.contains(p))
            return true;
    return false;
}

// Works in one of two ways: a leaf turns itself into a two-member axis, while an axis whose direct
// child is the target and which already runs the right way takes the new pane as another member.
// The second way keeps repeated splits in one direction flat instead of nesting them.
bool Member::split(const Entity<Pane>& target, Entity<Pane> new_pane, SplitDirection d) {
    bool after = std::uint8_t(d) & 1;
    if (auto* leaf = pane()) {
        if (leaf->id() != target.id())
            return false;
        std::vector<Member> two;
        if (after) {
            // The leaf's handle is copied, since it still lives in node_ until the assignment
            // below replaces it.
            two.emplace_back(*leaf);
            two.emplace_back(std::move(new_pane));
        } else {
            two.emplace_back(std::move(new_pane));
            two.emplace_back(*leaf);
        }
        node_ = std::make_unique<PaneAxis>(axis_for(d), std::move(two));
        return true;
    }
    PaneAxis& ax = *axis();
    for (std::size_t i = 0; i < ax.members.size(); ++i) {
        Member& m = ax.members[i];
        if (!m.contains(target))
            continue;
        if (m.is_pane() && ax.axis == axis_for(d)) {
            std::size_t c = i + (after ? 1 : 0);
            auto& f = *ax.flexes;
            // The target gives half its weight to the newcomer, so the other members keep their
            // size: splitting the first of {1, 1} gives {0.5, 0.5, 1}.
            f[i] /= 2;
            f.insert(f.begin() + std::ptrdiff_t(c), f[i]);
            ax.members.insert(ax.members.begin() + std::ptrdiff_t(c), Member(std::move(new_pane)));
            return true;
        }
        // The target is deeper, or is a leaf under an axis running the other way; in that case the
        // leaf becomes a nested axis and keeps its weight here.
        return m.split(target, std::move(new_pane), d);
    }
    return false;
}

// Looks among the direct members first and descends only when none of them is the pane.
bool Member::remove(const Entity<Pane>& p) {
    if (is_pane())
        return false;
    PaneAxis& ax = *axis();
    for (std::size_t k = 0; k < ax.members.size(); ++k) {
        const Entity<Pane>* leaf = ax.members[k].pane();
        if (!leaf || leaf->id() != p.id())
            continue;
        bool had_two = ax.members.size() == 2;
        ax.members.erase(ax.members.begin() + std::ptrdiff_t(k));
        auto& f = *ax.flexes;
        f.erase(f.begin() + std::ptrdiff_t(k));
        // The remaining weights are scaled to add up to the member count again: {0.5, 0.5, 1}
        // without its last becomes {1, 1}.
        float sum = 0;
        for (float v : f)
            sum += v;
        if (sum > 0)
            for (float& v : f)
                v = v / sum * float(f.size());
        if (had_two) {
            // The survivor is moved to a local first because it lives inside the axis that the
            // assignment destroys. After that, ax and f refer to freed memory, so nothing may use
            // them before the return. The survivor takes over this node's weight in the parent.
            Member rest = std::move(ax.members[0]);
            *this = std::move(rest);
        }
        return true;
    }
    for (auto& m : ax.members) {
        if (m.remove(p)) {
            if (ax.members.size() == 1) {
                Member rest = std::move(ax.members[0]);
                *this = std::move(rest);
            }
            return true;
        }
    }
    return false;
}

bool Member::resize(std::uint64_t axis_id, std::size_t g, Point pointer) {
    if (is_pane())
        return false;
    PaneAxis& ax = *axis();
    if (ax.id != axis_id) {
        for (auto& m : ax.members)
            if (m.resize(axis_id, g, pointer))
                return true;
        return false;
    }
    std::vector<Rect> b = *ax.bounds;
    // The recorded bounds can lag behind the members, for instance before the first layout after a
    // split; the drag is then ignored, but true still ends the search.
    if (b.size() != ax.members.size() || g + 1 >= b.size())
        return true;
    bool h = ax.axis == Axis::Horizontal;
    float start = h ? b[0].origin.x : b[0].origin.y;
    float total = 0;
    for (auto& r : b)
        total += h ? r.size.width : r.size.height;
    if (total <= 0)
        return true;
    auto& f = *ax.flexes;
    float w = 0;
    for (float v : f)
        w += v;
    float n = float(f.size());
    float before = 0;
    // Pixels taken up by the members before the divider, derived from the weights rather than from
    // the recorded rectangles.
    for (std::size_t k = 0; k < g; ++k)
        before += f[k] / w * total;
    float a = f[g] / w * total, bb = f[g + 1] / w * total, pair = a + bb;
    // Each side of the divider keeps at least 120 pixels. When the pair is narrower than 240, both
    // get 120, the weights grow in sum, and render evens that out by dividing by the total.
    float upper = std::max(pair - 120.0f, 120.0f);
    float p = h ? pointer.x : pointer.y;
    float requested = std::max(p - start - before, 120.0f);
    float next = std::min(upper, requested);
    // Converts pixels back to weights at the axis's current scale. With weights {1, 1}, 800 pixels
    // in total and the pointer 500 from the start, the first becomes 500 / 800 * 2 = 1.25 and the
    // second 0.75.
    f[g] = next / total * n * (w / n);
    f[g + 1] = (w / n) * (std::max(pair - next, 120.0f) / total * n);
    return true;
}

ElementPtr Member::render(const theme::Theme& t, const ResizeFn& on_resize,
                          std::optional<EntityId> marked) const {
    if (auto* leaf = pane()) {
        const bool active = marked && *marked == leaf->id();
        return div()
            .size_full()
            .min_width(px(0))
            .min_height(px(0))
            .border(1)
            .border_color(color(active ? t.border_focused : t.border_variant))
            .child(view(*leaf));
    }
    const PaneAxis& ax = *axis();
    bool h = ax.axis == Axis::Horizontal;
    float total = 0;
    for (float v : *ax.flexes)
        total += v;
    // The floor keeps the divisions below from dividing by zero.
    total = std::max(total, 0.0001f);
    Div box;
    box.size_full().min_width(px(0)).min_height(px(0)).relative().direction(
        h ? FlexDirection::Row : FlexDirection::Column);
    for (std::size_t i = 0; i < ax.members.size(); ++i) {
        float frac = (*ax.flexes)[i] / total;
        Div wrap;
        wrap.min_width(px(0)).min_height(px(0)).overflow_hidden().flex_none();
        if (h)
            wrap.width(fraction(frac)).h_full();
        else
            wrap.height(fraction(frac)).w_full();
        box.child(std::move(wrap).child(ax.members[i].render(t, on_resize, marked)));
    }
    float cum = 0;
    for (std::size_t i = 0; i + 1 < ax.members.size(); ++i) {
        cum += (*ax.flexes)[i] / total;
        Div line;
        line.size_full().bg(color(t.border));
        Div pad;
        // The strip that takes the mouse is 7 pixels wide; 3 pixels of padding on both sides leave
        // a visible line of 1.
        pad.size_full();
        if (h)
            pad.padding_x(px(3));
        else
            pad.padding_y(px(3));
        Div d;
        // Ids stay distinct between axes as long as an axis has no more than 64 dividers.
        d.id(ElementId("divider", ax.id * 64 + i))
            .absolute()
            .cursor(h ? CursorStyle::ResizeColumn : CursorStyle::ResizeRow)
            .hover([c = color(t.border_focused)](Style& s) { s.background = c.faded(0.4f); })
            .on_mouse_down(MouseButton::Left,
                           [](const MouseDown&, Window&, App& a) { a.stop_propagation(); })
            .on_drag<DividerDrag>(DividerDrag{ax.id, i},
                                  [](const DividerDrag&, Point, Window&,
                                     App&) -> std::optional<AnyView> { return std::nullopt; });
        if (h)
            d.left(fraction(cum)).margin_left(px(-3.5f)).width(px(7)).top(px(0)).bottom(px(0));
        else
            d.top(fraction(cum)).margin_top(px(-3.5f)).height(px(7)).left(px(0)).right(px(0));
        box.child(std::move(d).child(std::move(pad).child(std::move(line))));
    }
    std::uint64_t id = ax.id;
    std::size_t count = ax.members.size();
    box.while_dragging<DividerDrag>(
        [id, on_resize](const DividerDrag& drag, Point p, Rect, Window&, App& app) {
            // Every axis in the tree installs this listener, so the id check leaves the drag to
            // the axis that owns the divider.
            if (drag.axis_id == id && on_resize)
                on_resize(drag, p, app);
        });
    // Members were added before the dividers, so the first count rectangles are theirs and the
    // rest are dropped. Capturing the shared pointer lets the callback write to the same vector
    // that resize reads.
    box.on_children_placed([b = ax.bounds, count](std::span<const Rect> rects, Window&, App&) {
        b->assign(rects.begin(), rects.begin() + std::ptrdiff_t(std::min(count, rects.size())));
    });
    return box;
}

} // namespace kiv::workspace::split
