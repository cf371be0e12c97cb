// What the files of the window share: a frame's lists (dispatch nodes, hitboxes, text inputs),
// the record of a painted subtree with what it read, and the recordings under way.
#pragma once

#include "gui/window.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace gui {

struct Window::Frame {
    struct DispatchNode {
        uint32_t parent = UINT32_MAX;
        std::optional<KeyContext> context;
        uint64_t focus_id = 0;
        std::vector<std::function<void(const KeyDownEvent&, Phase, Window&, App&)>> key_down;
        std::vector<std::function<void(const KeyUpEvent&, Phase, Window&, App&)>> key_up;
        struct ActionListener {
            std::type_index type;
            bool capture;
            std::function<void(const Action&, Window&, App&)> f;
        };
        std::vector<ActionListener> actions;
    };
    struct HitboxRec {
        Rect bounds;
        uint32_t parent = UINT32_MAX;
        uint32_t owner = 0; // the element that added it, per frame
        uint64_t key = 0;
        std::optional<CursorStyle> cursor;
        std::function<AnyView(Window&, App&)> tooltip;
        std::optional<PendingDrag> drag;
        std::vector<std::pair<std::type_index, std::function<void(const void*, Window&, App&)>>>
            drops;
        std::string group;
        uint64_t origin = 0; // the frame and index it was first added as (replays keep it)
    };
    uint64_t number = 0;
    std::vector<DispatchNode> nodes;
    std::map<uint64_t, uint32_t> focus_nodes;
    std::vector<HitboxRec> hitboxes;
    struct Input {
        uint64_t focus_id;
        Rect element;
        std::shared_ptr<TextInputClient> client;
    };
    // Keyed by focus handle: each focusable input keeps its own client, whatever paints last.
    std::unordered_map<uint64_t, Input> inputs;
    std::vector<uint32_t> hit_path; // computed after prepaint
    // Replayed hitboxes: the origin their listeners' handles name, and their index now (sorted).
    std::vector<std::pair<uint64_t, uint32_t>> aliases;

    // Empties the frame for reuse: its contents die now, its lists keep their storage.
    void clear() {
        number = 0;
        nodes.clear();
        focus_nodes.clear();
        hitboxes.clear();
        inputs.clear();
        hit_path.clear();
        aliases.clear();
    }
};

inline uint64_t hitbox_origin(uint64_t frame, uint32_t index) {
    return (frame << 32) | index;
}

inline bool focused_is(const std::optional<FocusHandle>& f, uint64_t id) {
    return f && f->id() == id;
}

struct PaintRecord {
    uint8_t phases = 0; // the phases recorded, a bit each
    bool usable = true;
    Rect bounds, clip;
    float opacity = 1;
    float scale = 1;
    Size content;
    Appearance appearance = Appearance::Light;
    bool active = false;
    // What it read of the window, with the answers it got.
    std::vector<std::pair<uint64_t, bool>> hovered, pressed;
    std::vector<std::pair<std::string, bool>> groups;
    struct DragRead {
        uint64_t key;
        std::type_index type;
        bool over;
    };
    std::vector<DragRead> drags;
    struct PressRead {
        uint64_t key;
        MouseButton button;
        bool on;
    };
    std::vector<PressRead> presses;
    struct FocusRead {
        uint64_t id; // the handle asked about; for Which, the focused one (0: none)
        enum Kind { Is, Within, Which } kind;
        bool answer;
    };
    std::vector<FocusRead> focus;
    std::vector<uint64_t> touched;
    // Element keys taken under each id: keys repeat while the counters start where they did.
    struct Counter {
        uint64_t base;
        uint32_t first, count;
    };
    std::vector<Counter> counters;
    // What it left, as ranges of the frame it was drawn in (`frame`): a record is only replayed
    // in the frame after, when that frame's lists are the window's last ones, and is copied
    // from them only then, so a record never replayed costs no copies. A replay moves the ranges
    // to where it left its copies. Parents outside a range stand for the enclosing entry; owners
    // count from `owner_base`.
    uint64_t frame = 0;
    size_t hitbox_begin = 0, hitbox_end = 0;
    uint32_t owners = 0, owner_base = 0;
    std::vector<std::pair<std::vector<ElementId>, Rect>> recorded_bounds;
    size_t primitive_begin = 0, primitive_end = 0;
    size_t listener_begin = 0, listener_end = 0;
    size_t node_begin = 0, node_end = 0;

    void take_counter(uint64_t base, uint32_t n, uint32_t count) {
        for (auto& c : counters)
            if (c.base == base) {
                if (c.first + c.count == n)
                    c.count += count;
                else
                    usable = false;
                return;
            }
        counters.push_back({base, n, count});
    }
    void take_touched(uint64_t id) {
        if (std::find(touched.begin(), touched.end(), id) == touched.end())
            touched.push_back(id);
    }
    // Takes in the reads of a record replayed inside this one.
    void take_reads(const PaintRecord& r) {
        usable = usable && r.usable;
        hovered.insert(hovered.end(), r.hovered.begin(), r.hovered.end());
        pressed.insert(pressed.end(), r.pressed.begin(), r.pressed.end());
        groups.insert(groups.end(), r.groups.begin(), r.groups.end());
        drags.insert(drags.end(), r.drags.begin(), r.drags.end());
        presses.insert(presses.end(), r.presses.begin(), r.presses.end());
        focus.insert(focus.end(), r.focus.begin(), r.focus.end());
        for (uint64_t t : r.touched)
            take_touched(t);
        for (auto& c : r.counters)
            take_counter(c.base, c.first, c.count);
    }
};

struct Window::Recording {
    PaintRecord* record;
    RecordPhase phase;
    size_t id_depth;
    size_t hitboxes, nodes, listeners, primitives, deferred;
    uint32_t owners;
    uint32_t outer_hitbox, outer_node;
};

// The hash of an empty id path, which element keys outside any id are made from.
uint64_t root_id_hash();

} // namespace gui
