/*
 * Expands each action list from the header a second time, inside its matching namespace, to
 * register every declared action type.
 */
#include "workspace/actions.h"

namespace kiv::actions {
#define KIV_WS_REGISTER(Name) GUI_REGISTER_ACTION(Name);
namespace pane {
KIV_WS_PANE_ACTIONS(KIV_WS_REGISTER)
}
namespace workspace {
KIV_WS_WORKSPACE_ACTIONS(KIV_WS_REGISTER)
}
namespace app {
KIV_WS_APP_ACTIONS(KIV_WS_REGISTER)
}
namespace editor {
KIV_WS_EDITOR_ACTIONS(KIV_WS_REGISTER)
}
#undef KIV_WS_REGISTER
} // namespace kiv::actions
