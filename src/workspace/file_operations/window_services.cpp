// What a window's file tree, project index and repository state do around a file operation.
#include "workspace/file_operations/file_operations.h"

#include "workspace/mod.h"

namespace kiv::workspace::file_operations::window_services {

namespace fs = std::filesystem;
using gui::Context;
using gui::Window;

void refresh(Workspace& ws, Context<Workspace>& cx) {
    ws.refresh_git(cx);
    cx.notify();
}

void refresh_and_reveal(Workspace&, const std::optional<fs::path>&, Context<Workspace>& cx) {
    cx.notify();
}

void focus_tree(Workspace&, Window&, Context<Workspace>& cx) {
    cx.notify();
}

void relocate_tree(Workspace&, const fs::path&, const std::optional<fs::path>&,
                   Context<Workspace>&) {}

void set_tree_root(Workspace&, const fs::path&, Context<Workspace>&) {}

} // namespace kiv::workspace::file_operations::window_services
