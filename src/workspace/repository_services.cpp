// A window's repository services: the git trust scope, diff gutters and the repository refresh.
#include "workspace/mod.h"

namespace kiv::workspace {

using gui::Context;
using gui::Entity;

void Workspace::set_project_root_with_trust_scope(std::filesystem::path root, bool required,
                                                  std::optional<std::filesystem::path> trusted_root,
                                                  bool exact, Context<Workspace>& cx) {
    project_root = std::move(root);
    trust_required = required;
    trust_root = std::move(trusted_root);
    trust_exact = exact;
    cx.notify();
}

void Workspace::schedule_gutter_refresh(Entity<editor::Editor>, Context<Workspace>&) {}

void Workspace::refresh_diff_gutters(Context<Workspace>&) {}

void Workspace::refresh_git(Context<Workspace>&) {}

} // namespace kiv::workspace
