// The project search view as a pane item: the "Search" tab, whose focus is its query input.
#pragma once

#include "workspace/panes/item.h"
#include "workspace/project_search/view.h"

namespace kiv::workspace {

// Adapts the search view to the tab interface of panes through static functions that read the view
// and keep no state of their own. Title and icon are fixed strings, the focus handle is read from
// the embedded query editor instead of the view's own, and the debug state is JSON built from the
// view's accessors.
template <> struct ItemTraits<project_search::ProjectSearch> {
    static constexpr ItemKind kind = ItemKind::ProjectSearch;
    static std::string title(const project_search::ProjectSearch&, const gui::App&) {
        return "Search";
    }
    static std::optional<std::string> icon(const project_search::ProjectSearch&, const gui::App&) {
        return "search";
    }
    static gui::FocusHandle focus_handle(const project_search::ProjectSearch& v,
                                         const gui::App& app) {
        return v.query_editor().read(app).focus_handle;
    }
    static std::optional<nlohmann::json> debug_state(const project_search::ProjectSearch& v,
                                                     const gui::App&) {
        nlohmann::json out;
        out["query"] = v.query();
        out["status"] = v.status_text();
        out["rows"] = v.rows().size();
        // JSON null marks that no row is selected, which keeps it distinct from row 0.
        out["selected"] = v.selected() ? nlohmann::json(*v.selected()) : nlohmann::json(nullptr);
        return out;
    }
};

} // namespace kiv::workspace
