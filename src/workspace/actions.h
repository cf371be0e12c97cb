// The named actions the workspace window registers and handles. Declared with the same
// names and types as the program's action catalogue so the two meet by name.
#pragma once

#include <gui/input.h>

#include <string_view>

// Calls X once for each name, so a single list feeds both the struct declarations below and the
// registrations in actions.cpp, and a name added here gets both. Every line but the last needs its
// trailing backslash. Nothing separates the calls, so X has to bring its own semicolon. The names
// also shape the command palette: command_label turns pane::CloseAllTabs into "Pane: Close All
// Tabs", while a digit starts no new word, so LayoutColumns2 ends as "Layout Columns2".
// palette_lists drops names containing ActivateTab, which hides ActivateTab1 to ActivateTab9 but
// not ActivateLastTab.
#define KIV_WS_PANE_ACTIONS(X)                                                                     \
    X(ActivateLastTab)                                                                             \
    X(ActivateNextPane)                                                                            \
    X(ActivatePaneDown)                                                                            \
    X(ActivatePaneLeft)                                                                            \
    X(ActivatePaneRight)                                                                           \
    X(ActivatePaneUp)                                                                              \
    X(ActivatePreviousPane)                                                                        \
    X(ActivateTab1)                                                                                \
    X(ActivateTab2)                                                                                \
    X(ActivateTab3)                                                                                \
    X(ActivateTab4)                                                                                \
    X(ActivateTab5)                                                                                \
    X(ActivateTab6)                                                                                \
    X(ActivateTab7)                                                                                \
    X(ActivateTab8)                                                                                \
    X(ActivateTab9)                                                                                \
    X(CloseAllTabs)                                                                                \
    X(CloseOtherTabs)                                                                              \
    X(ClosePane)                                                                                   \
    X(CloseTab)                                                                                    \
    X(LayoutColumns1)                                                                              \
    X(LayoutColumns2)                                                                              \
    X(LayoutColumns3)                                                                              \
    X(LayoutColumns4)                                                                              \
    X(LayoutGrid)                                                                                  \
    X(LayoutRows2)                                                                                 \
    X(LayoutRows3)                                                                                 \
    X(MoveTabToNextPane)                                                                           \
    X(NextTab)                                                                                     \
    X(PreviousTab)                                                                                 \
    X(ReopenClosedTab)                                                                             \
    X(SplitDown)                                                                                   \
    X(SplitLeft)                                                                                   \
    X(SplitRight)                                                                                  \
    X(SplitUp)                                                                                     \
    X(ZoomPane)

// A name here is also a key elsewhere: FIXED_LABELS in command_palette.cpp matches the whole
// string workspace::InstallTerminalCommand, so renaming that entry alone would lose its fixed
// label and fall back to words split from the name. The other entries get such split labels, for
// example "Workspace: Toggle Git Status" for ToggleGitStatus. The order of this list does not
// decide the order in the palette, because palette_names sorts by full name.
#define KIV_WS_WORKSPACE_ACTIONS(X)                                                                \
    X(ClearBaseline)                                                                               \
    X(CloseWindow)                                                                                 \
    X(FocusEditor)                                                                                 \
    X(FocusSidebar)                                                                                \
    X(InstallTerminalCommand)                                                                      \
    X(MarkBaseline)                                                                                \
    X(NewFile)                                                                                     \
    X(Open)                                                                                        \
    X(OpenFolder)                                                                                  \
    X(Pull)                                                                                        \
    X(Push)                                                                                        \
    X(RevealInFileTree)                                                                            \
    X(Save)                                                                                        \
    X(SaveAll)                                                                                     \
    X(SaveAs)                                                                                      \
    X(ToggleBranchPicker)                                                                          \
    X(ToggleCommandPalette)                                                                        \
    X(ToggleFileFinder)                                                                            \
    X(ToggleFileHistory)                                                                           \
    X(ToggleGitStatus)                                                                             \
    X(ToggleMarkdownPreview)                                                                       \
    X(TogglePlan)                                                                                  \
    X(ToggleProjectSearch)                                                                         \
    X(ToggleReadingView)                                                                           \
    X(ToggleReviewPanel)                                                                           \
    X(ToggleSidebar)                                                                               \
    X(ToggleThemePicker)                                                                           \
    X(ToggleTraceView)                                                                             \
    X(ToggleWorktrees)

// palette_lists rejects names ending in DebugDump, so that entry stays out of the command palette.
// The category for app is "Kiv", so ZoomIn is labelled "Kiv: Zoom In".
#define KIV_WS_APP_ACTIONS(X)                                                                      \
    X(DebugDump)                                                                                   \
    X(OpenConfig)                                                                                  \
    X(ReloadConfig)                                                                                \
    X(ShowKeymap)                                                                                  \
    X(ToggleTheme)                                                                                 \
    X(ZoomIn)                                                                                      \
    X(ZoomOut)                                                                                     \
    X(ZoomReset)

// A list of one, kept in the same form as the others so that it passes through the same declaring
// and registering macros. A further entry goes after this one, with a backslash if it wraps.
#define KIV_WS_EDITOR_ACTIONS(X) X(GoToLine)

// Defines one action type that carries no data. The # operator turns both arguments into text and
// the adjacent literals join at compile time, so pane and ClosePane give "pane::ClosePane". ns
// feeds only that string and opens no namespace: the expansion must already sit inside the
// namespace of that name, or the type and its action_name would disagree. Equality is constantly
// true because two values without fields cannot differ; a field added here would have to be
// compared as well. The leading :: on gui makes lookup start at global scope, whatever namespace
// surrounds the expansion.
#define KIV_WS_DECLARE_ACTION(ns, Name)                                                            \
    struct Name final : ::gui::ActionBase<Name> {                                                  \
        static constexpr std::string_view action_name = #ns "::" #Name;                            \
        bool operator==(const Name&) const { return true; }                                        \
    };

namespace kiv::actions {
namespace pane {
// Fixes the first argument, because the lists call X with a name alone while the declaring macro
// takes two arguments. The helper is defined anew for each namespace with a different body, which
// the preprocessor accepts only after the #undef that follows each use.
#define KIV_WS_IN(Name) KIV_WS_DECLARE_ACTION(pane, Name)
KIV_WS_PANE_ACTIONS(KIV_WS_IN)
#undef KIV_WS_IN
} // namespace pane
namespace workspace {
// The argument has to repeat the enclosing namespace: with pane here, the type workspace::Save
// would carry the name "pane::Save".
#define KIV_WS_IN(Name) KIV_WS_DECLARE_ACTION(workspace, Name)
KIV_WS_WORKSPACE_ACTIONS(KIV_WS_IN)
#undef KIV_WS_IN
} // namespace workspace
namespace app {
// This token becomes the "app::" prefix, one of those palette_lists accepts; a prefix missing from
// its table would keep the actions out of the palette.
#define KIV_WS_IN(Name) KIV_WS_DECLARE_ACTION(app, Name)
KIV_WS_APP_ACTIONS(KIV_WS_IN)
#undef KIV_WS_IN
} // namespace app
namespace editor {
// Gives GoToLine the name "editor::GoToLine", which command_label shows as "Editor: Go To Line".
#define KIV_WS_IN(Name) KIV_WS_DECLARE_ACTION(editor, Name)
KIV_WS_EDITOR_ACTIONS(KIV_WS_IN)
#undef KIV_WS_IN
} // namespace editor
} // namespace kiv::actions
