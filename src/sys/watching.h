// Watching folders for changes through inotify: whole trees and single folders.
#pragma once

#include "base/result.h"
#include "sys/files.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kiv::sys {

// Watching a folder tree for changes: one inotify watch per folder, added as folders appear
// and dropped as they go, with the changed paths queued for whoever drains them.

// A running watch of one folder and everything below it. Its thread queues every changed path
// (created, written, removed, moved, attributes); dropping the watcher stops the thread.
class DirectoryWatcher {
public:
    struct Options {
        // Most folders this watcher takes watches for; 0 leaves only the kernel's own limit.
        std::size_t watch_limit = 0;
        // When set, every changed path goes to it on the watcher's thread instead of the queue.
        std::function<void(const std::filesystem::path&)> sink;
    };

    // Starts watching `root`; fails when the root cannot be watched or the thread not started.
    static Result<std::unique_ptr<DirectoryWatcher>> start(const std::filesystem::path& root,
                                                           Options options);
    static Result<std::unique_ptr<DirectoryWatcher>> start(const std::filesystem::path& root) {
        return start(root, Options{});
    }

    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // Takes every path queued since the last call, oldest first, and leaves the queue empty.
    std::vector<std::filesystem::path> drain();

    // How many folders are watched now.
    std::size_t watched_directories() const;
    // Whether a folder went unwatched because the watch limit was reached (reported once).
    bool watch_limit_reached() const { return limit_reached_.load(); }

private:
    DirectoryWatcher(std::filesystem::path root, Options options);

    // Watches `dir` and the folders below it; with `report_contents` the files already there
    // are queued too, for a folder that appeared with its content (copied or moved in).
    // `dir_watched`: `dir` itself has its watch already.
    void add_tree(const std::filesystem::path& dir, bool report_contents, bool dir_watched);
    bool add_watch(const std::filesystem::path& dir, bool is_root);
    void remove_tree(const std::filesystem::path& dir);
    void queue(std::filesystem::path path);
    void run();
    void handle_events(const char* buffer, std::size_t length);

    std::filesystem::path root_;
    Options options_;
    Fd inotify_;
    Fd wake_; // an eventfd that tells the thread to stop
    std::thread thread_;
    std::atomic<bool> limit_reached_{false};
    bool overflow_reported_ = false; // watcher thread only

    // Guards the watch table and the queue: the watcher thread writes, callers read and drain.
    mutable std::mutex mutex_;
    std::unordered_map<int, std::filesystem::path> watches_;
    std::vector<std::filesystem::path> queue_;
    std::filesystem::path last_queued_;
};

// Watching single folders without their subfolders (the folders of open files that lie outside
// a window's project), with the changed paths queued for whoever drains them.

class FolderWatcher {
public:
    // Receives each changed path on the watcher's thread instead of the queue.
    using Sink = std::function<void(const std::filesystem::path&)>;

    // Starts the watcher's thread; fails when inotify is not available.
    static Result<std::unique_ptr<FolderWatcher>> start(Sink sink = {});
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Watches the entries of `dir` (not its subfolders); fails when it cannot be watched.
    Status watch(const std::filesystem::path& dir);
    // Stops watching `dir`: true when stopped, false when it was not watched (the kernel drops
    // the watch of a folder that is gone), an error when the system refused. `dir` is not
    // watched afterwards in every case.
    Result<bool> unwatch(const std::filesystem::path& dir);
    // The folders watched now.
    std::vector<std::filesystem::path> watched() const;
    // Takes every path queued since the last call, oldest first.
    std::vector<std::filesystem::path> drain();

private:
    FolderWatcher() = default;
    void run();

    Fd inotify_;
    Fd wake_; // an eventfd that tells the thread to stop
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<int, std::filesystem::path> watches_;
    std::vector<std::filesystem::path> queue_;
    Sink sink_;
};

} // namespace kiv::sys
