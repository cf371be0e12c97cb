// The document services of a window: opening files behind a loading placeholder, turning a
// finished read into an editor in the same tab, and the crash-recovery snapshots of editors.
#pragma once

#include "editor/editor.h"
#include "workspace/item.h"
#include "workspace/loading.h"
#include "workspace/mod.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::workspace {

template <> struct ItemTraits<LoadingFile> {
    static constexpr ItemKind kind = ItemKind::LoadingFile;
    static std::string title(const LoadingFile& l, const gui::App&) { return l.title(); }
    static std::optional<std::filesystem::path> path(const LoadingFile& l, const gui::App&) {
        return l.path;
    }
    static gui::FocusHandle focus_handle(const LoadingFile& l, const gui::App&) {
        return l.focus_handle;
    }
};

namespace documents {

// Installs the window's file opener and snapshot flush (open_file_with, flush_snapshots).
void install();

// Opens `path` in the active pane: a directory re-roots the window, a tab already showing the
// file is activated, anything else opens behind a placeholder that becomes an editor.
void open_file(Workspace& ws, const std::filesystem::path& path, gui::Window& window,
               gui::Context<Workspace>& cx);

// As open_file; a file newly opened gets `snapshot`'s text once it has been read.
void open_file_restoring(Workspace& ws, const std::filesystem::path& path,
                         std::optional<recovery::Snapshot> snapshot, gui::Window& window,
                         gui::Context<Workspace>& cx);

// Puts the window's pending recovery snapshots into tabs: a file's through the opener, an
// untitled one (or one whose file is gone) as an editor of its own.
void restore(Workspace& ws, gui::Window& window, gui::Context<Workspace>& cx);

// Every editor of the window, in tree order, each once.
std::vector<gui::Entity<editor::Editor>> editors(const Workspace& ws, const gui::App& app);

// Writes a recovery snapshot of every editor with unsaved changes; the error text of the first
// failure.
std::optional<std::string> flush(Workspace& ws, gui::Context<Workspace>& cx);

} // namespace documents
} // namespace kiv::workspace
