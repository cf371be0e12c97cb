// The review diff view as a pane item: its title, focus and debug state in a tab.
#pragma once

#include "review/diff_view.h"
#include "workspace/panes/item.h"

namespace kiv::workspace {

template <> struct ItemTraits<review::diff_view::DiffView> {
    using View = review::diff_view::DiffView;
    static constexpr ItemKind kind = ItemKind::DiffView;
    using Event = review::diff_view::DiffViewEvent;

    static std::string title(const View& view, const gui::App&) { return view.title(); }
    // Drafts live only in the view: closing it asks first.
    static bool is_dirty(const View& view, const gui::App&) { return !view.drafts().empty(); }
    static gui::FocusHandle focus_handle(const View& view, const gui::App&) {
        return view.focus_handle();
    }
    static std::optional<nlohmann::ordered_json> debug_state(const View& view,
                                                             const gui::App& app) {
        return view.debug_state(app);
    }
    static std::optional<ItemNotice> notice(const Event&) { return std::nullopt; }
};

} // namespace kiv::workspace
