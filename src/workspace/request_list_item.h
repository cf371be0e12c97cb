// The request list as a pane item: the "Pull Requests" or "Merge Requests" tab.
#pragma once

#include "requests/request_list.h"
#include "workspace/panes/item.h"

namespace kiv::workspace {

// Lets a pane hold the list as a generic `Item`. Title, focus and debug state are asked of the
// list at each call and not stored here, so a tab follows changes in its list.
template <> struct ItemTraits<requests::panel::PullRequestList> {
    static constexpr ItemKind kind = ItemKind::PullRequestList;
    static std::string title(const requests::panel::PullRequestList& v, const gui::App&) {
        return v.title();
    }
    static std::optional<std::string> icon(const requests::panel::PullRequestList&,
                                           const gui::App&) {
        // The icon is fixed, whichever forge the list is for.
        return "pr";
    }
    static gui::FocusHandle focus_handle(const requests::panel::PullRequestList& v,
                                         const gui::App&) {
        return v.focus_handle();
    }
    static std::optional<nlohmann::ordered_json>
    debug_state(const requests::panel::PullRequestList& v, const gui::App&) {
        return v.debug_state();
    }
};

} // namespace kiv::workspace
