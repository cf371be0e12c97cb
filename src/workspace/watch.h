// Following what other programs do to a window's files: the project folder is watched on the
// watcher's thread, and every 700 ms the paths that changed arrive on the main thread as one
// batch.
#pragma once

#include "editor/editor.h"
#include "result.h"
#include "sys/folder_watch.h"
#include "sys/watcher.h"

#include <gui/app.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kiv::workspace {

// How often queued changes are handed to the window.
inline constexpr gui::Duration FILE_BATCH_INTERVAL{700};

// Whether a changed path is one the window ignores (inside ".git", "target" or
// "node_modules", at any depth).
bool ignored_change(const std::filesystem::path& path);

// The editors among `editors` whose file is named by `batch`: only those are reconciled with
// the disk, so a batch never makes the window read files it was not told about.
std::vector<gui::Entity<editor::Editor>>
editors_named_by(const std::vector<std::filesystem::path>& batch,
                 const std::vector<gui::Entity<editor::Editor>>& editors, gui::App& app);

// The window's watcher and its batching. The workspace owns one, calls `start` with its
// project root (again after each re-root) and reacts to each batch.
class WatchService {
public:
    // Called on the main thread with the changed paths of one batch, in arrival order.
    using BatchFn = std::function<void(std::vector<std::filesystem::path>, gui::App&)>;
    // Called once per watcher when the kernel's watch limit left folders unwatched.
    using LimitFn = std::function<void(gui::App&)>;

    WatchService(BatchFn on_batch, LimitFn on_limit);

    // Starts a new watcher on `root` (recursively; nothing without a root) and its batching,
    // replacing the running ones. On failure the previous watcher keeps running and the error
    // is returned for the window to report.
    Status start(const std::optional<std::filesystem::path>& root, gui::App& app,
                 sys::DirectoryWatcher::Options options = {});
    // Watches, without their subfolders, the folders of `open_files` that lie outside
    // `project_root`, and stops watching folders no open file needs any more. Call it after
    // every change to the set of open files and after each start.
    void reconcile_files(const std::optional<std::filesystem::path>& project_root,
                         const std::vector<std::filesystem::path>& open_files);
    // The folders outside the project watched now.
    const std::set<std::filesystem::path>& watched_paths() const;
    // Whether a watcher runs.
    bool running() const;
    // Incremented by every successful start; a batching task of an older start ends.
    std::uint64_t generation() const;

    struct State {
        std::unique_ptr<sys::DirectoryWatcher> watcher;
        std::unique_ptr<sys::FolderWatcher> folders;
        std::set<std::filesystem::path> watched_paths;
        std::uint64_t generation = 0;
        bool limit_reported = false;
        BatchFn on_batch;
        LimitFn on_limit;
    };

private:
    std::shared_ptr<State> state_;
};

} // namespace kiv::workspace
