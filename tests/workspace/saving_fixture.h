// A window on the test platform with real files in a scratch folder, and editors made the way the
// window makes them (watched, keyed by path), for the saving and editor-event tests.
#pragma once

#include "support/git_repo.h"

#include "config/actions.h"
#include "gui/test_app.h"
#include "recovery/recovery_keys.h"
#include "workspace/documents.h"
#include "workspace/panes/editor_item.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kiv::test {

struct SavingFixture {
    using Editor = kiv::editor::Editor;
    using Workspace = kiv::workspace::Workspace;

    Scratch scratch;
    ScopedEnv recovery_dir{"KIV_RECOVERY_DIR", (scratch.path() / "recovery").string()};
    ScopedEnv config_dir{"KIV_CONFIG_DIR", (scratch.path() / "config").string()};
    ScopedEnv data{"XDG_DATA_HOME", (scratch.path() / "data").string()};
    gui::TestApp t;
    gui::WindowRef<Workspace> w;

    SavingFixture() {
        w = t.open_window<Workspace>({1280, 820}, [](gui::Window& win, gui::App& app) {
            return app.make<Workspace>([&](gui::Context<Workspace>& cx) {
                return Workspace::create(std::nullopt, win, cx);
            });
        });
    }
    ~SavingFixture() { t.advance_time(gui::Duration(5000)); }
    gui::App& app() { return t.app(); }
    const Workspace& ws() { return w.root(app())->read(app()); }
    template <class F> auto with_ws(F f) {
        return *w.update(app(), [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            return f(ws, win, cx);
        });
    }
    // Runs `f(Editor&, Context<Editor>&)` in an update of the editor, then lets events settle.
    template <class F> void edit(const gui::Entity<Editor>& e, F f) {
        e.update(app(), [&](Editor& ed, gui::Context<Editor>& cx) { f(ed, cx); });
        t.run_until_parked();
    }
    const Editor& read(const gui::Entity<Editor>& e) { return e.read(app()); }

    // A file with `text` in the scratch folder.
    std::filesystem::path file(const std::string& name, std::string_view text) {
        auto p = scratch.path() / name;
        write_file(p, text);
        return std::filesystem::canonical(p);
    }
    // A watched editor over `path` in the active pane; `like` gives it the buffer and owner of
    // another tab of the document (a fork), `owner` another document's owner.
    gui::Entity<Editor> tab(const std::filesystem::path& path,
                            std::optional<gui::Entity<Editor>> like = std::nullopt,
                            std::optional<std::string> owner = std::nullopt) {
        auto e = with_ws([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            kiv::text::Buffer buffer =
                like ? like->read(app()).buffer().fork() : *kiv::text::Buffer::from_file(path);
            auto editor =
                Editor::create(app(), std::move(buffer), kiv::syntax::language_for_path(path),
                               kiv::editor::EditorMode::full(), &win);
            editor.update(app(), [&](Editor& ed, gui::Context<Editor>&) {
                ed.set_recovery_key(kiv::recovery::key_for(path));
                if (like)
                    ed.set_recovery_owner(like->read(app()).document().recovery_owner());
                if (owner)
                    ed.set_recovery_owner(*owner);
            });
            ws.watch_editor(editor, cx);
            ws.add_item(kiv::workspace::Item::of(editor), win, cx);
            return editor;
        });
        t.run_until_parked();
        return e;
    }
    // Makes the tab of `e` the active tab of the active pane.
    void activate(const gui::Entity<Editor>& e) {
        with_ws([&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            for (auto& pane : ws.root().panes()) {
                const auto& items = pane.read(app()).items;
                for (std::size_t i = 0; i < items.size(); ++i)
                    if (items[i].item.entity().id() == e.id()) {
                        ws.set_active_pane(pane, cx);
                        pane.update(app(), [&](kiv::workspace::Pane& p, auto& c) {
                            p.activate(i, true, win, c);
                        });
                        return 0;
                    }
            }
            ADD_FAILURE() << "no tab holds the editor";
            return 0;
        });
        t.run_until_parked();
    }
    void save() {
        with_ws([](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            ws.save(cx);
            return 0;
        });
        t.run_until_parked();
    }
    // Delivers action A to the window as a key binding would.
    template <class A> void dispatch() {
        t.window(w).deliver_action(std::make_unique<A>());
        t.run_until_parked();
    }
    void split() {
        with_ws([](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            ws.split(ws.active_pane(), kiv::workspace::SplitDirection::Right, win, cx);
            return 0;
        });
        t.run_until_parked();
    }
    std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (auto& toast : ws().toasts())
            out.push_back(toast.text);
        return out;
    }
    std::vector<std::filesystem::path> records() {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(scratch.path() / "recovery", ec))
            out.push_back(entry.path());
        return out;
    }
};

} // namespace kiv::test
