// The program key_actions_app: presses the Linux key of an action as a native key event on the
// offscreen Qt platform, in a real workspace window put into the state where the action applies,
// and checks that the keys dispatched the action and that its effect shows. One table of rows
// per area of the window; the table run is named by the program's second argument.
#pragma once

#include "shot_support.h"

#include "editor/editor.h"
#include "workspace/file_tree/file_tree.h"
#include "workspace/panes/pane.h"
#include "workspace/pickers/picker.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kiv::key_actions {

namespace fs = std::filesystem;
namespace qtt = gui::qt::testing;
using workspace::Workspace;

// How long a wait for the window's state may take: a review's load runs several git processes,
// which on a machine busy with the rest of the suite took longer than five seconds.
constexpr int SETTLE_MS = 15000;

struct Harness {
    gui::App& app;
    gui::WindowRef<Workspace> ref;
    fs::path root;
    std::vector<std::string> dispatched;
    std::vector<fs::path> opened_windows;
    // The window the row's keys go to when it is not the workspace's (an About window).
    gui::Window* target = nullptr;
    std::vector<gui::Subscription> watching;

    const Workspace& ws() { return ref.root(app)->read(app); }
    gui::Window& win() { return *ref.get(app); }
    template <class F> void with(F f) {
        (void)ref.update(app, [&](Workspace& w, gui::Window& window, gui::Context<Workspace>& cx) {
            f(w, window, cx);
        });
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
    std::optional<gui::Entity<workspace::Picker>> picker() {
        const auto& modal = ws().modal();
        if (!modal || modal->view.entity.type() != typeid(workspace::Picker))
            return std::nullopt;
        return static_cast<const gui::Entity<workspace::Picker>&>(modal->view.entity);
    }
    std::optional<std::string> picker_title() {
        auto p = picker();
        return p ? p->read(app).title() : std::nullopt;
    }
    std::string active_title() {
        const workspace::ItemView* tab = ws().active_pane().read(app).active_item();
        return tab ? tab->item.title(app) : "";
    }
    std::vector<std::string> active_tabs() {
        std::vector<std::string> out;
        for (const auto& pane : ws().root().panes())
            if (const auto* tab = pane.read(app).active_item())
                out.push_back(tab->item.title(app));
        return out;
    }
    // The titles of the active pane's tabs, in order.
    std::vector<std::string> tab_titles() {
        std::vector<std::string> out;
        for (const auto& tab : ws().active_pane().read(app).items)
            out.push_back(tab.item.title(app));
        return out;
    }
    std::size_t pane_count() { return ws().root().panes().size(); }
    const workspace::file_tree::FileTree& tree() { return ws().file_tree().read(app); }
    std::optional<std::size_t> tree_row(const fs::path& relative) {
        for (std::size_t i = 0; i < tree().rows.size(); ++i)
            if (tree().rows[i].path == root / relative)
                return i;
        return std::nullopt;
    }
    template <class V> std::optional<gui::Entity<V>> tab_of() {
        for (const auto& pane : ws().root().panes())
            for (const auto& tab : pane.read(app).items)
                if (auto v = tab.item.template as<V>())
                    return v;
        return std::nullopt;
    }
    std::optional<gui::Entity<editor::Editor>> editor() { return ws().active_tab_editor(app); }
    std::string clipboard() {
        auto content = app.read_clipboard();
        auto text = content ? content->text() : std::nullopt;
        return text ? *text : "";
    }
    bool toast_starts_with(std::string_view text) {
        for (const auto& t : ws().toasts())
            if (t.text.starts_with(text))
                return true;
        return false;
    }
    void dismiss() {
        with([](Workspace& w, gui::Window& window, gui::Context<Workspace>& cx) {
            if (w.modal())
                w.dismiss_modal(window, cx);
        });
    }
    // One pane again, holding every tab.
    void single_pane() {
        dismiss();
        with([](Workspace& w, gui::Window& window, gui::Context<Workspace>& cx) {
            w.set_layout(workspace::LayoutKind::Columns, 1, window, cx);
        });
    }
    // Opens `relative` in the active pane and waits for its editor to be the active tab.
    std::optional<gui::Entity<editor::Editor>> open(const fs::path& relative) {
        with([&](Workspace& w, gui::Window& window, gui::Context<Workspace>& cx) {
            w.open_path(root / relative, window, cx);
        });
        const std::string title = relative.filename().string();
        if (!wait([&] { return active_title() == title && editor().has_value(); }))
            return std::nullopt;
        return editor();
    }
    // Native key presses, one per blank-separated keystroke, to the row's window.
    bool press(std::string_view keys) {
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t j = std::min(keys.find(' ', i), keys.size());
            if (j > i && !qtt::send_keystroke(target ? *target : win(), keys.substr(i, j - i)))
                return false;
            qtt::process_events(30);
            i = j + 1;
        }
        return true;
    }
    // Records the actions the keys dispatch in `window` too.
    void watch(gui::Window& window) {
        with([&](Workspace&, gui::Window&, gui::Context<Workspace>& cx) {
            watching.push_back(
                cx.on_keystroke_dispatched(window, [this](Workspace&, const gui::Keystroke&,
                                                          const std::optional<std::string>& a,
                                                          gui::Window&, gui::Context<Workspace>&) {
                    dispatched.push_back(a.value_or(""));
                }));
        });
    }
    bool was_dispatched(std::string_view action) {
        return std::find(dispatched.begin(), dispatched.end(), action) != dispatched.end();
    }
};

// A row of a table: the state it needs, the key pressed there, and what shows it ran.
struct Row {
    std::string action;
    std::string keys;
    std::string state;
    std::function<bool(Harness&)> setup;
    std::function<bool(Harness&)> ran;
    // Typed after the keys, then the keys to finish with (a command looked up in the palette).
    std::string typed = {};
    std::string then = {};
    // The action the keys must dispatch, when it is not `action` (the palette's Confirm).
    std::string via = {};
    // What the row's state shows after the keys, for the report of a row that did not run.
    std::function<std::string(Harness&)> shown = {};
    // A plain key pressed before the keys and held until the effect shows (a peek).
    std::string hold = {};
    // The action closes the window it was pressed in, whose record of it goes with it: the
    // window gone is the effect.
    bool closes_window = false;
};

using Rows = std::vector<Row>;

// The rows of a table's parts, in order.
inline Rows joined(std::initializer_list<Rows> parts) {
    Rows out;
    for (const Rows& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A table: files added to the fixture repository before the window opens, its rows, and what
// it changes in the configuration.
struct Table {
    std::string name;
    std::function<void(const fs::path& root, const fs::path& scratch)> prepare;
    std::function<Rows()> rows;
    std::function<void(Config&, const fs::path& scratch)> configure = {};
    // Installs what the application gives the table's rows (its own action handlers).
    std::function<void(gui::App&)> install = {};
};

Table list_table();
Table editor_table();
Table pane_table();
Table workspace_table();
Table review_table();
Table document_table();
Table application_table();

// The editor's text with its selections marked: "|" a caret, "«" an anchor and "»" its head.
std::string marked_text(const editor::Editor& e);
// Puts the text and selections of `marked` (written as marked_text writes them) into `e`.
void set_marked_text(editor::Editor& e, std::string_view marked, gui::Context<editor::Editor>& cx);

} // namespace kiv::key_actions
