// What a window's file tree, project index and repository state do around a file operation.
#include "workspace/file_operations.h"

#include "workspace/workspace.h"

namespace kiv::workspace::file_operations::window_services {

namespace fs = std::filesystem;
using gui::Context;
using gui::Window;

void refresh(Workspace& ws, Context<Workspace>& cx) {
    ws.refresh_file_tree(cx);
    ws.rebuild_index(cx);
    ws.refresh_git(cx);
    cx.notify();
}

// Refresh and reveal are one sidebar call. After a Trash there is nothing to reveal and `path` is
// nullopt.
void refresh_and_reveal(Workspace& ws, const std::optional<fs::path>& path,
                        Context<Workspace>& cx) {
    ws.sidebar().refresh(cx.app(), path);
}

void focus_tree(Workspace& ws, Window& window, Context<Workspace>& cx) {
    ws.focus_sidebar(window, cx);
}

// A `target` of nullopt means the Trash. When the project root itself moved, relocate_window has
// called set_tree_root before this, so the sidebar is told of its new root first and of the move
// second.
void relocate_tree(Workspace& ws, const fs::path& source, const std::optional<fs::path>& target,
                   Context<Workspace>& cx) {
    ws.sidebar().relocate(source, target, cx.app());
}

void set_tree_root(Workspace& ws, const fs::path& root, Context<Workspace>& cx) {
    ws.sidebar().set_root(root, cx.app());
}

} // namespace kiv::workspace::file_operations::window_services
