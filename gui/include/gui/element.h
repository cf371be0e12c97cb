// Elements: the per-frame tree with request-layout, prepaint and paint phases, and the built-ins.
#pragma once

#include "gui/app.h"
#include "gui/layout.h"

#include <any>

namespace gui {

class Window;
struct PaintRecord;

// Blocks for objects that live one frame: freed blocks are kept per size on their thread and
// handed out again, so building and dropping a frame's elements does not go through the general
// allocator each time.
void* frame_alloc(size_t size);
void frame_free(void* p, size_t size) noexcept;
// Storage from the frame blocks, for the lists an element keeps for one frame.
template <class T> struct FrameAllocator {
    using value_type = T;
    FrameAllocator() = default;
    template <class U> FrameAllocator(const FrameAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(frame_alloc(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { frame_free(p, n * sizeof(T)); }
    template <class U> bool operator==(const FrameAllocator<U>&) const noexcept { return true; }
};
template <class T> using FrameVector = std::vector<T, FrameAllocator<T>>;

// One node of a frame's element tree; lives one frame, keeping phase-to-phase state in members.
class Element {
public:
    virtual ~Element() = default;
    static void* operator new(size_t size) { return frame_alloc(size); }
    static void operator delete(void* p, size_t size) noexcept { frame_free(p, size); }
    // Requests this element's layout node (children first).
    virtual LayoutNode request_layout(Window& window, App& app) = 0;
    // Places hitboxes and children once bounds (window coordinates) are known.
    virtual void prepaint(Rect bounds, Window& window, App& app) = 0;
    // Paints into the window's scene.
    virtual void paint(Rect bounds, Window& window, App& app) = 0;
};
// An owned element.
using ElementPtr = std::unique_ptr<Element>;

class Div;
// A plain text element in the inherited text style.
ElementPtr text(SharedText s);

// Converts values that stand for elements (elements, builders, text) into an ElementPtr; consumes
// builders.
template <class E> ElementPtr into_element(E&& e) {
    using D = std::decay_t<E>;
    if constexpr (std::is_convertible_v<E, ElementPtr>)
        return ElementPtr(std::forward<E>(e));
    else if constexpr (std::is_base_of_v<Element, D>)
        return std::make_unique<D>(
            std::move(e)); // builders are consumed, also from a chain's lvalue
    else if constexpr (std::is_convertible_v<E, SharedText>)
        return text(SharedText(std::forward<E>(e)));
    else
        static_assert(sizeof(D) == 0, "not an element");
}

// A type-erased view: an entity that renders an element tree.
struct AnyView {
    AnyEntity entity;
    std::function<ElementPtr(Window&, App&)> render;
    // The view of `e` (V must have `ElementPtr render(Window&, Context<V>&)`).
    template <class V> static AnyView of(const Entity<V>& e) {
        return AnyView{e, [e](Window& w, App& app) {
                           return e.update(app,
                                           [&](V& v, Context<V>& cx) { return v.render(w, cx); });
                       }};
    }
};
// An element rendering `e` this frame.
ElementPtr view(AnyView v);
template <class V> ElementPtr view(const Entity<V>& e) {
    return view(AnyView::of(e));
}

// A focusable target: the key dispatch path ends at the focused handle's element.
class FocusHandle {
public:
    FocusHandle() = default;
    // Its id (0 for an empty handle).
    uint64_t id() const;
    // Focuses it in `w` (visible to queries at once; observers run at the flush).
    void focus(Window& w) const;
    // Whether it is the focused handle of `w`.
    bool is_focused(const Window& w) const;
    // Whether the focus is this handle or inside its element (last frame).
    bool focus_within(const Window& w) const;
    bool operator==(const FocusHandle& o) const { return id() == o.id(); }
    explicit operator bool() const { return bool(state_); }

    struct State {
        uint64_t id;
    };
    explicit FocusHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::weak_ptr<State> weak() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

// A hitbox of the current frame.
struct Hitbox {
    uint32_t index = UINT32_MAX;
    uint64_t frame = 0;
    // Whether the pointer is on it (it is on the hit path of the latest frame or move).
    bool is_hovered(const Window& w) const;
    bool hovered(const Window& w) const { return is_hovered(w); }
};

// The scroll position of a list or scroll container, shared with the view that steers it.
enum class ScrollAlign { Top, Center, Bottom };
class ScrollControl {
public:
    ScrollControl();
    // Scrolls item `ix` into view at the next layout (non-strict: leaves a visible item alone).
    void bring_into_view(size_t ix, ScrollAlign align = ScrollAlign::Center, bool strict = false);
    // Scrolls to the start.
    void scroll_to_top();
    // The scroll offset (positive down/right).
    Point offset() const;
    // Sets the offset (clamped at the next layout).
    void set_offset(Point p);
    // The largest offset from the last layout.
    Point max_offset() const;
    // The viewport from the last layout (window coordinates).
    Rect viewport() const;

    struct State {
        Point offset;
        Point max;
        Rect viewport;
        struct Request {
            size_t ix;
            ScrollAlign align;
            bool strict;
        };
        std::optional<Request> request;
    };
    std::shared_ptr<State> state;
};

// A click handler: the release that completes the click.
using ClickFn = std::function<void(const MouseUp&, Window&, App&)>;
template <class E> using MouseFn = std::function<void(const E&, Window&, App&)>;

// The flex container element with style, listeners, focus, key context and scrolling.
class Div : public Element, public Styled<Div> {
public:
    Div();
    ~Div() override;
    Div(Div&&) noexcept;
    Div& operator=(Div&&) noexcept;
    // Converts into an owned element.
    operator ElementPtr() &&;
    operator ElementPtr() &;

    // Adds a child.
    template <class E> Div& child(E&& e) { return add_child(into_element(std::forward<E>(e))); }
    // Adds children.
    Div& children(std::vector<ElementPtr> v);
    // Names the element (needed for scrolling, clicks, tooltips, kept state).
    Div& id(ElementId id);
    // Adds to the key context stack while inside this element.
    Div& key_context(KeyContext c);
    Div& key_context(std::string_view c) { return key_context(KeyContext::parse(c)); }
    // Makes the element the target of `h`.
    Div& track_focus(const FocusHandle& h);
    Div& focusable(const FocusHandle& h) { return track_focus(h); }
    // Tracks scrolling with a shared control.
    Div& track_scroll(const ScrollControl& c);
    // Style changes while hovered / pressed / while the group is hovered.
    Div& hover(std::function<void(Style&)> f);
    Div& active(std::function<void(Style&)> f);
    Div& group(std::string name);
    Div& hover_in_group(std::string name, std::function<void(Style&)> f);
    // Tooltip builder shown after resting on the element.
    Div& tooltip(std::function<AnyView(Window&, App&)> f);
    // Takes a hitbox so elements beneath receive nothing.
    Div& mouse_opaque();
    // Mouse listeners (bubble phase, on the hit path; _outside: off it).
    Div& on_mouse_down(MouseButton b, MouseFn<MouseDown> f);
    Div& on_mouse_up(MouseButton b, MouseFn<MouseUp> f);
    Div& on_mouse_down_outside(MouseFn<MouseDown> f);
    Div& on_mouse_up_outside(MouseFn<MouseUp> f);
    Div& on_mouse_move(MouseFn<MouseMove> f);
    Div& on_scroll(MouseFn<ScrollWheel> f);
    Div& on_click(ClickFn f);
    // Key listeners (capture then bubble along the focus path).
    Div& on_key_down(std::function<void(const KeyDownEvent&, Phase, Window&, App&)> f);
    Div& on_key_up(std::function<void(const KeyUpEvent&, Phase, Window&, App&)> f);
    // Action listeners: bubble (consumes unless app.pass_on()) and capture.
    template <class A> Div& on_action(std::function<void(const A&, Window&, App&)> f) {
        return add_action(typeid(A), false,
                          [f = std::move(f)](const Action& a, Window& w, App& app) {
                              f(static_cast<const A&>(a), w, app);
                          });
    }
    template <class A> Div& on_action_capture(std::function<void(const A&, Window&, App&)> f) {
        return add_action(typeid(A), true,
                          [f = std::move(f)](const Action& a, Window& w, App& app) {
                              f(static_cast<const A&>(a), w, app);
                          });
    }
    // Starts a drag carrying `payload`; the builder makes the dragged view.
    template <class T>
    Div& on_drag(T payload,
                 std::function<std::optional<AnyView>(const T&, Point, Window&, App&)> f) {
        auto p = std::make_shared<T>(std::move(payload));
        return add_drag(typeid(T), p,
                        [f = std::move(f)](const void* v, Point g, Window& w, App& a) {
                            return f(*static_cast<const T*>(v), g, w, a);
                        });
    }
    // Sees every move while a T drag runs (position and this element's bounds).
    template <class T>
    Div& while_dragging(std::function<void(const T&, Point, Rect, Window&, App&)> f) {
        return add_while_dragging(
            typeid(T), [f = std::move(f)](const void* v, Point p, Rect b, Window& w, App& a) {
                f(*static_cast<const T*>(v), p, b, w, a);
            });
    }
    // Style while a T drag is over the element.
    template <class T> Div& drop_target_style(std::function<void(Style&)> f) {
        return add_drop_style(typeid(T), std::move(f));
    }
    // Receives a T dropped on the element.
    template <class T> Div& on_drop(std::function<void(const T&, Window&, App&)> f) {
        return add_drop(typeid(T), [f = std::move(f)](const void* v, Window& w, App& a) {
            f(*static_cast<const T*>(v), w, a);
        });
    }
    // Runs in prepaint with the children's bounds once they are placed.
    Div& on_children_placed(std::function<void(std::span<const Rect>, Window&, App&)> f);

    LayoutNode request_layout(Window& window, App& app) override;
    void prepaint(Rect bounds, Window& window, App& app) override;
    void paint(Rect bounds, Window& window, App& app) override;

    struct Impl;

private:
    Div& add_child(ElementPtr e);
    Div& add_action(std::type_index t, bool capture,
                    std::function<void(const Action&, Window&, App&)> f);
    Div& add_drag(std::type_index t, std::shared_ptr<void> payload,
                  std::function<std::optional<AnyView>(const void*, Point, Window&, App&)> f);
    Div& add_while_dragging(std::type_index t,
                            std::function<void(const void*, Point, Rect, Window&, App&)> f);
    Div& add_drop_style(std::type_index t, std::function<void(Style&)> f);
    Div& add_drop(std::type_index t, std::function<void(const void*, Window&, App&)> f);
    std::unique_ptr<Impl> impl_;
};
// A new div.
Div div();

// Interactive highlight of a text range.
struct HighlightStyle {
    std::optional<Color> color;
    std::optional<Color> background;
    std::optional<UnderlineStyle> underline;
    std::optional<StrikeStyle> strike;
    std::optional<uint16_t> weight;
};

// The laid-out lines of a rich text, valid after prepaint.
class TextLayout {
public:
    TextLayout();
    // The bounds of the text.
    Rect bounds() const;
    // The line height.
    float line_height() const;
    // The nearest character boundary to `p` (also outside the text).
    size_t index_at_point(Point p) const;
    // The top-left of the character at `i`, none when not laid out.
    std::optional<Point> point_of_index(size_t i) const;

    struct Data {
        Rect bounds;
        float line_height = 0;
        std::vector<ShapedLine> lines;
        std::vector<size_t> starts; // byte offset of each line
        std::vector<float> xs;      // x offset of each line (alignment)
    };
    std::shared_ptr<Data> data;
};

// Text with styled runs that wraps to its width.
class RichText : public Element {
public:
    RichText(SharedText text, std::vector<TextRun> runs,
             std::vector<std::pair<Range, HighlightStyle>> highlights);
    // The shared layout (valid after prepaint).
    TextLayout text_layout() const { return layout_; }
    LayoutNode request_layout(Window& window, App& app) override;
    void prepaint(Rect bounds, Window& window, App& app) override;
    void paint(Rect bounds, Window& window, App& app) override;

private:
    const std::vector<ShapedLine>& shape(Window& window, std::optional<float> width);
    SharedText text_;
    std::vector<TextRun> runs_;
    bool explicit_runs_;
    std::vector<std::pair<Range, HighlightStyle>> highlights_;
    ResolvedText style_;
    TextLayout layout_;
    // Lines shaped this frame, by the width they were shaped for.
    FrameVector<std::pair<std::optional<float>, std::vector<ShapedLine>>> shaped_;
};
// Rich text; empty `runs` uses the inherited style.
std::unique_ptr<RichText> rich_text(SharedText text, std::vector<TextRun> runs = {},
                                    std::vector<std::pair<Range, HighlightStyle>> highlights = {});
// Rich text whose byte `ranges` are clickable: `f(range_index, MouseUp, Window&, App&)`.
ElementPtr clickable_text(ElementId id, std::unique_ptr<RichText> rich, std::vector<Range> ranges,
                          std::function<void(size_t, const MouseUp&, Window&, App&)> f);

// A tinted SVG icon from the asset source.
class Icon : public Element, public Styled<Icon> {
public:
    explicit Icon(std::string path);
    Icon& color(Color c) {
        color_ = c;
        return *this;
    }
    operator ElementPtr() &&;
    operator ElementPtr() &;
    LayoutNode request_layout(Window& window, App& app) override;
    void prepaint(Rect bounds, Window& window, App& app) override;
    void paint(Rect bounds, Window& window, App& app) override;

private:
    std::string path_;
    std::optional<Color> color_;
};
// An icon (default 14 px, the text colour).
Icon icon(std::string asset_path);

// Where an image comes from.
using ImageSource = std::variant<std::string /* path */, std::vector<std::byte>, ImagePtr>;
// Decodes PNG or JPEG bytes with the platform's codecs.
Result<ImagePtr> decode_image(App& app, std::span<const std::byte> bytes);
// A bitmap; pixel size unless styled, a max width scales proportionally.
class ImageElement : public Element, public Styled<ImageElement> {
public:
    explicit ImageElement(ImageSource src);
    operator ElementPtr() &&;
    operator ElementPtr() &;
    LayoutNode request_layout(Window& window, App& app) override;
    void prepaint(Rect bounds, Window& window, App& app) override;
    void paint(Rect bounds, Window& window, App& app) override;

private:
    ImagePtr resolve(Window& window, App& app);
    ImageSource src_;
    ImagePtr image_;
};
ImageElement image(ImageSource src);

// A custom-painted element: prepaint's value goes to paint.
template <class P, class Q> class Canvas : public Element, public Styled<Canvas<P, Q>> {
public:
    Canvas(P prepaint, Q paint) : prepaint_(std::move(prepaint)), paint_(std::move(paint)) {
        this->style_.width = this->style_.height = fraction(1);
    }
    operator ElementPtr() && { return std::make_unique<Canvas>(std::move(*this)); }
    LayoutNode request_layout(Window& window, App& app) override;
    void prepaint(Rect bounds, Window& window, App& app) override {
        value_.emplace(prepaint_(bounds, window, app));
    }
    void paint(Rect bounds, Window& window, App& app) override {
        paint_(bounds, *value_, window, app);
    }

private:
    P prepaint_;
    Q paint_;
    std::optional<std::invoke_result_t<P, Rect, Window&, App&>> value_;
};
// A canvas: `prepaint(Rect, Window&, App&) -> X`, `paint(Rect, X&, Window&, App&)`; fills its
// parent.
template <class P, class Q> Canvas<P, Q> canvas(P prepaint, Q paint) {
    return Canvas<P, Q>(std::move(prepaint), std::move(paint));
}

// Paints `child` after everything else, in ascending priority.
ElementPtr deferred(ElementPtr child, int priority = 0);
// Which corner of an anchored child sits at its point.
enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };
// Places `child` with `corner` at window point `p`, kept inside the window; painted on top.
ElementPtr anchored(ElementPtr child, Point p, Corner corner = Corner::TopLeft, int priority = 1);

// A list of `count` rows of item 0's height; only visible rows are built.
class FixedRowList : public Element, public Styled<FixedRowList> {
public:
    using Render = std::function<std::vector<ElementPtr>(Range, Window&, App&)>;
    FixedRowList(ElementId id, size_t count, Render render);
    // Steers the scroll position.
    FixedRowList& track(const ScrollControl& c) {
        control_ = c;
        return *this;
    }
    operator ElementPtr() &&;
    LayoutNode request_layout(Window& window, App& app) override;
    void prepaint(Rect bounds, Window& window, App& app) override;
    void paint(Rect bounds, Window& window, App& app) override;

private:
    ElementId id_;
    size_t count_;
    Render render_;
    std::optional<ScrollControl> control_;
    float row_height_ = 0;
    Range visible_;
    std::vector<ElementPtr> rows_;
    std::vector<Rect> row_bounds_;
    Hitbox hitbox_;
    std::shared_ptr<ScrollControl::State> state_;
};
FixedRowList fixed_row_list(ElementId id, size_t count, FixedRowList::Render render);

// Where a variable list starts when nothing is stored.
enum class ListAlign { Top, Bottom };
// A scroll position: an item and the pixels scrolled past its top.
struct ListPosition {
    size_t item = 0;
    float offset = 0;
    bool operator==(const ListPosition&) const = default;
};
// The shared state of a variable-height list.
class VariableListState {
public:
    VariableListState(size_t count, ListAlign align, float overdraw);
    // Forgets everything and sets the count.
    void reset(size_t count);
    // Replaces items `old` by `new_count` items.
    void splice(Range old, size_t new_count);
    size_t count() const;
    // The stored top position if scrolled.
    std::optional<ListPosition> stored_top() const;
    // The top position (stored, else item 0 or `count` when bottom-aligned).
    ListPosition top() const;
    void scroll_to(ListPosition p);
    // Scrolls by pixels at the next layout (positive: down).
    void scroll_by(float dy);
    // Scrolls item `ix` into view at the next layout.
    void reveal_item(size_t ix);
    // The item's bounds from the last layout (window coordinates).
    std::optional<Rect> item_bounds(size_t ix) const;

    struct Data;
    std::shared_ptr<Data> data;
};
class VariableList : public Element, public Styled<VariableList> {
public:
    using Render = std::function<ElementPtr(size_t, Window&, App&)>;
    // A key standing for everything an item is built from; none for an item that is not kept.
    using ItemKey = std::function<std::optional<uint64_t>(size_t)>;
    VariableList(VariableListState state, Render render);
    // Items with a key keep their layout from the previous frame while their key, the list's
    // width and the inherited text style stay the same and they build the same tree of styles.
    // Their elements must place themselves from their bounds alone (the built-ins do).
    VariableList& item_keys(ItemKey keys) {
        keys_ = std::move(keys);
        return *this;
    }
    // Where a key stands for everything its item draws: a keyed item in the same place as last
    // frame is not built at all, what it left then is left again (Window::can_replay says what
    // the window checks besides the key).
    VariableList& replay_unchanged_items() {
        replay_ = true;
        return *this;
    }
    operator ElementPtr() &&;
    LayoutNode request_layout(Window& window, App& app) override;
    void prepaint(Rect bounds, Window& window, App& app) override;
    void paint(Rect bounds, Window& window, App& app) override;

private:
    VariableListState state_;
    Render render_;
    ItemKey keys_;
    bool replay_ = false;
    std::vector<std::pair<size_t, ElementPtr>> items_; // no element: replayed
    std::vector<Rect> item_rects_;
    std::vector<std::shared_ptr<PaintRecord>> item_records_;
    Hitbox hitbox_;
};
VariableList variable_list(VariableListState state, VariableList::Render render);

} // namespace gui
