// Small views held in tabs by the workspace tests and the screenshot program: a document
// that can be dirty, saved and edited, and a tool view.
#pragma once

#include "recovery/recovery_keys.h"
#include "workspace/panes/item.h"
#include "workspace/workspace.h"

#include <gui/window.h>

namespace kiv::workspace::testing {

// What a document emits. ItemTraits<Doc>::notice translates each value into the notice the
// workspace understands.
enum class DocNotice { Edited, Moved, Saved };

// A document tab: plays the editor's part for the pane, the status bar and the dump.
struct Doc {
    std::string name;
    std::optional<std::filesystem::path> path;
    bool dirty = false;
    // Set by a test to play a change on disk. mark_looked_at clears it; save leaves it as it is.
    bool outside = false;
    bool markdown = false;
    // The same for each document unless a test changes it, so recovery identities then differ by
    // their key alone.
    std::string owner = "owner-1";
    EditorStatus status;
    // Counts calls of save, which writes no file, so a test has this number to check instead.
    int saves = 0;
    // Has to be filled in by whoever makes the document. render tracks it and the traits hand out
    // the same handle, so focusing the tab focuses the drawn body.
    gui::FocusHandle focus;

    gui::ElementPtr render(gui::Window&, gui::Context<Doc>&) {
        return gui::div().track_focus(focus).size_full().child(gui::SharedText("body of " + name));
    }
    // Sets the flag before emitting, so a handler of the event finds the document dirty already.
    // The event informs subscribers; notify asks for a new render.
    void edit(gui::Context<Doc>& cx) {
        dirty = true;
        cx.emit(DocNotice::Edited);
        cx.notify();
    }
};

// A tool tab that is never dirty.
struct Tool {
    gui::FocusHandle focus;
    gui::ElementPtr render(gui::Window&, gui::Context<Tool>&) {
        return gui::div().track_focus(focus).size_full().child("tool");
    }
};

} // namespace kiv::workspace::testing

namespace kiv::workspace {

// Lets Item::of hold a Doc: each function answers from the plain fields above, so a test steers
// the workspace by setting fields.
template <> struct ItemTraits<testing::Doc> {
    static constexpr ItemKind kind = ItemKind::Editor;
    using Event = testing::DocNotice;
    static std::string title(const testing::Doc& d, const gui::App&) { return d.name; }
    static std::optional<std::string> icon(const testing::Doc&, const gui::App&) {
        return "lang-rs";
    }
    static std::optional<std::filesystem::path> path(const testing::Doc& d, const gui::App&) {
        return d.path;
    }
    static gui::FocusHandle focus_handle(const testing::Doc& d, const gui::App&) { return d.focus; }
    static bool is_dirty(const testing::Doc& d, const gui::App&) { return d.dirty; }
    static bool changed_outside(const testing::Doc& d, const gui::App&) { return d.outside; }
    static bool markdown_source(const testing::Doc& d, const gui::App&) { return d.markdown; }
    // Without a path the name serves as the key, so two pathless documents with equal names and
    // owners have equal identities.
    static std::optional<RecoveryIdentity> recovery(const testing::Doc& d, const gui::App&) {
        // The key an editor of the file has, so that its records are files of the store.
        return RecoveryIdentity{d.path ? recovery::key_for(*d.path) : d.name, d.owner};
    }
    static std::optional<EditorStatus> editor_status(const testing::Doc& d, const gui::App&) {
        // Works on a copy and derives has_path from the path, so a has_path a test puts into
        // status has no effect.
        auto s = d.status;
        s.has_path = bool(d.path);
        return s;
    }
    static std::optional<nlohmann::json> debug_state(const testing::Doc& d, const gui::App&) {
        // Only the name, the dirty flag and the path vary; the rest is constant, which keeps dumps
        // repeatable. A missing path becomes JSON null.
        return nlohmann::json{{"text", "text of " + d.name},
                              {"selections", nlohmann::json::array({{{"anchor", 0}, {"head", 0}}})},
                              {"scroll_line", 0},
                              {"dirty", d.dirty},
                              {"search", ""},
                              {"matches", 0},
                              {"path", d.path ? nlohmann::json(d.path->string()) : nullptr}};
    }
    static void mark_looked_at(testing::Doc& d, gui::Context<testing::Doc>&) { d.outside = false; }
    // Succeeds even without a path. The dirty flag is cleared before Saved goes out, so a handler
    // sees a clean document.
    static Status save(testing::Doc& d, gui::Context<testing::Doc>& cx) {
        d.saves++;
        d.dirty = false;
        cx.emit(testing::DocNotice::Saved);
        return ok();
    }
    // Moved maps to Selection: it stands for a caret move, which leaves the text unchanged.
    static std::optional<ItemNotice> notice(const testing::DocNotice& n) {
        switch (n) {
        case testing::DocNotice::Edited:
            return ItemNotice::Changed;
        case testing::DocNotice::Moved:
            return ItemNotice::Selection;
        case testing::DocNotice::Saved:
            return ItemNotice::Saved;
        }
        // Reached only by a value outside the three enumerators. The switch has no default, so a
        // compiler can warn when a new enumerator is not handled.
        return std::nullopt;
    }
};

// Declares no event type and no dirty, path or save functions: a tool tab has nothing to write and
// nothing to announce.
template <> struct ItemTraits<testing::Tool> {
    static constexpr ItemKind kind = ItemKind::KeymapView;
    static std::string title(const testing::Tool&, const gui::App&) { return "Keymap"; }
    static std::optional<std::string> icon(const testing::Tool&, const gui::App&) {
        return "keymap";
    }
    static gui::FocusHandle focus_handle(const testing::Tool& t, const gui::App&) {
        return t.focus;
    }
};

} // namespace kiv::workspace
