// File watching of a window and what it does with changes made outside it.
#include "workspace/mod.h"

namespace kiv::workspace {

void Workspace::reconcile_file_watches(gui::Context<Workspace>&) {}

} // namespace kiv::workspace
