// The window's side of the repository views: opening the keymap, worktree, trace and file
// history tabs, and what the window does with their events.
#include "workspace/workspace.h"

#include "base/path.h"
#include "sys/file_primitives.h"
#include "workspace/repository_view_items.h"
#include "workspace/services/trust.h"

#include "base/utf8.h"

namespace kiv::workspace {

using namespace gui;
namespace fs = std::filesystem;

namespace {

// Clipboard text of this size or more is not looked at for a trace seed.
constexpr std::size_t TRACE_SEED_LIMIT = 200'000;

// Calls `f(pane, index, view)` for every tab of the window holding a V, panes in tree order,
// until it returns true.
template <class V, class F> bool find_tab(const std::vector<Entity<Pane>>& panes, App& app, F f) {
    // `items` refers into the pane and is read again after `f` returns false. A callback that
    // changes the pane's tabs must therefore return true, which ends the search at once; those
    // that return false here update only the view.
    for (const auto& pane : panes) {
        const auto& items = pane.read(app).items;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (auto v = items[i].item.as<V>())
                if (f(pane, i, *v))
                    return true;
    }
    return false;
}

} // namespace

void Workspace::show_keymap(Window& window, Context<Workspace>& cx) {
    auto view = cx.app().make<keymap_view::KeymapView>(
        [](Context<keymap_view::KeymapView>& c) { return keymap_view::KeymapView::create(c); });
    // Every request opens a new tab; an earlier keymap tab stays as it is.
    add_item(Item::of(view), window, cx);
}

// Decides by comparing common git directories. A linked worktree has a git directory of its own
// but shares the common one: for a repository at /a with a worktree at /b, both sides come out as
// /a/.git.
bool Workspace::trusts_worktree(const fs::path& worktree) const {
    // Trust carries over only within one repository: a folder that merely claims to be a
    // worktree (or belongs to another repository) gets the trust prompt of its own.
    if (!repo() || !covers(trust_scope(), repo()->root))
        return false;
    auto common_of = [](const fs::path& dir) -> std::optional<fs::path> {
        auto git_dir = git::repository_git_dir(dir);
        if (!git_dir)
            return std::nullopt;
        // Normalized because the common directory may be written relative to the git directory,
        // with parent steps in it.
        return normalize(git::common_git_dir(*git_dir));
    };
    auto mine = common_of(repo()->root);
    auto theirs = common_of(worktree);
    // Both directories must be found; a folder whose git directory cannot be determined does not
    // inherit trust.
    return mine && theirs && same_path(*mine, *theirs);
}

// Brings an open worktree tab forward and refreshes it, or opens a new one. It does not close a
// tab, so a second call only shows the same one again.
void Workspace::toggle_worktrees(Window& window, Context<Workspace>& cx) {
    using worktrees::WorktreeView;
    if (wait_for_repository(PendingGitAction::ToggleWorktrees, cx))
        return;
    if (!repo()) {
        toast("Not a git repository", true, cx);
        return;
    }
    // A copy, so the root used further down does not depend on the service's facts staying as they
    // are.
    const git::RepoInfo facts = *repo();
    if (!covers(trust_scope(), facts.root)) {
        prompt_for_git_trust(facts.root, PendingGitAction::ToggleWorktrees, window, cx);
        return;
    }
    App& app = cx.app();
    const bool found = find_tab<WorktreeView>(
        tree_panes(), app, [&](const Entity<Pane>& pane, std::size_t i, Entity<WorktreeView> v) {
            pane.update(app, [&](Pane& p, Context<Pane>& c) { p.activate(i, true, window, c); });
            set_active_pane(pane, cx);
            v.update(app, [](WorktreeView& w, Context<WorktreeView>& c) { w.refresh(c); });
            return true;
        });
    // Only a new tab needs the project root, so an existing one can be shown without it.
    if (found || !project_root_)
        return;
    auto view = app.make<WorktreeView>([&](Context<WorktreeView>& c) {
        return WorktreeView::create(facts.root, *project_root_, true, c);
    });
    // A switch moves this window to the chosen worktree, an open request goes to another window,
    // and the remaining event leads to the branch picker in its mode for a new worktree.
    cx.template subscribe<worktrees::WorktreeEvent>(view, [](Workspace& ws,
                                                             const Entity<WorktreeView>&,
                                                             const worktrees::WorktreeEvent& e,
                                                             Context<Workspace>& c) {
          if (const auto* sw = std::get_if<worktrees::SwitchWindow>(&e)) {
              fs::path path = normalize(sw->path);
              // Has to be decided before the root changes, as it is judged against the repository
              // the window still shows. A worktree of that repository gets a scope fixed to its
              // own path; any other folder starts with trust required and no trusted root.
              if (ws.trusts_worktree(path))
                  ws.set_project_root_with_trust_scope(path, false, path, true, c);
              else
                  ws.set_project_root_with_trust_scope(path, true, std::nullopt, false, c);
              // File names are raw bytes on some platforms and need not be valid UTF-8, so the
              // path is sanitized for display.
              ws.toast("Switched to " + text::utf8::sanitize(sw->path.native()), false, c);
          } else if (const auto* open = std::get_if<worktrees::OpenWindow>(&e)) {
              fs::path path = normalize(open->path);
              // Worked out now, while the window's facts are at hand. The deferred call carries
              // only the path and this answer, so it does not depend on the workspace still being
              // there.
              const bool trusted = ws.trusts_worktree(path);
              c.app().defer([path, trusted](App& a) {
                  // The opener is a callable that may be unset, in which case the request has no
                  // effect.
                  if (worktrees::open_window)
                      worktrees::open_window(path, trusted, a);
              });
          } else if (Window* win = c->window(ws.window_id_)) {
              ws.toggle_branch_picker_action(*win, c, BranchPickerMode::NewWorktree);
          }
      }).detach();
    add_item(Item::of(view), window, cx);
}

void Workspace::update_repository_views(Context<Workspace>& cx) {
    update_trace_views(cx);
    update_worktree_views(cx);
}

void Workspace::update_trace_views(Context<Workspace>& cx) {
    App& app = cx.app();
    const fs::path root = project_root_.value_or(fs::path());
    // The callback returns false to keep the search going, so all trace tabs get the new root and
    // file list. Without a project the root passed is an empty path.
    find_tab<trace_view::TraceView>(
        tree_panes(), app, [&](const Entity<Pane>&, std::size_t, Entity<trace_view::TraceView> v) {
            v.update(app, [&](trace_view::TraceView& t, Context<trace_view::TraceView>& c) {
                t.set_project(root, project_index_.files, c);
            });
            return false;
        });
}

void Workspace::update_worktree_views(Context<Workspace>& cx) {
    App& app = cx.app();
    const fs::path root = project_root_.value_or(fs::path());
    // Visits all worktree tabs in the same way and gives them the project root as their new
    // source.
    find_tab<worktrees::WorktreeView>(
        tree_panes(), app,
        [&](const Entity<Pane>&, std::size_t, Entity<worktrees::WorktreeView> v) {
            v.update(app, [&](worktrees::WorktreeView& w, Context<worktrees::WorktreeView>& c) {
                w.set_source(root, c);
            });
            return false;
        });
}

// Shows the trace tab that is already open, or opens one, and puts the focus in its input.
// Clipboard text that mentions a location is offered as the first input.
void Workspace::toggle_trace_view(Window& window, Context<Workspace>& cx) {
    using trace_view::TraceView;
    App& app = cx.app();
    // Clipboard text is a seed only when it is not huge and mentions a location.
    std::optional<std::string> seed;
    if (auto content = app.read_clipboard())
        if (auto text = content->text();
            text && text->size() < TRACE_SEED_LIMIT && !trace_view::parse_references(*text).empty())
            seed = std::move(*text);
    const bool found = find_tab<TraceView>(
        tree_panes(), app, [&](const Entity<Pane>& pane, std::size_t i, Entity<TraceView> v) {
            pane.update(app, [&](Pane& p, Context<Pane>& c) { p.activate(i, true, window, c); });
            set_active_pane(pane, cx);
            v.update(app, [&](TraceView& view, Context<TraceView>& c) {
                // The clipboard fills only an input that is blank after trimming, so text already
                // entered is not overwritten.
                if (seed && text::utf8::trim(view.input().read(c.app()).text()).empty())
                    view.set_input_text(*seed, c);
                view.focus_input(window, c);
            });
            return true;
        });
    if (found)
        return;
    // Checked only after the search, so a trace tab that is already open can still be brought
    // forward without a project folder.
    if (!project_root_) {
        toast("Open a folder to trace in", true, cx);
        return;
    }
    auto view = app.make<TraceView>([&](Context<TraceView>& c) {
        return TraceView::create(*project_root_, project_index_.files, &window, c);
    });
    cx.template subscribe<trace_view::TraceEvent>(view, [](Workspace& ws, const Entity<TraceView>&,
                                                           const trace_view::TraceEvent& e,
                                                           Context<Workspace>& c) {
          // Looked up for each event, since the window may be gone by the time one arrives.
          Window* win = c->window(ws.window_id_);
          if (!win)
              return;
          if (const auto* open = std::get_if<trace_view::OpenLocation>(&e))
              ws.open_trace_location(open->path, OpenTarget::Line{open->line, open->column}, *win,
                                     c);
          else
              ws.leave_trace_view(*win, c);
          c.notify();
      }).detach();
    if (seed)
        view.update(app, [&](TraceView& v, Context<TraceView>& c) { v.set_input_text(*seed, c); });
    add_item(Item::of(view), window, cx);
    // The focus is set after the tab has been added, so that the input ends up with it.
    view.update(app, [&](TraceView& v, Context<TraceView>& c) { v.focus_input(window, c); });
}

// Opens the history of the file in the active editor, or shows the tab that already has it. The
// file checks come first because they need no repository. An action that had to wait runs from the
// top again, so it takes the file active at that time, not the one active when it was requested.
void Workspace::toggle_file_history(Window& window, Context<Workspace>& cx) {
    using history::HistoryView;
    App& app = cx.app();
    const ItemView* tab = active_pane().read(app).active_item();
    // Empty when the pane has no tab or its active tab is not an editor; both lead to the same
    // toast.
    auto editor = tab ? tab->item.as<editor::Editor>() : std::nullopt;
    if (!editor) {
        toast("Open a file first", true, cx);
        return;
    }
    const std::optional<fs::path> file = editor->read(app).buffer().path;
    if (!file) {
        toast("Save the file first", true, cx);
        return;
    }
    if (wait_for_repository(PendingGitAction::ToggleFileHistory, cx))
        return;
    if (!repo()) {
        toast("Not a git repository", true, cx);
        return;
    }
    const fs::path root = repo()->root;
    if (!covers(trust_scope(), root)) {
        prompt_for_git_trust(root, PendingGitAction::ToggleFileHistory, window, cx);
        return;
    }
    // The first test also accepts the root itself, hence the second one. With root /r, the file
    // /r/a.txt passes, while /x/a.txt and /r are turned away.
    if (!sys::file_primitives::at_or_below(*file, root) || same_path(*file, root)) {
        toast("File is outside the repository", true, cx);
        return;
    }
    // Worked out from the path text alone: /r/src/a.cpp under /r gives src/a.cpp. The view is
    // created with this relative path, and open tabs are matched by it.
    const fs::path relative = file->lexically_relative(root);
    const bool found = find_tab<HistoryView>(
        tree_panes(), app, [&](const Entity<Pane>& pane, std::size_t i, Entity<HistoryView> v) {
            // A history tab of another file is passed over and the search goes on, so histories of
            // different files can be open side by side.
            if (!same_path(v.read(app).file(), relative))
                return false;
            pane.update(app, [&](Pane& p, Context<Pane>& c) { p.activate(i, true, window, c); });
            set_active_pane(pane, cx);
            return true;
        });
    if (found)
        return;
    auto view = app.make<HistoryView>(
        [&](Context<HistoryView>& c) { return HistoryView::create(root, relative, c); });
    add_item(Item::of(view), window, cx);
}

// Judges each worktree tab by its own repository root, which need not be the one the window shows
// now, so one scope can give different answers for different tabs.
void Workspace::sync_repository_views_trust(Context<Workspace>& cx) {
    App& app = cx.app();
    const GitTrustScope scope = trust_scope();
    find_tab<worktrees::WorktreeView>(
        tree_panes(), app,
        [&](const Entity<Pane>&, std::size_t, Entity<worktrees::WorktreeView> v) {
            v.update(app, [&](worktrees::WorktreeView& w, Context<worktrees::WorktreeView>& c) {
                w.set_trusted(covers(scope, w.repo_root()), c);
            });
            return false;
        });
}

// Passes a changed folder path on to the open tabs. For history tabs the new path is computed
// here; worktree tabs get both paths and adjust their source themselves.
void Workspace::relocate_repository_views(const fs::path& from, const std::optional<fs::path>& to,
                                          Context<Workspace>& cx) {
    App& app = cx.app();
    find_tab<history::HistoryView>(
        tree_panes(), app, [&](const Entity<Pane>&, std::size_t, Entity<history::HistoryView> v) {
            v.update(app, [&](history::HistoryView& h, Context<history::HistoryView>& c) {
                // A history tab with no repository has no path to adjust. The return leaves only
                // the inner update, and the search still goes on to the next tab.
                if (!h.repository())
                    return;
                h.set_repository(sys::file_primitives::moved_path(*h.repository(), from, to), c);
            });
            return false;
        });
    find_tab<worktrees::WorktreeView>(
        tree_panes(), app,
        [&](const Entity<Pane>&, std::size_t, Entity<worktrees::WorktreeView> v) {
            v.update(app, [&](worktrees::WorktreeView& w, Context<worktrees::WorktreeView>& c) {
                w.relocate_source(from, to, c);
            });
            return false;
        });
}

void Workspace::open_trace_location(fs::path path, OpenTarget::Line line, Window& window,
                                    Context<Workspace>& cx) {
    using trace_view::TraceView;
    App& app = cx.app();
    std::optional<Entity<Pane>> home;
    std::optional<Entity<TraceView>> view;
    // Finds the pane that holds the trace list, so the file can be opened somewhere else. The
    // first match is enough, as toggle_trace_view reuses an open tab.
    find_tab<TraceView>(tree_panes(), app,
                        [&](const Entity<Pane>& pane, std::size_t, Entity<TraceView> v) {
                            home = pane;
                            view = std::move(v);
                            return true;
                        });
    // The list is no longer open, so there is nothing to keep in sight and the file opens the
    // ordinary way.
    if (!home) {
        (void)open_file_with(std::move(path), OpenTarget{line}, std::nullopt, window, cx);
        return;
    }
    // The list stays in sight and keeps the keys that walk it: the file opens beside it, in
    // the pane it opened the last one in, else in the next pane or a new one to the right.
    std::optional<Entity<Pane>> target;
    // The remembered pane counts only if it is still in the tree and is not the list's own pane,
    // where the file would cover the list.
    if (tools_.trace_target() && tools_.trace_target()->id() != home->id() &&
        pane_tree_.contains(*tools_.trace_target()))
        target = tools_.trace_target();
    if (!target) {
        // pane_right_of_active starts from the active pane, so the list's pane has to be made
        // active first.
        set_active_pane(*home, cx);
        target = pane_right_of_active(window, cx);
    }
    if (!target) {
        (void)open_file_with(std::move(path), OpenTarget{line}, std::nullopt, window, cx);
        return;
    }
    // Remembered so that the next location opens in the same pane and leave_trace_view knows where
    // to go.
    tools_.set_trace_target(target);
    // The target is active only while the file opens. Afterwards the list's pane is made active
    // again and the view gets the focus back, so the keys keep walking the list.
    set_active_pane(*target, cx);
    (void)open_file_with(std::move(path), OpenTarget{line}, std::nullopt, window, cx);
    set_active_pane(*home, cx);
    view->read(app).focus_handle().focus(window);
    cx.notify();
}

// Goes to the pane where the last location was opened and focuses its active tab. If no pane was
// remembered or it has been closed, the focus goes to an editor instead.
void Workspace::leave_trace_view(Window& window, Context<Workspace>& cx) {
    if (tools_.trace_target() && pane_tree_.contains(*tools_.trace_target())) {
        auto pane = *tools_.trace_target();
        set_active_pane(pane, cx);
        pane.update(cx.app(), [&](Pane& p, Context<Pane>& c) { p.focus_active(window, c); });
        return;
    }
    focus_editor(window, cx);
}

} // namespace kiv::workspace
