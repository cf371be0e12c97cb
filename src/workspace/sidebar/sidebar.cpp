#include "workspace/sidebar/sidebar.h"

#include <algorithm>
#include <vector>

namespace kiv::workspace {

namespace fs = std::filesystem;
using file_tree::FileTree;
using gui::Context;

namespace {
// The narrowest and widest a drag makes the sidebar.
constexpr float MIN_DRAG_WIDTH = 140.0f;
constexpr float MAX_DRAG_WIDTH = 600.0f;

// Whether `path` lies strictly below `root`, by whole components.
bool strictly_inside(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end() && p != path.end();
}
} // namespace

std::map<fs::path, char> file_tree_status(const git::RepoInfo& repo,
                                          const std::optional<fs::path>& project_root) {
    std::map<fs::path, char> out;
    std::vector<fs::path> changed;
    for (const git::StatusEntry& e : repo.changes) {
        std::string rel = e.path;
        // An untracked folder is listed with a trailing slash; the rows name it without.
        while (rel.size() > 1 && rel.back() == '/')
            rel.pop_back();
        fs::path path = repo.root / rel;
        out[path] = e.code;
        changed.push_back(std::move(path));
    }
    if (!project_root)
        return out;
    for (const fs::path& path : changed)
        for (fs::path dir = path.parent_path(); strictly_inside(dir, *project_root);
             dir = dir.parent_path())
            out.try_emplace(dir, 'M');
    return out;
}

void Sidebar::set_tree(gui::Entity<FileTree> tree, gui::Subscription opens) {
    tree_ = std::move(tree);
    opens_ = std::move(opens);
}

void Sidebar::set_root(const fs::path& root, gui::App& app) {
    tree_.update(app, [&](FileTree& tree, Context<FileTree>& c) { tree.set_root(root, c); });
}

void Sidebar::refresh(gui::App& app, const std::optional<fs::path>& reveal) {
    tree_.update(app, [&](FileTree& tree, Context<FileTree>& c) {
        tree.refresh(c);
        if (reveal)
            tree.reveal(*reveal, c);
    });
}

void Sidebar::show_status(const std::optional<git::RepoInfo>& repo, gui::App& app) {
    std::map<fs::path, char> status;
    // The tree's root is the project root resolved as git resolves its top level, so that
    // the status paths and the folders between them and the root compare with the rows.
    if (repo)
        status = file_tree_status(*repo, tree_.read(app).root);
    tree_.update(app, [&](FileTree& tree, Context<FileTree>& c) {
        if (tree.git_status == status)
            return;
        tree.git_status = std::move(status);
        c.notify();
    });
}

void Sidebar::relocate(const fs::path& from, const std::optional<fs::path>& to, gui::App& app) {
    tree_.update(app, [&](FileTree& tree, Context<FileTree>& c) { tree.relocate(from, to, c); });
}

void Sidebar::focus(gui::Window& window, gui::App& app) {
    visible_ = true;
    tree_.read(app).focus_handle.focus(window);
}

void Sidebar::reveal(const fs::path& path, gui::Window& window, gui::App& app) {
    visible_ = true;
    tree_.update(app, [&](FileTree& tree, Context<FileTree>& c) {
        tree.reveal(path, c);
        tree.focus_handle.focus(window);
    });
}

void Sidebar::drag_to(float x) {
    width_ = std::min(MAX_DRAG_WIDTH, std::max(MIN_DRAG_WIDTH, x));
}

} // namespace kiv::workspace
