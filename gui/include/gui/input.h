// Keyboard and mouse events, keystrokes, actions, key contexts, predicates and the keymap.
#pragma once

#include "gui/base.h"

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <typeindex>

namespace gui {

// Modifier keys held during an event.
struct Modifiers {
    bool control = false, alt = false, shift = false, super_key = false, function = false;
    bool operator==(const Modifiers&) const = default;
    // The platform's primary modifier (Control on Linux).
    bool primary() const { return control; }
    // Whether none is held.
    bool none() const { return !control && !alt && !shift && !super_key && !function; }
};

// One key press, as typed or as written in a binding ("ctrl-shift-p").
struct Keystroke {
    Modifiers mods;
    std::string key;                       // key name or produced character
    std::optional<std::string> typed_text; // printable text the press produces
    bool is_repeat = false;
    bool secondary_spelled = false; // written with cmd/secondary/platform

    // A modifier as bindings name it.
    enum class ModifierName { Control, Alt, Shift, Super, Function, Secondary };
    // The modifier a name stands for, ASCII case ignored: ctrl or control, alt, shift, super, fn,
    // and cmd, secondary or platform for the primary modifier.
    static std::optional<ModifierName> modifier_named(std::string_view name);
    // A keystroke text cut at its dashes, unchecked.
    struct Parts {
        std::vector<std::string_view> modifiers; // as written
        std::string_view key;                    // "-" when the text ends in "--"
    };
    static Parts split(std::string_view text);
    // The keystroke texts of a sequence, separated by ASCII white space.
    static std::vector<std::string_view> split_sequence(std::string_view text);

    // Parses "mods-key"; fails with "invalid keystroke `…`".
    static Result<Keystroke> parse(std::string_view text);
    // Parses "mods-key"; fails with the reason: "unknown modifier `…`", "`…` has no key" or
    // "unknown key `…`".
    static Result<Keystroke> parse_explained(std::string_view text);
    // Parses a sequence separated by white space ("ctrl-k ctrl-s").
    static Result<std::vector<Keystroke>> parse_sequence(std::string_view text);
    // The canonical text: ctrl-alt-shift-super-fn-key.
    std::string to_text() const;
    // Whether this binding stroke matches the typed stroke `typed`.
    bool matches(const Keystroke& typed) const;
    bool operator==(const Keystroke& o) const { return mods == o.mods && key == o.key; }
};

// A pressed key as delivered to key listeners.
struct KeyDownEvent {
    Keystroke keystroke;
};
// A released key.
struct KeyUpEvent {
    Keystroke keystroke;
};

// Mouse buttons.
enum class MouseButton { Left, Right, Middle, Back, Forward };
// A button press; click_count counts rapid presses (1, 2, 3...).
struct MouseDown {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers mods;
    int click_count = 1;
};
// A button release, with the count of its press.
struct MouseUp {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers mods;
    int click_count = 1;
};
// Pointer movement; `pressed` is the button held, if any.
struct MouseMove {
    Point position;
    std::optional<MouseButton> pressed;
    Modifiers mods;
};
// Pixel scroll amounts.
struct PixelDelta {
    float x = 0, y = 0;
};
// Line scroll amounts (a line counts 20 px).
struct LineDelta {
    float x = 0, y = 0;
};
// A wheel delta in pixels or lines.
using ScrollDelta = std::variant<PixelDelta, LineDelta>;
// The delta in pixels.
Point scroll_pixels(const ScrollDelta& d);
// A wheel or touchpad scroll.
struct ScrollWheel {
    Point position;
    ScrollDelta delta;
    Modifiers mods;
};
// Whether a listener runs on the way down (capture) or up (bubble).
enum class Phase { Capture, Bubble };

// A stable id for an action type: a 128-bit hash of its name.
struct ActionTypeId {
    uint64_t hi = 0, lo = 0;
    auto operator<=>(const ActionTypeId&) const = default;
};
// The type id of an action name.
ActionTypeId action_type_id(std::string_view name);

// A named command dispatched by key bindings, menus and code.
struct Action {
    virtual ~Action() = default;
    // The type's id.
    virtual ActionTypeId type_id() const = 0;
    // A copy.
    virtual std::unique_ptr<Action> clone() const = 0;
    // "namespace::Name".
    virtual std::string_view name() const = 0;
    // The C++ type, for typed listeners.
    virtual std::type_index type() const = 0;
    // Whether both are the same action with equal data.
    bool equals(const Action& o) const { return type_id() == o.type_id() && same_data(o); }

protected:
    virtual bool same_data(const Action&) const { return true; }
};

// Helper base: implements Action for A (needs `static constexpr std::string_view action_name`).
template <class A> struct ActionBase : Action {
    ActionTypeId type_id() const override { return action_type_id(A::action_name); }
    std::unique_ptr<Action> clone() const override {
        return std::make_unique<A>(static_cast<const A&>(*this));
    }
    std::string_view name() const override { return A::action_name; }
    std::type_index type() const override { return typeid(A); }
    // Lets actions default their own operator== over their data.
    bool operator==(const ActionBase&) const { return true; }

protected:
    bool same_data(const Action& o) const override {
        if constexpr (requires(const A& a) { a == a; })
            return static_cast<const A&>(*this) == static_cast<const A&>(o);
        else
            return true;
    }
};

// Builds actions by name; every action type registers itself before main.
class ActionRegistry {
public:
    // Makes an action from its builder (json data may be null).
    using Builder = std::function<Result<std::unique_ptr<Action>>(const nlohmann::json*)>;
    // Registers a name; a duplicate aborts.
    static bool add(std::string_view name, Builder builder);
    // Builds the named action; fails with "no action named `…`".
    static Result<std::unique_ptr<Action>> build(std::string_view name,
                                                 const nlohmann::json* data = nullptr);
    // Every registered name, sorted.
    static std::vector<std::string> names();
};

namespace detail {
template <class A> Result<std::unique_ptr<Action>> build_action(const nlohmann::json* data) {
    if constexpr (requires { A::from_json(*data); }) {
        if (data) {
            auto r = A::from_json(*data);
            if (!r)
                return std::unexpected(r.error());
            return std::unique_ptr<Action>(std::make_unique<A>(std::move(*r)));
        }
    }
    (void)data;
    if constexpr (std::is_default_constructible_v<A>)
        return std::unique_ptr<Action>(std::make_unique<A>());
    else
        return fail(std::string("action `") + std::string(A::action_name) + "` needs data");
}
} // namespace detail

// Registers action type A (optionally with `static Result<A> from_json(const json&)`).
#define GUI_REGISTER_ACTION(A)                                                                     \
    [[maybe_unused]] static const bool gui_action_registered_##A =                                 \
        ::gui::ActionRegistry::add(A::action_name, ::gui::detail::build_action<A>)

// Declares and registers a data-less action `ns::Name`, as a type ns::Name. Registration runs
// before main from a static initialiser: keep it in an OBJECT library so the linker keeps it.
#define GUI_ACTION(ns, Name)                                                                       \
    namespace ns {                                                                                 \
    struct Name : ::gui::ActionBase<Name> {                                                        \
        static constexpr std::string_view action_name = #ns "::" #Name;                            \
        bool operator==(const Name&) const { return true; }                                        \
    };                                                                                             \
    GUI_REGISTER_ACTION(Name);                                                                     \
    }

// The action that, bound to a keystroke, leaves it unbound.
struct Unbound : ActionBase<Unbound> {
    static constexpr std::string_view action_name = "gui::Unbound";
    bool operator==(const Unbound&) const { return true; }
};

// The identifiers and key=value pairs an element adds to the context stack.
class KeyContext {
public:
    KeyContext() = default;
    // Parses "Editor mode=full preview".
    static KeyContext parse(std::string_view text);
    // Adds an identifier.
    KeyContext& add(std::string id);
    // Sets a key to a value.
    KeyContext& set(std::string key, std::string value);
    // Whether the identifier is present.
    bool has(std::string_view id) const;
    // The value of a key.
    std::optional<std::string_view> get(std::string_view key) const;
    // Whether it holds nothing.
    bool empty() const { return ids_.empty() && values_.empty(); }
    // The identifiers, in the order added.
    const std::vector<std::string>& ids() const { return ids_; }
    // Marks the context as a text field's inside a view that owns it (a picker's query): its
    // bindings rank just below those of the enclosing context, so the owner's keys win over the
    // field's default handling, while every key the owner leaves unbound still edits the text.
    KeyContext& text_field(bool on = true) {
        text_field_ = on;
        return *this;
    }
    bool is_text_field() const { return text_field_; }

private:
    std::vector<std::string> ids_;
    std::map<std::string, std::string, std::less<>> values_;
    bool text_field_ = false;
};

// A predicate over the context stack: `Editor && !readonly`, `Workspace > Pane`, `mode == full`.
class ContextPredicate {
public:
    // Parses the predicate text; fails with "invalid context predicate `…`".
    static Result<ContextPredicate> parse(std::string_view text);
    // Parses the predicate text; fails with the reason ("empty context", "missing `)` at offset
    // 4", "expected an identifier at `…`", ...).
    static Result<ContextPredicate> parse_explained(std::string_view text);
    // Whether it holds at level `i` of `stack` (root first).
    bool eval_at(std::span<const KeyContext> stack, size_t i) const;
    // The deepest level + 1 where it holds, or none.
    std::optional<size_t> depth(std::span<const KeyContext> stack) const;

    struct Node;

private:
    std::shared_ptr<const Node> root_;
};

// A key sequence bound to an action, optionally under a context predicate.
class KeyBinding {
public:
    // A binding from keystroke text ("ctrl-k ctrl-s"), an action and an optional predicate.
    static Result<KeyBinding> make(std::string_view keystrokes, std::unique_ptr<Action> action,
                                   std::optional<std::string_view> predicate = std::nullopt);
    KeyBinding(const KeyBinding& o);
    KeyBinding(KeyBinding&&) noexcept = default;
    KeyBinding& operator=(KeyBinding&&) noexcept = default;
    // The keystrokes.
    const std::vector<Keystroke>& keystrokes() const { return keystrokes_; }
    // The bound action.
    const Action& action() const { return *action_; }
    // The predicate if any.
    const std::optional<ContextPredicate>& predicate() const { return predicate_; }
    // Whether any stroke was spelled with cmd/secondary.
    bool secondary_spelled() const;
    // The keystrokes joined with spaces.
    std::string keystrokes_text() const;

private:
    KeyBinding() = default;
    std::vector<Keystroke> keystrokes_;
    std::unique_ptr<Action> action_;
    std::optional<ContextPredicate> predicate_;
};

// The result of matching typed strokes against the keymap.
struct KeymapMatch {
    std::vector<const KeyBinding*> candidates; // full matches, best first (may hold Unbound)
    bool pending = false;                      // a longer binding continues the strokes
};

// Every key binding, in bind order.
class Keymap {
public:
    // Appends bindings.
    void add(std::vector<KeyBinding> bindings);
    // Removes every binding.
    void clear() { bindings_.clear(); }
    // Every binding in bind order.
    const std::vector<KeyBinding>& bindings() const { return bindings_; }
    // The bindings of `action` in bind order.
    std::vector<const KeyBinding*> bindings_for(const Action& action) const;
    // Matches `strokes` (pending plus typed) against the bindings holding in `stack`.
    KeymapMatch match(std::span<const Keystroke> strokes, std::span<const KeyContext> stack) const;
    // Bindings of `action` holding in `stack`, best first.
    std::vector<const KeyBinding*> bindings_holding(const Action& action,
                                                    std::span<const KeyContext> stack) const;

private:
    std::vector<KeyBinding> bindings_;
};

} // namespace gui
