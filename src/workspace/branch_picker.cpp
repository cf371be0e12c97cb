// The branch and worktree picker: the listing runs on the background executor, the picker opens
// when it arrives, and each chosen operation runs in the background and ends in a toast.
#include "workspace/branch_picker.h"

#include "workspace/mod.h"
#include "workspace/settings_link.h"
#include "workspace/trust.h"
#include "workspace/worktrees_view.h"

#include "base/utf8.h"

#include <fmt/format.h>

#include <gui/task.h>

#include <utility>

namespace kiv::workspace {

namespace fs = std::filesystem;
using gui::App;
using gui::AppRef;
using gui::Context;
using gui::Task;
using gui::WeakEntity;
using gui::Window;
using gui::WindowRef;

// Builds the rows and, in step with them, what each row does: items[i] and choices[i] describe the
// same row, and the confirm callback relies on that when it looks up a choice by row index. An
// empty payload marks a row that takes its branch name from the typed query.
BranchPickerRows branch_picker_rows(const std::vector<git::Worktree>& worktrees,
                                    const std::vector<git::Branch>& branches, gui::Color accent,
                                    BranchPickerMode mode) {
    BranchPickerRows rows;
    // The single place that appends, so the two vectors cannot drift apart in length or order.
    auto add = [&](PickerItem item, BranchChoice choice) {
        rows.items.push_back(std::move(item));
        rows.choices.push_back(std::move(choice));
    };
    if (mode == BranchPickerMode::NewWorktree) {
        for (const git::Branch& branch : branches) {
            // Git by default refuses to check out one branch in two worktrees, so a branch that is
            // the current head or belongs to a listed worktree is not offered. A worktree without
            // a branch matches none.
            const bool checked_out =
                branch.head || std::any_of(worktrees.begin(), worktrees.end(),
                                           [&](const auto& w) { return w.branch == branch.name; });
            if (branch.remote || checked_out)
                continue;
            PickerItem item;
            item.label = branch.name;
            item.detail = branch.detail;
            item.icon = "branch";
            item.section = "New worktree for a branch";
            add(std::move(item), {BranchChoice::Kind::CreateWorktree, branch.name});
        }
        PickerItem item;
        item.label = "Create worktree for branch from query\xE2\x80\xA6";
        item.icon = "plus";
        item.section = "Actions";
        // This row acts on whatever was typed, so it must remain available even when the query
        // resembles no label.
        item.always_shown = true;
        add(std::move(item), {BranchChoice::Kind::CreateWorktree, {}});
        return rows;
    }
    // With a single worktree there is nowhere else to switch to, so the section is left out.
    if (worktrees.size() >= 2) {
        for (const git::Worktree& worktree : worktrees) {
            PickerItem item;
            // Folder name, two spaces, then the branch, or the head when the worktree has no
            // branch: /src/kiv on main reads "kiv  main".
            item.label =
                worktree.path.filename().string() + "  " + worktree.branch.value_or(worktree.head);
            item.icon = "tree";
            item.section = "Worktrees";
            if (worktree.is_current)
                item.icon_color = accent;
            add(std::move(item), {BranchChoice::Kind::Worktree, worktree.path.string()});
        }
    }
    // Two passes over the same list put the local branches before the remote ones and keep the
    // listing's order within each group.
    for (bool remote : {false, true}) {
        for (const git::Branch& branch : branches) {
            if (branch.remote != remote)
                continue;
            PickerItem item;
            item.label = branch.name;
            item.detail = branch.detail;
            item.icon = "branch";
            item.section = remote ? "Remote branches" : "Branches";
            if (!remote && branch.head)
                item.icon_color = accent;
            add(std::move(item), {BranchChoice::Kind::Branch, branch.name});
        }
    }
    // Both rows carry an empty payload, which sends confirm_choice to the query for the name.
    for (auto [label, kind] :
         {std::pair{"Create branch from query\xE2\x80\xA6", BranchChoice::Kind::CreateBranch},
          std::pair{"Create worktree for branch from query\xE2\x80\xA6",
                    BranchChoice::Kind::CreateWorktree}}) {
        PickerItem item;
        item.label = label;
        item.icon = "plus";
        item.section = "Actions";
        item.always_shown = true;
        add(std::move(item), {kind, {}});
    }
    return rows;
}

// Places the new worktree beside the repository, named after both: /home/me/kiv with branch
// feature/login gives /home/me/kiv-feature-login.
fs::path new_worktree_directory(const fs::path& toplevel, const std::string& branch) {
    std::string name = toplevel.filename().string() + "-" + branch;
    // A slash left in the branch part would make nested folders instead of one sibling. The
    // replacement starts after the repository's folder name, at offset 3 for "kiv".
    std::replace(name.begin() + static_cast<std::ptrdiff_t>(toplevel.filename().string().size()),
                 name.end(), '/', '-');
    fs::path parent = toplevel.parent_path();
    // A bare relative name has an empty parent, and the filesystem root is its own parent; in both
    // cases the new folder goes inside toplevel.
    if (parent.empty() || parent == toplevel)
        parent = toplevel;
    return parent / name;
}

namespace {

// Makes a worktree the window's folder, trusted as the repository was.
void switch_to_worktree(Workspace& ws, const fs::path& path, Context<Workspace>& cx) {
    ws.set_project_root_with_trust_scope(path, false, normalize(path), false, cx);
}

// A new worktree opens in a window of its own: switching this one would strand its tabs, some
// maybe unsaved, on files of the tree it leaves.
void open_worktree_window(Workspace& ws, const fs::path& dir, Context<Workspace>& cx) {
    fs::path path = normalize(dir);
    // Read now, while the workspace is at hand: the deferred call captures only the path and this
    // flag, not a reference to ws.
    const bool trusted = ws.trusts_worktree(path);
    cx.app().defer([path, trusted](App& a) {
        // The opener is a hook that may be unset, in which case no window opens.
        if (worktrees::open_window)
            worktrees::open_window(path, trusted, a);
    });
}

// Runs `job` in the background and hands its outcome to `done` in the window, if it still
// exists; nothing waits for it.
template <class Job, class Done>
void run_detached(Window& window, Context<Workspace>& cx, Job job, Done done) {
    // Refers to the window by id rather than by reference, since the window may close before the
    // job ends.
    WindowRef<Workspace> wref(&cx.app(), window.id());
    auto task = cx->background(std::move(job));
    cx.spawn([wref, task = std::move(task),
              done = std::move(done)](WeakEntity<Workspace>, AppRef app) mutable -> Task<void> {
          auto outcome = co_await std::move(task);
          (void)app.update([&](App& a) {
              (void)wref.update(a, [&](Workspace& ws, Window& win, Context<Workspace>& c) {
                  // Runs inside an update of the app and the window, so done may change the
                  // workspace directly, which the background job must not do.
                  done(ws, std::move(outcome), win, c);
              });
          });
      }).detach();
}

// Carries out the chosen row. top is the repository root captured when the listing began, so the
// operation stays with the repository whose rows were shown.
void confirm_choice(const BranchChoice& choice, const fs::path& top, std::string query,
                    Window& window, Context<Workspace>& cx) {
    switch (choice.kind) {
    case BranchChoice::Kind::Worktree: {
        // After the confirming event is handled: the picker is still being updated now.
        fs::path path = choice.payload;
        cx.defer([path](Workspace& w, Context<Workspace>& c) { switch_to_worktree(w, path, c); });
        return;
    }
    case BranchChoice::Kind::Branch: {
        std::string name = choice.payload;
        run_detached(
            window, cx, [top, name] { return git::checkout(top, name); },
            [name](Workspace& w, Status done, Window&, Context<Workspace>& c) {
                // A failed checkout only reports its error; the reload and refresh below are for a
                // switch that took place.
                if (!done) {
                    w.toast(done.error().alternate(), true, c);
                    return;
                }
                w.toast(fmt::format("Switched to {}", name), false, c);
                // A checkout can rewrite files on disk that are open in tabs.
                w.reload_open_files(c);
                w.refresh_git(c);
            });
        return;
    }
    case BranchChoice::Kind::CreateBranch: {
        std::string name(text::utf8::trim(query));
        // A query of nothing but blanks trims to empty, and the choice ends without a toast or a
        // git call.
        if (name.empty())
            return;
        // The creation task: waits for the job and hands its result to the window.
        run_detached(
            window, cx,
            [top, name]() -> Result<std::string> {
                // On failure TRY returns the error from the job at once, so the name is returned
                // only for a branch that was created.
                TRY(git::create_branch(top, name));
                return name;
            },
            [](Workspace& w, Result<std::string> created, Window&, Context<Workspace>& c) {
                if (!created)
                    w.toast(created.error().alternate(), true, c);
                else
                    w.toast(fmt::format("Created branch {}", *created), false, c);
                w.refresh_git(c);
            });
        return;
    }
    case BranchChoice::Kind::CreateWorktree: {
        // A payload wins over the query, which on a branch row is just filter text: typing "log"
        // and choosing feature/login must use feature/login.
        std::string name(text::utf8::trim(choice.payload.empty() ? query : choice.payload));
        if (name.empty())
            return;
        // Computed once and captured by both the job and its completion, so the window opens on
        // the same folder that git was given.
        fs::path dir = new_worktree_directory(top, name);
        run_detached(
            window, cx, [top, name, dir] { return git::add_worktree(top, name, dir); },
            [dir](Workspace& w, Status done, Window&, Context<Workspace>& c) {
                if (!done) {
                    w.toast(done.error().alternate(), true, c);
                    return;
                }
                w.toast(fmt::format("Worktree created at {}", dir.string()), false, c);
                open_worktree_window(w, dir, c);
            });
        return;
    }
    }
}

} // namespace

void Workspace::toggle_branch_picker_action(Window& window, Context<Workspace>& cx,
                                            BranchPickerMode mode) {
    // A press while the picker is on its way (or while any modal shows) closes, opens nothing.
    const bool was_pending = repository_.cancel_branch_listing();
    if (modal()) {
        dismiss_modal(window, cx);
        return;
    }
    if (!was_pending)
        open_branch_picker(window, cx, mode);
}

// Checks run in a fixed order: repository state, presence, then trust. Only after all three does
// the listing start in the background, and its completion checks again before showing a picker.
void Workspace::open_branch_picker(Window& window, Context<Workspace>& cx, BranchPickerMode mode) {
    if (wait_for_repository(PendingGitAction::ToggleBranchPicker, cx))
        return;
    // Has to precede the uses of repo()->root below, which need a repository.
    if (!repo()) {
        toast("Not a git repository", true, cx);
        return;
    }
    // The listing runs git in this folder, so a root outside the trust scope leads to the prompt
    // instead.
    if (!covers(trust_scope(), repo()->root)) {
        prompt_for_git_trust(repo()->root, PendingGitAction::ToggleBranchPicker, window, cx);
        return;
    }
    // The completion hands this number back to finish_branch_listing, which tells a current
    // listing from an outdated one.
    const std::uint64_t generation = repository_.start_branch_listing();
    // Copied because the job runs on another thread and the window may change repository
    // meanwhile.
    fs::path top = repo()->root;
    run_detached(
        window, cx,
        [top] {
            // A failed listing still opens the picker, without branch rows.
            return git::list_branches(top).value_or(std::vector<git::Branch>{});
        },
        [generation, top, mode](Workspace& ws, std::vector<git::Branch> branches, Window& win,
                                Context<Workspace>& c) {
            if (!ws.repository_.finish_branch_listing(generation))
                return; // cancelled or superseded
            // Another modal opened meanwhile, or the window moved to another repository.
            if (ws.modal() || !ws.repo() || ws.repo()->root != top)
                return;
            gui::Color accent = color(settings(c.app()).theme->text_accent);
            // The worktrees come from the repository state at arrival, the branches from the
            // listing that just finished.
            BranchPickerRows rows =
                branch_picker_rows(ws.repo()->worktrees, branches, accent, mode);
            // Shared ownership keeps the choices alive for the callback after this function
            // returns.
            auto choices =
                std::make_shared<const std::vector<BranchChoice>>(std::move(rows.choices));
            WindowRef<Workspace> wref(&c.app(), win.id());
            auto picker = Picker::make(
                c.app(), win,
                mode == BranchPickerMode::NewWorktree ? "New worktree for branch"
                                                      : "Switch branch or worktree",
                std::move(rows.items),
                [choices, top, wref](std::size_t item, bool, const std::string& query, Window&,
                                     App& app) {
                    // Guards the lookup that pairs the confirmed row with its choice.
                    if (item >= choices->size())
                        return;
                    (void)wref.update(app, [&](Workspace&, Window& w_win, Context<Workspace>& cc) {
                        confirm_choice((*choices)[item], top, query, w_win, cc);
                    });
                });
            ws.show_picker(picker, win, c);
        });
}

} // namespace kiv::workspace
