/*
 * Spares an unchanged subtree its work by copying what it left in the last frame into the new one.
 * Each of the build, prepaint and paint phases is bracketed by begin_recording and end_recording,
 * which store list ranges and the conditions of drawing in a PaintRecord and clear usable when a
 * copy could not be faithful. can_replay compares the record with the present state; after that
 * replay_prepaint and replay_paint copy the ranges in their own phases. Both then point the record
 * at the copies, so it can serve again in the next frame.
 */
#include "window_frame.h"

namespace gui {

// ---- recording and replay ----

std::shared_ptr<PaintRecord> Window::new_paint_record() const {
    return std::make_shared<PaintRecord>();
}

// Remembers the list sizes at the start; the entries added up to end_recording are the subtree's
// own. Recordings nest as a stack, and each keeps a bare pointer to its record, which must live
// until the matching end.
void Window::begin_recording(PaintRecord& r, RecordPhase phase, Rect bounds) {
    Recording rc{&r,
                 phase,
                 id_stack_.size(),
                 next_frame_->hitboxes.size(),
                 next_frame_->nodes.size(),
                 mouse_listeners_next_.size(),
                 scene_.primitives().size(),
                 deferred_.size(),
                 hitbox_owners_,
                 hitbox_parents_.empty() ? UINT32_MAX : hitbox_parents_.back(),
                 dispatch_stack_.back()};
    // The surroundings the subtree is placed in; can_replay demands that they are all the same
    // again.
    if (phase == RecordPhase::Prepaint) {
        r.bounds = bounds;
        r.clip = current_clip();
        r.opacity = current_opacity();
        r.scale = scale_factor();
        r.content = content_size();
        r.appearance = appearance();
        r.active = is_active();
    } else if (phase == RecordPhase::Paint) {
        // Painted where it was placed, or the record would not match a later placement.
        if (!(bounds == r.bounds) || !(current_clip() == r.clip) || current_opacity() != r.opacity)
            r.usable = false;
    }
    recordings_.push_back(rc);
}

// A parent index as a record keeps it: within the record's own entries (from `first` on), or
// UINT32_MAX for the entry enclosing the record, which is all a replay can stand for.
static uint32_t record_parent(uint32_t parent, size_t first, uint32_t outer, PaintRecord& r) {
    // With first at 10 and outer at 4, parent 12 becomes 2 and parent 4 becomes UINT32_MAX. Parent
    // 7 is neither inside nor the enclosing entry, so the record is spoiled.
    if (parent != UINT32_MAX && parent >= first)
        return parent - uint32_t(first);
    if (parent != outer)
        r.usable = false;
    return UINT32_MAX;
}

void Window::end_recording() {
    Recording rc = recordings_.back();
    recordings_.pop_back();
    PaintRecord& r = *rc.record;
    Frame& f = *next_frame_;
    const bool left_hitboxes = f.hitboxes.size() != rc.hitboxes;
    const bool left_paint = f.nodes.size() != rc.nodes ||
                            mouse_listeners_next_.size() != rc.listeners ||
                            scene_.primitives().size() != rc.primitives;
    // What it left is copied at replay, from the lists as the frame ended: a subtree that left a
    // dispatch node or hitbox parent open would have let later elements add to its entries.
    const uint32_t hitbox_parent = hitbox_parents_.empty() ? UINT32_MAX : hitbox_parents_.back();
    // Deferred drawings are not copied by a replay, and a stack left at another level would affect
    // elements outside the subtree.
    if (deferred_.size() != rc.deferred || id_stack_.size() != rc.id_depth ||
        dispatch_stack_.back() != rc.outer_node || hitbox_parent != rc.outer_hitbox)
        r.usable = false;
    switch (rc.phase) {
    // Building may leave no hitboxes, nodes, listeners or primitives, as a replay has no range for
    // output from this phase.
    case RecordPhase::Build:
        if (left_hitboxes || left_paint)
            r.usable = false;
        break;
    case RecordPhase::Prepaint:
        if (left_paint)
            r.usable = false;
        r.frame = frame_;
        // The number of owner ids handed out inside the subtree; a replay reserves as many.
        r.owners = hitbox_owners_ - rc.owners;
        r.owner_base = rc.owners;
        r.hitbox_begin = rc.hitboxes;
        r.hitbox_end = f.hitboxes.size();
        // Only a check: the lists keep their absolute parents, and replay_prepaint does the
        // shifting.
        for (size_t i = rc.hitboxes; i < f.hitboxes.size(); ++i) {
            const Frame::HitboxRec& h = f.hitboxes[i];
            (void)record_parent(h.parent, rc.hitboxes, rc.outer_hitbox, r);
            // If the count went from 5 to 8, only owners 6, 7 and 8 belong to the subtree; another
            // could not be renumbered.
            if (h.owner <= rc.owners || h.owner > hitbox_owners_)
                r.usable = false;
        }
        break;
    case RecordPhase::Paint:
        // Hitboxes belong to prepaint, and both phases must have run in the same frame for their
        // ranges to fit together.
        if (left_hitboxes || r.frame != frame_)
            r.usable = false;
        r.primitive_begin = rc.primitives;
        r.primitive_end = scene_.primitives().size();
        r.listener_begin = rc.listeners;
        r.listener_end = mouse_listeners_next_.size();
        r.node_begin = rc.nodes;
        r.node_end = f.nodes.size();
        for (size_t i = rc.nodes; i < f.nodes.size(); ++i)
            (void)record_parent(f.nodes[i].parent, rc.nodes, rc.outer_node, r);
        break;
    }
    // One bit per phase; can_replay asks for 7, which means all three were recorded.
    r.phases |= uint8_t(1u << unsigned(rc.phase));
}

// Puts the questions the subtree asked while it was recorded once more and returns false at the
// first answer that differs, since its output might then differ too. The range checks come first
// because the replay functions index the old lists unchecked.
bool Window::can_replay(const PaintRecord& r, Rect bounds) const {
    // What it left is taken from the last frame's lists: it must have been drawn in that frame.
    if (!frame_state_ || frame_state_->number != r.frame ||
        r.primitive_end > presented_.primitives().size() ||
        r.hitbox_end > frame_state_->hitboxes.size() || r.node_end > frame_state_->nodes.size() ||
        r.listener_end > mouse_listeners_.size())
        return false;
    if (!replay_enabled_ || !r.usable || r.phases != 7 || !(bounds == r.bounds) ||
        !(current_clip() == r.clip) || current_opacity() != r.opacity ||
        scale_factor() != r.scale || !(content_size() == r.content) ||
        appearance() != r.appearance || is_active() != r.active)
        return false;
    for (auto& [key, a] : r.hovered)
        if ((hovered_keys_.count(key) > 0) != a)
            return false;
    for (auto& [key, a] : r.pressed)
        if ((active_keys_.count(key) > 0) != a)
            return false;
    for (auto& [name, a] : r.groups)
        if ((hovered_groups_.count(name) > 0) != a)
            return false;
    for (auto& d : r.drags)
        if ((app_->drag_ && app_->drag_->type == d.type && hovered_keys_.count(d.key) > 0) !=
            d.over)
            return false;
    // Repeats the test of pressed_on() directly, without noting it in the open recordings.
    for (auto& p : r.presses)
        if ((down_ && down_->button == p.button &&
             std::find(down_->keys.begin(), down_->keys.end(), p.key) != down_->keys.end()) != p.on)
            return false;
    // The focus path is worked out only for records that asked about focus.
    if (!r.focus.empty()) {
        auto f = focus_state();
        std::vector<uint64_t> path;
        if (f)
            path = focus_ids_on_path();
        for (auto& q : r.focus) {
            if (q.kind == PaintRecord::FocusRead::Which) {
                // Id 0 stands for no focus at all.
                if ((f ? f->id() : 0) != q.id)
                    return false;
                continue;
            }
            // A Within question is also true when the id lies on the path to the focused element,
            // not just when it has the focus itself.
            bool a =
                focused_is(f, q.id) || (q.kind == PaintRecord::FocusRead::Within &&
                                        std::find(path.begin(), path.end(), q.id) != path.end());
            if (a != q.answer)
                return false;
        }
    }
    // Something the subtree depends on has been notified, so its old output may be stale.
    for (uint64_t t : r.touched)
        if (notified_.count(t))
            return false;
    // The counter must stand where it stood before the subtree first used it, or its elements
    // would be numbered differently now. A missing entry counts as 0.
    for (auto& c : r.counters) {
        auto it = key_counters_.find(c.base);
        if ((it == key_counters_.end() ? 0u : it->second) != c.first)
            return false;
    }
    return true;
}

// Copies the hitboxes and repeats the side effects prepaint would have had on bounds, counters and
// touched ids, so that the elements after the subtree find the same state as if it had run.
void Window::replay_prepaint(PaintRecord& r) {
    ++replays_;
    Frame& f = *next_frame_;
    const Frame& last = *frame_state_;
    const uint32_t base = uint32_t(f.hitboxes.size());
    const uint32_t owners = hitbox_owners_;
    const uint32_t outer = hitbox_parents_.empty() ? UINT32_MAX : hitbox_parents_.back();
    // Reserves the whole block of owner ids before copying, so later elements cannot be given the
    // same ones.
    hitbox_owners_ += r.owners;
    for (size_t i = r.hitbox_begin; i < r.hitbox_end; ++i) {
        const Frame::HitboxRec& rec = last.hitboxes[i];
        Frame::HitboxRec h = rec;
        // With the old range starting at 10 and the new one at 4, parent 12 becomes 6. A parent
        // outside the range is replaced by the hitbox now open around the subtree.
        h.parent = rec.parent != UINT32_MAX && rec.parent >= r.hitbox_begin
                       ? base + uint32_t(rec.parent - r.hitbox_begin)
                       : outer;
        // Keeps the distance from the base: owner 7 over an old base of 5 becomes 22 when the
        // count now stands at 20.
        h.owner = owners + (rec.owner - r.owner_base);
        // Links the hitbox's origin to its new index, so the size has to be read before the push.
        f.aliases.emplace_back(h.origin, uint32_t(f.hitboxes.size()));
        f.hitboxes.push_back(std::move(h));
    }
    // The end is moved first, because its length is computed from the old begin.
    r.hitbox_end = base + (r.hitbox_end - r.hitbox_begin);
    r.hitbox_begin = base;
    r.owner_base = owners;
    for (const auto& [path, rect] : r.recorded_bounds) {
        // Recorded paths are relative, so each walk starts at the id node that encloses the
        // subtree now.
        uint32_t n = id_nodes_.back();
        for (const auto& e : path)
            n = element_bounds_next_.child(n, e);
        element_bounds_next_.bounds[n] = rect;
    }
    for (const auto& c : r.counters)
        key_counters_[c.base] += c.count;
    for (uint64_t t : r.touched)
        touched_next_.insert(t);
    // An enclosing record takes over the reads of this one; otherwise it could be replayed
    // although something inside had changed.
    for (auto& rc : recordings_)
        rc.record->take_reads(r);
}

// Copies primitives, mouse listeners and dispatch nodes from the last frame. It relies on the
// ranges can_replay has checked and on the old lists still being in place.
void Window::replay_paint(PaintRecord& r) {
    const size_t primitives = scene_.primitives().size();
    for (size_t i = r.primitive_begin; i < r.primitive_end; ++i)
        scene_.push(presented_.primitives()[i]);
    const size_t listeners = mouse_listeners_next_.size();
    mouse_listeners_next_.insert(mouse_listeners_next_.end(),
                                 mouse_listeners_.begin() + long(r.listener_begin),
                                 mouse_listeners_.begin() + long(r.listener_end));
    Frame& f = *next_frame_;
    const Frame& last = *frame_state_;
    const uint32_t base = uint32_t(f.nodes.size());
    const uint32_t outer = dispatch_stack_.back();
    for (size_t i = r.node_begin; i < r.node_end; ++i) {
        const Frame::DispatchNode& rec = last.nodes[i];
        Frame::DispatchNode n = rec;
        // Shifted as in replay_prepaint, here with the node on top of dispatch_stack_ as the outer
        // parent.
        n.parent = rec.parent != UINT32_MAX && rec.parent >= r.node_begin
                       ? base + uint32_t(rec.parent - r.node_begin)
                       : outer;
        // begin_dispatch_node does not run for copied nodes, so their focus ids are entered here.
        if (n.focus_id)
            f.focus_nodes[n.focus_id] = uint32_t(f.nodes.size());
        f.nodes.push_back(std::move(n));
    }
    r.primitive_end = primitives + (r.primitive_end - r.primitive_begin);
    r.primitive_begin = primitives;
    r.listener_end = listeners + (r.listener_end - r.listener_begin);
    r.listener_begin = listeners;
    r.node_end = base + (r.node_end - r.node_begin);
    r.node_begin = base;
    // Set last, once the ranges name entries of this frame; with the old number can_replay would
    // refuse the record next time.
    r.frame = frame_;
}

} // namespace gui
