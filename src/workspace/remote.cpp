// Pull and push of the current branch: the remote context read in the background, the choice of
// the remote, and the git command under the worktree's operation lock.
#include "workspace/remote.h"

#include "base/path.h"
#include "base/utf8.h"
#include "git/command.h"
#include "sys/environment.h"
#include "workspace/diff_view_item.h"
#include "workspace/pickers/picker.h"
#include "workspace/services/trust.h"

#include <fmt/format.h>

#include <algorithm>

namespace kiv::workspace {

using namespace gui;
namespace fs = std::filesystem;

namespace {

// What a pull is refused with for a tab that holds work: an editor's unsaved text, or the notes
// of a review, which name the review since they show in no file.
std::string pull_refusal(const Item& item, const App& app) {
    // Tested first because a diff view holds notes, not file text, so being told to save would not
    // help. Whether the view has a request decides between submitting comments and exporting
    // notes.
    if (auto view = item.as<review::diff_view::DiffView>()) {
        const review::diff_view::DiffView& v = view->read(app);
        return v.request()
                   ? fmt::format("{} has pending review comments: submit or delete them "
                                 "before pulling",
                                 v.title())
                   : fmt::format("{} has review notes: export or delete them before pulling",
                                 v.title());
    }
    return "Save your changes before pulling";
}

// A pull or push that hangs (a remote that never answers) is killed after this long.
constexpr std::chrono::minutes REMOTE_TIMEOUT{10};

const char* verb(remote::Direction d) {
    return d == remote::Direction::Pull ? "Pull" : "Push";
}

// Whether `ref` names a branch git accepts.
bool valid_branch_ref(const fs::path& root, const std::string& ref) {
    // The prefix is 11 characters long, so a size of 11 means an empty branch name, as in
    // "refs/heads/". That test also has to come before ref[11] is read. A name starting with a
    // dash, such as "refs/heads/-x", is refused as well.
    if (!ref.starts_with("refs/heads/") || ref.size() == 11 || ref[11] == '-')
        return false;
    return git::run(root, {"check-ref-format", ref}).has_value();
}

// The git command of a pull or push: no prompts, ssh never asking either.
sys::Command remote_command(const fs::path& root) {
    sys::Command cmd = git::command::command(root);
    // An ssh command already chosen in the environment wins; batch mode is added only when neither
    // variable is present.
    if (!sys::env_present("GIT_SSH_COMMAND") && !sys::env_present("GIT_SSH"))
        cmd.set_env("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
    return cmd;
}

} // namespace

Result<std::string> remote::run_job(const fs::path& root, const git::remote::Request& captured,
                                    const std::string& remote_name, remote::Direction direction) {
    // Taken before the repository is read again and held until the function returns, so the checks
    // and the git command run under one lock.
    git::WorktreeOperation guard = TRY(git::WorktreeOperation::acquire(root));
    const auto& names = captured.remotes;
    if (std::find(names.begin(), names.end(), remote_name) == names.end())
        return fail("Unknown remote");
    // The captured request may be old, for instance after the remote picker stood open. A commit
    // made meanwhile changes the head, and a checkout changes the branch; either ends the job
    // before git touches anything.
    git::remote::Request fresh = TRY(git::remote::Request::load(root));
    if (fresh.branch != captured.branch || fresh.head != captured.head)
        return fail("The current branch changed. Try again");
    if (std::find(fresh.remotes.begin(), fresh.remotes.end(), remote_name) == fresh.remotes.end())
        return fail("Remote was removed. Try again");
    const std::string local = "refs/heads/" + captured.branch;
    // The upstream branch applies only to the remote it belongs to. If main tracks
    // refs/heads/trunk on origin, choosing origin gives refs/heads/trunk, while choosing another
    // remote gives refs/heads/main.
    std::string target = local;
    if (captured.remote && *captured.remote == remote_name && captured.merge)
        target = *captured.merge;
    if (!valid_branch_ref(root, target))
        return fail("Upstream is not a branch");
    if (!valid_branch_ref(root, local))
        return fail("Check out a branch before pushing or pulling");
    std::vector<std::string> args;
    if (direction == remote::Direction::Pull) {
        // The flags override the user's git configuration: no merge commit, no rebase and no
        // automatic stash, so diverged histories end in an error. The "--" keeps the remote's name
        // from being read as an option.
        args = {"pull", "--ff-only", "--no-rebase", "--no-autostash", "--", remote_name, target};
    } else {
        args = {"push"};
        // Tracking is set only for a branch that lacks a complete upstream; pushing to a second
        // remote leaves the existing upstream alone.
        if (!captured.remote || !captured.merge)
            args.push_back("--set-upstream");
        // With the upstream from above this gives "refs/heads/main:refs/heads/trunk". Full ref
        // names leave git no room to pick a tag of the same name.
        args.insert(args.end(), {"--", remote_name, local + ":" + target});
    }
    TRY(git::command::run_with_deadline(
        remote_command(root), args,
        std::chrono::duration_cast<std::chrono::milliseconds>(REMOTE_TIMEOUT)));
    return remote_name;
}

void Workspace::remote_action(remote::Direction direction, Window& window, Context<Workspace>& cx) {
    if (remote_busy())
        return;
    // With a modal open, the action just closes it, so repeating the command while the remote
    // picker shows dismisses the picker.
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    if (wait_for_repository(direction == remote::Direction::Pull ? PendingGitAction::Pull
                                                                 : PendingGitAction::Push,
                            cx))
        return;
    if (!repo()) {
        toast("Not a git repository", true, cx);
        return;
    }
    const fs::path root = repo()->root;
    if (root.empty()) {
        toast("Not a git repository", true, cx);
        return;
    }
    // Comes before the background load, the first step here that reads the repository through git.
    // The pending action is handed to the prompt along with the root.
    if (!covers(trust_scope(), root)) {
        prompt_for_git_trust(root,
                             direction == remote::Direction::Pull ? PendingGitAction::Pull
                                                                  : PendingGitAction::Push,
                             window, cx);
        return;
    }
    // Covers the load only, so that a second pull or push can't start beside it. It is cleared
    // when the load ends, and run_remote sets it again for the command itself.
    repository_.set_remote_busy(true);
    auto job = cx->background([root] { return git::remote::Request::load(root); });
    WindowRef<Workspace> wref(&cx.app(), window.id());
    cx.spawn([wref, root, direction, job = std::move(job)](WeakEntity<Workspace>,
                                                           AppRef app) mutable -> Task<void> {
          auto loaded = co_await std::move(job);
          (void)app.update([&](App& a) {
              (void)wref.update(a, [&](Workspace& ws, Window& win, Context<Workspace>& c) {
                  // Cleared before the early returns below; otherwise a failed load or a project
                  // switched meanwhile would block every later pull and push.
                  ws.repository_.set_remote_busy(false);
                  if (!ws.repo() || !same_path(ws.repo()->root, root))
                      return;
                  if (!loaded) {
                      ws.toast(loaded.error().message(), true, c);
                      return;
                  }
                  git::remote::Request request = std::move(*loaded);
                  // A sole remote leaves nothing to choose, so the command starts without a
                  // picker.
                  if (request.remotes.size() == 1) {
                      std::string only = request.remotes.front();
                      ws.run_remote(root, std::move(request), direction, std::move(only), win, c);
                      return;
                  }
                  // Another modal may have opened during the load; it is kept and this action is
                  // dropped.
                  if (ws.modal())
                      return;
                  // Rows follow the order of the remotes, which lets the confirmed index select
                  // the name directly.
                  std::vector<PickerItem> rows;
                  for (const auto& name : request.remotes) {
                      PickerItem row;
                      row.label = name;
                      row.detail = std::string(verb(direction)) + " branch " + request.branch;
                      rows.push_back(std::move(row));
                  }
                  auto picker = Picker::make(
                      a, win, std::string(verb(direction)) + ": choose remote", std::move(rows),
                      [wref, root, request, direction](std::size_t index, bool, const std::string&,
                                                       Window&, App& app2) {
                          if (index >= request.remotes.size())
                              return;
                          // After the picker's own update: it is still confirming now.
                          app2.defer([wref, root, request, direction, index](App& app3) {
                              (void)wref.update(
                                  app3, [&](Workspace& w, Window& w2, Context<Workspace>& c2) {
                                      w.run_remote(root, request, direction, request.remotes[index],
                                                   w2, c2);
                                  });
                          });
                      });
                  ws.show_picker(picker, win, c);
              });
          });
      }).detach();
    cx.notify();
}

void Workspace::run_remote(fs::path root, git::remote::Request request, remote::Direction direction,
                           std::string remote_name, Window&, Context<Workspace>& cx) {
    // Checked again because time passes between the load and a choice in the picker: another
    // action may be running, or the workspace may show a different repository.
    if (remote_busy() || !repo() || !same_path(repo()->root, root))
        return;
    App& app = cx.app();
    // A pull rewrites files on disk, so one dirty tab in any pane refuses it. A push sends commits
    // only and skips this check.
    if (direction == remote::Direction::Pull)
        for (const auto& pane : tree_panes())
            for (const ItemView& tab : pane.read(app).items)
                if (tab.item.is_dirty(app)) {
                    toast(pull_refusal(tab.item, app), true, cx);
                    return;
                }
    repository_.set_remote_busy(true);
    // Kept as a string because the finished job finds and removes the progress toast by its text.
    const std::string progress = std::string(verb(direction)) + ": " + remote_name + "…";
    toast(progress, false, cx);
    auto job = cx->background([root, request = std::move(request), remote_name, direction] {
        return remote::run_job(root, request, remote_name, direction);
    });
    cx.spawn([root, direction, progress, job = std::move(job)](WeakEntity<Workspace> me,
                                                               AppRef app2) mutable -> Task<void> {
          auto result = co_await std::move(job);
          (void)app2.update([&](App& a) {
              (void)me.update(a, [&](Workspace& ws, Context<Workspace>& c) {
                  ws.repository_.set_remote_busy(false);
                  ws.overlays_.remove_toasts(text::utf8::one_line(progress, TOAST_LIMIT));
                  c.notify();
                  // After a switch to another repository the outcome is not reported, and nothing
                  // is reloaded on its behalf.
                  if (!ws.repo() || !same_path(ws.repo()->root, root))
                      return;
                  if (result)
                      ws.toast(std::string(verb(direction)) + " completed: " + *result, false, c);
                  else
                      ws.toast(result.error().message(), true, c);
                  // Runs after a failure too, since a pull that was killed at the deadline may
                  // already have changed files.
                  if (direction == remote::Direction::Pull)
                      ws.reload_open_files(c);
                  ws.refresh_git(c);
                  c.notify();
              });
          });
      }).detach();
}

} // namespace kiv::workspace
