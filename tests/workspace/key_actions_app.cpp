// Presses the Linux key of every action of the pickers, the file tree, the trace view and the
// worktree view as a native key event on the offscreen Qt platform, in a real workspace window
// put into the state where the action applies, and checks that the action ran. Writes one report
// row per (action, key, state) to the JSON file named by its argument, then quits.
#include "shot_support.h"

#include "config/keymap.h"
#include "support/git_repo.h"
#include "ui/views/icons.h"
#include "workspace/file_tree.h"
#include "workspace/picker.h"
#include "workspace/trace_view.h"
#include "workspace/worktrees_view.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace gui;
using namespace kiv::workspace;
namespace fs = std::filesystem;
namespace qtt = gui::qt::testing;

namespace {

constexpr int SETTLE_MS = 5000;

struct Harness {
    App& app;
    WindowRef<Workspace> ref;
    fs::path root;
    std::vector<std::string> dispatched;
    std::vector<fs::path> opened_windows;

    const Workspace& ws() { return ref.root(app)->read(app); }
    Window& win() { return *ref.get(app); }
    template <class F> void with(F f) {
        (void)ref.update(
            app, [&](Workspace& w, Window& window, Context<Workspace>& cx) { f(w, window, cx); });
        qtt::process_events(30);
    }
    bool wait(const std::function<bool()>& pred) { return qtt::run_until(pred, SETTLE_MS); }
    std::string focused_context() {
        auto stack = win().context_stack();
        return stack.empty() || stack.back().ids().empty() ? "" : stack.back().ids().front();
    }
    bool context_on_path(std::string_view id) {
        for (const auto& level : win().context_stack())
            if (level.has(id))
                return true;
        return false;
    }
    std::optional<Entity<Picker>> picker() {
        const auto& modal = ws().modal();
        if (!modal || modal->view.entity.type() != typeid(Picker))
            return std::nullopt;
        return static_cast<const Entity<Picker>&>(modal->view.entity);
    }
    std::optional<std::string> picker_title() {
        auto p = picker();
        return p ? p->read(app).title : std::nullopt;
    }
    std::string active_title() {
        const ItemView* tab = ws().active_pane().read(app).active_item();
        return tab ? tab->item.title(app) : "";
    }
    std::vector<std::string> active_tabs() {
        std::vector<std::string> out;
        for (const auto& pane : ws().root().panes())
            if (const auto* tab = pane.read(app).active_item())
                out.push_back(tab->item.title(app));
        return out;
    }
    const file_tree::FileTree& tree() { return ws().file_tree().read(app); }
    std::optional<std::size_t> tree_row(const fs::path& relative) {
        for (std::size_t i = 0; i < tree().rows.size(); ++i)
            if (tree().rows[i].path == root / relative)
                return i;
        return std::nullopt;
    }
    template <class V> std::optional<Entity<V>> tab_of() {
        for (const auto& pane : ws().root().panes())
            for (const auto& tab : pane.read(app).items)
                if (auto v = tab.item.as<V>())
                    return v;
        return std::nullopt;
    }
    std::string clipboard() {
        auto content = app.read_clipboard();
        auto text = content ? content->text() : std::nullopt;
        return text ? *text : "";
    }
    void dismiss() {
        with([](Workspace& w, Window& window, Context<Workspace>& cx) {
            if (w.modal())
                w.dismiss_modal(window, cx);
        });
    }
    // One pane again, holding every tab.
    void single_pane() {
        dismiss();
        with([](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.set_layout(LayoutKind::Columns, 1, window, cx);
        });
    }
    // Native key presses, one per blank-separated keystroke.
    bool press(std::string_view keys) {
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t j = std::min(keys.find(' ', i), keys.size());
            if (j > i && !qtt::send_keystroke(win(), keys.substr(i, j - i)))
                return false;
            qtt::process_events(30);
            i = j + 1;
        }
        return true;
    }
};

// A row of the table: the state it needs, the key pressed there, and what shows it ran.
struct Row {
    std::string action;
    std::string keys;
    std::string state;
    std::function<bool(Harness&)> setup;
    std::function<bool(Harness&)> ran;
    // Typed after the keys, then the keys to finish with (a command looked up in the palette).
    std::string typed = {};
    std::string then = {};
};

// The finder open over the project's four files, the second row selected.
bool finder(Harness& h) {
    h.single_pane();
    if (!qtt::send_keystroke(h.win(), "ctrl-p") ||
        !h.wait([&] { return h.picker() && h.picker()->read(h.app).matches.size() == 4; }))
        return false;
    auto p = *h.picker();
    p.update(h.app, [](Picker& picker, Context<Picker>& c) { picker.select_next(c); });
    qtt::process_events(30);
    return h.picker()->read(h.app).selected == 1;
}
std::function<bool(Harness&)> selected_is(std::size_t want) {
    return [want](Harness& h) { return h.picker() && h.picker()->read(h.app).selected == want; };
}

// The file tree focused with `relative` selected; `open_src` shows src's files.
std::function<bool(Harness&)> tree_at(fs::path relative, bool open_src) {
    return [relative, open_src](Harness& h) {
        h.single_pane();
        h.with([&](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.file_tree().update(cx.app(),
                                 [&](file_tree::FileTree& t, Context<file_tree::FileTree>& c) {
                                     t.collapse_all(c);
                                     if (open_src)
                                         t.reveal(h.root / "src" / "main.py", c);
                                 });
            w.focus_sidebar(window, cx);
        });
        if (!h.wait([&] { return h.tree_row(relative).has_value(); }))
            return false;
        const auto row = h.tree_row(relative);
        h.with([&](Workspace& w, Window&, Context<Workspace>& cx) {
            w.file_tree().update(cx.app(),
                                 [&](file_tree::FileTree& t, Context<file_tree::FileTree>& c) {
                                     t.select(row);
                                     c.notify();
                                 });
        });
        return h.wait([&] { return h.focused_context() == "FileTree"; });
    };
}
// The file operation's prompt: its title is the operation's label, then the path.
std::function<bool(Harness&)> prompt_titled(std::string title) {
    return [title](Harness& h) {
        auto shown = h.picker_title();
        return shown && shown->starts_with(title);
    };
}

// The trace view over two locations with the list focused at the first.
bool trace_list(Harness& h) {
    h.single_pane();
    h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
        w.toggle_trace_view(window, cx);
    });
    auto view = h.tab_of<trace_view::TraceView>();
    if (!view)
        return false;
    view->update(h.app, [](trace_view::TraceView& v, Context<trace_view::TraceView>& c) {
        if (v.input.read(c.app()).text() != "src/main.py:3 src/util.py:2")
            v.set_input_text("src/main.py:3 src/util.py:2", c);
    });
    if (!h.wait([&] { return view->read(h.app).rows.size() == 4 && !view->read(h.app).resolving; }))
        return false;
    view->update(h.app, [&](trace_view::TraceView& v, Context<trace_view::TraceView>& c) {
        v.selected = 1;
        v.focus_handle.focus(h.win());
        c.notify();
    });
    return h.wait([&] { return h.focused_context() == "TraceView"; });
}
std::function<bool(Harness&)> trace_selected(std::size_t want) {
    return [want](Harness& h) {
        auto v = h.tab_of<trace_view::TraceView>();
        return v && v->read(h.app).selected == want;
    };
}

// The worktree view of the repository's two worktrees, focused at the first.
bool worktree_list(Harness& h) {
    h.single_pane();
    if (!h.tab_of<worktrees::WorktreeView>())
        h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.toggle_worktrees(window, cx);
        });
    auto view = h.tab_of<worktrees::WorktreeView>();
    if (!view || !h.wait([&] { return view->read(h.app).worktrees.size() == 2; }))
        return false;
    h.with([&](Workspace& w, Window& window, Context<Workspace>& cx) {
        auto pane = w.active_pane();
        pane.update(cx.app(), [&](Pane& p, Context<Pane>& c) {
            for (std::size_t i = 0; i < p.items.size(); ++i)
                if (p.items[i].item.as<worktrees::WorktreeView>())
                    p.activate(i, true, window, c);
        });
        view->update(cx.app(), [&](worktrees::WorktreeView& v, Context<worktrees::WorktreeView>&) {
            v.selected = 0;
            v.focus_handle.focus(window);
        });
    });
    return h.wait([&] { return h.focused_context() == "WorktreeView"; });
}
std::function<bool(Harness&)> worktree_selected(std::size_t want) {
    return [want](Harness& h) {
        auto v = h.tab_of<worktrees::WorktreeView>();
        return v && v->read(h.app).selected == want;
    };
}

std::vector<Row> table() {
    auto opened = [](std::string title) {
        return [title](Harness& h) { return !h.picker() && h.active_title() == title; };
    };
    return {
        {"picker::SelectNext", "down", "finder", finder, selected_is(2)},
        {"picker::SelectNext", "ctrl-n", "finder", finder, selected_is(2)},
        {"picker::SelectNext", "tab", "finder", finder, selected_is(2)},
        {"picker::SelectPrevious", "up", "finder", finder, selected_is(0)},
        {"picker::SelectPrevious", "ctrl-p", "finder", finder, selected_is(0)},
        {"picker::SelectPrevious", "shift-tab", "finder", finder, selected_is(0)},
        {"picker::SelectFirst", "ctrl-home", "finder", finder, selected_is(0)},
        {"picker::SelectLast", "ctrl-end", "finder", finder, selected_is(3)},
        // The second row in byte order: src/main.py.
        {"picker::Confirm", "enter", "finder", finder, opened("main.py")},
        {"picker::ConfirmSplit", "ctrl-enter", "finder", finder,
         [](Harness& h) { return !h.picker() && h.ws().root().panes().size() == 2; }},
        {"picker::Dismiss", "escape", "finder", finder, [](Harness& h) { return !h.picker(); }},

        {"picker::SelectNext", "down", "file tree at docs", tree_at("docs", false),
         [](Harness& h) { return h.tree().selected == 1; }},
        {"picker::SelectPrevious", "up", "file tree at src", tree_at("src", false),
         [](Harness& h) { return h.tree().selected == 0; }},
        {"filetree::Expand", "right", "file tree at closed src", tree_at("src", false),
         [](Harness& h) { return h.tree().expanded.contains(h.root / "src"); }},
        {"filetree::Collapse", "left", "file tree at open src", tree_at("src", true),
         [](Harness& h) { return !h.tree().expanded.contains(h.root / "src"); }},
        {"filetree::OpenSelected", "enter", "file tree at top.txt", tree_at("top.txt", false),
         opened("top.txt")},
        {"filetree::OpenSelected", "space", "file tree at src/util.py",
         tree_at("src/util.py", true), opened("util.py")},
        {"filetree::NewFileHere", "ctrl-n", "file tree at src", tree_at("src", false),
         prompt_titled("New file")},
        {"filetree::NewFolderHere", "ctrl-shift-n", "file tree at src", tree_at("src", false),
         prompt_titled("New folder")},
        {"filetree::Rename", "f2", "file tree at top.txt", tree_at("top.txt", false),
         prompt_titled("Rename")},
        {"filetree::Trash", "ctrl-backspace", "file tree at top.txt", tree_at("top.txt", false),
         prompt_titled("Move to Trash")},
        {"filetree::CopyPath", "ctrl-c", "file tree at top.txt", tree_at("top.txt", false),
         [](Harness& h) { return h.clipboard() == (h.root / "top.txt").string(); }},
        {"filetree::CopyRelativePath", "ctrl-alt-c", "file tree at src/main.py",
         tree_at("src/main.py", true), [](Harness& h) { return h.clipboard() == "src/main.py"; }},
        {"workspace::FocusEditor", "escape", "file tree at top.txt", tree_at("top.txt", false),
         [](Harness& h) { return h.focused_context() != "FileTree"; }},
        // No default key: the palette is its way in.
        {"filetree::CollapseAll", "ctrl-shift-p", "file tree at open src", tree_at("src", true),
         [](Harness& h) {
             return !h.picker() && !h.tree().expanded.contains(h.root / "src") &&
                    h.focused_context() == "FileTree";
         },
         "Files: Collapse All", "enter"},

        {"picker::SelectNext", "down", "trace list", trace_list, trace_selected(3)},
        {"picker::SelectNext", "ctrl-n", "trace list", trace_list, trace_selected(3)},
        {"picker::SelectPrevious", "down up", "trace list", trace_list, trace_selected(1)},
        {"picker::SelectPrevious", "down ctrl-p", "trace list", trace_list, trace_selected(1)},
        {"picker::Confirm", "enter", "trace list", trace_list,
         [](Harness& h) {
             return h.active_tabs() == std::vector<std::string>{"Locations", "main.py"} &&
                    h.focused_context() == "TraceView";
         }},
        {"workspace::FocusEditor", "enter escape", "trace list", trace_list,
         [](Harness& h) {
             return h.active_title() == "main.py" && h.focused_context() == "Editor";
         }},
        {"workspace::ToggleTraceView", "ctrl-shift-j", "trace list", trace_list,
         [](Harness& h) {
             return h.focused_context() == "Editor" && h.context_on_path("TraceView");
         }},

        {"picker::SelectNext", "down", "worktree list", worktree_list, worktree_selected(1)},
        {"picker::SelectNext", "ctrl-n", "worktree list", worktree_list, worktree_selected(1)},
        {"picker::SelectPrevious", "down up", "worktree list", worktree_list, worktree_selected(0)},
        {"picker::SelectPrevious", "down ctrl-p", "worktree list", worktree_list,
         worktree_selected(0)},
        {"review::Refresh", "r", "worktree list", worktree_list,
         [](Harness& h) {
             auto v = h.tab_of<worktrees::WorktreeView>();
             return v && v->read(h.app).generation > 1;
         }},
        // The worktree view is the active tab itself, so the focus stays on it: the action
        // reached the workspace, which focuses the active pane's active item.
        {"workspace::FocusEditor", "escape", "worktree list", worktree_list,
         [](Harness& h) {
             return h.dispatched == std::vector<std::string>{"workspace::FocusEditor"} &&
                    h.active_title() == "Worktrees";
         }},
        {"picker::ConfirmSplit", "down ctrl-enter", "worktree list", worktree_list,
         [](Harness& h) { return h.opened_windows.size() == 1; }},
        // Last: it moves the window to the other worktree.
        {"picker::Confirm", "down enter", "worktree list", worktree_list,
         [](Harness& h) {
             for (const auto& t : h.ws().toasts())
                 if (t.text.starts_with("Switched to "))
                     return true;
             return false;
         }},
    };
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: key_actions_app OUT.json\n");
        return 2;
    }
    const std::string report_path = argv[1];
    const fs::path scratch = fs::path(report_path).parent_path();
    ::setenv("KIV_RECOVERY_DIR", (scratch / "recovery").c_str(), 1);
    ::setenv("KIV_CONFIG_DIR", (scratch / "config").c_str(), 1);
    const fs::path root = fs::weakly_canonical(scratch / "proj");
    fs::remove_all(root);
    fs::remove_all(scratch / "proj-feature");
    kiv::test::init_repo(root, {"-b", "main"});
    kiv::workspace::shots::write(root / "docs" / "guide.md", "# Guide\n");
    kiv::workspace::shots::write(root / "src" / "main.py", "import sys\n\ndef main():\n    pass\n");
    kiv::workspace::shots::write(root / "src" / "util.py", "a\nb\nc\n");
    kiv::workspace::shots::write(root / "top.txt", "top\n");
    kiv::test::commit_all(root, "first");
    kiv::test::git(root,
                   {"worktree", "add", "-q", "-b", "feature", (scratch / "proj-feature").string()});
    int status = 1;
    gui::qt::run(kiv::ui::asset_source(), [&](App& app) {
        qtt::after(240000, [] { std::_Exit(3); });
        app.set_global(kiv::settings::Settings(kiv::Config{}, std::nullopt, true));
        (void)kiv::keymap::install(kiv::keymap::UserKeys{}, app);
        auto w = kiv::workspace::shots::open_workspace(app, root, {1200, 800});
        if (!w) {
            app.quit();
            return;
        }
        auto harness = std::make_shared<Harness>(Harness{app, *w, root, {}, {}});
        worktrees::open_window = [harness](const fs::path& path, bool, App&) {
            harness->opened_windows.push_back(path);
        };
        qtt::after(50, [harness, report_path, &status] {
            Harness& h = *harness;
            gui::Subscription sub;
            h.with([&](Workspace&, Window& window, Context<Workspace>& cx) {
                sub = cx.on_keystroke_dispatched(
                    window,
                    [&h](Workspace&, const Keystroke&, const std::optional<std::string>& a, Window&,
                         Context<Workspace>&) { h.dispatched.push_back(a.value_or("")); });
            });
            // The repository is read and the file index built before the first row.
            h.wait([&] {
                return h.ws().repo().has_value() && h.ws().project_index.files->size() == 4;
            });
            nlohmann::json rows = nlohmann::json::array();
            bool all = true;
            for (const Row& row : table()) {
                nlohmann::json r;
                r["action"] = row.action;
                r["keys"] = row.keys;
                r["state"] = row.state;
                const bool ready = row.setup(h);
                h.dispatched.clear();
                bool sent = ready && h.press(row.keys);
                if (sent && !row.typed.empty()) {
                    qtt::type_text(h.win(), row.typed);
                    qtt::process_events(30);
                    sent = h.press(row.then);
                }
                const bool ran = sent && h.wait([&] { return row.ran(h); });
                r["ready"] = ready;
                r["ran"] = ran;
                r["dispatched"] = h.dispatched;
                all = all && ran;
                rows.push_back(std::move(r));
            }
            nlohmann::json report;
            report["rows"] = rows;
            std::ofstream(report_path) << report.dump(2);
            status = all ? 0 : 1;
            h.app.update([](App& a) { a.quit(); });
        });
    });
    return status;
}
