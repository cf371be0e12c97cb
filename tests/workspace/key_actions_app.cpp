// The rows of the pickers, the file tree, the trace view and the worktree view, the table
// runner and the program's entry: key_actions_app OUT.json TABLE writes one report row per
// (action, key, state) of the table named TABLE to OUT.json, then quits.
#include "key_actions.h"

#include "repository_views/trace_view_driver.h"
#include "repository_views/worktrees_driver.h"

#include "config/keymap.h"
#include "editor/replace_text.h"
#include "support/git_repo.h"
#include "ui/views/icons.h"
#include "workspace/trace_view/trace_view.h"
#include "workspace/worktrees/worktrees_view.h"

#include <cctype>
#include <cstdio>
#include <fstream>

using namespace gui;
using namespace kiv::workspace;

namespace kiv::key_actions {

namespace {

// The finder open over the project's four files, the second row selected.
bool finder(Harness& h) {
    // Undoes what the row before left behind: an open modal is dismissed and split panes are
    // merged into one.
    h.single_pane();
    // The fixture commits four files, so four matches mean the whole list is in. This ctrl-p is
    // recorded like any other key, which is why the runner clears the record after the setup.
    if (!qtt::send_keystroke(h.win(), "ctrl-p") ||
        !h.wait([&] { return h.picker() && h.picker()->read(h.app).matches().size() == 4; }))
        return false;
    auto p = *h.picker();
    // Moves from row 0 to row 1, so that the rows have room to step both up to 0 and down to 2.
    // The check below makes the row not ready when the finder started elsewhere.
    p.update(h.app, [](Picker& picker, Context<Picker>& c) { picker.select_next(c); });
    qtt::process_events(30);
    return h.picker()->read(h.app).selected() == 1;
}
// The returned check outlives this call, so it holds `want` by value. With no picker open it is
// false, and so it can be polled while the window settles.
std::function<bool(Harness&)> selected_is(std::size_t want) {
    return [want](Harness& h) { return h.picker() && h.picker()->read(h.app).selected() == want; };
}

// The file tree focused with `relative` selected; `open_src` shows src's files.
std::function<bool(Harness&)> tree_at(fs::path relative, bool open_src) {
    // The arguments are captured by value, since the setup is stored in a row and runs long after
    // tree_at has returned.
    return [relative, open_src](Harness& h) {
        h.single_pane();
        h.with([&](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.file_tree().update(cx.app(),
                                 [&](file_tree::FileTree& t, Context<file_tree::FileTree>& c) {
                                     // Starts from a fully closed tree whatever earlier rows
                                     // expanded, so a row's index depends on `open_src` alone.
                                     t.collapse_all(c);
                                     if (open_src)
                                         t.reveal(h.root / "src" / "main.py", c);
                                 });
            w.focus_sidebar(window, cx);
        });
        if (!h.wait([&] { return h.tree_row(relative).has_value(); }))
            return false;
        // Looked up after the folders are set, because opening src shifts the rows below it. With
        // src closed, docs is row 0 and src is row 1, the numbers the Select rows check.
        const auto row = h.tree_row(relative);
        h.with([&](Workspace& w, Window&, Context<Workspace>& cx) {
            w.file_tree().update(cx.app(),
                                 [&](file_tree::FileTree& t, Context<file_tree::FileTree>& c) {
                                     // Comes after the reveal, so the selection the keys start
                                     // from is the one asked for here.
                                     t.select(row);
                                     c.notify();
                                 });
        });
        return h.wait([&] { return h.focused_context() == "FileTree"; });
    };
}
// The file operation's prompt: its title is the operation's label, then the path.
std::function<bool(Harness&)> prompt_titled(std::string title) {
    // Compares the start of the title alone, since the path after the label differs from row to
    // row. A picker without a title, or no picker, counts as not shown yet.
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
    // Searches the tabs of every pane, so it does not matter where the toggle put the view. If no
    // tab holds one, the row is reported as not ready.
    auto view = h.tab_of<trace_view::TraceView>();
    if (!view)
        return false;
    view->update(h.app, [](trace_view::TraceView& v, Context<trace_view::TraceView>& c) {
        // The tab can still be there from an earlier row with these locations in it, so the text
        // is set just when it differs.
        if (v.input().read(c.app()).text() != "src/main.py:3 src/util.py:2")
            v.set_input_text("src/main.py:3 src/util.py:2", c);
    });
    // Two locations make four rows. The selection stops at 1 and 3: the list starts at 1, and one
    // "down" is expected to land on 3, not 2. Waiting for the resolving to end keeps the rows from
    // changing under the keys.
    if (!h.wait(
            [&] { return view->read(h.app).rows().size() == 4 && !view->read(h.app).resolving(); }))
        return false;
    view->update(h.app, [&](trace_view::TraceView& v, Context<trace_view::TraceView>& c) {
        // Selects first and then focuses the list itself, since the view also has a text input
        // that could hold the focus and take the keys.
        trace_view::TraceViewDriver::select(v, 1);
        v.focus_handle().focus(h.win());
        c.notify();
    });
    return h.wait([&] { return h.focused_context() == "TraceView"; });
}
std::function<bool(Harness&)> trace_selected(std::size_t want) {
    return [want](Harness& h) {
        auto v = h.tab_of<trace_view::TraceView>();
        return v && v->read(h.app).selected() == want;
    };
}

// The worktree view of the repository's two worktrees, focused at the first.
bool worktree_list(Harness& h) {
    h.single_pane();
    // Toggles just when no tab holds the view, as a second toggle on an open view need not leave
    // it open and active.
    if (!h.tab_of<worktrees::WorktreeView>())
        h.with([](Workspace& w, Window& window, Context<Workspace>& cx) {
            w.toggle_worktrees(window, cx);
        });
    auto view = h.tab_of<worktrees::WorktreeView>();
    // The two are the repository itself and the feature worktree that make_fixture adds.
    if (!view || !h.wait([&] { return view->read(h.app).worktrees().size() == 2; }))
        return false;
    h.with([&](Workspace& w, Window& window, Context<Workspace>& cx) {
        // After single_pane the active pane holds every tab, so the view is found among its items.
        // It must be made the active tab before it is focused, as another tab may have been opened
        // over it.
        auto pane = w.active_pane();
        pane.update(cx.app(), [&](Pane& p, Context<Pane>& c) {
            for (std::size_t i = 0; i < p.items.size(); ++i)
                if (p.items[i].item.as<worktrees::WorktreeView>())
                    p.activate(i, true, window, c);
        });
        view->update(cx.app(), [&](worktrees::WorktreeView& v, Context<worktrees::WorktreeView>&) {
            // Back to the first worktree, because the view and its selection are kept from one row
            // to the next.
            worktrees::WorktreeViewDriver::select(v, 0);
            v.focus_handle().focus(window);
        });
    });
    return h.wait([&] { return h.focused_context() == "WorktreeView"; });
}
std::function<bool(Harness&)> worktree_selected(std::size_t want) {
    return [want](Harness& h) {
        auto v = h.tab_of<worktrees::WorktreeView>();
        return v && v->read(h.app).selected() == want;
    };
}

// The rows share one window and run in this order, so each setup has to restore what it relies on.
// A row whose effect cannot be undone, such as switching the worktree, belongs at the end.
Rows list_rows() {
    // Asks for the picker to be gone as well as for the title, so a file that was already the
    // active tab does not pass while the finder is still open.
    auto opened = [](std::string title) {
        return [title](Harness& h) { return !h.picker() && h.active_title() == title; };
    };
    // The fields are given by position: action, keys, state, setup, check, then optionally the
    // typed text, the finishing keys and the action dispatched in place of the first. The finder
    // starts at index 1 of 0 to 3, hence 2 for next, 0 for previous and first, and 3 for last.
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
        {"filetree::Trash", "delete", "file tree at top.txt", tree_at("top.txt", false),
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
             // Three things must hold: the palette has closed, src is folded, and the focus is
             // back in the tree it was opened from.
             return !h.picker() && !h.tree().expanded.contains(h.root / "src") &&
                    h.focused_context() == "FileTree";
         },
         "Files: Collapse All", "enter", "picker::Confirm"},

        {"picker::SelectNext", "down", "trace list", trace_list, trace_selected(3)},
        {"picker::SelectNext", "ctrl-n", "trace list", trace_list, trace_selected(3)},
        {"picker::SelectPrevious", "down up", "trace list", trace_list, trace_selected(1)},
        {"picker::SelectPrevious", "down ctrl-p", "trace list", trace_list, trace_selected(1)},
        {"picker::Confirm", "enter", "trace list", trace_list,
         [](Harness& h) {
             // active_tabs gives one title per pane, so this equality also proves that there are
             // exactly two panes, the list before the file, while the focus stays in the list.
             return h.active_tabs() == std::vector<std::string>{"Locations", "main.py"} &&
                    h.focused_context() == "TraceView";
         }},
        {"workspace::FocusEditor", "enter escape", "trace list", trace_list,
         [](Harness& h) {
             return h.active_title() == "main.py" && h.focused_context() == "Editor";
         }},
        {"workspace::ToggleTraceView", "ctrl-shift-j", "trace list", trace_list,
         [](Harness& h) {
             // The innermost context is an editor, but one inside the trace view: its input has
             // the focus. The path check tells it from the editor of an opened file.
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
             // Reloading an unchanged repository lists the same two worktrees, so the check reads
             // the view's generation count instead of its rows.
             return v && worktrees::WorktreeViewDriver::generation(v->read(h.app)) > 1;
         }},
        // The worktree view is the active tab itself, so the focus stays on it: the action
        // reached the workspace, which focuses the active pane's active item.
        {"workspace::FocusEditor", "escape", "worktree list", worktree_list,
         [](Harness& h) {
             // The whole record is compared, so the key must have dispatched this action and
             // nothing else. That works because the runner empties the record after the setup.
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

Table list_table() {
    // No prepare step: the finder rows count on the fixture's four files and no more.
    return {"lists", {}, list_rows};
}

std::string marked_text(const editor::Editor& e) {
    // Each mark is kept with its offset in the unmarked text, then all are spliced in from left to
    // right. In "abc", a selection with anchor 3 and head 1 comes out as "a»bc«".
    std::vector<std::pair<std::size_t, std::string_view>> marks;
    for (const auto& s : e.selections.selections) {
        if (s.is_caret()) {
            marks.emplace_back(s.head, "|");
            continue;
        }
        marks.emplace_back(s.anchor, "\u00ab");
        marks.emplace_back(s.head, "\u00bb");
    }
    // The sort must be stable: where one selection ends and the next begins, both marks have the
    // same offset. Selections 0 to 2 and 2 to 4 of "abcd" give "«ab»«cd»"; with the marks at 2
    // swapped the text would read back differently.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::string text = e.text();
    std::string out;
    std::size_t at = 0;
    for (const auto& [offset, mark] : marks) {
        // An offset past the end is clamped to it, which also keeps `at` within the text for the
        // final append.
        const std::size_t to = std::min(offset, text.size());
        out.append(text, at, to - at);
        out += mark;
        at = to;
    }
    out.append(text, at);
    return out;
}

// Strips the marks while copying the text and turns them into selections. "a«bc»" gives the text
// "abc" with anchor 1 and head 3; "a»bc«" gives anchor 3 and head 1. A "|" is always read as a
// caret, so the text itself cannot contain one.
void set_marked_text(editor::Editor& e, std::string_view marked, gui::Context<editor::Editor>& cx) {
    static constexpr std::string_view anchor = "\u00ab", head = "\u00bb";
    std::string text;
    std::vector<text::Selection> selections;
    // Where the first mark of a pair stood, empty between pairs. A mark that never meets its
    // partner adds no selection.
    std::optional<std::size_t> open_at;
    bool open_is_anchor = false;
    for (std::size_t i = 0; i < marked.size();) {
        const std::string_view rest = marked.substr(i);
        if (rest.starts_with("|")) {
            // Offsets are taken from the text copied so far, not from `marked`, so the marks
            // themselves are not counted.
            selections.push_back(text::Selection::caret(text.size()));
            i += 1;
        } else if (rest.starts_with(anchor) || rest.starts_with(head)) {
            const bool is_anchor = rest.starts_with(anchor);
            if (!open_at) {
                open_at = text.size();
                open_is_anchor = is_anchor;
            } else {
                // Whichever mark came first decides the direction: an anchor first makes a forward
                // selection, a head first a backward one.
                text::Selection s;
                s.anchor = open_is_anchor ? *open_at : text.size();
                s.head = open_is_anchor ? text.size() : *open_at;
                selections.push_back(s);
                open_at.reset();
            }
            // Both marks take two bytes in UTF-8, so the size of one serves for either.
            i += anchor.size();
        } else {
            // Copies byte by byte; a character of several bytes passes through whole, as none of
            // its later bytes can start a mark.
            text.push_back(marked[i]);
            i += 1;
        }
    }
    // The text goes in before the selections, whose offsets refer to the new text.
    editor::replace_text(e, text, cx);
    e.selections.set(std::move(selections), ~std::size_t{0});
    e.selection_changed(cx);
    cx.notify();
}

} // namespace kiv::key_actions

namespace {

// The fixture every table starts from: a repository with four files on branch main and a
// second worktree on branch feature.
std::filesystem::path make_fixture(const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    // Resolved to a canonical path even when the directory does not exist yet, because the tree
    // checks compare full paths built from this root.
    const fs::path root = fs::weakly_canonical(scratch / "proj");
    fs::remove_all(root);
    // Left from an earlier run, this directory would make `git worktree add` refuse the path.
    fs::remove_all(scratch / "proj-feature");
    kiv::test::init_repo(root, {"-b", "main"});
    kiv::workspace::shots::write(root / "docs" / "guide.md", "# Guide\n");
    kiv::workspace::shots::write(root / "src" / "main.py", "import sys\n\ndef main():\n    pass\n");
    kiv::workspace::shots::write(root / "src" / "util.py", "a\nb\nc\n");
    kiv::workspace::shots::write(root / "top.txt", "top\n");
    // The commit has to come first: the feature branch is created from it.
    kiv::test::commit_all(root, "first");
    kiv::test::git(root,
                   {"worktree", "add", "-q", "-b", "feature", (scratch / "proj-feature").string()});
    return root;
}

std::optional<kiv::key_actions::Table> table_named(std::string_view name) {
    using namespace kiv::key_actions;
    // Builds each table to read its name, which is therefore written in one place. This stays
    // cheap, as a table's rows are made later, by the runner.
    for (auto make : {list_table, editor_table, pane_table, workspace_table, review_table,
                      document_table, application_table}) {
        Table t = make();
        if (t.name == name)
            return t;
    }
    return std::nullopt;
}

} // namespace

// Exit codes: 0 when every row ran, 1 when a row did not or the window could not be opened, 2 for
// bad arguments, 3 when the time ran out.
int main(int argc, char** argv) {
    using namespace kiv::key_actions;
    if (argc < 3) {
        std::fprintf(stderr, "usage: key_actions_app OUT.json TABLE\n");
        return 2;
    }
    const std::string report_path = argv[1];
    const auto table = table_named(argv[2]);
    if (!table) {
        std::fprintf(stderr, "no table %s\n", argv[2]);
        return 2;
    }
    // Everything the run writes goes beside the report. Directories named proj and proj-feature
    // there are deleted at the start, so the report needs a directory of its own.
    const fs::path scratch = fs::path(report_path).parent_path();
    ::setenv("KIV_RECOVERY_DIR", (scratch / "recovery").c_str(), 1);
    ::setenv("KIV_CONFIG_DIR", (scratch / "config").c_str(), 1);
    ::setenv("KIV_DEBUG_DUMP", (scratch / "dump.json").c_str(), 1);
    const fs::path root = make_fixture(scratch);
    // Runs after the fixture's commit, so files it writes are uncommitted changes unless it
    // commits them itself.
    if (table->prepare)
        table->prepare(root, scratch);
    // Starts as a failure, so quitting before the report is written does not pass. The callbacks
    // hold it by reference, which is valid because run returns after the quit.
    int status = 1;
    gui::qt::run(kiv::ui::asset_source(), [&](App& app) {
        // Ends a run that hangs, after 240 seconds and with no report, as that is written after
        // the last row. A failed wait takes 15 seconds, so sixteen of them use up the time.
        qtt::after(240000, [] { std::_Exit(3); });
        kiv::Config config;
        if (table->configure)
            table->configure(config, scratch);
        app.set_global(kiv::settings::Settings(config, std::nullopt, true));
        (void)kiv::keymap::install(kiv::keymap::UserKeys{}, app);
        if (table->install)
            table->install(app);
        auto w = kiv::workspace::shots::open_workspace(app, root, {1200, 800});
        if (!w) {
            app.quit();
            return;
        }
        // Shared, because the callbacks below run after this function has returned.
        auto harness = std::make_shared<Harness>(Harness{app, *w, root, {}, {}});
        // Records the path in place of opening a window. The runner does not clear this list
        // between rows, so a row that expects one entry must be the first to add any.
        worktrees::open_window = [harness](const fs::path& path, bool, App&) {
            harness->opened_windows.push_back(path);
        };
        // Leaves this function first, so the rows run from the event loop with the window already
        // open.
        qtt::after(50, [harness, report_path, &status, &table] {
            Harness& h = *harness;
            // Declared outside the update so that the observation lasts through all the rows.
            gui::Subscription sub;
            h.with([&](Workspace&, Window& window, Context<Workspace>& cx) {
                // A key that dispatched no action is recorded as an empty string, so it still
                // shows in the report.
                sub = cx.on_keystroke_dispatched(
                    window,
                    [&h](Workspace&, const Keystroke&, const std::optional<std::string>& a, Window&,
                         Context<Workspace>&) { h.dispatched.push_back(a.value_or("")); });
            });
            // The repository is read and the file index built before the first row.
            h.wait([&] {
                return h.ws().repo().has_value() && !h.ws().project_index().files->empty();
            });
            nlohmann::json rows = nlohmann::json::array();
            bool all = true;
            for (const Row& row : table->rows()) {
                nlohmann::json r;
                r["action"] = row.action;
                r["keys"] = row.keys;
                r["state"] = row.state;
                // Reset before the setup, which may set it, so that no row sends keys to a window
                // an earlier row used.
                h.target = nullptr;
                const bool ready = row.setup(h);
                // Cleared between setup and keys: the finder's own ctrl-p, for one, must not count
                // as the row's.
                h.dispatched.clear();
                // Qt's code of a printable key is its upper-case character.
                const int held = row.hold.empty() ? 0 : std::toupper(row.hold[0]);
                if (ready && held)
                    qtt::send_key_event(h.target ? *h.target : h.win(), held, {}, row.hold);
                bool sent = ready && h.press(row.keys);
                // For an action without a key: the keys open the palette, the typed text finds the
                // command, and the finishing keys run it.
                if (sent && !row.typed.empty()) {
                    qtt::type_text(h.target ? *h.target : h.win(), row.typed);
                    qtt::process_events(30);
                    sent = h.press(row.then);
                }
                const std::string& via = row.via.empty() ? row.action : row.via;
                // Both the dispatch and the effect are required, since the effect alone could come
                // from another action bound to the key. They are polled together because an effect
                // may show some time after its key.
                const bool ran = sent && h.wait([&] {
                    return (row.closes_window || h.was_dispatched(via)) && row.ran(h);
                });
                // Released after the wait, since the effect of a peek lasts as long as the key is
                // held, and also when the row failed, so the key is not still down for the next
                // one.
                if (ready && held)
                    qtt::send_key_event(h.target ? *h.target : h.win(), held, {}, row.hold, true);
                r["ready"] = ready;
                r["ran"] = ran;
                r["dispatched"] = h.dispatched;
                if (!ran && row.shown)
                    r["shown"] = row.shown(h);
                // A failed row does not stop the run; the rest are still tried and reported.
                all = all && ran;
                rows.push_back(std::move(r));
            }
            nlohmann::json report;
            report["rows"] = rows;
            // The temporary stream is closed at the end of this statement, so the report is
            // complete before the application quits.
            std::ofstream(report_path) << report.dump(2);
            status = all ? 0 : 1;
            h.app.update([](App& a) { a.quit(); });
        });
    });
    return status;
}
