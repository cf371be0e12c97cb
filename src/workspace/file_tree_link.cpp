// The workspace's side of the file tree: creating it, queuing the opens it asks for, handing it
// the repository status and revealing the active file in it.
#include "workspace/mod.h"

#include "editor/editor.h"

namespace kiv::workspace {

namespace fs = std::filesystem;
using file_tree::FileTree;
using file_tree::FileTreeEvent;
using gui::Context;
using gui::Entity;
using gui::Window;

namespace {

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

void Workspace::create_file_tree(Context<Workspace>& cx) {
    std::optional<fs::path> root = project_root_;
    auto tree = cx->make<FileTree>(
        [&](Context<FileTree>& c) { return FileTree::create(std::move(root), c); });
    // File operations are taken up by their own subscription.
    auto opens = cx.template subscribe<FileTreeEvent>(
        tree,
        [](Workspace& ws, const Entity<FileTree>&, const FileTreeEvent& e, Context<Workspace>& c) {
            switch (e.kind) {
            case FileTreeEvent::Kind::Open:
                ws.documents().queue_open(e.path);
                break;
            case FileTreeEvent::Kind::OpenInSplit:
                ws.documents().queue_split_open(e.path);
                break;
            case FileTreeEvent::Kind::Operation:
                return;
            }
            c.notify();
        });
    sidebar_.set_tree(std::move(tree), std::move(opens));
}

void Workspace::update_file_tree_status(Context<Workspace>& cx) {
    std::map<fs::path, char> status;
    // The tree's root is the project root resolved as git resolves its top level, so that
    // the status paths and the folders between them and the root compare with the rows.
    if (repo())
        status = file_tree_status(*repo(), file_tree().read(cx.app()).root);
    file_tree().update(cx.app(), [&](FileTree& tree, Context<FileTree>& c) {
        if (tree.git_status == status)
            return;
        tree.git_status = std::move(status);
        c.notify();
    });
}

void Workspace::refresh_file_tree(Context<Workspace>& cx) {
    file_tree().update(cx.app(), [](FileTree& tree, Context<FileTree>& c) { tree.refresh(c); });
}

void Workspace::reveal_in_file_tree(Window& window, Context<Workspace>& cx) {
    const ItemView* tab = active_pane().read(cx.app()).active_item();
    if (!tab)
        return;
    auto editor = tab->item.as<editor::Editor>();
    if (!editor)
        return;
    std::optional<fs::path> path = editor->read(cx.app()).buffer.path;
    if (!path)
        return;
    sidebar_.set_visible(true);
    file_tree().update(cx.app(), [&](FileTree& tree, Context<FileTree>& c) {
        tree.reveal(*path, c);
        tree.focus_handle.focus(window);
    });
    cx.notify();
}

} // namespace kiv::workspace
