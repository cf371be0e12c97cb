// The file commands of the file tree: New file, New folder, Rename and Move to Trash. A command
// asks for a name (or a confirmation) in a picker, reads the files a Trash would otherwise lose
// off the main thread, then creates the item or moves it while every window follows the move,
// and refreshes every window.
#pragma once

#include "base/result.h"
#include "sys/file_primitives.h"
#include "text/buffer.h"
#include "workspace/file_tree/file_tree_file_operation.h"

#include <gui/app.h>
#include <gui/window.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::workspace {
class Workspace;
}

namespace kiv::workspace::file_operations {

using file_tree::FileOperation;
using file_tree::FileOperationKind;

// The command's name in the prompt title, its row and its failure toast.
std::string_view label(FileOperationKind kind);

// What a failed attempt hands to the prompt shown again: the name typed and the error's message.
struct Retry {
    std::string name;
    std::string message;
};

// The disk contents of files still loading below a Trash target, read before the operation.
using Preloaded = std::map<std::filesystem::path, text::Buffer>;

// One window of the application whose root view is a workspace, with its project root
// normalised as it was when the operation began.
struct WindowEntry {
    gui::WindowRef<Workspace> window;
    std::optional<std::filesystem::path> root;
};

// The workspace windows in the application's window order.
std::vector<WindowEntry> window_list(gui::App& app);

// The item a request works on: the parent normalised joined with the last component.
std::filesystem::path source_of(const std::filesystem::path& request);

// For a Trash, the files at or below the target that tabs of any window are still loading with
// no recovery snapshot to fall back on; empty for every other kind.
std::set<std::filesystem::path> pending_trash_files(const FileOperation& request,
                                                    const gui::App& app);

// Refuses a name that is empty or blank, "." or "..", or holds a separator, NUL or line break.
Status check_name(std::string_view name);

// Carries out a confirmed request with the typed name: checks it, creates or moves the item
// (every window following a rename or Trash), refreshes every window. The path to reveal
// afterwards, none for a Trash. Runs on the main thread, outside any window's update.
Result<std::optional<std::filesystem::path>> perform(const FileOperation& request,
                                                     const std::string& name,
                                                     const Preloaded& preloaded, gui::App& app);

// Moves `source` to `target` (none: the Trash) on disk, the recovery records first, then points
// every window of `windows` at the new place. Nothing changes when it fails.
Status relocate(const std::filesystem::path& source,
                const std::optional<std::filesystem::path>& target, const Preloaded& preloaded,
                const std::vector<WindowEntry>& windows, gui::App& app);

// The confirmed request: reads the preloaded files in the background, then performs it and
// reports in the window, unless the workspace or its window went away meanwhile.
void run_confirmed(FileOperation request, std::string name, gui::WeakEntity<Workspace> workspace,
                   std::uint64_t window_id, gui::App& app);

// What the window's file tree, index and repository state do around an operation; the calls
// into the tree sit here together.
namespace window_services {
// Lists the tree again, rebuilds the project index, refreshes git and redraws.
void refresh(Workspace& ws, gui::Context<Workspace>& cx);
// The tree after a success: listed again, `path` revealed.
void refresh_and_reveal(Workspace& ws, const std::optional<std::filesystem::path>& path,
                        gui::Context<Workspace>& cx);
// Moves the keyboard focus to the file tree.
void focus_tree(Workspace& ws, gui::Window& window, gui::Context<Workspace>& cx);
// The tree follows a rename or Trash.
void relocate_tree(Workspace& ws, const std::filesystem::path& source,
                   const std::optional<std::filesystem::path>& target, gui::Context<Workspace>& cx);
// The tree shows a new root.
void set_tree_root(Workspace& ws, const std::filesystem::path& root, gui::Context<Workspace>& cx);
} // namespace window_services

} // namespace kiv::workspace::file_operations
