// A workspace window on the test platform with the default key bindings, for the tests that
// drive a window through its actions and read its state.
#pragma once

#include "config/keymap.h"
#include "gui/test_app.h"
#include "review/diff_view.h"
#include "workspace/diff_view_item.h"
#include "workspace/workspace.h"
#include "workspace/panes/pane.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiv::test {

struct WorkspaceWindow {
    gui::TestApp t;
    gui::WindowRef<workspace::Workspace> w;

    explicit WorkspaceWindow(gui::TestConfig config = {}) : t(config) {
        keymap::install(keymap::UserKeys{}, t.app());
    }
    // Opens the window with the workspace `build` makes, and lets it settle.
    void open_with(const std::function<workspace::Workspace(
                       gui::Window&, gui::Context<workspace::Workspace>&)>& build) {
        w = t.open_window<workspace::Workspace>({1280, 820}, [&](gui::Window& win, gui::App& app) {
            return app.make<workspace::Workspace>(
                [&](gui::Context<workspace::Workspace>& cx) { return build(win, cx); });
        });
        t.run_until_parked();
    }
    // A window on `root` (or without a folder), trusted for git.
    void open(std::optional<std::filesystem::path> root) {
        open_with([&](gui::Window& win, gui::Context<workspace::Workspace>& cx) {
            return workspace::Workspace::create(root, win, cx);
        });
    }
    gui::App& app() { return t.app(); }
    const workspace::Workspace& ws() { return w.root(app())->read(app()); }
    template <class F> void update(F&& f) {
        (void)w.update(app(), std::forward<F>(f));
        t.run_until_parked();
    }
    template <class A> void dispatch() {
        t.window(w).deliver_action(std::make_unique<A>());
        t.run_until_parked();
    }
    // The requests the window took up: review tabs of a request, then the one still waiting for
    // the render.
    std::vector<requests::forge::Request> opened_requests() {
        namespace review = review::diff_view;
        std::vector<requests::forge::Request> out;
        for (const auto& pane : ws().root().panes())
            for (const auto& entry : pane.read(app()).items)
                if (auto view = entry.item.as<review::DiffView>())
                    if (auto* r = std::get_if<review::RequestSource>(&view->read(app()).source()))
                        out.push_back({r->remote, r->host, r->project, r->number, r->gitlab});
        if (ws().pending_request())
            out.push_back(*ws().pending_request());
        return out;
    }
    std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (const auto& toast : ws().toasts())
            out.push_back(toast.text);
        return out;
    }
};

} // namespace kiv::test
