// The repository views as pane items: the keymap, worktree, trace and file history tabs.
#pragma once

#include "workspace/history/history_view.h"
#include "workspace/panes/item.h"
#include "workspace/keymap_view/keymap_view.h"
#include "workspace/trace_view/trace_view.h"
#include "workspace/worktrees/worktrees_view.h"

namespace kiv::workspace {

// The pane item functions are supplied from outside the view as static members of a
// specialization, so the view type itself does not have to declare them. They get the view by
// const reference and only report on it.
template <> struct ItemTraits<keymap_view::KeymapView> {
    static constexpr ItemKind kind = ItemKind::KeymapView;
    static std::string title(const keymap_view::KeymapView&, const gui::App&) { return "Keymap"; }
    static std::optional<std::string> icon(const keymap_view::KeymapView&, const gui::App&) {
        return "keymap";
    }
    static gui::FocusHandle focus_handle(const keymap_view::KeymapView& v, const gui::App&) {
        return v.focus_handle;
    }
    static std::optional<nlohmann::json> debug_state(const keymap_view::KeymapView& v,
                                                     const gui::App&) {
        nlohmann::json out;
        // Reports just the number of rows, not their contents.
        out["rows"] = v.rows.size();
        return out;
    }
};

template <> struct ItemTraits<worktrees::WorktreeView> {
    static constexpr ItemKind kind = ItemKind::WorktreeView;
    static std::string title(const worktrees::WorktreeView&, const gui::App&) {
        return "Worktrees";
    }
    static std::optional<std::string> icon(const worktrees::WorktreeView&, const gui::App&) {
        return "tree";
    }
    static gui::FocusHandle focus_handle(const worktrees::WorktreeView& v, const gui::App&) {
        return v.focus_handle();
    }
    // Describes the list for inspection. An absent branch or error is written as null and not left
    // out, so a reader finds the same keys in each case.
    static std::optional<nlohmann::json> debug_state(const worktrees::WorktreeView& v,
                                                     const gui::App&) {
        // Starts as an explicit array, because a default json value is null and an empty list
        // would then not come out as [].
        nlohmann::json rows = nlohmann::json::array();
        for (const auto& row : v.worktrees())
            rows.push_back({{"name", row.name},
                            {"branch", row.branch ? nlohmann::json(*row.branch) : nullptr},
                            {"current", row.current}});
        return nlohmann::json{{"rows", rows},
                              {"selected", v.selected()},
                              {"loading", v.loading()},
                              {"error", v.error() ? nlohmann::json(*v.error()) : nullptr}};
    }
};

template <> struct ItemTraits<trace_view::TraceView> {
    static constexpr ItemKind kind = ItemKind::TraceView;
    static std::string title(const trace_view::TraceView&, const gui::App&) { return "Locations"; }
    static std::optional<std::string> icon(const trace_view::TraceView&, const gui::App&) {
        return "tree";
    }
    // Gives the handle of the view's input field, not one of the view itself, so focusing the tab
    // through it lands in the text input. The input is an entity of its own and has to be read
    // through the app.
    static gui::FocusHandle focus_handle(const trace_view::TraceView& v, const gui::App& app) {
        return v.input().read(app).focus_handle;
    }
    static std::optional<nlohmann::json> debug_state(const trace_view::TraceView& v,
                                                     const gui::App& app) {
        nlohmann::json locations = nlohmann::json::array();
        // `found` only says whether the location has a path; the path itself is not written out.
        for (const auto& l : v.locations())
            locations.push_back(
                {{"display", l.display}, {"line", l.line}, {"found", bool(l.path)}});
        // The input's size and its last characters: enough to see what typing did to a paste.
        const std::string text = v.input().read(app).text();
        // Start of the last 32 bytes: a text of 40 bytes starts at 8. The size test comes first
        // because the subtraction is unsigned and would wrap for a shorter text.
        std::size_t tail = text.size() > 32 ? text.size() - 32 : 0;
        // Steps past UTF-8 continuation bytes, those of the form 10xxxxxx, so the tail does not
        // begin inside a character; the json library refuses to dump invalid UTF-8 by default. If
        // the cut lands on the third byte of a four-byte character, it moves on by 2 and 30 bytes
        // remain.
        while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xc0) == 0x80)
            ++tail;
        return nlohmann::json{{"locations", locations},
                              {"status", trace_view::status_text(v.resolving(), v.locations())},
                              {"selected", v.selected() ? nlohmann::json(*v.selected()) : nullptr},
                              {"input_bytes", text.size()},
                              {"input_end", text.substr(tail)}};
    }
};

template <> struct ItemTraits<history::HistoryView> {
    static constexpr ItemKind kind = ItemKind::HistoryView;
    // The title carries the file's path, which tells several history tabs apart.
    static std::string title(const history::HistoryView& v, const gui::App&) {
        return "History: " + v.file().string();
    }
    static std::optional<std::string> icon(const history::HistoryView&, const gui::App&) {
        return "clock";
    }
    static gui::FocusHandle focus_handle(const history::HistoryView& v, const gui::App&) {
        return v.focus_handle();
    }
    static std::optional<nlohmann::json> debug_state(const history::HistoryView& v,
                                                     const gui::App& app) {
        nlohmann::json subjects = nlohmann::json::array();
        for (const auto& e : v.entries())
            subjects.push_back({{"subject", e.subject}, {"path", e.path}});
        // The horizontal scroll position belongs to the nested diff view, so it is read through
        // that entity.
        return nlohmann::json{{"entries", subjects},
                              {"selected", v.selected()},
                              {"status", v.status_text()},
                              {"scroll_x", v.diff_view().read(app).scroll_x()}};
    }
};

} // namespace kiv::workspace
