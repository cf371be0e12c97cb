/*
 * Builds the menu bar as plain data: titled menus whose entries pair a label with the name of an
 * action. The shared menus are laid out first, and the platform then decides where the
 * application's own commands go: into a menu of their own at the front on a Mac, otherwise to the
 * ends of menus already in the bar. Each call builds a new list, so a caller may change its copy
 * freely. The action names are plain strings, so the compiler does not notice one that matches no
 * action.
 */
#include "app/menus.h"

#include <algorithm>

namespace kiv {

namespace {

// The macOS application menu: the Services menu and hiding the application are macOS
// facilities.
Menu application_menu() {
    auto item = MenuItem::action_item;
    auto separator = MenuItem::separator;
    // Services and the hiding commands appear only here. The others have a counterpart in
    // spread_application_items, at times under another label: app::OpenConfig is Settings… here
    // and Preferences there. A command meant for both layouts has to be added in both places.
    return {"Kiv",
            {
                item("About Kiv", "app::About"),
                item("Check for Updates…", "app::CheckForUpdates"),
                separator(),
                item("Settings…", "app::OpenConfig"),
                item("Reload Settings", "app::ReloadConfig"),
                item("Keymap", "app::ShowKeymap"),
                separator(),
                MenuItem::services(),
                separator(),
                item("Hide Kiv", "app::Hide"),
                item("Hide Others", "app::HideOthers"),
                item("Show All", "app::ShowAll"),
                separator(),
                item("Quit Kiv", "app::Quit"),
            }};
}

// A Linux desktop has no application menu: its items go where Linux programs keep them, the
// preferences at the end of Edit, quitting at the end of File, About at the end of Help.
void spread_application_items(std::vector<Menu>& bar) {
    auto item = MenuItem::action_item;
    auto separator = MenuItem::separator;
    // Finds a menu by its exact title and hands out its own item list. The reference return type
    // matters: a copy would take the inserts and be thrown away. The search result is dereferenced
    // directly, so the bar must hold File, Edit and Help under these titles, and renaming one in
    // menus() means renaming it here.
    auto menu = [&](std::string_view title) -> std::vector<MenuItem>& {
        return std::ranges::find(bar, title, &Menu::title)->items;
    };
    // The list goes in at the end in the order written, so File closes with Close Window, a
    // dividing line and Quit.
    menu("File").insert(menu("File").end(), {separator(), item("Quit", "app::Quit")});
    menu("Edit").insert(menu("Edit").end(), {
                                                separator(),
                                                item("Preferences", "app::OpenConfig"),
                                                item("Reload Preferences", "app::ReloadConfig"),
                                                item("Keymap", "app::ShowKeymap"),
                                            });
    // Help then reads User Guide, line, Licenses & Attribution…, line, Check for Updates…, About
    // Kiv.
    menu("Help").insert(menu("Help").end(), {
                                                separator(),
                                                item("Check for Updates…", "app::CheckForUpdates"),
                                                item("About Kiv", "app::About"),
                                            });
}

} // namespace

// Passing a platform gives that platform's bar, whatever the program runs on.
std::vector<Menu> menus(ui::KeyPlatform platform) {
    auto item = MenuItem::action_item;
    auto separator = MenuItem::separator;
    // These menus must be in place before the platform step, which looks some of them up by title.
    std::vector<Menu> bar = {
        {"File",
         {
             item("New File", "workspace::NewFile"),
             item("New Window", "workspace::NewWindow"),
             item("Open…", "workspace::Open"),
             separator(),
             item("Save", "workspace::Save"),
             item("Save As…", "workspace::SaveAs"),
             item("Save All", "workspace::SaveAll"),
             separator(),
             item("Close Tab", "pane::CloseTab"),
             item("Close Window", "workspace::CloseWindow"),
         }},
        {"Edit",
         {
             item("Undo", "editor::Undo"),
             item("Redo", "editor::Redo"),
             separator(),
             item("Cut", "editor::Cut"),
             item("Copy", "editor::Copy"),
             item("Paste", "editor::Paste"),
             item("Select All", "editor::SelectAll"),
             separator(),
             item("Find", "editor::Find"),
             item("Replace", "editor::Replace"),
             item("Go to Line", "editor::GoToLine"),
             separator(),
             item("Toggle Comment", "editor::ToggleComment"),
             item("Prettify JSON", "editor::PrettifyJson"),
             item("Select Next Occurrence", "editor::SelectNext"),
             item("Select All Occurrences", "editor::SelectAllMatches"),
         }},
        {"View",
         {
             item("Command Palette", "workspace::ToggleCommandPalette"),
             item("Go to File", "workspace::ToggleFileFinder"),
             item("Find in Project", "workspace::ToggleProjectSearch"),
             item("Locations from Pasted Text", "workspace::ToggleTraceView"),
             separator(),
             item("Toggle Sidebar", "workspace::ToggleSidebar"),
             item("Toggle Markdown Preview", "workspace::ToggleMarkdownPreview"),
             item("Toggle Reading View", "workspace::ToggleReadingView"),
             item("Plan", "workspace::TogglePlan"),
             item("Toggle Soft Wrap", "editor::ToggleSoftWrap"),
             item("Theme…", "workspace::ToggleThemePicker"),
             item("Toggle Light/Dark Theme", "app::ToggleTheme"),
             separator(),
             item("Zoom In", "app::ZoomIn"),
             item("Zoom Out", "app::ZoomOut"),
             item("Reset Zoom", "app::ZoomReset"),
             separator(),
             item("Single Column", "pane::LayoutColumns1"),
             item("2 Columns", "pane::LayoutColumns2"),
             item("3 Columns", "pane::LayoutColumns3"),
             item("4 Columns", "pane::LayoutColumns4"),
             item("Grid", "pane::LayoutGrid"),
             item("2 Rows", "pane::LayoutRows2"),
             item("3 Rows", "pane::LayoutRows3"),
             separator(),
             item("Split Right", "pane::SplitRight"),
             item("Split Down", "pane::SplitDown"),
             item("Close Pane", "pane::ClosePane"),
             item("Zoom Pane", "pane::ZoomPane"),
         }},
        {"Git",
         {
             item("Switch Branch / Worktree", "workspace::ToggleBranchPicker"),
             item("Worktrees", "workspace::ToggleWorktrees"),
             item("File History", "workspace::ToggleFileHistory"),
             item("Pull Requests", "workspace::ToggleReviewPanel"),
             item("Git Status", "workspace::ToggleGitStatus"),
             item("Push", "workspace::Push"),
             item("Pull", "workspace::Pull"),
             item("Mark Review Baseline", "workspace::MarkBaseline"),
         }},
        {"Help",
         {
             item("User Guide", "app::UserGuide"),
             separator(),
             item("Licenses & Attribution…", "app::Licenses"),
         }},
    };
    // Every value other than Mac takes the second branch, so a platform added to the enum gets the
    // spread layout until it has a case of its own.
    if (platform == ui::KeyPlatform::Mac)
        bar.insert(bar.begin(), application_menu());
    else
        spread_application_items(bar);
    return bar;
}

} // namespace kiv
