// The document services of a window: opening files behind a loading placeholder, turning a
// finished read into an editor in the same tab, and the crash-recovery snapshots of editors.
#pragma once

#include "editor/editor.h"
#include "sys/file_primitives.h"
#include "workspace/panes/item.h"
#include "workspace/services/loading.h"
#include "workspace/workspace.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kiv::workspace {

template <> struct ItemTraits<LoadingFile> {
    static constexpr ItemKind kind = ItemKind::LoadingFile;
    static std::string title(const LoadingFile& l, const gui::App&) { return l.title(); }
    static std::optional<std::filesystem::path> path(const LoadingFile& l, const gui::App&) {
        return l.path();
    }
    static gui::FocusHandle focus_handle(const LoadingFile& l, const gui::App&) {
        return l.focus_handle();
    }
};

// The prompt that offers back the copy an interrupted save left beside a file.
inline constexpr const char* LEFT_COPY_PROMPT_PLACEHOLDER = "Interrupted save";
inline constexpr const char* LEFT_COPY_RESTORE = "Restore the text of the interrupted save";
inline constexpr const char* LEFT_COPY_DISCARD = "Discard the copy";

namespace documents {

// Opens a window of its own for one recovery snapshot that cannot go into the window that had
// it: on the project root with the trust scope given, focused or in the background. Installed
// at start-up; without it the snapshot stays in the recovery store for a later launch.
using SnapshotWindowOpener =
    std::function<void(std::optional<std::filesystem::path> root, recovery::Snapshot snapshot,
                       GitTrustScope scope, bool focus, gui::App& app)>;
extern SnapshotWindowOpener open_snapshot_window;

// Path comparisons by whole components and rewrites after a move.
using sys::file_primitives::at_or_below;
using sys::file_primitives::moved_path;

// Every editor of the window, in tree order, each once.
std::vector<gui::Entity<editor::Editor>> editors(const Workspace& ws, const gui::App& app);

} // namespace documents
} // namespace kiv::workspace
