// The status bar along the bottom of a window: the repository summary, the repository tool
// buttons and, while the active tab is an editor, that editor's position and settings.
#pragma once

#include "requests/records/forge.h"
#include "workspace/panes/item.h"

#include <gui/window.h>

namespace kiv::workspace::status_bar {

// The repository summary the workspace writes after each refresh.
struct GitSummary {
    std::optional<std::string> branch; // none outside a repository
    std::optional<std::string> worktree;
    std::uint64_t ahead = 0, behind = 0, changed = 0;
    bool status_available = false;
    std::optional<requests::forge::Kind> forge; // none until a refresh knows it
};

// What a click on the status bar asks of the workspace.
enum class StatusBarEvent : std::uint8_t {
    OpenBranchPicker = 0,
    OpenLanguagePicker = 1,
    GoToLine = 2,
    ToggleSidebar = 3,
};

// The "Ln {}, Col {}{}" text of an editor's position.
std::string position_text(const EditorStatus& s);

// StatusBar is the one status bar of a window.
class StatusBar {
public:
    explicit StatusBar(gui::Context<StatusBar>&) {}

    gui::Subscription editor_subscription;
    GitSummary git;
    // The editor shown, an item of kind Editor; none when the active tab is not an editor.
    std::optional<Item> editor;

    // Shows `editor` (or nothing); follows its edits, cursor moves and saves.
    void set_editor(std::optional<Item> editor, gui::Context<StatusBar>& cx);

    gui::ElementPtr render(gui::Window& window, gui::Context<StatusBar>& cx);
};

} // namespace kiv::workspace::status_bar
