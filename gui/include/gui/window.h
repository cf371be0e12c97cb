// Windows: the frame pipeline, painting, hit testing, focus, key and mouse dispatch, text input.
#pragma once

#include "gui/element.h"
#include "gui/platform.h"

#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

namespace gui {

// The editing view a focused element offers to the platform's text input (IME).
class TextInputClient {
public:
    virtual ~TextInputClient() = default;
    // The text in `range`; `adjusted` is the range actually returned.
    virtual std::string text_for_range(Utf16Range range, Utf16Range& adjusted) = 0;
    // The selection and whether it is reversed.
    virtual std::pair<Utf16Range, bool> selected_range() = 0;
    // The marked (composing) range.
    virtual std::optional<Utf16Range> marked_range() = 0;
    // Ends composition, keeping the text.
    virtual void unmark() = 0;
    // Replaces `range` (the marked range, else the selection, when none) with `text`.
    virtual void replace_text(std::optional<Utf16Range> range, std::string_view text) = 0;
    // Replaces and marks `text`; `selected_in_new` is the selection within it.
    virtual void replace_and_mark(std::optional<Utf16Range> range, std::string_view text,
                                  std::optional<Utf16Range> selected_in_new) = 0;
    // The window rectangle of `range`, given the element's bounds.
    virtual std::optional<Rect> bounds_for_range(Utf16Range range, Rect element) = 0;
    // The character index nearest `p`.
    virtual std::optional<size_t> index_for_point(Point p) = 0;
};

// A box to paint.
struct BoxPaint {
    Rect bounds;
    Corners<float> radii;
    Color background;
    Sides<float> borders;
    Color border_color;
};

// What an element subtree left in the frame it was drawn in (primitives, hitboxes, listeners,
// dispatch nodes, recorded bounds) and what of the window it read, kept so that a later frame can
// leave the same again without building the subtree (see Window::begin_recording).
struct PaintRecord;
// The phases of a subtree that a record takes in.
enum class RecordPhase { Build, Prepaint, Paint };

// The state of a window of the app; see App::open_window.
class Window : private PlatformInputHandler {
public:
    Window(App& app, uint64_t id, const WindowOptions& options);
    ~Window() override;
    // The window's id (stable, never reused).
    uint64_t id() const { return id_; }
    App& app() const { return *app_; }
    // The root view's entity.
    const AnyEntity& root() const { return root_.entity; }

    Rect bounds() const;
    Size content_size() const;
    float scale_factor() const;
    // Pixels per rem (16 by default).
    float rem_px() const { return rem_px_; }
    void set_rem_px(float px);
    Appearance appearance() const;
    bool is_active() const;
    void activate();
    // Closes the window at the flush.
    void close();
    // Asks `f` when the user closes the window (title-bar button); false keeps it open.
    void on_should_close(std::function<bool(Window&, App&)> f) { should_close_ = std::move(f); }
    // The close button's decision (true without a handler).
    bool should_close();
    // Marks the window for a new frame.
    void refresh();
    // Asks for one more frame regardless.
    void request_next_frame();
    Point mouse_position() const {
        read_unchecked();
        return mouse_;
    }
    void resize_content(Size s);
    void set_title(std::string_view title);
    const std::string& title() const { return title_; }
    // Toggles maximised (Linux title-bar double click).
    void perform_title_bar_double_click();
    // Does nothing on Linux.
    void show_character_palette() {}
    void minimize();
    TextSystem& text_system() const;
    // Whether the window needs a frame.
    bool dirty() const { return dirty_; }
    // Frames drawn so far.
    uint64_t frame_count() const { return frame_; }

    // Layout (inside request_layout).
    LayoutNode request_layout(const Style& style, std::span<const LayoutNode> children);
    // `height_blind`: the measure never reads the available height.
    LayoutNode request_leaf_layout(const Style& style, MeasureFn measure, BaselineFn baseline = {},
                                   bool height_blind = false);
    // A node's bounds relative to its parent; its content extent; its baseline.
    Rect layout_bounds(LayoutNode n) const { return layout_.bounds(n); }
    Size layout_extent(LayoutNode n) const { return layout_.content_extent(n); }
    // Lays out a separate root (lists, overlays) in `space`, filling the axes asked for.
    void compute_layout(LayoutNode root, Size space, bool fill_width = true,
                        bool fill_height = true) {
        layout_.compute(root, space, rem_px_, fill_width, fill_height);
    }
    // Marks, saves and restores the computed layout of the nodes requested between two marks
    // (lists keep an unchanged item's layout from frame to frame).
    size_t layout_mark() const { return layout_.mark(); }
    LayoutEngine::Saved save_layout(size_t begin, size_t end) const {
        return layout_.save(begin, end);
    }
    bool restore_layout(size_t begin, size_t end, const LayoutEngine::Saved& saved) {
        return layout_.restore(begin, end, saved);
    }

    // The inherited text style here.
    const ResolvedText& text_style() const { return text_styles_.back(); }
    // Runs `f` with `s` refining the inherited text style.
    template <class F> decltype(auto) with_text_style(const TextStyle& s, F&& f) {
        if (s.empty())
            return f();
        text_styles_.push_back(text_styles_.back().refined(s, rem_px_));
        struct Pop {
            Window& w;
            ~Pop() { w.text_styles_.pop_back(); }
        } pop{*this};
        return f();
    }
    // Runs `f` with `id` appended to the global id (no-op when none).
    template <class F> decltype(auto) with_element_id(const std::optional<ElementId>& id, F&& f) {
        if (id)
            push_element_id(*id);
        struct Pop {
            Window& w;
            bool on;
            ~Pop() {
                if (on)
                    w.pop_element_id();
            }
        } pop{*this, bool(id)};
        return f();
    }
    // The current global id.
    const GlobalId& global_id() const { return id_stack_; }
    // State kept while an element with this global id renders in consecutive frames.
    template <class S> S& kept_state(const GlobalId& id) {
        read_unchecked();
        auto& slot = kept_next_[id];
        if (!slot.has_value()) {
            auto it = kept_.find(id);
            if (it != kept_.end() && it->second.type() == typeid(S))
                slot = std::move(it->second);
            else
                slot = S{};
        }
        return std::any_cast<S&>(slot);
    }
    // A key naming the current element across frames (for hover and active styles).
    uint64_t next_element_key();
    // Whether the element with `key` was hovered / pressed in the last frame.
    bool was_hovered(uint64_t key) const;
    bool was_active(uint64_t key) const;
    // Whether a group was hovered in the last frame.
    bool group_hovered(const std::string& name) const;
    // Records an element's bounds under its global id (for tests and anchors).
    void record_bounds(const GlobalId& id, Rect r);
    // Bounds of the element with global id `id` in the last frame.
    std::optional<Rect> element_bounds(const GlobalId& id) const;

    // Painting.
    Rect current_clip() const { return clips_.back(); }
    // `scrolls`: the clip is a scrolling viewport, which cuts its content on purpose.
    template <class F>
    decltype(auto) with_clip(std::optional<Rect> r, F&& f, bool scrolls = false) {
        push_clip(r, scrolls);
        struct Pop {
            Window& w;
            bool scrolls;
            ~Pop() { w.pop_clip(scrolls); }
        } pop{*this, scrolls};
        return f();
    }
    // A scrolling viewport's clip (a list's).
    template <class F> decltype(auto) with_scroll_clip(Rect r, F&& f) {
        return with_clip(r, std::forward<F>(f), true);
    }
    // Paints `f` as the text of an element laid out in `box`, one line every `line_height`.
    template <class F> decltype(auto) with_text_box(Rect box, float line_height, F&& f) {
        auto saved = text_box_;
        text_box_ = TextBox{box, line_height};
        struct Pop {
            Window& w;
            std::optional<TextBox> saved;
            ~Pop() { w.text_box_ = saved; }
        } pop{*this, saved};
        return f();
    }
    template <class F> decltype(auto) with_opacity(float o, F&& f) {
        opacities_.push_back(opacities_.back() * o);
        struct Pop {
            Window& w;
            ~Pop() { w.opacities_.pop_back(); }
        } pop{*this};
        return f();
    }
    float current_opacity() const { return opacities_.back(); }
    void paint_box(const BoxPaint& b);
    // A box that blinks, such as a caret: painted as paint_box paints it, shown or not, and kept
    // under `owner` so that show_blinking turns it on and off without building a frame.
    void paint_blinking_box(const BoxPaint& b, uint64_t owner, bool shown);
    // Shows or hides the blinking boxes of `owner` in the frame on screen and presents only their
    // area. False when that cannot stand for a new frame (the frame on screen has none of them,
    // or a new frame is due anyway): the caller redraws instead.
    bool show_blinking(uint64_t owner, bool shown);
    void paint_shadow(Rect r, Corners<float> radii, std::span<const Shadow> shadows);
    void paint_underline(Point origin, float width, const UnderlineStyle& style, Color fallback);
    void paint_glyphs(GlyphRun run);
    void paint_mesh(std::span<const Point> vertices, std::span<const uint16_t> indices, Color c);
    Result<void> paint_icon(Rect r, const std::string& path, Color c);
    Result<void> paint_image(Rect r, Corners<float> radii, ImagePtr image);
    // The scene being built.
    Scene& scene() { return scene_; }
    // The last presented scene.
    const Scene& last_scene() const { return presented_; }
    // Writes the last frame shown, as the platform draws it, to a PNG file.
    Result<void> capture_png(const std::string& path) const {
        return platform_->capture_png(presented_, path);
    }
    // Recording and replaying a subtree. Between begin and end of each phase (the subtree's
    // render and request_layout, its prepaint, its paint) what it leaves and what of the window
    // it reads go into `r`. A record of all three phases may be replayed in a later frame while
    // the subtree would be built the same: the caller vouches for what it was built from (its
    // data); the window checks the rest, namely the same bounds, clip and opacity, the same answers
    // to the hover, press, group, drag and focus queries, no notify of an entity it read, and the
    // same window scale, appearance and activation. A subtree that read the pointer, kept state,
    // drew an overlay, offered text input or asked for a frame is never replayed.
    std::shared_ptr<PaintRecord> new_paint_record() const;
    void begin_recording(PaintRecord& r, RecordPhase phase, Rect bounds);
    void end_recording();
    // Whether `r` may stand for its subtree drawn in `bounds` here this frame.
    bool can_replay(const PaintRecord& r, Rect bounds) const;
    // Leaves what the recorded subtree left in prepaint / in paint.
    void replay_prepaint(PaintRecord& r);
    void replay_paint(PaintRecord& r);
    // Turns replay off (to compare a frame with and without it).
    void set_replay_enabled(bool on) { replay_enabled_ = on; }
    // Turns the sharing of min- and max-content height probes off (to compare layouts with it).
    void set_layout_probe_sharing(bool on) { layout_.set_probe_sharing(on); }
    bool replay_enabled() const { return replay_enabled_; }
    // Subtrees replayed so far.
    uint64_t replay_count() const { return replays_; }

    // Queues an element to lay out and paint after the main tree.
    void defer_draw(ElementPtr e, Point origin, int priority, std::optional<Corner> anchor = {});

    // Hit testing and mouse input.
    // Adds a hitbox of the element being prepainted (clipped to the current clip).
    Hitbox add_hitbox(Rect r, uint64_t key = 0);
    // Prepaints a child element: hitboxes it adds itself belong to it, so the hit path through
    // one of them also holds its others under the pointer.
    void prepaint_element(Element& e, Rect bounds, App& app);
    // Runs `f` with `h` as the parent of hitboxes added inside.
    template <class F> decltype(auto) with_hitbox_parent(const Hitbox& h, F&& f) {
        hitbox_parents_.push_back(h.index);
        struct Pop {
            Window& w;
            ~Pop() { w.hitbox_parents_.pop_back(); }
        } pop{*this};
        return f();
    }
    bool hitbox_hovered(const Hitbox& h) const;
    void set_cursor(CursorStyle c, const Hitbox& h);
    void set_tooltip(const Hitbox& h, std::function<AnyView(Window&, App&)> f);
    template <class E>
    void add_mouse_listener(std::function<void(const E&, Phase, Window&, App&)> f) {
        mouse_listeners_next_.push_back(
            {typeid(E), [f = std::move(f)](const void* e, Phase p, Window& w, App& a) {
                 f(*static_cast<const E*>(e), p, w, a);
             }});
    }
    // Names the group a hitbox belongs to (for hover_in_group).
    void set_hitbox_group(const Hitbox& h, std::string name);
    // Whether the current press started on the element with `key`.
    bool pressed_on(uint64_t key, MouseButton b) const;
    // Drag and drop wiring from elements.
    void set_draggable(const Hitbox& h, std::type_index t, std::shared_ptr<void> payload,
                       std::function<std::optional<AnyView>(const void*, Point, Window&, App&)> f,
                       Rect bounds);
    void add_drop_target(const Hitbox& h, std::type_index t,
                         std::function<void(const void*, Window&, App&)> f);
    // Whether a drag of type `t` is over `h`.
    bool drag_over(uint64_t key, std::type_index t) const;

    // Keyboard: the dispatch tree built during paint.
    void begin_dispatch_node(const KeyContext* context, const FocusHandle* focus);
    void end_dispatch_node();
    // Whether no element's dispatch node is open (the root element is being painted).
    bool at_dispatch_root() const { return dispatch_stack_.size() <= 1; }
    void on_key_down(std::function<void(const KeyDownEvent&, Phase, Window&, App&)> f);
    void on_key_up(std::function<void(const KeyUpEvent&, Phase, Window&, App&)> f);
    void on_action(std::type_index t, bool capture,
                   std::function<void(const Action&, Window&, App&)> f);
    // Focus.
    std::optional<FocusHandle> focused() const;
    void focus(const FocusHandle& h);
    void blur();
    bool is_focused(uint64_t focus_id) const;
    bool focus_within(uint64_t focus_id) const;
    // The key contexts from the root to the focused element (last frame).
    std::vector<KeyContext> context_stack() const;
    // Bindings of `action` that hold now, best first.
    std::vector<const KeyBinding*> bindings_for(const Action& action) const;
    // Dispatches a key press synchronously (listeners, keymap, text input), flush included.
    void deliver_keystroke(const Keystroke& k);
    // Dispatches an action along the focus path at the flush.
    void deliver_action(std::unique_ptr<Action> action);
    // Strokes waiting for a multi-stroke binding.
    const std::vector<Keystroke>& pending_keystrokes() const { return pending_; }
    // Offers the text input of the element focused by `h` (call in paint each frame); typing
    // goes to the client registered for the focused handle, none if it registered none.
    void set_text_input(const FocusHandle& h, Rect element,
                        std::shared_ptr<TextInputClient> client);
    // The platform's text-input entry points (IME).
    PlatformInputHandler& input_handler() { return *this; }

    // ---- Framework use: the app and backends call these. ----
    // Sets the root view.
    void set_root(AnyView v) { root_ = std::move(v); }
    // Attaches the backend window.
    void set_platform_window(std::unique_ptr<PlatformWindow> w);
    PlatformWindow* platform_window() const { return platform_.get(); }
    // Whether the window shows the application's menu bar.
    bool has_menu_bar() const { return options_.menu_bar; }
    // Draws a frame: render, layout, prepaint, paint, present.
    void draw();
    // Delivers platform input (inside an update).
    void handle_input(const PlatformInput& input);
    // Redraws when the frame used the notified entity.
    void entity_notified(EntityId id);
    // Records that this frame used an entity.
    void note_access(EntityId id);
    // Backend notifications: resize or scale change, activation, appearance.
    void platform_resized(Size s, float scale);
    void platform_active(bool a);
    void platform_appearance(Appearance a);
    // Observers registered through Context (appearance, activation, focus, keystrokes).
    std::vector<uint64_t> appearance_subs, activation_subs, focus_subs, keystroke_subs;
    struct Frame;

private:
    // A read of window state that a replay cannot check: no record made meanwhile is replayed.
    void read_unchecked() const;
    // The focused handle, not counted as a read of the element being recorded.
    std::optional<FocusHandle> focus_state() const;
    struct Recording;
    void dispatch_key_down(const Keystroke& k);
    void dispatch_key_up(const Keystroke& k);
    bool dispatch_action_on_path(const Action& a, const std::vector<uint32_t>& path);
    void finish_keystroke(const Keystroke& k, std::optional<std::string> action);
    void handle_mouse(const PlatformInput& input);
    void handle_mouse_down(MouseDown e);
    void handle_mouse_up(MouseUp e);
    // Ends this window's drag: the innermost drop target on the hit path takes the payload.
    void drop_dragged();
    void handle_mouse_move(const MouseMove& m);
    void handle_scroll(const ScrollWheel& s);
    // Follows the innermost tooltip under the pointer: hidden off it, shown after a rest on it.
    void update_tooltip();
    void show_tooltip_after_rest(std::function<AnyView(Window&, App&)> tip);
    // Takes a shown tooltip off the screen and stops waiting to show one.
    void hide_tooltip();
    // Resets the per-frame state for a frame of `content` size.
    void start_frame(Size content);
    // Lays out and prepaints an overlay at `origin` (its corner `anchor` there, kept inside the
    // window); answers its bounds.
    Rect prepaint_deferred(Element& e, Point origin, std::optional<Corner> anchor, Size content,
                           App& app);
    // Makes the painted frame the current one and presents its scene.
    void present_frame(App& app);
    void push_element_id(const ElementId& id);
    void pop_element_id();
    void update_hover(bool refresh_if_changed);
    std::vector<uint32_t> compute_hit_path(const Frame& frame, Point p) const;
    std::vector<uint32_t> focus_path() const;
    std::vector<uint64_t> focus_ids_on_path() const;
    void focus_changed(std::vector<uint64_t> old_path);
    void start_pending_timer();
    void replay_typed(std::vector<Keystroke> strokes);
    TextInputClient* active_input();
    // PlatformInputHandler
    std::optional<std::string> text_for_range(Utf16Range range, Utf16Range& adjusted) override;
    std::optional<std::pair<Utf16Range, bool>> selected_range() override;
    std::optional<Utf16Range> marked_range() override;
    void unmark() override;
    void replace_text(std::optional<Utf16Range> range, std::string_view text) override;
    void replace_and_mark(std::optional<Utf16Range> range, std::string_view text,
                          std::optional<Utf16Range> selected) override;
    std::optional<Rect> bounds_for_range(Utf16Range range) override;
    std::optional<size_t> index_for_point(Point p) override;

    App* app_;
    uint64_t id_;
    WindowOptions options_;
    std::string title_;
    std::optional<AnyView> drag_view_;
    std::function<bool(Window&, App&)> should_close_;
    Point drag_grab_;
    AnyView root_;
    std::unique_ptr<PlatformWindow> platform_;
    bool dirty_ = true;
    bool closing_ = false;
    uint64_t frame_ = 0;
    float rem_px_ = 16;
    LayoutEngine layout_;
    Scene scene_, presented_;
    // The blinking boxes of each scene: their primitive and the opacity they are shown with.
    struct Blinking {
        uint64_t owner;
        size_t primitive;
        float opacity;
    };
    std::vector<Blinking> blinking_, blinking_next_;
    // What the presented scene was painted for: a change of any of them repaints everything.
    std::optional<std::tuple<Size, float, Appearance>> presented_for_;
    std::vector<ResolvedText> text_styles_;
    GlobalId id_stack_;
    // The hash of each prefix of id_stack_ (the empty one first), so keys cost no walk of it.
    std::vector<uint64_t> id_hashes_;
    std::map<GlobalId, std::any> kept_, kept_next_;
    // Recorded bounds by global id, as a tree of ids: the current element's node is at hand,
    // so recording costs no copy or comparison of its whole global id.
    struct IdTree {
        struct Key {
            uint32_t parent;
            ElementId id;
            bool operator==(const Key&) const = default;
        };
        struct KeyHash {
            size_t operator()(const Key& k) const;
        };
        std::vector<std::optional<Rect>> bounds{std::nullopt}; // node 0: the empty id
        std::unordered_map<Key, uint32_t, KeyHash> children;
        uint32_t child(uint32_t parent, const ElementId& id);
        std::optional<uint32_t> find(const GlobalId& id) const;
        void clear();
    };
    IdTree element_bounds_, element_bounds_next_;
    std::vector<uint32_t> id_nodes_{0}; // element_bounds_next_'s node of each id_stack_ prefix
    std::map<uint64_t, uint32_t> key_counters_;
    std::set<uint64_t> touched_, touched_next_;
    // Entities this window read that were notified since the last frame was presented.
    std::set<uint64_t> notified_;
    // The records being made, innermost last (a replayed record inside counts for its outer).
    mutable std::vector<Recording> recordings_;
    bool replay_enabled_ = true;
    uint64_t replays_ = 0;
    void push_clip(std::optional<Rect> r, bool scrolls);
    void pop_clip(bool scrolls);
    std::vector<Rect> clips_;
    // The clips set inside the innermost scrolling viewport, which does not count among them.
    std::vector<Rect> fixed_clips_;
    static constexpr Rect UNBOUNDED_CLIP{{-1e9f, -1e9f}, {2e9f, 2e9f}};
    int scrolling_clips_ = 0; // scrolling viewports among clips_
    struct TextBox {
        Rect box;
        float line_height;
    };
    std::optional<TextBox> text_box_; // the text element being painted
    // Appends a primitive painted now: it notes whether a scrolling viewport clips it.
    void push_primitive(Primitive p);
    std::vector<float> opacities_;
    std::vector<uint32_t> hitbox_parents_;
    uint32_t hitbox_owner_ = 0, hitbox_owners_ = 0; // the element adding hitboxes; a counter
    struct Deferred {
        ElementPtr element;
        Point origin;
        int priority;
        std::optional<Corner> anchor;
        size_t seq;
    };
    std::vector<Deferred> deferred_;
    struct MouseListener {
        std::type_index type;
        std::function<void(const void*, Phase, Window&, App&)> f;
    };
    std::vector<MouseListener> mouse_listeners_, mouse_listeners_next_;
    std::unique_ptr<Frame> frame_state_, next_frame_;
    std::unique_ptr<Frame> spare_frame_; // empty, its storage reused by the next frame
    std::vector<uint32_t> dispatch_stack_;
    std::set<uint64_t> hovered_keys_, active_keys_;
    std::set<std::string> hovered_groups_;
    std::vector<uint32_t> hit_path_;
    Point mouse_;
    std::optional<std::weak_ptr<FocusHandle::State>> focus_;
    uint64_t focus_id_ = 0;
    std::vector<Keystroke> pending_;
    Task<void> pending_timer_;
    Task<void> tooltip_timer_;
    std::optional<std::pair<std::function<AnyView(Window&, App&)>, Point>> tooltip_;
    uint64_t tooltip_key_ = 0;
    struct Press {
        MouseButton button;
        Point position;
        Instant time;
        int count;
        std::vector<uint64_t> keys; // element keys on the hit path at the press
    };
    std::optional<Press> last_press_;
    std::optional<Press> down_;
    struct PendingDrag {
        std::type_index type;
        std::shared_ptr<void> payload;
        std::function<std::optional<AnyView>(const void*, Point, Window&, App&)> builder;
        Point start;
        Rect bounds;
    };
    std::optional<PendingDrag> pending_drag_;
    friend class App;
    friend class TestApp;
    friend struct Hitbox;
    friend struct PaintRecord;
};

// A typed handle to an open window with root view V.
template <class V> class WindowRef {
public:
    WindowRef() = default;
    WindowRef(App* app, uint64_t id) : app_(app), id_(id) {}
    uint64_t id() const { return id_; }
    operator AnyWindowRef() const;
    // Runs `f(V&, Window&, Context<V>&)`; fails with "window not found".
    template <class F> auto update(App& app, F&& f) const {
        using R =
            decltype(f(std::declval<V&>(), std::declval<Window&>(), std::declval<Context<V>&>()));
        Window* w = app.window(id_);
        if (!w || !w->root())
            return Result<R>(fail("window not found"));
        Entity<V> root = static_cast<const Entity<V>&>(w->root());
        if constexpr (std::is_void_v<R>) {
            root.update(app, [&](V& v, Context<V>& cx) { f(v, *w, cx); });
            return Result<void>();
        } else {
            return Result<R>(root.update(app, [&](V& v, Context<V>& cx) { return f(v, *w, cx); }));
        }
    }
    // The root view entity.
    std::optional<Entity<V>> root(const App& app) const {
        Window* w = app.window(id_);
        if (!w)
            return std::nullopt;
        return static_cast<const Entity<V>&>(w->root());
    }
    // The window, if open.
    Window* get(const App& app) const { return app.window(id_); }

private:
    App* app_ = nullptr;
    uint64_t id_ = 0;
};

// An untyped window handle.
class AnyWindowRef {
public:
    AnyWindowRef() = default;
    explicit AnyWindowRef(uint64_t id) : id_(id) {}
    uint64_t id() const { return id_; }
    // The typed handle when the root view is a V.
    template <class V> std::optional<WindowRef<V>> downcast(const App& app) const {
        Window* w = app.window(id_);
        if (!w || w->root().type() != typeid(V))
            return std::nullopt;
        return WindowRef<V>(const_cast<App*>(&app), id_);
    }
    // The window, if open.
    Window* get(const App& app) const { return app.window(id_); }
    bool operator==(const AnyWindowRef&) const = default;

private:
    uint64_t id_ = 0;
};

template <class V> WindowRef<V>::operator AnyWindowRef() const {
    return AnyWindowRef(id_);
}

template <class V, class F>
Result<WindowRef<V>> App::open_window(const WindowOptions& options, F&& build) {
    auto w = std::make_unique<Window>(*this, 0, options);
    Window* win = w.get();
    uint64_t id = add_window(std::move(w));
    Entity<V> root = update([&](App& app) -> Entity<V> { return build(*win, app); });
    win->set_root(AnyView::of(root));
    win->draw();
    return WindowRef<V>(this, id);
}

// ---- Context<T> window-bound members ----

template <class T>
template <class E, class S, class F>
Subscription Context<T>::subscribe_with_window(const Entity<S>& s, Window& w, F f) {
    uint64_t wid = w.id();
    return subscribe<E>(
        s, [wid, f = std::move(f)](T& t, const Entity<S>& e, const E& ev, Context<T>& cx) mutable {
            if (Window* win = cx->window(wid))
                f(t, e, ev, *win, cx);
        });
}

template <class T> template <class F> void Context<T>::defer_with_window(Window& w, F f) {
    uint64_t wid = w.id();
    defer([wid, f = std::move(f)](T& t, Context<T>& cx) mutable {
        if (Window* win = cx->window(wid))
            f(t, *win, cx);
    });
}

namespace detail {
template <class T, class F>
Subscription window_sub(Context<T>& cx, Window& w, std::vector<uint64_t>& list, F f) {
    detail::Sub sub;
    sub.subscriber = cx.id().key();
    uint64_t wid = w.id();
    sub.callback = [me = cx.weak(), wid, f = std::move(f)](App& app, const void* arg) mutable {
        Window* win = app.window(wid);
        if (!win)
            return;
        (void)me.update(app, [&](T& t, Context<T>& c) { f(t, *win, c, arg); });
    };
    return Subscription(cx->life(), cx->add_sub(std::move(sub), &list));
}
struct FocusChange {
    std::vector<uint64_t> old_path, new_path;
};
struct KeystrokeEvent {
    Keystroke keystroke;
    std::optional<std::string> action;
};
} // namespace detail

template <class T>
template <class F>
Subscription Context<T>::on_appearance_changed(Window& w, F f) {
    return detail::window_sub(*this, w, w.appearance_subs,
                              [f = std::move(f)](T& t, Window& win, Context<T>& cx,
                                                 const void*) mutable { f(t, win, cx); });
}
template <class T>
template <class F>
Subscription Context<T>::on_activation_changed(Window& w, F f) {
    return detail::window_sub(*this, w, w.activation_subs,
                              [f = std::move(f)](T& t, Window& win, Context<T>& cx,
                                                 const void*) mutable { f(t, win, cx); });
}
template <class T>
template <class F>
Subscription Context<T>::when_focus_enters(const FocusHandle& h, Window& w, F f) {
    uint64_t fid = h.id();
    return detail::window_sub(
        *this, w, w.focus_subs,
        [fid, f = std::move(f)](T& t, Window& win, Context<T>& cx, const void* a) mutable {
            auto& c = *static_cast<const detail::FocusChange*>(a);
            auto in = [&](const std::vector<uint64_t>& p) {
                return std::find(p.begin(), p.end(), fid) != p.end();
            };
            if (in(c.new_path) && !in(c.old_path))
                f(t, win, cx);
        });
}
template <class T>
template <class F>
Subscription Context<T>::when_focus_leaves(const FocusHandle& h, Window& w, F f) {
    uint64_t fid = h.id();
    return detail::window_sub(
        *this, w, w.focus_subs,
        [fid, f = std::move(f)](T& t, Window& win, Context<T>& cx, const void* a) mutable {
            auto& c = *static_cast<const detail::FocusChange*>(a);
            auto in = [&](const std::vector<uint64_t>& p) {
                return std::find(p.begin(), p.end(), fid) != p.end();
            };
            if (in(c.old_path) && !in(c.new_path))
                f(t, win, cx);
        });
}
template <class T>
template <class F>
Subscription Context<T>::on_keystroke_dispatched(Window& w, F f) {
    return detail::window_sub(
        *this, w, w.keystroke_subs,
        [f = std::move(f)](T& t, Window& win, Context<T>& cx, const void* a) mutable {
            auto& e = *static_cast<const detail::KeystrokeEvent*>(a);
            f(t, e.keystroke, e.action, win, cx);
        });
}

template <class P, class Q> LayoutNode Canvas<P, Q>::request_layout(Window& window, App&) {
    return window.request_layout(this->style_, {});
}

} // namespace gui
