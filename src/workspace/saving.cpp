// The window's side of saving, new untitled files and recovery snapshot scheduling.
#include "workspace/mod.h"

namespace kiv::workspace {

using gui::Context;
using gui::Entity;
using gui::Window;

void Workspace::new_file(Window&, Context<Workspace>&) {}

void Workspace::schedule_snapshot(const Entity<editor::Editor>&, Context<Workspace>&) {}

} // namespace kiv::workspace
