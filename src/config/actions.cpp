/*
 * Expands the header's action lists twice: into registrations that run during static
 * initialisation, and into a constexpr table of qualified names. A new list entry therefore
 * reaches both without an edit here, while a new namespace needs its own registration block,
 * catalogue section and kNamespaces entry. The accessors hand out views of these tables, and
 * link_catalogue ties the registrations to whatever includes the header.
 */
#include "config/actions.h"

namespace kiv::actions {

// One registration per action, run while the program loads.
#define KIV_REGISTER_IN_NAMESPACE(Name) GUI_REGISTER_ACTION(Name);
namespace app {
// The expansion sits inside the namespace block, so the unqualified name finds app's own type. One
// adapter macro can thus serve each block, even where two namespaces share a name.
KIV_ACTIONS_APP(KIV_REGISTER_IN_NAMESPACE)
} // namespace app
namespace editor {
KIV_ACTIONS_EDITOR(KIV_REGISTER_IN_NAMESPACE)
} // namespace editor
namespace pane {
KIV_ACTIONS_PANE(KIV_REGISTER_IN_NAMESPACE)
} // namespace pane
namespace workspace {
KIV_ACTIONS_WORKSPACE(KIV_REGISTER_IN_NAMESPACE)
} // namespace workspace
namespace review {
KIV_ACTIONS_REVIEW(KIV_REGISTER_IN_NAMESPACE)
} // namespace review
namespace filetree {
KIV_ACTIONS_FILETREE(KIV_REGISTER_IN_NAMESPACE)
} // namespace filetree
namespace picker {
KIV_ACTIONS_PICKER(KIV_REGISTER_IN_NAMESPACE)
} // namespace picker
namespace preview {
KIV_ACTIONS_PREVIEW(KIV_REGISTER_IN_NAMESPACE)
} // namespace preview
namespace history {
KIV_ACTIONS_HISTORY(KIV_REGISTER_IN_NAMESPACE)
} // namespace history
namespace licenses {
KIV_ACTIONS_LICENSES(KIV_REGISTER_IN_NAMESPACE)
} // namespace licenses
namespace about {
KIV_ACTIONS_ABOUT(KIV_REGISTER_IN_NAMESPACE)
} // namespace about
#undef KIV_REGISTER_IN_NAMESPACE

namespace {

// clang-format off
constexpr std::string_view kCatalogue[] = {
#define KIV_NAME_IN_NAMESPACE(Name) app::Name::action_name,
    KIV_ACTIONS_APP(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) editor::Name::action_name,
    KIV_ACTIONS_EDITOR(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) pane::Name::action_name,
    KIV_ACTIONS_PANE(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) workspace::Name::action_name,
    KIV_ACTIONS_WORKSPACE(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) review::Name::action_name,
    KIV_ACTIONS_REVIEW(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) filetree::Name::action_name,
    KIV_ACTIONS_FILETREE(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) picker::Name::action_name,
    KIV_ACTIONS_PICKER(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) preview::Name::action_name,
    KIV_ACTIONS_PREVIEW(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) history::Name::action_name,
    KIV_ACTIONS_HISTORY(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) licenses::Name::action_name,
    KIV_ACTIONS_LICENSES(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
#define KIV_NAME_IN_NAMESPACE(Name) about::Name::action_name,
    KIV_ACTIONS_ABOUT(KIV_NAME_IN_NAMESPACE)
#undef KIV_NAME_IN_NAMESPACE
};
// clang-format on

constexpr std::string_view kNamespaces[] = {
    "app",    "editor",  "pane",    "workspace", "review", "filetree",
    "picker", "preview", "history", "licenses",  "about",
};

} // namespace

// The span views an array with static storage, so it stays valid for the whole run.
std::span<const std::string_view> namespaces() {
    return kNamespaces;
}

// Sorted within a namespace only: workspace::ToggleWorktrees is followed by review::AcceptHunk, so
// a binary search over the whole span would miss entries.
std::span<const std::string_view> catalogue() {
    return kCatalogue;
}

// Reads a constexpr array, so a call from another file's static initialiser works before the
// registrations here have run.
int detail::link_catalogue() {
    return static_cast<int>(std::size(kCatalogue));
}

} // namespace kiv::actions
