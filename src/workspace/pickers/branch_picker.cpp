// The branch and worktree picker: the listing runs on the background executor, the picker opens
// when it arrives, and each chosen operation runs in the background and ends in a toast.
#include "workspace/pickers/branch_picker.h"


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

// The picker reports a confirmed row only by its index, and Workspace::open_branch_picker hands
// choices[index] to confirm_choice. Nothing here touches the repository. If listing the branches
// failed, `branches` is empty, and the worktree and action rows still appear.
BranchPickerRows branch_picker_rows(const std::vector<git::Worktree>& worktrees,
                                    const std::vector<git::Branch>& branches, gui::Color accent,
                                    BranchPickerMode mode) {
    BranchPickerRows rows;
    // Every row goes through here, so items[i] and choices[i] stay paired. A push to one vector
    // alone would make each later row carry out another row's choice.
    auto add = [&](PickerItem item, BranchChoice choice) {
        rows.items.push_back(std::move(item));
        rows.choices.push_back(std::move(choice));
    };
    if (mode == BranchPickerMode::NewWorktree) {
        for (const git::Branch& branch : branches) {
            // Git by default refuses to check out a branch in a second worktree, so such branches
            // get no row. A worktree with no branch matches nothing, because an empty optional
            // never equals a name.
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
        item.always_shown = true;
        // With an empty payload, confirm_choice takes the trimmed query as the branch name, and a
        // blank query does nothing.
        add(std::move(item), {BranchChoice::Kind::CreateWorktree, {}});
        return rows;
    }
    if (worktrees.size() >= 2) {
        for (const git::Worktree& worktree : worktrees) {
            PickerItem item;
            // A worktree without a branch shows its head instead. For /work/app on main the label
            // is "app  main".
            item.label =
                worktree.path.filename().string() + "  " + worktree.branch.value_or(worktree.head);
            item.icon = "tree";
            item.section = "Worktrees";
            if (worktree.is_current)
                item.icon_color = accent;
            add(std::move(item), {BranchChoice::Kind::Worktree, worktree.path.string()});
        }
    }
    // Two passes put local branches before remote ones and keep each section's rows together, in
    // listing order within each.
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
    // Both payloads stay empty. CreateBranch reads only the query, while CreateWorktree reads it
    // only because no branch name is given.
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

fs::path new_worktree_directory(const fs::path& toplevel, const std::string& branch) {
    std::string name = toplevel.filename().string() + "-" + branch;
    // Only slashes after the folder name are replaced. For "app" and feature/login the scan starts
    // at index 3 and yields "app-feature-login"; a slash left in would nest the worktree in a
    // subdirectory.
    std::replace(name.begin() + static_cast<std::ptrdiff_t>(toplevel.filename().string().size()),
                 name.end(), '/', '-');
    fs::path parent = toplevel.parent_path();
    // A relative one-part path such as "app" has no parent, and a root directory is its own
    // parent. In both cases the new directory goes inside the top level.
    if (parent.empty() || parent == toplevel)
        parent = toplevel;
    return parent / name;
}

} // namespace kiv::workspace
