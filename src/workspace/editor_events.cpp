// How a window reacts to the events of the editors it holds.
#include "workspace/mod.h"

namespace kiv::workspace {

using gui::App;
using gui::Context;
using gui::Entity;

void Workspace::watch_editor(const Entity<editor::Editor>&, Context<Workspace>&) {}

std::vector<Entity<editor::Editor>> Workspace::siblings_of(const Entity<editor::Editor>&,
                                                           const App&) const {
    return {};
}

} // namespace kiv::workspace
