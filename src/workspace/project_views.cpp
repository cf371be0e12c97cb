// The views of a window that follow its project root and file index.
#include "workspace/mod.h"

namespace kiv::workspace {

void Workspace::update_project_views(gui::Context<Workspace>&) {}

} // namespace kiv::workspace
