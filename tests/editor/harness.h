// A window hosting one editor with its action handlers, for dispatching editor actions.
#pragma once

#include "editor/editor.h"
#include "editor/editor_driver.h"
#include "editor/handlers.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace editor_test {

using namespace kiv::editor;
using namespace kiv::actions::editor;

struct Host {
    gui::Entity<Editor> editor;
    std::vector<EditorEvent> events;
    // Held as a member so that the subscription lives as long as the host that records the events.
    gui::Subscription sub;
    // Actions that an editor passed on to the enclosing view, by name.
    std::shared_ptr<std::vector<std::string>> passed = std::make_shared<std::vector<std::string>>();
    // Builds two nested elements: the inner one has the focus and the editor's handlers, the outer
    // one listens for MoveUp and Tab. An action the inner handlers let through travels outwards
    // and is logged there. The editor's own view is not part of this tree, so tests that need a
    // layout fill in editor.layout themselves.
    gui::ElementPtr render(gui::Window& window, gui::Context<Host>& cx) {
        gui::Div outer = gui::div();
        // The handlers take a copy of the shared pointer and not a reference to the host, so the
        // log stays valid for as long as an element holds them.
        auto log = passed;
        outer.on_action<MoveUp>(
            [log](const MoveUp& a, gui::Window&, gui::App&) { log->emplace_back(a.name()); });
        outer.on_action<Tab>(
            [log](const Tab& a, gui::Window&, gui::App&) { log->emplace_back(a.name()); });
        gui::Div root = gui::div();
        root.key_context("Editor").track_focus(editor.read(cx.app()).focus_handle);
        handle_editor_actions(root, editor, cx.app());
        auto client = input_client(editor, cx.app());
        auto focus = editor.read(cx.app()).focus_handle;
        // The canvas draws nothing. Its paint step is there to register the editor as the window's
        // text input, without which typed text and compositions would not reach it.
        root.child(gui::canvas([](gui::Rect, gui::Window&, gui::App&) { return 0; },
                               [focus, client](gui::Rect b, int&, gui::Window& w, gui::App&) {
                                   w.set_text_input(focus, b, client);
                               })
                       .height(gui::px(20)));
        (void)window;
        outer.child(std::move(root));
        return outer;
    }
};

// An editor on `text` in a window, focused, with its selections given as (anchor, head) pairs.
struct Fixture {
    // Declared first and therefore destroyed last, after the window reference and the editor
    // handle that belong to this app.
    gui::TestApp t;
    gui::WindowRef<Host> w;
    gui::Entity<Editor> editor;

    explicit Fixture(std::string_view text,
                     kiv::syntax::LanguageId language = kiv::syntax::LanguageId::PlainText,
                     EditorMode mode = EditorMode::full()) {
        init(kiv::text::Buffer(text), language, mode);
    }
    // Takes a finished buffer, for tests that need more than text in it, such as a path.
    Fixture(kiv::text::Buffer buffer, kiv::syntax::LanguageId language) {
        init(std::move(buffer), language, EditorMode::full());
    }
    void init(kiv::text::Buffer buffer, kiv::syntax::LanguageId language, EditorMode mode) {
        gui::App& app = t.app();
        w = t.open_window<Host>({800, 600}, [&](gui::Window& win, gui::App& a) {
            // The editor is made inside the window callback because it is given the window, and
            // before the host, which subscribes to it.
            editor = Editor::create(a, std::move(buffer), language, mode, &win);
            return a.make<Host>([&](gui::Context<Host>& cx) {
                Host h{editor, {}, {}, std::make_shared<std::vector<std::string>>()};
                // The callback is handed the host as `me` and must not capture `h`, a local that
                // is returned from this function.
                h.sub = cx.template subscribe<EditorEvent>(
                    editor, [](Host& me, const gui::Entity<Editor>&, const EditorEvent& ev,
                               gui::Context<Host>&) { me.events.push_back(ev); });
                return h;
            });
        });
        (void)w.update(app, [&](Host&, gui::Window& win, gui::Context<Host>&) {
            editor.read(app).focus_handle.focus(win);
        });
        // Let pending work finish first, then throw away the events of creation and focusing. In
        // the other order, late events would show up in a test's first take_events().
        t.run_until_parked();
        take_events();
    }
    gui::App& app() { return t.app(); }
    // Gives the focus back to the editor (opening the find bar moves it to the bar's input).
    void focus() {
        (void)w.update(t.app(), [&](Host&, gui::Window& win, gui::Context<Host>&) {
            editor.read(t.app()).focus_handle.focus(win);
        });
        t.run_until_parked();
    }
    // Looks the editor up on each call; tests call it again after a change instead of keeping the
    // reference.
    const Editor& ed() { return editor.read(t.app()); }
    std::string text() { return ed().text(); }
    // Runs `f` on the editor and then lets the app settle. Checks after the call see the settled
    // state, while checks inside `f` run before any work it has put off.
    template <class F> void with(F&& f) {
        editor.update(t.app(), [&](Editor& e, gui::Context<Editor>& cx) { f(e, cx); });
        t.run_until_parked();
    }
    // Sets the selections; the primary is the last unless given.
    void select(std::vector<std::pair<std::size_t, std::size_t>> list,
                std::optional<std::size_t> primary = {}) {
        // Writes the selections directly instead of going through a command, so no selection event
        // is recorded. Offsets are bytes, and the default primary index is the last one, which
        // needs a list with at least one pair.
        with([&](Editor& e, gui::Context<Editor>&) {
            std::vector<kiv::text::Selection> s;
            for (auto [a, h] : list)
                s.push_back({a, h, std::nullopt});
            e.selections.set(std::move(s), primary.value_or(list.size() - 1));
        });
    }
    // Each offset becomes a pair with equal ends, and the last one is the primary caret.
    void carets(std::vector<std::size_t> offsets) {
        std::vector<std::pair<std::size_t, std::size_t>> list;
        for (auto o : offsets)
            list.push_back({o, o});
        select(list);
    }
    // Gives the pairs in the form select() takes, anchor first, so a selection made backwards
    // reads as {3, 2}.
    std::vector<std::pair<std::size_t, std::size_t>> selections() {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (const auto& s : ed().selections.selections)
            out.push_back({s.anchor, s.head});
        return out;
    }
    // Dispatches an action along the focus path, as a key binding would.
    template <class A> void act() {
        (void)w.update(t.app(), [&](Host&, gui::Window& win, gui::Context<Host>&) {
            // Goes through the window and not to the editor, so the focus decides who gets the
            // action and the handlers set up in render() are tested too.
            win.deliver_action(std::make_unique<A>());
        });
        t.run_until_parked();
    }
    // Types through the window's text input, which applies bracket pairing and needs the editor
    // focused. Calling insert() on the editor skips that path.
    void type(std::string_view s) {
        t.type(w, s);
        t.run_until_parked();
    }
    // The actions passed on to the enclosing view so far.
    std::vector<std::string> passed_on() {
        // Returns a copy and leaves the log as it is, so a second call repeats the earlier names.
        std::vector<std::string> out;
        (void)w.update(t.app(),
                       [&](Host& h, gui::Window&, gui::Context<Host>&) { out = *h.passed; });
        return out;
    }
    // The kinds of the events emitted so far; clears the record.
    std::vector<EditorEvent::Kind> take_events() {
        std::vector<EditorEvent::Kind> out;
        (void)w.update(t.app(), [&](Host& h, gui::Window&, gui::Context<Host>&) {
            for (const auto& e : h.events)
                out.push_back(e.kind);
            h.events.clear();
        });
        return out;
    }
    // The same record as take_events() but with whole events. Either call empties it for both.
    std::vector<EditorEvent> take_full_events() {
        std::vector<EditorEvent> out;
        (void)w.update(t.app(), [&](Host& h, gui::Window&, gui::Context<Host>&) {
            out = std::move(h.events);
            // A vector that was moved from has no guaranteed content, so it is cleared explicitly.
            h.events.clear();
        });
        return out;
    }
    // Replaces the global settings and, unlike with() or act(), does not let the app settle
    // afterwards.
    void settings(kiv::Config config) {
        t.app().set_global(kiv::settings::Settings(std::move(config), std::nullopt, true));
    }
};

// A private scratch folder, removed with everything in it (also what a test made unreadable).
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // A string of its own, because mkdtemp writes the generated name over the X characters in
        // place.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kiv-editor-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The folder's own permissions come back first, since its entries cannot be listed or
        // removed without them. Both calls report through `ec`, because an exception must not
        // leave a destructor.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace editor_test
