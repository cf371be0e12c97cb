/*
 * Registers the program's actions and lists their names, both from the same KIV_..._ACTIONS macro
 * lists. Each list is expanded twice: once inside its namespace to register the actions, and once
 * in kCatalogue to collect their action_name strings. An action added to one of the lists is
 * therefore picked up in both places. A new namespace needs three edits here: a registration
 * block, a catalogue block and an entry in kNamespaces.
 */
#include "actions.h"

namespace kiv::actions {

// One registration per action, run while the program loads.
#define KIV_REGISTER_IN_NAMESPACE(Name) GUI_REGISTER_ACTION(Name);
namespace app {
// Expanded inside the namespace so that the bare names in the list resolve to that namespace's
// action types.
KIV_APP_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace app
namespace editor {
KIV_EDITOR_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace editor
namespace pane {
KIV_PANE_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace pane
namespace workspace {
KIV_WORKSPACE_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace workspace
namespace review {
KIV_REVIEW_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace review
namespace filetree {
KIV_FILETREE_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace filetree
namespace picker {
KIV_PICKER_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace picker
namespace preview {
KIV_PREVIEW_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace preview
namespace history {
KIV_HISTORY_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace history
namespace licenses {
KIV_LICENSES_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace licenses
namespace about {
// The last use of the registering macro; the catalogue below goes over the same lists with a macro
// that yields a qualified name and a comma instead.
KIV_ABOUT_ACTIONS(KIV_REGISTER_IN_NAMESPACE)
} // namespace about
#undef KIV_REGISTER_IN_NAMESPACE

namespace {

// clang-format off
constexpr std::string_view kCatalogue[] = {
#define KIV_NAME_IN_NAMESPACE(Name) app::Name::action_name,
    KIV_APP_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) editor::Name::action_name,
    KIV_EDITOR_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) pane::Name::action_name,
    KIV_PANE_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) workspace::Name::action_name,
    KIV_WORKSPACE_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) review::Name::action_name,
    KIV_REVIEW_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) filetree::Name::action_name,
    KIV_FILETREE_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) picker::Name::action_name,
    KIV_PICKER_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) preview::Name::action_name,
    KIV_PREVIEW_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) history::Name::action_name,
    KIV_HISTORY_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) licenses::Name::action_name,
    KIV_LICENSES_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) about::Name::action_name,
    KIV_ABOUT_ACTIONS(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
};
// clang-format on

constexpr std::string_view kNamespaces[] = {
    "app",    "editor",  "pane",    "workspace", "review", "filetree",
    "picker", "preview", "history", "licenses",  "about",
};

} // namespace

// The names stand in the same order as the blocks of kCatalogue; keep the two in step when adding
// one. The view is of a static array and stays valid.
std::span<const std::string_view> namespaces() {
    return kNamespaces;
}

// Grouped by namespace, and within a group in the order of its macro list.
std::span<const std::string_view> catalogue() {
    return kCatalogue;
}

// Returns the number of actions. A call from another file also makes the linker take this object
// file out of a static library, and with it the registrations above, which nothing else might
// refer to.
int detail::link_catalogue() {
    return static_cast<int>(std::size(kCatalogue));
}

} // namespace kiv::actions
