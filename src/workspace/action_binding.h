// Binds a window action to a function of the workspace, run with the window and its context.
#pragma once

#include <gui/window.h>

#include <functional>

namespace kiv::workspace {

class Workspace;

template <class A>
void bind_action(gui::Div& d, gui::Context<Workspace>& cx,
                 std::function<void(Workspace&, gui::Window&, gui::Context<Workspace>&)> f) {
    d.on_action<A>(
        [h = cx.handler([f](Workspace& w, const A&, gui::Window& win, gui::Context<Workspace>& c) {
            f(w, win, c);
        })](const A& a, gui::Window& w, gui::App& app) mutable { h(a, w, app); });
}

} // namespace kiv::workspace
