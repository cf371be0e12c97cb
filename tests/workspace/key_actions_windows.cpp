// The window's rows: panes and tabs, then the workspace's views, pickers, files and git actions.
#include "key_actions.h"

#include "project_search/search_driver.h"
#include "repository_views/history_driver.h"

#include "review/diff_view.h"
#include "settings/settings.h"
#include "support/git_repo.h"
#include "workspace/history/history_view.h"
#include "workspace/project_search/view.h"
#include "workspace/panes/split.h"
#include "workspace/trace_view/trace_view.h"
#include "workspace/worktrees/worktrees_view.h"

namespace kiv::key_actions {

namespace {

using gui::Context;
using gui::Window;
using workspace::LayoutKind;
using workspace::Pane;
namespace split = workspace::split;

// ---- Panes and tabs.

std::size_t active_pane_index(Harness& h) {
    // The panes come in the order root().panes() lists them, and the rows' expected indices are
    // positions in that list: in two columns the left pane is 0 and the right one 1.
    const auto all = h.ws().root().panes();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == h.ws().active_pane())
            return i;
    // An active pane that is not among the root's panes gives the pane count, an index no pane
    // has, so a comparison with a real index fails instead of matching by accident.
    return all.size();
}

// The window laid out as `count` panes of `kind`, the pane at `active` active and its editor
// focused; the first pane shows top.txt and main.py, the active one util.py when it is another.
std::function<bool(Harness&)> panes(LayoutKind kind, std::size_t count, std::size_t active = 0) {
    // Everything is captured by value because the returned function is kept in a row and runs long
    // after this call has ended.
    return [=](Harness& h) {
        // Rows run one after another in the same workspace, so the start state is rebuilt from one
        // pane without tabs rather than taken as it was left.
        h.single_pane();
        h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.active_pane().update(cx.app(),
                                   [&](Pane& p, Context<Pane>& c) { p.close_all_tabs(window, c); });
        });
        // The order matters: top.txt becomes tab 0 and main.py tab 1, and main.py, opened last, is
        // the one in front. The tab rows, such as the one that moves a tab to the next pane, build
        // on this.
        if (!h.open("top.txt") || !h.open(fs::path("src") / "main.py"))
            return false;
        // A single pane already stands after single_pane(), so `kind` has no effect when `count`
        // is 1.
        if (count > 1)
            h.with([&](Workspace& w, Window& window, Context<Workspace>& cx) {
                w.set_layout(kind, count, window, cx);
            });
        // This check comes before panes()[active] below, which does no bounds check of its own.
        // The caller must still keep `active` below `count`.
        if (h.pane_count() != count)
            return false;
        h.with([&](Workspace& w, Window&, Context<Workspace>& cx) {
            w.set_active_pane(w.root().panes()[active], cx);
        });
        // A new pane is empty until a file opens in it; one shown elsewhere would be activated
        // there instead.
        if (h.tab_titles().empty() && !h.open(fs::path("src") / "util.py"))
            return false;
        // Focus is moved after the active pane is chosen and has a tab. Activating the pane and
        // focusing its editor are separate steps here, and keys go to what has the focus.
        h.with([&](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.active_pane().update(cx.app(),
                                   [&](Pane& p, Context<Pane>& c) { p.focus_active(window, c); });
        });
        // The index is checked again at the end because opening a file may itself have changed the
        // active pane. With two columns and `active` 1, the function succeeds when the right pane
        // is active and an editor has the focus.
        return active_pane_index(h) == active &&
               h.wait([&] { return h.focused_context() == "Editor"; });
    };
}

std::optional<split::Axis> root_axis(Harness& h) {
    // The root has an axis when it is a split and none when it is a single pane, so a row
    // expecting one pane compares with nullopt. For nested splits this tells the outermost
    // direction alone.
    const auto* axis = h.ws().root().axis();
    return axis ? std::optional(axis->axis) : std::nullopt;
}

// Builds the text a row gives for the state it found, for example "2 panes side by side, active 1,
// tabs util.py". Without a root axis the direction is left out, as in "1 panes, active 0, tabs
// top.txt main.py".
std::string pane_state(Harness& h) {
    const auto axis = root_axis(h);
    std::string out = std::to_string(h.pane_count()) + " panes";
    if (axis)
        out += *axis == split::Axis::Horizontal ? " side by side" : " stacked";
    out += ", active " + std::to_string(active_pane_index(h)) + ", tabs";
    for (const auto& t : h.tab_titles())
        out += " " + t;
    if (h.ws().zoomed_pane())
        out += ", zoomed";
    return out;
}

// After the keys: `count` panes along `axis`, the one at `active` active.
std::function<bool(Harness&)> laid_out(std::size_t count, std::optional<split::Axis> axis,
                                       std::size_t active) {
    // Checks the state once without waiting. Comparing optionals makes two empty ones equal, so
    // laid_out(1, std::nullopt, 0) accepts a single pane and rejects any split.
    return [=](Harness& h) {
        return h.pane_count() == count && root_axis(h) == axis && active_pane_index(h) == active;
    };
}

// One pane with the tabs t1.txt ... t9.txt, `active` active (0-based) and focused.
std::function<bool(Harness&)> nine_tabs(std::size_t active) {
    // Starts from the one-pane state of panes() and then closes its tabs top.txt and main.py, so
    // that tab positions match the numbers in the file names.
    return [active](Harness& h) {
        if (!panes(LayoutKind::Columns, 1)(h))
            return false;
        h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.active_pane().update(cx.app(),
                                   [&](Pane& p, Context<Pane>& c) { p.close_all_tabs(window, c); });
        });
        // Opening in this order puts t1.txt at index 0 and t9.txt at index 8. The files exist
        // because the setup in pane_table() writes them.
        for (int i = 1; i <= 9; ++i)
            if (!h.open("t" + std::to_string(i) + ".txt"))
                return false;
        // `active` counts from 0 while the names count from 1: nine_tabs(8) starts at t9.txt and
        // nine_tabs(0) at t1.txt.
        h.with([&](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.active_pane().update(
                cx.app(), [&](Pane& p, Context<Pane>& c) { p.activate(active, true, window, c); });
        });
        return h.wait([&] { return h.focused_context() == "Editor"; });
    };
}

std::function<bool(Harness&)> active_is(std::string title) {
    // An exact comparison with the title of the active tab. Rows whose title may carry more text
    // use find() in a check of their own instead.
    return [title](Harness& h) { return h.active_title() == title; };
}

// Three tabs top.txt, main.py, util.py in one pane, main.py active.
std::function<bool(Harness&)> three_tabs() {
    return [](Harness& h) {
        // panes() leaves top.txt and main.py, and util.py opens as the third tab, in front. The
        // call below then goes back to index 1, main.py.
        if (!panes(LayoutKind::Columns, 1)(h) || !h.open(fs::path("src") / "util.py"))
            return false;
        h.with([&](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.active_pane().update(
                cx.app(), [&](Pane& p, Context<Pane>& c) { p.activate(1, true, window, c); });
        });
        // The order is checked as well as the set, because the rows depend on the neighbours of
        // main.py: the next tab must be util.py and the previous one top.txt.
        return h.tab_titles() == std::vector<std::string>{"top.txt", "main.py", "util.py"} &&
               h.wait([&] {
                   return h.active_title() == "main.py" && h.focused_context() == "Editor";
               });
    };
}

std::function<bool(Harness&)> tabs_are(std::vector<std::string> titles) {
    // Order and number must both match. An empty list, as used for closing every tab, demands that
    // no tab is left.
    return [titles](Harness& h) { return h.tab_titles() == titles; };
}

Rows pane_rows() {
    using split::Axis;
    // Horizontal means panes side by side and Vertical means panes stacked, so splits to the left
    // or right expect H and splits up or down expect V.
    const auto H = Axis::Horizontal, V = Axis::Vertical;
    // A split is expected to make the new pane active: at index 1 when it goes right or down, at
    // index 0 when it goes left or up. That index is what tells the two directions on one axis
    // apart, since count and axis are equal. Rows that activate, close or move something start
    // from a state in which the expected result does not yet hold. The row for reopening a tab
    // presses two chords, the first closing main.py and the second bringing it back.
    Rows rows = {
        {"pane::SplitRight", "ctrl-\\", "one pane", panes(LayoutKind::Columns, 1),
         laid_out(2, H, 1)},
        {"pane::SplitDown", "ctrl-alt-\\", "one pane", panes(LayoutKind::Columns, 1),
         laid_out(2, V, 1)},
        {"pane::SplitRight", "ctrl-k right", "one pane", panes(LayoutKind::Columns, 1),
         laid_out(2, H, 1)},
        {"pane::SplitDown", "ctrl-k down", "one pane", panes(LayoutKind::Columns, 1),
         laid_out(2, V, 1)},
        {"pane::SplitLeft", "ctrl-k left", "one pane", panes(LayoutKind::Columns, 1),
         laid_out(2, H, 0)},
        {"pane::SplitUp", "ctrl-k up", "one pane", panes(LayoutKind::Columns, 1),
         laid_out(2, V, 0)},
        {"pane::LayoutColumns1", "ctrl-alt-1", "two columns", panes(LayoutKind::Columns, 2),
         laid_out(1, std::nullopt, 0)},
        {"pane::LayoutColumns2", "ctrl-alt-2", "one pane", panes(LayoutKind::Columns, 1),
         [](Harness& h) { return h.pane_count() == 2 && root_axis(h) == Axis::Horizontal; }},
        {"pane::LayoutColumns3", "ctrl-alt-3", "one pane", panes(LayoutKind::Columns, 1),
         [](Harness& h) { return h.pane_count() == 3 && root_axis(h) == Axis::Horizontal; }},
        {"pane::LayoutColumns4", "ctrl-alt-4", "one pane", panes(LayoutKind::Columns, 1),
         [](Harness& h) { return h.pane_count() == 4 && root_axis(h) == Axis::Horizontal; }},
        {"pane::LayoutGrid", "ctrl-alt-5", "one pane", panes(LayoutKind::Columns, 1),
         [](Harness& h) {
             // Four panes alone could also be four columns, so the shape is checked too: the root
             // must split into two members, and the first of them must itself be a split.
             const auto* axis = h.ws().root().axis();
             return h.pane_count() == 4 && axis && axis->members.size() == 2 &&
                    axis->members[0].axis();
         }},
        {"pane::LayoutRows2", "ctrl-alt-8", "one pane", panes(LayoutKind::Columns, 1),
         [](Harness& h) { return h.pane_count() == 2 && root_axis(h) == Axis::Vertical; }},
        {"pane::LayoutRows3", "ctrl-alt-9", "one pane", panes(LayoutKind::Columns, 1),
         [](Harness& h) { return h.pane_count() == 3 && root_axis(h) == Axis::Vertical; }},
        {"pane::ActivatePaneRight", "ctrl-k ctrl-right", "two columns, the left active",
         panes(LayoutKind::Columns, 2, 0), laid_out(2, H, 1)},
        {"pane::ActivatePaneLeft", "ctrl-k ctrl-left", "two columns, the right active",
         panes(LayoutKind::Columns, 2, 1), laid_out(2, H, 0)},
        {"pane::ActivatePaneDown", "ctrl-k ctrl-down", "two rows, the top active",
         panes(LayoutKind::Rows, 2, 0), laid_out(2, V, 1)},
        {"pane::ActivatePaneUp", "ctrl-k ctrl-up", "two rows, the bottom active",
         panes(LayoutKind::Rows, 2, 1), laid_out(2, V, 0)},
        {"pane::ActivateNextPane", "ctrl-alt-]", "three columns, the middle active",
         panes(LayoutKind::Columns, 3, 1), laid_out(3, H, 2)},
        {"pane::ActivatePreviousPane", "ctrl-alt-[", "three columns, the middle active",
         panes(LayoutKind::Columns, 3, 1), laid_out(3, H, 0)},
        {"pane::ZoomPane", "ctrl-k shift-enter", "two columns", panes(LayoutKind::Columns, 2),
         [](Harness& h) { return h.ws().zoomed_pane() == h.ws().active_pane(); }},
        {"pane::MoveTabToNextPane", "ctrl-k ctrl-m", "two columns, the left active",
         panes(LayoutKind::Columns, 2, 0),
         [](Harness& h) {
             // Before the keys the left pane holds top.txt and main.py, with main.py in front, and
             // the right pane is empty. Afterwards main.py must be gone from the left and be found
             // once on the right, so a copy left behind fails the row.
             const auto all = h.ws().root().panes();
             auto titles = [&](std::size_t i) {
                 std::vector<std::string> out;
                 for (const auto& t : all[i].read(h.app).items)
                     out.push_back(t.item.title(h.app));
                 return out;
             };
             // The size is tested first because titles() indexes the list without a check; &&
             // stops before it when a pane is missing.
             return all.size() == 2 && titles(0) == std::vector<std::string>{"top.txt"} &&
                    std::ranges::count(titles(1), "main.py") == 1;
         }},
        {"pane::ClosePane", "ctrl-k w", "two columns", panes(LayoutKind::Columns, 2, 1),
         laid_out(1, std::nullopt, 0)},

        {"pane::CloseTab", "ctrl-w", "three tabs at main.py", three_tabs(),
         tabs_are({"top.txt", "util.py"})},
        {"pane::CloseOtherTabs", "ctrl-alt-w", "three tabs at main.py", three_tabs(),
         tabs_are({"main.py"})},
        {"pane::CloseAllTabs", "ctrl-k ctrl-w", "three tabs at main.py", three_tabs(),
         tabs_are({})},
        {"pane::ReopenClosedTab", "ctrl-w ctrl-shift-t", "three tabs at main.py", three_tabs(),
         [](Harness& h) { return h.active_title() == "main.py" && h.tab_titles().size() == 3; }},
        {"pane::NextTab", "ctrl-tab", "three tabs at main.py", three_tabs(), active_is("util.py")},
        // Shift with ] gives the key } on the keyboard.
        {"pane::NextTab", "ctrl-shift-}", "three tabs at main.py", three_tabs(),
         active_is("util.py")},
        {"pane::NextTab", "ctrl-pagedown", "three tabs at main.py", three_tabs(),
         active_is("util.py")},
        {"pane::PreviousTab", "ctrl-shift-tab", "three tabs at main.py", three_tabs(),
         active_is("top.txt")},
        {"pane::PreviousTab", "ctrl-shift-{", "three tabs at main.py", three_tabs(),
         active_is("top.txt")},
        {"pane::PreviousTab", "ctrl-pageup", "three tabs at main.py", three_tabs(),
         active_is("top.txt")},
    };
    // Each of these starts at t9.txt, which none of them targets, so the active tab has to change
    // for the row to pass: ctrl-3, for example, must lead from t9.txt to t3.txt.
    for (int i = 1; i <= 8; ++i)
        rows.push_back({"pane::ActivateTab" + std::to_string(i), "ctrl-" + std::to_string(i),
                        "nine tabs at t9.txt", nine_tabs(8),
                        active_is("t" + std::to_string(i) + ".txt")});
    // This row starts at t1.txt instead, since from t9.txt it would pass without the key doing
    // anything.
    rows.push_back({"pane::ActivateLastTab", "ctrl-9", "nine tabs at t1.txt", nine_tabs(0),
                    active_is("t9.txt")});
    // Set in one place after the list is complete, so rows added by the loop above get the same
    // state text as those in the initial list.
    for (auto& row : rows)
        row.shown = pane_state;
    return rows;
}

// ---- The workspace.

// One pane showing `relative`, its editor focused.
std::function<bool(Harness&)> at_file(fs::path relative) {
    // Unlike panes(), this closes no tabs itself, so a row that uses it should not count on an
    // exact list of tabs. What it promises is that `relative` opened and that an editor has the
    // focus.
    return [relative](Harness& h) {
        h.single_pane();
        auto e = h.open(relative);
        if (!e)
            return false;
        // The editor is focused explicitly because an earlier row may have left the focus in a
        // picker, the file tree or another view, where the same keys can mean something else.
        h.with([&](Workspace&, Window& window, Context<Workspace>&) {
            e->read(h.app).focus_handle.focus(window);
        });
        return h.wait([&] { return h.focused_context() == "Editor"; });
    };
}

std::string placeholder(Harness& h) {
    auto p = h.picker();
    // No open picker and a picker without a placeholder both give the empty string. A caller that
    // must tell them apart has to test h.picker() too.
    if (!p)
        return "";
    return p->read(h.app).query_editor().read(h.app).document().placeholder().value_or("");
}

// A picker is open whose rows include `label`.
std::function<bool(Harness&)> picker_lists(std::string label) {
    return [label](Harness& h) {
        auto p = h.picker();
        if (!p)
            return false;
        // This looks through the picker's items, not its matches, so text typed into the query
        // does not decide the result. The label must be equal in full.
        const auto& items = p->read(h.app).items();
        return std::ranges::any_of(
            items, [&](const workspace::PickerItem& item) { return item.label == label; });
    };
}

// Gives the state text for the workspace rows, for example: active top.txt, focus Editor, picker
// "Search files by name". Toasts are included because the git rows are judged partly by them.
std::string workspace_state(Harness& h) {
    std::string out = "active " + h.active_title() + ", focus " + h.focused_context();
    if (h.picker())
        out += ", picker \"" + placeholder(h) + "\"";
    for (const auto& t : h.ws().toasts())
        out += ", toast \"" + t.text + "\"";
    return out;
}

std::int32_t zoom(Harness& h) {
    // The value is a signed number of steps from the usual size, which is 0: one zoom in gives 1
    // and one zoom out gives -1.
    return h.app.global<settings::Settings>().zoom_steps;
}

// The editor of `relative` with " edited" typed at its end.
std::function<bool(Harness&)> edited(std::vector<fs::path> files) {
    return [files](Harness& h) {
        // The files are edited one after another and nothing is saved, so with several of them the
        // earlier ones stay behind as changed tabs. This is what the row for saving all needs.
        h.single_pane();
        for (const auto& f : files) {
            auto e = h.open(f);
            if (!e)
                return false;
            e->update(h.app, [](editor::Editor& ed, Context<editor::Editor>& c) {
                // The caret goes to the end of the text before the insert, so the new line is
                // appended: "top\n" becomes "top\nedited\n". Running this again on the saved file
                // appends a second such line.
                const std::size_t end = ed.text().size();
                ed.selections.set_single(text::Selection::caret(end));
                ed.insert("edited\n", c);
            });
        }
        // The file opened last is the one in front, so its editor receives the keys. In the row
        // with two files that is util.py, and top.txt must be saved from the background.
        h.with([&](Workspace& w, Window& window, Context<Workspace>& cx) {
            if (auto e = w.active_tab_editor(cx.app()))
                e->read(cx.app()).focus_handle.focus(window);
        });
        return h.wait([&] { return h.focused_context() == "Editor"; });
    };
}

std::function<bool(Harness&)> on_disk(fs::path relative, std::string text) {
    // Compares the whole content of the file under the project root, so both a missing edit and an
    // extra one make it false. Unsaved text in a tab does not count.
    return [relative, text](Harness& h) { return test::read_file(h.root / relative) == text; };
}

// Answers the file dialog the keys opened with the project's `relative`, once, then waits for
// `then`.
std::function<bool(Harness&)> answering_dialog(fs::path relative,
                                               std::function<bool(Harness&)> then) {
    // The check can be called repeatedly until it holds, and a std::function may be copied on the
    // way. The shared flag lets every call and copy know that the dialog has had its answer. It is
    // not reset, so each row needs its own result from this function.
    auto answered = std::make_shared<bool>(false);
    return [=](Harness& h) {
        // A false return leaves the flag unset, so the next call tries again, which covers a
        // dialog that is not up yet. Once it is answered, later calls go straight to `then`.
        if (!*answered)
            *answered =
                qtt::answer_file_dialog(std::vector<std::string>{(h.root / relative).string()});
        return *answered && then(h);
    };
}

// Resolves `ref` to its commit id in any repository, including a bare one. Removing the line
// ending leaves the bare id, so ids from two repositories can be compared as strings.
std::string head_of(const fs::path& repo, const std::string& ref) {
    std::string out = test::git(repo, {"rev-parse", ref});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// ---- The file history and the project search.

using workspace::history::HistoryView;
using workspace::project_search::ProjectSearch;

// main.py's history of three commits, the middle one selected and the list focused.
std::function<bool(Harness&)> history_at(std::size_t selected) {
    return [selected](Harness& h) {
        // toggle_file_history() below is given no path, so main.py has to be the file in front
        // before it is called.
        if (!at_file(fs::path("src") / "main.py")(h))
            return false;
        // The toggle is used when no history tab exists. One left by an earlier row is reused, as
        // toggling again might not leave it open.
        if (!h.tab_of<HistoryView>())
            h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
                w.toggle_file_history(window, cx);
            });
        auto v = h.tab_of<HistoryView>();
        // The entries load in the background. Waiting for exactly three makes index 1 the middle
        // one and index 2 the oldest, which the expected selections rely on.
        if (!v || !h.wait([&] {
                const auto& history = v->read(h.app);
                return !history.loading() && history.entries().size() == 3;
            }))
            return false;
        // at_file() has brought main.py to the front, so a reused history tab has to be found
        // among the pane's items and activated again before it can take keys.
        h.with([&](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.active_pane().update(cx.app(), [&](Pane& p, Context<Pane>& c) {
                for (std::size_t i = 0; i < p.items.size(); ++i)
                    if (p.items[i].item.as<HistoryView>())
                        p.activate(i, false, window, c);
            });
            // The selection is set directly, so the start does not depend on where an earlier
            // row's keys left it. Focus then goes to the list itself, so that left, right, home
            // and end reach it rather than an editor.
            v->update(cx.app(), [&](HistoryView& history, Context<HistoryView>& c) {
                workspace::history::HistoryViewDriver::select(history, selected);
                history.focus_handle().focus(window);
                c.notify();
            });
        });
        return h.wait([&] { return h.focused_context() == "HistoryView"; });
    };
}

std::function<bool(Harness&)> history_selected(std::size_t want) {
    // False also when there is no history tab, so a key that closes the view cannot pass for one
    // that moves the selection.
    return [want](Harness& h) {
        auto v = h.tab_of<HistoryView>();
        return v && v->read(h.app).selected() == want;
    };
}

// Declared here because searched() uses it before its definition.
std::optional<std::size_t> first_match(const ProjectSearch& search);

// The project search over "def", typed into its query, its results in; `moves` then pressed.
std::function<bool(Harness&)> searched(std::string moves) {
    return [moves](Harness& h) {
        // The start from top.txt takes the focus out of a search left by an earlier row, so that
        // opening or toggling it below begins from the same place each time.
        if (!at_file("top.txt")(h))
            return false;
        if (!h.tab_of<ProjectSearch>())
            h.press("ctrl-shift-f");
        else
            h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
                w.toggle_project_search(window, cx);
            });
        // The query field is an editor inside the view, so the innermost context is "Editor". The
        // wait therefore looks for ProjectSearch anywhere on the path.
        auto v = h.tab_of<ProjectSearch>();
        if (!v || !h.wait([&] { return h.context_on_path("ProjectSearch"); }))
            return false;
        // A query kept from an earlier row is not typed again. Otherwise ctrl-a selects the old
        // text first, so that typing replaces it instead of adding to it.
        if (v->read(h.app).query() != "def") {
            h.press("ctrl-a");
            qtt::type_text(h.win(), "def");
        }
        // Two rows are the least that can hold a match, one file header and the match below it.
        // Testing the query and searching() as well keeps results of an earlier or half-typed
        // query from being taken for those of "def".
        if (!h.wait([&] {
                const auto& search = v->read(h.app);
                return search.query() == "def" && !search.searching() && search.rows().size() >= 2;
            }))
            return false;
        // The first match selected, below its file's header row.
        v->update(h.app, [&](ProjectSearch& search, Context<ProjectSearch>& c) {
            workspace::project_search::ProjectSearchDriver::select(search, first_match(search));
            search.query_editor().update(
                c.app(), [](editor::Editor& input, Context<editor::Editor>& e) {
                    input.selections.set_single(text::Selection::caret(input.text().size()));
                    input.selection_changed(e);
                });
            c.notify();
        });
        // With no moves the state is ready as it stands. "down" takes the selection on to the
        // second match, the start for the row that goes back up.
        return moves.empty() || h.press(moves);
    };
}

std::optional<std::size_t> first_match(const ProjectSearch& search) {
    // Rows are file headers mixed with matches, so the first row that is not a FileRow is the
    // first match: for header, match, match the result is 1. No rows, or headers alone, give
    // nullopt.
    for (std::size_t i = 0; i < search.rows().size(); ++i)
        if (!std::holds_alternative<workspace::project_search::FileRow>(search.rows()[i]))
            return i;
    return std::nullopt;
}

// The selection moved from the first match by `step` rows.
std::function<bool(Harness&)> search_moved(int step) {
    // Down from the first match must give 1. For the up row the start is already one below, so
    // coming back to the first match gives 0.
    return [step](Harness& h) {
        auto v = h.tab_of<ProjectSearch>();
        if (!v)
            return false;
        const auto first = first_match(v->read(h.app));
        const auto now = v->read(h.app).selected();
        // The indices are unsigned, so both are converted before subtracting: a selection at row 0
        // with the first match at row 1 gives -1 instead of a huge number. A missing match or
        // selection fails the check.
        return first && now && static_cast<long>(*now) - static_cast<long>(*first) == step;
    };
}

std::string theme_name(Harness& h) {
    // The theme pointer may be unset, which gives an empty name rather than a null access.
    const auto& theme = h.app.global<settings::Settings>().theme;
    return theme ? theme->name : "";
}

// Git, and the views that read the repository.
Rows git_rows() {
    const fs::path main_py = fs::path("src") / "main.py";
    // Pull stands before push because git rejects a push while the remote has commits the local
    // branch lacks. The pull row takes in the one commit the setup put on origin, and after that
    // the push can go through.
    return {
        // Git first: pulling refuses while a tab has unsaved changes.
        {"workspace::Pull", "ctrl-alt-pagedown", "one commit behind origin", at_file("top.txt"),
         [](Harness& h) {
             // The message alone is not enough: the local branch must also stand at the commit
             // that the fetched origin/main names.
             return h.toast_starts_with("Pull completed") &&
                    head_of(h.root, "HEAD") == head_of(h.root, "origin/main");
         }},
        {"workspace::Push", "ctrl-alt-pageup", "one commit ahead of origin",
         [](Harness& h) {
             // The branch is level with origin after the pull, so a commit is made here to give
             // the push something to send.
             test::write_file(h.root / "pushed.txt", "pushed\n");
             test::commit_all(h.root, "ahead");
             // Messages of earlier rows are removed so that the ones seen afterwards belong to
             // this push.
             h.with([](Workspace& w, Window&, Context<Workspace>& cx) { w.clear_toasts(cx); });
             return at_file("top.txt")(h);
         },
         [](Harness& h) {
             // The branch is read in the bare origin itself, not through the local origin/main, so
             // this proves that the commit arrived there.
             return h.toast_starts_with("Push completed") &&
                    head_of(h.root.parent_path() / "origin.git", "main") == head_of(h.root, "HEAD");
         }},
        {"workspace::MarkBaseline", "ctrl-alt-shift-g", "a file open", at_file("top.txt"),
         [](Harness& h) {
             // Either sign is accepted: a ref under refs/kiv in the repository, or the message
             // about the baseline.
             return !test::git(h.root, {"for-each-ref", "refs/kiv"}).empty() ||
                    h.toast_starts_with("Review baseline");
         }},
        {"workspace::ToggleBranchPicker", "ctrl-shift-b", "a file open", at_file("top.txt"),
         picker_lists("feature")},
        {"workspace::ToggleGitStatus", "ctrl-alt-g", "a file open", at_file("top.txt"),
         [](Harness& h) { return h.tab_of<review::diff_view::DiffView>().has_value(); }},
        {"workspace::ToggleWorktrees", "ctrl-alt-b", "a file open", at_file("top.txt"),
         active_is("Worktrees")},
        {"workspace::ToggleFileHistory", "ctrl-shift-h", "main.py open", at_file(main_py),
         [](Harness& h) { return h.tab_of<workspace::history::HistoryView>().has_value(); }},
        {"workspace::ToggleReviewPanel", "ctrl-shift-r", "a file open", at_file("top.txt"),
         [](Harness& h) { return h.active_title() == "Pull Requests"; }},
    };
}

// The pickers, the views and the sidebar.
Rows picker_and_view_rows() {
    const fs::path main_py = fs::path("src") / "main.py";
    return {
        // Pickers.
        {"workspace::ToggleFileFinder", "ctrl-p", "a file open", at_file("top.txt"),
         [](Harness& h) {
             // The placeholder tells which picker is open, and the match count shows that the
             // files have been listed. With an empty file list the row would not pass.
             auto p = h.picker();
             return p && placeholder(h) == "Search files by name" &&
                    p->read(h.app).matches().size() >= 4;
         }},
        {"workspace::ToggleCommandPalette", "ctrl-shift-p", "a file open", at_file("top.txt"),
         picker_lists("Files: Collapse All")},
        {"workspace::ToggleThemePicker", "ctrl-k ctrl-t", "a file open", at_file("top.txt"),
         [](Harness& h) {
             // The theme picker is told by exclusion: it has a placeholder, does not list the
             // palette's "Files: Collapse All" and offers at least two matches.
             auto p = h.picker();
             return p && placeholder(h) != "" && !picker_lists("Files: Collapse All")(h) &&
                    p->read(h.app).matches().size() >= 2;
         }},
        {"editor::GoToLine", "ctrl-g", "main.py open", at_file(main_py),
         [](Harness& h) { return h.picker().has_value(); }},

        // Views and the sidebar.
        {"workspace::ToggleProjectSearch", "ctrl-shift-f", "a file open", at_file("top.txt"),
         active_is("Search")},
        {"workspace::ToggleTraceView", "ctrl-shift-j", "a file open", at_file("top.txt"),
         active_is("Locations")},
        {"workspace::ToggleMarkdownPreview", "ctrl-shift-m", "guide.md open",
         at_file(fs::path("docs") / "guide.md"),
         [](Harness& h) { return h.pane_count() == 2 || h.active_title() != "guide.md"; }},
        {"workspace::ToggleReadingView", "ctrl-alt-v", "guide.md open",
         at_file(fs::path("docs") / "guide.md"),
         [](Harness& h) { return !h.editor().has_value(); }},
        {"workspace::TogglePlan", "ctrl-alt-p", "a file open", at_file("top.txt"),
         [](Harness& h) { return h.active_title().find("PLAN.md") != std::string::npos; }},
        {"workspace::ToggleSidebar", "ctrl-b", "the sidebar shown",
         [](Harness& h) {
             // The row hides the sidebar, so it is shown first if need be. The row after it has no
             // such step: it requires the sidebar to be hidden as this one leaves it, so the two
             // must stay in this order.
             if (!h.ws().sidebar_visible())
                 h.press("ctrl-b");
             return h.ws().sidebar_visible() && at_file("top.txt")(h);
         },
         [](Harness& h) { return !h.ws().sidebar_visible(); }},
        {"workspace::ToggleSidebar", "ctrl-b", "the sidebar hidden",
         [](Harness& h) { return !h.ws().sidebar_visible() && at_file("top.txt")(h); },
         [](Harness& h) { return h.ws().sidebar_visible(); }},
        {"workspace::FocusSidebar", "alt-0", "an editor focused", at_file("top.txt"),
         [](Harness& h) { return h.focused_context() == "FileTree"; }},
        {"workspace::FocusEditor", "alt-1", "the file tree focused",
         [](Harness& h) {
             // The focus is first moved to the file tree and waited for. Without the wait, the
             // editor focused by at_file() could satisfy the row before alt-1 did anything.
             return at_file("top.txt")(h) && h.press("alt-0") &&
                    h.wait([&] { return h.focused_context() == "FileTree"; });
         },
         [](Harness& h) { return h.focused_context() == "Editor"; }},
        {"workspace::RevealInFileTree", "ctrl-shift-e", "util.py open, the tree collapsed",
         [](Harness& h) {
             // With the tree collapsed, the row of util.py inside src is hidden, so revealing it
             // has to open the folder as well as select the file.
             h.with([](Workspace& w, Window&, Context<Workspace>& cx) {
                 w.file_tree().update(cx.app(), [](workspace::file_tree::FileTree& t,
                                                   Context<workspace::file_tree::FileTree>& c) {
                     t.collapse_all(c);
                 });
             });
             return at_file(fs::path("src") / "util.py")(h);
         },
         [](Harness& h) {
             const auto& t = h.tree();
             // The selection is optional and indexes the visible rows, so it is tested for
             // presence and range before it is used. Comparing the full path tells this util.py
             // from one in another folder.
             return h.focused_context() == "FileTree" && t.selected &&
                    *t.selected < t.rows.size() &&
                    t.rows[*t.selected].path == h.root / "src" / "util.py";
         }},
    };
}

// The file history and the project search.
Rows history_and_search_rows() {
    // Index 0 is the newest commit and 2 the oldest. Starting at 1 leaves room both ways: left
    // goes to 2 and right to 0. Home leads to the oldest, index 2, and end to the newest, index 0,
    // so they follow the same direction as left and right.
    return {
        // The file history, newest first: left goes to older commits.
        {"history::Older", "left", "main.py's history at its second commit", history_at(1),
         history_selected(2)},
        {"history::Newer", "right", "main.py's history at its second commit", history_at(1),
         history_selected(0)},
        {"history::Oldest", "home", "main.py's history at its second commit", history_at(1),
         history_selected(2)},
        {"history::Newest", "end", "main.py's history at its second commit", history_at(1),
         history_selected(0)},

        // The project search: its list keys come before its query field's.
        {"picker::SelectNext", "down", "the project search over \"def\" at its first match",
         searched(""), search_moved(1)},
        {"picker::SelectPrevious", "up", "the project search over \"def\" at its second match",
         searched("down"), search_moved(0)},
        {"picker::Confirm", "enter", "the project search over \"def\" at its first match",
         searched(""),
         [](Harness& h) {
             // Two things are required: the search has recorded an opened match, and an editor is
             // in use afterwards.
             auto v = h.tab_of<ProjectSearch>();
             return v && v->read(h.app).opened().has_value() && h.editor().has_value();
         }},
        {"workspace::ToggleProjectSearch", "ctrl-shift-f",
         "the project search, its result list focused",
         [](Harness& h) {
             // searched() leaves the focus in the query field, which is the result this row
             // expects. The focus is therefore moved to the view itself first, so that the key has
             // to bring it back.
             if (!searched("")(h))
                 return false;
             auto v = h.tab_of<ProjectSearch>();
             h.with([&](Workspace&, Window& window, Context<Workspace>& cx) {
                 v->read(cx.app()).focus_handle().focus(window);
             });
             return h.wait([&] { return h.focused_context() == "ProjectSearch"; });
         },
         [](Harness& h) {
             // "Editor" alone could be any file's editor. ProjectSearch on the path shows that it
             // is the query field, and that the key did not close the search.
             return h.focused_context() == "Editor" && h.context_on_path("ProjectSearch");
         }},
    };
}

// Files, zoom, settings, the debug dump and the palette-only actions.
Rows file_and_setting_rows() {
    // The theme's name is stored before the keys and compared after them by two separate
    // functions, so both hold the same shared string. Comparing with the earlier name avoids
    // relying on which theme the run started with.
    auto theme_before = std::make_shared<std::string>();
    // The save rows form a chain on top.txt: saving gives "top\nedited\n", saving all adds a
    // second "edited" line, and saving as copies that text to copy.txt. Moving or dropping one
    // changes what the later ones must expect. The zoom rows press ctrl-0 first, so they do not
    // depend on each other.
    return {
        // Files.
        {"workspace::NewFile", "ctrl-n", "a file open", at_file("top.txt"),
         [](Harness& h) { return h.active_title() == "untitled" && h.editor().has_value(); }},
        {"workspace::Save", "ctrl-s", "top.txt edited", edited({"top.txt"}),
         on_disk("top.txt", "top\nedited\n")},
        {"workspace::SaveAll", "ctrl-alt-s", "top.txt and util.py edited",
         edited({"top.txt", fs::path("src") / "util.py"}),
         [](Harness& h) {
             // top.txt has two "edited" lines because the save row before this one already wrote
             // the first. util.py is edited here for the first time and has one.
             return on_disk("top.txt", "top\nedited\nedited\n")(h) &&
                    on_disk(fs::path("src") / "util.py", "a\nb\nc\nedited\n")(h);
         }},
        {"workspace::SaveAs", "ctrl-shift-s", "top.txt open", at_file("top.txt"),
         answering_dialog("copy.txt", on_disk("copy.txt", "top\nedited\nedited\n"))},
        {"workspace::Open", "ctrl-o", "top.txt open", at_file("top.txt"),
         answering_dialog("pulled.txt", active_is("pulled.txt"))},

        // Zoom, settings and the debug dump.
        {"app::ZoomIn", "ctrl-=", "a file open at the usual size",
         [](Harness& h) { return at_file("top.txt")(h) && h.press("ctrl-0") && zoom(h) == 0; },
         [](Harness& h) { return zoom(h) == 1; }},
        {"app::ZoomIn", "ctrl-shift-+", "a file open at the usual size",
         [](Harness& h) { return at_file("top.txt")(h) && h.press("ctrl-0") && zoom(h) == 0; },
         [](Harness& h) { return zoom(h) == 1; }},
        {"app::ZoomOut", "ctrl--", "a file open at the usual size",
         [](Harness& h) { return at_file("top.txt")(h) && h.press("ctrl-0") && zoom(h) == 0; },
         [](Harness& h) { return zoom(h) == -1; }},
        {"app::ZoomReset", "ctrl-0", "a file open zoomed in",
         [](Harness& h) {
             // The reset comes first so that two zoom steps end at exactly 2 whatever the size was
             // before. The row then has a distance to undo.
             return at_file("top.txt")(h) && h.press("ctrl-0 ctrl-= ctrl-=") && zoom(h) == 2;
         },
         [](Harness& h) { return zoom(h) == 0; }},
        {"app::OpenConfig", "ctrl-,", "a file open", at_file("top.txt"), active_is("config.toml")},
        // No default key: the palette is their way in.
        {"app::ShowKeymap", "ctrl-shift-p", "a file open", at_file("top.txt"),
         [](Harness& h) { return h.active_title().find("Keymap") != std::string::npos; },
         "Kiv: Show Keymap", "enter", "picker::Confirm"},
        {"app::ToggleTheme", "ctrl-shift-p", "a file open",
         [theme_before](Harness& h) {
             *theme_before = theme_name(h);
             return at_file("top.txt")(h);
         },
         [theme_before](Harness& h) { return theme_name(h) != *theme_before; }, "Kiv: Toggle Theme",
         "enter", "picker::Confirm"},
        {"app::DebugDump", "ctrl-alt-shift-d", "a file open", at_file("top.txt"),
         [](Harness& h) { return fs::exists(h.root.parent_path() / "dump.json"); }},
    };
}

Rows workspace_rows() {
    // The order of the groups matters. The git rows come first, before any row leaves unsaved
    // changes, and the row that opens pulled.txt in the last group needs the file that the pull
    // row brought in.
    Rows rows = joined(
        {git_rows(), picker_and_view_rows(), history_and_search_rows(), file_and_setting_rows()});
    for (auto& row : rows)
        row.shown = workspace_state;
    return rows;
}

} // namespace

Table pane_table() {
    // The rows are passed as a function rather than a finished list, so they are built when the
    // table's user asks for them. The scratch directory is not needed here.
    return {"panes",
            [](const fs::path& root, const fs::path&) {
                // Writes t1.txt to t9.txt at the project root, each holding its own number, for
                // nine_tabs() to open.
                for (int i = 1; i <= 9; ++i)
                    test::write_file(root / ("t" + std::to_string(i) + ".txt"),
                                     std::to_string(i) + "\n");
                // Committed so that the nine files are part of the repository and not left as
                // untracked changes.
                test::commit_all(root, "tabs");
            },
            pane_rows};
}

Table workspace_table() {
    return {"workspace",
            [](const fs::path& root, const fs::path& scratch) {
                // A local origin one commit ahead of the project, so pull has work to do.
                const fs::path origin = root.parent_path() / "origin.git";
                // A second clone that plays another contributor: its commit reaches the project by
                // way of origin and nothing else.
                const fs::path seed = scratch / "seed";
                // Leftovers of an earlier run are removed, since git refuses to clone into a
                // directory that is not empty and an old origin would bring its own commits. A
                // missing directory is no error for remove_all().
                fs::remove_all(origin);
                fs::remove_all(seed);
                // The branch is named explicitly so that it does not depend on git's configured
                // default. The repository is bare because git by default refuses a push to a
                // branch that is checked out.
                test::git(scratch, {"init", "-q", "--bare", "-b", "main", origin.string()});
                // The plan row looks for PLAN.md in the active title, so the file has to exist.
                test::write_file(root / "docs" / "PLAN.md", "# Plan\n\n- one\n");
                test::commit_all(root, "plan");
                // Two matching lines in one file give the search for "def" more than one match, so
                // that down has somewhere to go from the first. The file is committed along with
                // the next change to main.py.
                test::write_file(root / "src" / "defs.py",
                                 "def a():\n    pass\ndef b():\n    pass\n");
                // main.py's history: three commits.
                for (const char* body : {"    return 1\n", "    return 2\n"}) {
                    // The two bodies differ, so each pass has a change to commit. Together with
                    // the commit main.py already had they make the three entries that history_at()
                    // waits for.
                    test::write_file(root / "src" / "main.py",
                                     std::string("import sys\n\ndef main():\n") + body);
                    test::commit_all(root, "main");
                }
                test::git(root, {"remote", "add", "origin", origin.string()});
                // Pushed before the clone below, so that the seed shares this history and its
                // commit goes on top. The -u option records origin's main as the upstream, which a
                // plain pull or push then uses.
                test::git(root, {"push", "-q", "-u", "origin", "main"});
                test::git(scratch, {"clone", "-q", origin.string(), seed.string()});
                // Identity set in one repository's own config is not carried over by a clone, and
                // git may refuse to commit without one, so it is set here for the seed alone.
                test::git(seed, {"config", "user.name", "Seed"});
                test::git(seed, {"config", "user.email", "seed@example.invalid"});
                test::write_file(seed / "pulled.txt", "pulled\n");
                test::commit_all(seed, "from the seed");
                // This puts origin one commit ahead. The project does not fetch here, so it
                // neither has pulled.txt nor knows of the commit until the pull row runs.
                test::git(seed, {"push", "-q", "origin", "main"});
            },
            workspace_rows};
}

} // namespace kiv::key_actions
