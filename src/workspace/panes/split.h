// The pane layout tree of a window: panes at the leaves, axes that lay their members out
// side by side or stacked, with a draggable divider between neighbours.
#pragma once

#include "workspace/panes/pane.h"

#include "config/theme.h"

#include <memory>
#include <variant>

namespace kiv::workspace::split {

// Side by side (dividers move left and right) or stacked (dividers move up and down).
enum class Axis { Horizontal, Vertical };

// The process-wide axis id counter; the first axis gets 1.
extern std::atomic<std::uint64_t> NEXT_AXIS_ID;

// The payload of a divider drag: divider `index` lies between members index and index + 1.
struct DividerDrag {
    std::uint64_t axis_id = 0;
    std::size_t index = 0;
};

// Called with a divider drag and the pointer position in window pixels.
using ResizeFn = std::function<void(const DividerDrag&, gui::Point, gui::App&)>;

struct PaneAxis;

// Member is one node of the tree: a pane leaf or an axis.
class Member {
public:
    // A pane leaf.
    explicit Member(gui::Entity<Pane> pane);
    // An axis node.
    explicit Member(PaneAxis axis);
    Member(Member&&) noexcept;
    Member& operator=(Member&&) noexcept;
    ~Member();

    // A leaf for one pane, else an axis of leaves in order.
    static Member axis_of(Axis axis, const std::vector<gui::Entity<Pane>>& panes);

    bool is_pane() const { return std::holds_alternative<gui::Entity<Pane>>(node_); }
    const gui::Entity<Pane>* pane() const { return std::get_if<gui::Entity<Pane>>(&node_); }
    PaneAxis* axis();
    const PaneAxis* axis() const;

    // Appends every pane of the subtree in tree order (depth first, members in order).
    void panes(std::vector<gui::Entity<Pane>>& out) const;
    std::vector<gui::Entity<Pane>> panes() const;
    // Whether the subtree holds `pane`.
    bool contains(const gui::Entity<Pane>& pane) const;
    // Places `new_pane` beside `target`; false (tree unchanged) when the target is absent.
    bool split(const gui::Entity<Pane>& target, gui::Entity<Pane> new_pane, SplitDirection d);
    // Removes the leaf of `pane` below this node; a leaf never removes itself.
    bool remove(const gui::Entity<Pane>& pane);
    // Moves divider `index` of axis `axis_id` to the pointer; true when the axis exists.
    bool resize(std::uint64_t axis_id, std::size_t index, gui::Point pointer);
    // The element of the subtree; the pane `marked` (the active one, when there are several)
    // gets the focused border colour.
    gui::ElementPtr render(const theme::Theme& theme, const ResizeFn& on_resize,
                           std::optional<gui::EntityId> marked = std::nullopt) const;

private:
    std::variant<gui::Entity<Pane>, std::unique_ptr<PaneAxis>> node_;
};

// PaneAxis is an inner node: members with their relative sizes and last laid-out bounds.
struct PaneAxis {
    std::vector<Member> members;
    std::shared_ptr<std::vector<float>> flexes;
    std::shared_ptr<std::vector<gui::Rect>> bounds;
    std::uint64_t id = 0;
    Axis axis = Axis::Horizontal;

    // Equal flexes, empty bounds and the next id.
    PaneAxis(Axis axis, std::vector<Member> members);
};

// The axis a direction splits along.
Axis axis_for(SplitDirection d);

} // namespace kiv::workspace::split
