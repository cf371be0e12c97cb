// Workspace windows: the one routine that opens a window whose root view is a Workspace, the
// entry points in front of it, the settings reload a window runs, and keystroke delivery.
#pragma once

#include "app/update_session.h"
#include "base/result.h"
#include "workspace/workspace.h"

#include <gui/app.h>
#include <gui/window.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

// The size of a new window when KIV_WINDOW_SIZE says nothing usable.
inline constexpr gui::Size DEFAULT_WINDOW_SIZE{1280, 820};
// The smallest size the user can resize a window to.
inline constexpr gui::Size MIN_WINDOW_SIZE{480, 320};

// The window size a KIV_WINDOW_SIZE value asks for.
struct WindowSize {
    gui::Size size = DEFAULT_WINDOW_SIZE;
    // Why the value was refused (the default applies), for a value that parses to a size no
    // window can have: not finite, zero or negative.
    std::optional<std::string> refused;
};

// Reads "WxH" (lowercase x, blanks allowed around both numbers); the default without a value,
// without an x or when a side does not parse.
WindowSize parse_window_size(const std::optional<std::string>& value);

// The settings every workspace window opens with, at `size`.
gui::WindowOptions workspace_window_options(gui::Size size, bool focus);

using WorkspaceWindow = gui::WindowRef<workspace::Workspace>;

// Opens a workspace window for the root (none: no folder) with the trust scope, opens the
// files in it in order, moves focus to its active tab and, when `focus` is on and no autotest
// runs, brings the application to the front. Fails only when the platform refuses the window.
Result<WorkspaceWindow> open_workspace_window_with_focus(std::optional<std::filesystem::path> root,
                                                         std::vector<std::filesystem::path> files,
                                                         workspace::GitTrustScope trust, bool focus,
                                                         gui::App& app);

// The same, with the window's recovery snapshots chosen from those its folder loaded.
Result<WorkspaceWindow> open_workspace_window_choosing(std::optional<std::filesystem::path> root,
                                                       std::vector<std::filesystem::path> files,
                                                       workspace::GitTrustScope trust, bool focus,
                                                       const update_session::PendingChooser& choose,
                                                       gui::App& app);

// How an update session's restore opens its windows: focused, with the saved trust scope.
update_session::OpenWindow window_opener();

// A focused window for the root and files, trusted on the normalised root.
Result<WorkspaceWindow> open_workspace_window(std::optional<std::filesystem::path> root,
                                              std::vector<std::filesystem::path> files,
                                              gui::App& app);

// The body of workspace::NewWindow: a focused window on the active workspace's root and trust
// scope, or a window without a folder when no workspace window is active.
Result<WorkspaceWindow> open_new_window(gui::App& app);

// Installs the opener of windows for recovery snapshots that the window holding them cannot
// take (workspace::documents::open_snapshot_window).
void install_snapshot_windows();

// Installs the opener of windows on worktrees (workspace::worktrees::open_window).
void install_worktree_windows();

// Reports a window the platform would not open: the message is logged, the recovery data of
// the other windows is written, and they stay open.
void report_window_failure(const Error& error, gui::App& app);

// Re-reads the configuration into the Settings global (the theme chosen by the window's
// appearance), rebuilds the key bindings and redraws the window.
void reload_settings(gui::Window& window, gui::App& app);

// The reload a configuration change runs inside one workspace window: the settings, then the
// toast that says what happened.
void reload_workspace_settings(workspace::Workspace& ws, bool themes_changed, gui::Window& window,
                               gui::Context<workspace::Workspace>& cx);

// Shows the settings error, if there is one, in the window as a configuration change would:
// the error toast "Config error: " with it. Nothing when the window is gone.
void show_settings_error(const WorkspaceWindow& window, gui::App& app);

// Dispatches a keystroke to the window as if typed, effects included; "window not found" when
// the window is gone. Traced as "input.dispatch" while tracing is on.
Status deliver_keystroke(gui::App& app, std::uint64_t window_id, const gui::Keystroke& keystroke);

// Whether the root view of an open window is a workspace.
bool is_workspace_window(const gui::App& app, const gui::AnyWindowRef& window);

} // namespace kiv
