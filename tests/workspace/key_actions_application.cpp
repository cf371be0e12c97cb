// The rows of the application's own windows: About, the licences, and a new workspace window.
#include "key_actions.h"

#include "app/about.h"
#include "app/app_actions.h"
#include "licenses/licenses_window.h"

namespace kiv::key_actions {

namespace {

// Takes the first window that downcasts to V; nullptr means none is open, which closed() reads as
// success and in_window() as a reason to open one.
template <class V> gui::Window* window_of(Harness& h) {
    for (const auto& w : h.app.windows())
        if (w.downcast<V>(h.app))
            return w.get(h.app);
    return nullptr;
}

// The last context on the stack is the innermost, and its first id names it. An empty stack, or a
// context without ids, gives "".
std::string focused_in(gui::Window& window) {
    auto stack = window.context_stack();
    return stack.empty() || stack.back().ids().empty() ? "" : stack.back().ids().front();
}

// The window of V opened by `open`, its keys watched and sent there, focused where `context`
// says (the licences open with their search field focused; `root` focuses their list instead).
template <class V>
std::function<bool(Harness&)> in_window(void (*open)(gui::App&), std::string context,
                                        bool root = false) {
    return [open, context, root](Harness& h) {
        h.single_pane();
        // A window of this kind that is already open is reused, so window_of has a single one to
        // find.
        if (!window_of<V>(h))
            open(h.app);
        gui::Window* w = nullptr;
        // The condition assigns w as it tests it, so w is non-null once the wait succeeds.
        if (!h.wait([&] { return (w = window_of<V>(h)) != nullptr; }))
            return false;
        h.target = w;
        h.watch(*w);
        // The root is held without its type; the typeid test is what makes the static_cast below
        // valid.
        if (root && w->root().type() == typeid(V)) {
            auto view = static_cast<const gui::Entity<V>&>(w->root());
            view.update(h.app, [&](V& v, gui::Context<V>& c) {
                v.focus_handle.focus(*w);
                c.notify();
            });
        }
        // The context tells the two licences states apart: "Editor" is the search field,
        // "Licenses" the list.
        return h.wait([&] { return focused_in(*w) == context; });
    };
}

template <class V> std::function<bool(Harness&)> closed() {
    return [](Harness& h) { return window_of<V>(h) == nullptr; };
}

std::size_t workspace_windows(Harness& h) {
    std::size_t n = 0;
    for (const auto& w : h.app.windows())
        n += w.downcast<Workspace>(h.app).has_value();
    // Returned as a count so that NewWindow can be checked as going from exactly 1 to exactly 2.
    return n;
}

// One bracketed context per live window, as in "[Editor][About]"; a handle that gives no window is
// skipped.
std::string windows_shown(Harness& h) {
    std::string out;
    for (const auto& w : h.app.windows())
        if (gui::Window* window = w.get(h.app))
            out += "[" + focused_in(*window) + "]";
    return out;
}

Rows application_rows() {
    using about::About;
    using licenses::Licenses;
    Rows rows = {
        {"about::Close", "escape", "the About window", in_window<About>(about::open, "About"),
         closed<About>()},
        {"about::Close", "ctrl-w", "the About window", in_window<About>(about::open, "About"),
         closed<About>()},
        {"licenses::FocusSearch", "ctrl-f", "the licences window, its list focused",
         in_window<Licenses>(licenses::open, "Licenses", true),
         [](Harness& h) {
             gui::Window* w = window_of<Licenses>(h);
             return w && focused_in(*w) == "Editor";
         }},
        // Escape reaches the window from its search field, which the window opens with.
        {"licenses::Close", "escape", "the licences window, its search field focused",
         in_window<Licenses>(licenses::open, "Editor"), closed<Licenses>()},
        {"licenses::Close", "ctrl-w", "the licences window, its list focused",
         in_window<Licenses>(licenses::open, "Licenses", true), closed<Licenses>()},
        // Last: the new window takes the front.
        {"workspace::NewWindow", "ctrl-shift-n", "one workspace window",
         [](Harness& h) {
             // Exactly one workspace window has to exist beforehand, or the count of 2 afterwards
             // would not show that the key opened one.
             h.single_pane();
             return workspace_windows(h) == 1 &&
                    h.wait([&] { return !h.focused_context().empty(); });
         },
         [](Harness& h) { return workspace_windows(h) == 2; }},
    };
    // Matches about::Close and licenses::Close by suffix; FocusSearch and NewWindow keep the
    // default.
    for (auto& row : rows)
        row.closes_window = row.action.ends_with("::Close");
    for (auto& row : rows)
        row.shown = windows_shown;
    return rows;
}

} // namespace

Table application_table() {
    // The two empty members are the repository setup and the config change, neither of which these
    // rows need.
    return {"application", {}, application_rows, {}, [](gui::App& app) {
                app_actions::register_handlers(app);
                app_actions::register_new_window(app);
            }};
}

} // namespace kiv::key_actions
