// A window's repository services: the git trust scope and its prompt, diff gutters, the
// repository refresh and the review baseline.
#include "workspace/workspace.h"

#include "workspace/pickers/picker.h"
#include "workspace/services/repository.h"
#include "workspace/panes/settings_link.h"
#include "workspace/services/trust.h"

#include <fmt/format.h>

#include <gui/task.h>

namespace kiv::workspace {

namespace fs = std::filesystem;
using gui::App;
using gui::AppRef;
using gui::Context;
using gui::Entity;
using gui::Task;
using gui::WeakEntity;
using gui::Window;

// Moves the window to another project folder. The new trust scope is in place before anything
// reads the new root, and the repository state is cleared before the refresh that fills it again.
void Workspace::set_project_root_with_trust_scope(fs::path root, bool required,
                                                  std::optional<fs::path> trusted_root, bool exact,
                                                  Context<Workspace>& cx) {
    repository_.set_trust_scope(GitTrustScope{
        trusted_root ? std::optional(normalize(*trusted_root)) : std::nullopt, required, exact});
    sync_trust(cx);
    // Has to come before `root` is moved into project_root_ below; from there on the path is read
    // from the member.
    auto found = recovery::load_for(root);
    documents_.add_recovery(std::move(found));
    project_root_ = std::move(root);
    sidebar_.set_root(*project_root_, cx.app());
    start_fs_watcher(cx);
    rebuild_index(cx);
    // The project views take the new root now and the new list when the walk is stored.
    update_project_views(cx);
    // Clears the facts and the read flag, so a git action asked for from here on is held until a
    // refresh is applied. The refresh started next takes a newer number, which also shuts out a
    // result still under way for the old root.
    repository_.reset();
    refresh_git(cx);
    cx.notify();
}

void Workspace::reconcile_git_trust(const std::optional<git::RepoInfo>& found) {
    repository_.adapt_trust(found);
}

// Asks the user to trust `repo_root` and, on the answer, runs the action that was stopped for lack
// of trust. Since the answer comes later, the callback first checks that the window still shows
// that repository.
void Workspace::prompt_for_git_trust(fs::path repo_root, PendingGitAction action, Window& window,
                                     Context<Workspace>& cx) {
    const bool github = forge_kind(cx.app()) == requests::forge::Kind::GitHub;
    // The callback outlives this call, so it goes through a window reference and does not capture
    // the workspace or the window directly.
    gui::WindowRef<Workspace> wref(&cx.app(), window.id());
    auto picker = trust_prompt(
        cx.app(), window, repo_root, action, github,
        [wref, action](const fs::path& root, Window&, App& app) {
            (void)wref.update(app, [&](Workspace& ws, Window& win, Context<Workspace>& c) {
                if (!ws.repository_.shows(root)) {
                    // The window moved to another repository meanwhile: that one is not
                    // trusted by this answer, and the user learns why nothing ran.
                    ws.toast(fmt::format("{} is no longer this window's repository; nothing "
                                         "was trusted",
                                         root.string()),
                             true, c);
                    return;
                }
                // The scope is set before the action runs again, because the action repeats its
                // own covers check and would otherwise prompt once more.
                ws.set_trust_scope(trusted_by_user(root));
                ws.sync_trust(c);
                // The forge can now be detected through the remote's tools.
                ws.refresh_git(c);
                ws.run_pending_git_action(action, win, c);
            });
        });
    show_picker(picker, window, cx);
}

// Starts an action that had to wait, either for the trust prompt or for the first refresh. The
// action runs from its beginning and repeats its checks, so one that waited for the refresh can
// still end at the trust prompt.
void Workspace::run_pending_git_action(PendingGitAction action, Window& window,
                                       Context<Workspace>& cx) {
    switch (action) {
    case PendingGitAction::MarkBaseline:
        mark_baseline(window, cx);
        break;
    case PendingGitAction::ClearBaseline:
        clear_baseline(window, cx);
        break;
    case PendingGitAction::ToggleBranchPicker:
        open_branch_picker(window, cx);
        break;
    case PendingGitAction::ToggleReviewPanel:
        toggle_review_panel(window, cx);
        break;
    case PendingGitAction::ToggleGitStatus:
        toggle_git_status(window, cx);
        break;
    case PendingGitAction::OpenRequest:
        // Taking the request also removes it from tools_, so it is opened once; when none is
        // waiting, nothing happens.
        if (auto request = tools_.take_awaiting_trust())
            open_pr_resolving(std::move(*request), cx);
        break;
    case PendingGitAction::ToggleWorktrees:
        toggle_worktrees(window, cx);
        break;
    case PendingGitAction::ToggleFileHistory:
        toggle_file_history(window, cx);
        break;
    case PendingGitAction::Pull:
    case PendingGitAction::Push:
        // The confirmed prompt is still the modal here; it must not count as one left open.
        if (modal())
            dismiss_modal(window, cx);
        remote_action(action == PendingGitAction::Pull ? remote::Direction::Pull
                                                       : remote::Direction::Push,
                      window, cx);
        break;
    default:
        // The other git features run themselves once their views exist.
        break;
    }
}

// True means the action is now on hold and the caller must return at once; it is started again
// from run_waiting_git_action. Without a project root there is nothing to wait for, so the caller
// goes on to its own checks.
bool Workspace::wait_for_repository(PendingGitAction action, Context<Workspace>& cx) {
    if (!repository_.unread() || !project_root_)
        return false;
    // Only the first action held shows the loading toast. A second one before the refresh lands
    // takes the place of the first without another toast.
    if (repository_.hold(action))
        toast(std::string(REPOSITORY_LOADING), false, cx);
    cx.notify();
    return true;
}

// Does nothing while no action is held or no refresh has been applied. Taking the action clears
// it, so later refreshes do not run it again.
void Workspace::run_waiting_git_action(Window& window, Context<Workspace>& cx) {
    const std::optional<PendingGitAction> held = repository_.take_held();
    if (!held)
        return;
    const PendingGitAction action = *held;
    // The loading toast goes first, as the action may put up a toast or prompt of its own.
    overlays_.remove_toasts(REPOSITORY_LOADING);
    run_pending_git_action(action, window, cx);
    cx.notify();
}

requests::forge::Kind Workspace::forge_kind(App& app) const {
    return repository_.forge_kind(settings(app).forge());
}

void Workspace::refresh_git(Context<Workspace>& cx) {
    // Timer ticks, a new root and a trust answer can all start refreshes that overlap. Each takes
    // its number here and is checked against the latest on arrival, so an older read that finishes
    // last cannot overwrite newer facts.
    const std::uint64_t generation = repository_.start_refresh();
    auto job = start_repository_job(
        cx.app(), RefreshInputs{project_root_, trust_scope(), settings(cx.app()).forge()});
    cx.spawn([generation, job = std::move(job)](WeakEntity<Workspace> me,
                                                AppRef app) mutable -> Task<void> {
          RefreshResult result = co_await std::move(job);
          (void)app.update([&](App& a) {
              (void)me.update(a, [&](Workspace& ws, Context<Workspace>& c) {
                  if (!ws.repository_.is_latest(generation))
                      return; // a newer refresh started: only its result counts
                  ws.apply_repository_refresh(std::move(result), c);
              });
          });
      }).detach();
}

// Refreshes at once and then after each pause of REPOSITORY_TICK. A tick does not wait for the
// previous read: one that takes longer than the pause is outnumbered by the next refresh and its
// result is dropped.
void Workspace::start_repository_refresh(Context<Workspace>& cx) {
    refresh_git(cx);
    cx.spawn([](WeakEntity<Workspace> me, AppRef app) -> Task<void> {
          for (;;) {
              auto pause = gui::timer(REPOSITORY_TICK);
              co_await pause;
              auto alive = app.update([&](App& a) {
                  return me.update(a,
                                   [](Workspace& ws, Context<Workspace>& c) { ws.refresh_git(c); });
              });
              // The outer value tells whether the app could still be reached, the inner one
              // whether the workspace could; losing either ends the loop.
              if (!alive || !*alive)
                  co_return;
          }
      }).detach();
}

void Workspace::apply_repository_refresh(RefreshResult result, Context<Workspace>& cx) {
    // A refresh that found what the window shows tells no view: nothing is drawn again for it.
    // The trust scope still follows the top level, as it may have been set since.
    if (result.facts_read && repository_.unchanged_by(result.repo, result.forge)) {
        // A copy, because adapt_trust changes the scope in place and a reference would be compared
        // with itself.
        const GitTrustScope before = trust_scope();
        repository_.adapt_trust(result.repo);
        const GitTrustScope& after = trust_scope();
        // The views are told only when a field really differs, which keeps the usual tick, where
        // nothing moved, free of redraws.
        if (before.root != after.root || before.required != after.required ||
            before.exact != after.exact)
            sync_trust(cx);
        return;
    }
    // Built while `result` is still whole, since its repository facts are moved out in the apply
    // call below.
    status_bar::GitSummary summary = git_summary(result);
    // Copied out before the summary is moved into the status bar; apply needs the branch
    // afterwards.
    const std::optional<std::string> found_branch = summary.branch;
    status_bar_.update(cx.app(), [&](status_bar::StatusBar& sb, Context<status_bar::StatusBar>& c) {
        sb.git = std::move(summary);
        c.notify();
    });
    // Comes before the view updates below, which work from the new facts and the adapted scope.
    // The earlier facts come back in `applied.before` for refresh_previews.
    const RepositoryService::Applied applied =
        repository_.apply(std::move(result.repo), found_branch, result.forge);
    // A new commit in the same top level does not count as a root change, so the request lists are
    // rebound only when the repository itself was swapped, found or lost.
    if (applied.root_changed)
        rebind_request_lists(cx);
    update_file_tree_status(cx);
    sync_trust(cx);
    refresh_previews(applied.before, cx);
    refresh_diff_gutters(cx);
    cx.notify();
    // Runs last, so that a held action sees the new facts and scope. If the window cannot be
    // found, the action simply stays held.
    if (Window* window = cx->window(window_id_))
        run_waiting_git_action(*window, cx);
}

void Workspace::schedule_gutter_refresh(Entity<editor::Editor> editor, Context<Workspace>& cx) {
    repository_.schedule_gutter(editor, cx.app());
}

void Workspace::refresh_diff_gutters(Context<Workspace>& cx) {
    repository_.refresh_gutters(window_editors(cx.app()), cx.app());
}

// Passes three gates before any work starts: the repository has been read, there is one, and the
// trust scope covers its top level. The first and the last hand over the action itself, so it is
// started again once the gate opens.
void Workspace::mark_baseline(Window& window, Context<Workspace>& cx) {
    if (wait_for_repository(PendingGitAction::MarkBaseline, cx))
        return;
    if (!repo()) {
        toast("Not a git repository", true, cx);
        return;
    }
    if (!covers(trust_scope(), repo()->root)) {
        prompt_for_git_trust(repo()->root, PendingGitAction::MarkBaseline, window, cx);
        return;
    }
    // A copy of its own, because the facts may be replaced while the job runs; the answer is later
    // compared with this path.
    fs::path root = repo()->root;
    auto job = start_mark_baseline(cx.app(), root);
    // The result is delivered through the window reference and not the weak entity, since
    // toggle_git_status needs the window as well.
    gui::WindowRef<Workspace> here(&cx.app(), window.id());
    cx.spawn([root = std::move(root), job = std::move(job),
              here](WeakEntity<Workspace>, AppRef app) mutable -> Task<void> {
          Result<std::string> marked = co_await std::move(job);
          (void)app.update([&](App& a) {
              (void)here.update(a, [&](Workspace& ws, Window& win, Context<Workspace>& c) {
                  // A failure is reported whichever repository the window shows by then. A success
                  // opens the status view only if the window still shows the repository that was
                  // marked.
                  if (!marked) {
                      ws.toast(
                          fmt::format("Could not mark baseline: {}", marked.error().alternate()),
                          true, c);
                  } else if (ws.repository_.shows(root)) {
                      ws.toast(baseline_marked_message(*marked), false, c);
                      ws.toggle_git_status(win, c);
                  } else {
                      // The window was re-rooted meanwhile: still say where the mark went.
                      ws.toast(
                          fmt::format("{} in {}", baseline_marked_message(*marked), root.string()),
                          false, c);
                  }
                  c.notify();
              });
          });
      }).detach();
}

// Has the same gates as mark_baseline, except that outside a repository it returns without a
// toast.
void Workspace::clear_baseline(Window& window, Context<Workspace>& cx) {
    if (wait_for_repository(PendingGitAction::ClearBaseline, cx))
        return;
    if (!repo())
        return;
    if (!covers(trust_scope(), repo()->root)) {
        prompt_for_git_trust(repo()->root, PendingGitAction::ClearBaseline, window, cx);
        return;
    }
    // Off the UI thread with a deadline: a reference hook of the repository may run.
    fs::path root = repo()->root;
    auto job = start_clear_baseline(cx.app(), root);
    gui::WindowRef<Workspace> here(&cx.app(), window.id());
    cx.spawn([root = std::move(root), job = std::move(job),
              here](WeakEntity<Workspace>, AppRef app) mutable -> Task<void> {
          Status cleared = co_await std::move(job);
          (void)app.update([&](App& a) {
              (void)here.update(a, [&](Workspace& ws, Window& win, Context<Workspace>& c) {
                  if (!cleared) {
                      ws.toast(
                          fmt::format("Could not clear baseline: {}", cleared.error().alternate()),
                          true, c);
                  } else if (ws.repository_.shows(root)) {
                      ws.toast("Review baseline cleared", false, c);
                      ws.toggle_git_status(win, c);
                  } else {
                      // The window shows another repository by now, so the toast names the one
                      // that was changed and the status view is left as it is.
                      ws.toast(fmt::format("Review baseline cleared in {}", root.string()), false,
                               c);
                  }
                  c.notify();
              });
          });
      }).detach();
}

} // namespace kiv::workspace
