// The window half of opening paths: directories become project windows, files become tabs in
// the window that suits them best, and the later launches and desktop events that reach this
// process are opened the same way.
#pragma once

#include "instance/instance.h"
#include "app/open_paths.h"
#include "app/workspace_windows.h"

#include <gui/app.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace kiv::open_paths {

// The workspace windows, the active one first, the others in window order.
std::vector<WorkspaceWindow> workspaces(gui::App& app);

// The first of `workspaces`, or a new window without a folder when there is none.
std::optional<WorkspaceWindow> front_workspace(gui::App& app);

// Brings the window forward and focuses its active tab; a window that is gone is skipped.
void focus_workspace(const WorkspaceWindow& window, gui::App& app);

// Opens directories as project windows and files as tabs, then brings one window forward.
// `grant_trust` marks the folders it opens as trusted for git; without it a window given a new
// folder asks before git runs there.
void open_beside(const std::optional<std::filesystem::path>& anchor,
                 const std::vector<std::filesystem::path>& paths, bool grant_trust, gui::App& app);

// Works out the anchor root of the paths and opens them with open_beside.
void open_from(const std::vector<std::filesystem::path>& paths, bool grant_trust, gui::App& app);

// Opens, or brings forward, what one later launch names.
void apply_request(const instance::OpenRequest& request, gui::App& app);

// Starts the task that opens the desktop's open events.
void listen(UrlReceiver urls, gui::App& app);

// Starts the task that applies the launches reaching this instance, in order.
void listen_cli(instance::RequestReceiver requests, gui::App& app);

} // namespace kiv::open_paths
