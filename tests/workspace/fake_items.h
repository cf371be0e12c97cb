// The workspace test fixture: a window on the test platform holding one workspace.
#pragma once

#include "fake_views.h"
#include "support/temp_env.h"

#include <gui/test_app.h>

namespace kiv::workspace::testing {

// A window holding one workspace, and helpers to make and add tabs.
struct WorkspaceFixture {
    // Tests never touch the user's recovery store: the window has one of its own.
    kiv::testing::TempDir scratch;
    // Declared after the directory and before the app, so it is destroyed after the app and before
    // the directory: while the window is torn down, the override is still there and its folder
    // still exists.
    kiv::testing::ScopedEnv env;
    gui::TestApp t;
    gui::WindowRef<Workspace> w;

    ~WorkspaceFixture() { t.advance_time(gui::Duration(5000)); } // let pending toasts go
    explicit WorkspaceFixture(gui::Size size = {1280, 820}) {
        // Must come before the window opens, because the workspace is created inside open_window
        // and could look up the recovery folder from then on.
        env.set("KIV_RECOVERY_DIR", (scratch.path() / "recovery").string());
        w = t.open_window<Workspace>(size, [](gui::Window& win, gui::App& app) {
            return app.make<Workspace>([&](gui::Context<Workspace>& cx) {
                return Workspace::create(std::nullopt, win, cx);
            });
        });
    }
    gui::App& app() { return t.app(); }
    const Workspace& ws() { return w.root(app())->read(app()); }
    template <class F> auto update(F&& f) {
        // The result is taken before the queued work runs, so it tells how things stood when f
        // returned, while reads made afterwards see the settled state.
        auto r = w.update(app(), std::forward<F>(f));
        t.run_until_parked();
        return r;
    }
    gui::Entity<Doc> doc(std::string name, std::optional<std::filesystem::path> path = {},
                         bool dirty = false) {
        // Builds the document inside make because its focus handle has to come from the entity's
        // own context. The result is in no pane yet; add() does that.
        return app().make<Doc>([&](gui::Context<Doc>& cx) {
            Doc d;
            d.name = std::move(name);
            d.path = std::move(path);
            d.dirty = dirty;
            d.focus = cx->new_focus_handle();
            return d;
        });
    }
    gui::Entity<Doc> add(std::string name, std::optional<std::filesystem::path> path = {},
                         bool dirty = false) {
        auto d = doc(std::move(name), std::move(path), dirty);
        add_item(Item::of(d));
        return d;
    }
    void add_item(Item item) {
        update([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.add_item(item, win, cx);
        });
    }
    gui::Entity<Pane> active_pane() { return ws().active_pane(); }
    const Pane& pane(const gui::Entity<Pane>& p) { return p.read(app()); }
    std::vector<std::string> titles(const gui::Entity<Pane>& p) {
        std::vector<std::string> out;
        for (auto& it : pane(p).items)
            out.push_back(it.item.title(app()));
        return out;
    }
    std::vector<std::string> titles() { return titles(active_pane()); }
    template <class F> void with_pane(const gui::Entity<Pane>& p, F&& f) {
        // Goes through the window update first, since a pane's update gives only the pane and its
        // context, while f also wants the window. The queued work runs after f.
        update([&](Workspace&, gui::Window& win, gui::Context<Workspace>&) {
            p.update(app(), [&](Pane& pn, gui::Context<Pane>& c) { f(pn, win, c); });
        });
    }
    template <class A> void dispatch() {
        // Delivers a default-constructed action outside update(), so it has to run the queued work
        // itself.
        t.window(w).deliver_action(std::make_unique<A>());
        t.run_until_parked();
    }
    std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (auto& to : ws().toasts())
            out.push_back(to.text);
        return out;
    }
    std::vector<gui::Entity<Pane>> panes() { return ws().root().panes(); }
};

} // namespace kiv::workspace::testing
