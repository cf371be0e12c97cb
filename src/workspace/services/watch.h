// Following what other programs do to a window's files: the project folder is watched on the
// watcher's thread, which queues the changed paths in the window's `FileChanges`; every 700 ms
// what arrived is handed to the main thread as one batch. Once the kernel's watch limit left
// folders unwatched, the open files are also polled for changes in the background.
#pragma once

#include "base/result.h"
#include "editor/editor.h"
#include "sys/watching.h"

#include <gui/app.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kiv::workspace {

// The changed paths the file watcher recorded since its last batch, shared between the watcher's
// event thread and the window; every access holds `mutex`.
struct FileChanges {
    std::mutex mutex;
    std::vector<std::filesystem::path> paths;
    // How many entries of `paths` the loading placeholders have been offered.
    std::size_t loading_seen = 0;
    // The entries not yet offered to the loads; marks them offered. Call with `mutex` held.
    std::vector<std::filesystem::path> loading_paths();
};

// How often queued changes are handed to the window.
inline constexpr gui::Duration FILE_BATCH_INTERVAL{700};
// How often open files are polled while the watch limit leaves folders unwatched.
inline constexpr gui::Duration FILE_POLL_INTERVAL{2100};

// Whether a changed path is one the window ignores (inside ".git", "target" or
// "node_modules", at any depth).
bool ignored_change(const std::filesystem::path& path);

// The editors among `editors` whose file is named by `batch`, directly or through a folder
// that holds it: only those are reconciled with the disk, so a batch never makes the window
// read files it was not told about.
std::vector<gui::Entity<editor::Editor>>
editors_named_by(const std::vector<std::filesystem::path>& batch,
                 const std::vector<gui::Entity<editor::Editor>>& editors, gui::App& app);

// What a background read of an open file found.
struct DiskRead {
    enum Kind : std::uint8_t {
        Text,       // read; `text` holds it
        Gone,       // nothing exists at the path
        NotAFile,   // something that is not a regular file is there now
        Unreadable, // a regular file that could not be read: the editor is left alone
    };
    Kind kind = Unreadable;
    std::optional<editor::Editor::DiskText> text;
};

// Reads the file for a reconciliation, off the main thread, with the document loader (regular
// files only, examined on the opened descriptor).
DiskRead read_disk_text(const std::filesystem::path& path);

// The existing regular files among a batch's paths, each once in order of first arrival,
// resolved through the file system; for the background executor.
std::vector<std::filesystem::path>
changed_files_of(const std::vector<std::filesystem::path>& paths);

// What the slower path compares between two polls of a file.
struct FileStamp {
    bool exists = false;
    std::int64_t modified_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
using FileStamps = std::map<std::filesystem::path, FileStamp>;

// The stamps of `files` (metadata only, no content); for the background executor.
FileStamps stamp_files(const std::vector<std::filesystem::path>& files);
// The files of `now` whose stamp differs from the one in `before`; files new to `now` are not
// changes.
std::vector<std::filesystem::path> changed_stamps(const FileStamps& before, const FileStamps& now);

// The window's watcher and its batching. The workspace owns one, calls `start` with its
// project root (again after each re-root) and reacts to each batch.
class WatchService {
public:
    // Called on the main thread with one batch: the changed paths in arrival order, and those
    // of them the loading placeholders have not been offered yet.
    using BatchFn = std::function<void(std::vector<std::filesystem::path> paths,
                                       std::vector<std::filesystem::path> loading, gui::App&)>;
    // Called once per watcher when the kernel's watch limit left folders unwatched.
    using LimitFn = std::function<void(gui::App&)>;
    // The files the window has open, polled while the watch limit is in the way.
    using OpenFilesFn = std::function<std::vector<std::filesystem::path>(gui::App&)>;

    WatchService(BatchFn on_batch, LimitFn on_limit, OpenFilesFn open_files = {});

    // Starts a new watcher on `root` (recursively; nothing without a root), its queue and its
    // batching, replacing the running ones. On failure the previous watcher keeps running and
    // the error is returned for the window to report.
    Status start(const std::optional<std::filesystem::path>& root, gui::App& app,
                 sys::DirectoryWatcher::Options options = {});
    // The queue of the running watcher, filled on its thread.
    std::shared_ptr<FileChanges> changes() const;
    // Watches, without their subfolders, the folders of `open_files` that lie outside
    // `project_root`, and stops watching folders no open file needs any more. Call it after
    // every change to the set of open files and after each start.
    void reconcile_files(const std::optional<std::filesystem::path>& project_root,
                         const std::vector<std::filesystem::path>& open_files);
    // Makes the next tick hand over a batch even if nothing new arrived.
    void request_batch();
    // The folders outside the project watched now.
    const std::set<std::filesystem::path>& watched_paths() const;
    // Whether a watcher runs.
    bool running() const;
    // Whether the watch limit left folders unwatched, so that open files are polled.
    bool polling() const;
    // Incremented by every successful start; a batching task of an older start ends.
    std::uint64_t generation() const;

    struct State {
        std::unique_ptr<sys::DirectoryWatcher> watcher;
        std::unique_ptr<sys::FolderWatcher> folders;
        std::shared_ptr<FileChanges> changes;
        std::shared_ptr<std::atomic<bool>> pending;
        std::set<std::filesystem::path> watched_paths;
        std::uint64_t generation = 0;
        bool limit_reached = false;
        bool limit_reported = false;
        FileStamps stamps;
        BatchFn on_batch;
        LimitFn on_limit;
        OpenFilesFn open_files;
    };

private:
    std::shared_ptr<State> state_;
};

} // namespace kiv::workspace
