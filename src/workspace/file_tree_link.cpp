// The workspace's side of the file tree: creating it and performing the opens it asks for; the
// rest goes through the sidebar.
#include "workspace/workspace.h"

#include "editor/editor.h"

namespace kiv::workspace {

namespace fs = std::filesystem;
using file_tree::FileTree;
using file_tree::FileTreeEvent;
using gui::Context;
using gui::Entity;
using gui::Window;

void Workspace::create_file_tree(Window& window, Context<Workspace>& cx) {
    std::optional<fs::path> root = project_root_;
    auto tree = cx->make<FileTree>(
        [&](Context<FileTree>& c) { return FileTree::create(std::move(root), c); });
    // File operations are taken up by their own subscription.
    auto opens = cx.template subscribe_with_window<FileTreeEvent>(
        tree, window,
        [](Workspace& ws, const Entity<FileTree>&, const FileTreeEvent& e, Window& win,
           Context<Workspace>& c) {
            switch (e.kind) {
            case FileTreeEvent::Kind::Open:
                ws.open_path(e.path, win, c);
                break;
            case FileTreeEvent::Kind::OpenInSplit:
                ws.split(ws.active_pane(), SplitDirection::Right, win, c);
                // Into the new pane even when another pane shows the file already: a split
                // that activated that other tab instead would be left empty.
                (void)ws.open_file_with(e.path, OpenTarget{}, std::nullopt, win, c);
                break;
            case FileTreeEvent::Kind::Operation:
                return;
            }
            c.notify();
        });
    sidebar_.set_tree(std::move(tree), std::move(opens));
}

void Workspace::update_file_tree_status(Context<Workspace>& cx) {
    sidebar_.show_status(repo(), cx.app());
}

void Workspace::refresh_file_tree(Context<Workspace>& cx) {
    sidebar_.refresh(cx.app());
}

void Workspace::reveal_in_file_tree(Window& window, Context<Workspace>& cx) {
    const ItemView* tab = active_pane().read(cx.app()).active_item();
    if (!tab)
        return;
    auto editor = tab->item.as<editor::Editor>();
    if (!editor)
        return;
    std::optional<fs::path> path = editor->read(cx.app()).buffer().path;
    if (!path)
        return;
    sidebar_.reveal(*path, window, cx.app());
    cx.notify();
}

} // namespace kiv::workspace
