// The editor as a pane item: its title, icon, unsaved state, notices and status bar facts.
#pragma once

#include "editor/editor.h"
#include "workspace/panes/item.h"

#include <functional>

namespace kiv::workspace {

// The icon of an editor without a path, by its language.
std::string_view language_icon(syntax::LanguageId id);

// Leaves out reading_view, so Item::of fills in false for editors. Defining save is what makes
// Item::can_save true for them.
template <> struct ItemTraits<editor::Editor> {
    static constexpr ItemKind kind = ItemKind::Editor;
    using Event = editor::EditorEvent;
    static std::string title(const editor::Editor& e, const gui::App&) { return e.title(); }
    static std::optional<std::string> icon(const editor::Editor& e, const gui::App&);
    static std::optional<std::filesystem::path> path(const editor::Editor& e, const gui::App&) {
        return e.buffer().path;
    }
    static gui::FocusHandle focus_handle(const editor::Editor& e, const gui::App&) {
        return e.focus_handle;
    }
    static bool is_dirty(const editor::Editor& e, const gui::App&) {
        return e.buffer().is_modified();
    }
    // Looking at the tab clears only the flag, through mark_looked_at; while external_changes() is
    // not empty the mark stays.
    static bool changed_outside(const editor::Editor& e, const gui::App&) {
        return e.document().external_changes_flag() || !e.document().external_changes().empty();
    }
    static bool markdown_source(const editor::Editor& e, const gui::App&) {
        return e.language() == syntax::LanguageId::Markdown;
    }
    // An identity is returned even when nothing is unsaved. Pane::request_close_item uses it to
    // delete the recovery record when changes are discarded.
    static std::optional<RecoveryIdentity> recovery(const editor::Editor& e, const gui::App&) {
        return RecoveryIdentity{e.document().recovery_key(), e.document().recovery_owner()};
    }
    static std::optional<EditorStatus> editor_status(const editor::Editor& e, const gui::App&);
    // Returns plain json, which sorts its keys; Item::of converts it to ordered_json, so the dump
    // shows them in that sorted order.
    static std::optional<nlohmann::json> debug_state(const editor::Editor& e, const gui::App&);
    // Redraws only if the flag was set, so looking at an unchanged tab costs no frame.
    static void mark_looked_at(editor::Editor& e, gui::Context<editor::Editor>& cx) {
        if (e.take_external_changes_flag())
            cx.notify();
    }
    static Status save(editor::Editor& e, gui::Context<editor::Editor>& cx) { return e.save(cx); }
    // Goes with Event above: Item::of registers the two together, and watch_item subscribes only
    // to views that have an Event.
    static std::optional<ItemNotice> notice(const editor::EditorEvent& ev);
    static gui::ElementPtr element(const gui::Entity<editor::Editor>& e, gui::App& app);
};

} // namespace kiv::workspace
